#include "event_store.h"

#include "cipher.h"

#include <ombi/corvel/flags.h>
#include <ombi/corvel/log.h>
#include <ombi/platform/file_io.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>

namespace ombi::corvel::aggregator {

bool make_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return true;
    if (folder.has_parent_path() && folder.parent_path() != folder &&
        !make_private_folder(folder.parent_path()))
        return false;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return std::filesystem::is_directory(folder, ec);
}

std::filesystem::path
serialized_analytic_event_data::event_file_path(const std::filesystem::path& batch_folder,
                                                const std::string& group_id,
                                                const std::string& event_id) {
    auto path = batch_folder / group_id / event_id;
    path.replace_extension("json");
    return path;
}

serialized_analytic_event_data::serialized_analytic_event_data(
    const std::filesystem::path& batch_folder, const std::string& group_id,
    const std::string& event_id, const encryption::cipher* shared_cipher, event_resaves* resaves)
    : path_(event_file_path(batch_folder, group_id, event_id)), shared_cipher_(shared_cipher),
      resaves_(resaves) {
    load();
}

serialized_analytic_event_data&
serialized_analytic_event_data::operator=(const analytic_event_data& data) {
    analytic_event_data::operator=(data);
    save();
    return *this;
}

bool serialized_analytic_event_data::stored_bytes(std::string& bytes, std::string& text) const {
    try {
        std::optional<encryption::cipher> own;
        const encryption::cipher& cipher = shared_cipher_ ? *shared_cipher_ : own.emplace();
        const nlohmann::json doc = to_stored_form();
        text = doc.dump();
        if (cipher.is_initialized()) {
            const auto sealed = cipher.encrypt_text(text);
            bytes.assign(sealed.begin(), sealed.end());
        } else {
            std::int32_t indent = -1;
            status_flags().get_number(status_flag::json_indent, indent);
            bytes = indent > 0 ? doc.dump(indent) : text;
        }
        return true;
    } catch (const std::exception& e) {
        log_error("Cannot save the analytic event data. Exception message: %s.\n", e.what());
        return false;
    }
}

bool serialized_analytic_event_data::save() {
    make_private_folder(path_.parent_path()); // a failure shows in the write below
    saved_ = false;
    saved_size_ = 0;
    saved_text_.clear();
    std::string bytes, text;
    if (!stored_bytes(bytes, text))
        return false;
    if (const int err = platform::write_file_atomically(path_, bytes, 0600); err != 0) {
        log_error("Unable to write analyic event data to file.\n");
        return false;
    }
    try {
        saved_size_ = std::filesystem::file_size(path_);
    } catch (const std::exception& e) {
        log_error("Cannot save the analytic event data. Exception message: %s.\n", e.what());
        saved_size_ = 0;
        return false;
    }
    saved_text_ = std::move(text);
    saved_ = true;
    return true;
}

void event_resaves::add(std::filesystem::path file, std::string bytes) {
    held_bytes_ += bytes.size();
    platform::atomic_file_write w;
    w.file = std::move(file);
    w.content = std::move(bytes);
    w.mode = 0600;
    files_.push_back(std::move(w));
    // A batch of many or large events is written in parts, so its bytes are not all held.
    if (files_.size() >= max_held_files || held_bytes_ >= max_held_bytes)
        commit();
}

std::size_t event_resaves::commit() {
    const std::size_t failed = platform::write_files_atomically(files_);
    for (std::size_t i = 0; i < failed; ++i)
        log_error("Unable to write analyic event data to file.\n");
    files_.clear();
    held_bytes_ = 0;
    return failed;
}

bool serialized_analytic_event_data::load() {
    loaded_ = false;
    loaded_size_ = 0;
    std::string bytes;
    const int err = platform::read_private_file(path_, bytes, max_file_size);
    if (err == ENOENT)
        return false;
    if (err != 0) {
        log_error("Cannot load analytic event data file. Exception: %s\n", std::strerror(err));
        return false;
    }
    analytic_event_data record;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
    try {
        std::optional<encryption::cipher> own;
        const encryption::cipher& cipher = shared_cipher_ ? *shared_cipher_ : own.emplace();
        const auto doc = cipher.decrypt_bytes(raw, bytes.size());
        record = analytic_event_data::from_stored_form(doc);
    } catch (const std::exception& e) {
        log_error("Cannot load analytic event data file. Exception: %s\n", e.what());
        return false;
    }
    const auto& e = record.event();
    if (e.category.empty() || e.id.empty() || e.timestamp.empty() || e.data.empty()) {
        log_error("JSON data from analytic event data file resulted in empty event data. \n");
        return false;
    }
    analytic_event_data::operator=(record);
    // Every file read is written again: a plain one is encrypted as soon as a password is there,
    // a sealed one gets a fresh IV. In a batch read the write waits for the batch's end, so that
    // the files of one upload reach the disk together.
    if (resaves_) {
        std::string again, text;
        if (stored_bytes(again, text)) {
            loaded_size_ = again.size();
            resaves_->add(path_, std::move(again));
        } else {
            loaded_size_ = bytes.size(); // the file stays as it was
        }
        loaded_ = true;
        return true;
    }
    save();
    try {
        loaded_size_ = std::filesystem::file_size(path_);
    } catch (const std::exception& ex) {
        log_error("Cannot load analytic event data file. Exception: %s.\n", ex.what());
        return false;
    }
    loaded_ = true;
    return true;
}

} // namespace ombi::corvel::aggregator
