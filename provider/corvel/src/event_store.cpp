/*
 * Stores each analytics event in a file of its own, sealed when the cipher is initialized, and
 * reaches it through open folder descriptors instead of full paths. A process-wide map, guarded by
 * one mutex, holds the store folders; the batch and group folders are opened step by step below
 * them. Loading an event decrypts and checks it, then writes it again, either at once or through
 * event_resaves. That batch needs folder() for a group before add(), and a final commit() to write
 * what is still held.
 */
#include "event_store.h"

#include "cipher.h"

#include <ombi/corvel/flags.h>
#include <ombi/corvel/log.h>
#include <ombi/platform/file_io.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace ombi::corvel::aggregator {

namespace {

// Logs why a folder of the store was not opened (a missing one is no refusal).
int store_refused(int err, const std::filesystem::path& folder) {
    // Success comes through here too: callers pass on whatever result they have and return what
    // comes back, so the number must leave unchanged.
    switch (err) {
    case 0:
    case ENOENT: break;
    case ELOOP:
        log_error("Refusing the analytics folder %s: it is a symbolic link.\n", folder.c_str());
        break;
    case ENOTDIR:
        log_error("Refusing the analytics folder %s: it is not a folder.\n", folder.c_str());
        break;
    case EPERM:
        log_error("Refusing the analytics folder %s: it is another user's.\n", folder.c_str());
        break;
    default:
        log_error("Cannot open the analytics folder %s: %s.\n", folder.c_str(), std::strerror(err));
        break;
    }
    return err;
}

// The root and the part below it are kept beside the open folder so that a removed store can be
// walked to again from the same starting point.
struct held_store {
    std::filesystem::path root;
    std::filesystem::path below;
    std::shared_ptr<platform::open_folder> folder;
};

// Guards held_stores(): every access to the map, and every use of a folder in it, happens with
// this lock taken.
std::mutex& held_mutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, held_store>& held_stores() {
    static std::map<std::string, held_store> stores;
    return stores;
}

// Makes different spellings of one path share an entry: "/a/b/../c/" and "/a/c" both give "/a/c",
// while "/" stays. The work is on the text alone, so links are not resolved.
std::string held_key(const std::filesystem::path& storage_folder) {
    std::string key = storage_folder.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

// A removed folder can still have a valid descriptor, but its link count is 0. A folder that was
// only renamed still counts as held.
bool held_removed(const platform::open_folder& folder) {
    struct stat st {};
    return !folder.is_open() || ::fstat(folder.fd(), &st) != 0 || st.st_nlink == 0;
}

// Walks to <root>/<below> (the root alone when `below` is empty, which must then be the user's).
int walk_to_store(const std::filesystem::path& root, const std::filesystem::path& below,
                  bool create, platform::open_folder& out) {
    if (!below.empty())
        return platform::open_program_folder(root, below, create, out);
    if (const int err = platform::open_root_folder(root, create, out))
        return err;
    // Owner and mode are read from the open descriptor, so the folder checked is the one that will
    // be used. Mode 0755 has the bits 055 for others and is cut to 0700; a folder at 0700 is left
    // alone.
    struct stat st {};
    if (::fstat(out.fd(), &st) != 0 || st.st_uid != ::geteuid()) {
        out = platform::open_folder();
        return EPERM;
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(out.fd(), 0700) != 0) {
        // Taken before `out` is reset, since that may change errno.
        const int err = errno;
        out = platform::open_folder();
        return err;
    }
    return 0;
}

// A descriptor of its own for the held folder.
int duplicate(const platform::open_folder& held, platform::open_folder& out) {
    // The caller gets a descriptor it can close without closing the held one, and which is not
    // passed on to a program started by exec.
    const int fd = ::fcntl(held.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    out = platform::open_folder(fd);
    return 0;
}

// Holds (or holds again) the store under `key` with the lock taken.
int hold_locked(const std::string& key, const std::filesystem::path& root,
                const std::filesystem::path& below, bool create) {
    // The walk fills a new folder and the map is changed only once it succeeds, so a failed
    // attempt leaves an earlier entry in place. The caller must have the mutex, which is not
    // recursive.
    auto folder = std::make_shared<platform::open_folder>();
    if (const int err = walk_to_store(root, below, create, *folder))
        return store_refused(err, root / below);
    held_stores()[key] = {root, below, std::move(folder)};
    return 0;
}

} // namespace

int hold_store_folder(const std::filesystem::path& root, const std::filesystem::path& below,
                      bool create) {
    std::lock_guard<std::mutex> lock(held_mutex());
    return hold_locked(held_key(root / below), root, below, create);
}

bool store_folder_held(const std::filesystem::path& storage_folder) {
    std::lock_guard<std::mutex> lock(held_mutex());
    const auto it = held_stores().find(held_key(storage_folder));
    return it != held_stores().end() && !held_removed(*it->second.folder);
}

int open_store_folder(const std::filesystem::path& storage_folder, bool create,
                      platform::open_folder& out) {
    // Cleared first, so a failure at any step leaves the caller with a closed folder and not one
    // from an earlier call.
    out = platform::open_folder();
    const std::string key = held_key(storage_folder);
    std::lock_guard<std::mutex> lock(held_mutex());
    auto it = held_stores().find(key);
    if (it == held_stores().end() || held_removed(*it->second.folder)) {
        const std::filesystem::path normal = storage_folder.lexically_normal();
        // For a store never held, "/x/y/store" splits into the root "/x/y" and "store" below it.
        // With a trailing slash the last name is empty, so the whole path becomes the root and
        // takes the owner check in walk_to_store. A bare "store" has no parent and starts from
        // ".".
        const std::filesystem::path root =
            it != held_stores().end() ? it->second.root : normal.parent_path();
        const std::filesystem::path below =
            it != held_stores().end() ? it->second.below : normal.filename();
        if (const int err = hold_locked(key, root.empty() ? "." : root, below, create))
            return err;
        // The iterator may still be the end of the map here, as the entry was perhaps only just
        // added.
        it = held_stores().find(key);
    }
    // Duplicated with the lock still taken, so no other thread can replace the entry between the
    // check and the copy.
    return store_refused(duplicate(*it->second.folder, out), storage_folder);
}

int open_batch_folder(const std::filesystem::path& batch_folder, bool create,
                      platform::open_folder& out) {
    out = platform::open_folder();
    platform::open_folder store;
    // open_store_folder has logged its own refusal, so the error is returned without a second
    // message.
    if (const int err = open_store_folder(batch_folder.parent_path(), create, store))
        return err;
    return store_refused(platform::open_folder_below(store, batch_folder.filename(), create, out),
                         batch_folder);
}

int open_group_folder(const std::filesystem::path& batch_folder, const std::string& group_id,
                      bool create, platform::open_folder& out) {
    out = platform::open_folder();
    platform::open_folder batch;
    // The batch step reports its own failure; only an error at the group folder itself is logged
    // below, with the group's path.
    if (const int err = open_batch_folder(batch_folder, create, batch))
        return err;
    return store_refused(platform::open_private_folder(batch, group_id, create, out),
                         batch_folder / group_id);
}

std::filesystem::path
serialized_analytic_event_data::event_file_path(const std::filesystem::path& batch_folder,
                                                const std::string& group_id,
                                                const std::string& event_id) {
    auto path = batch_folder / group_id / event_id;
    path.replace_extension("json");
    return path;
}

// name_ is made from path_, which works because path_ is declared before it in the class. The load
// runs last, when the cipher and batch pointers are set; its failure does not throw but shows in
// load_result().
serialized_analytic_event_data::serialized_analytic_event_data(
    const std::filesystem::path& batch_folder, const std::string& group_id,
    const std::string& event_id, const encryption::cipher* shared_cipher, event_resaves* resaves)
    : batch_folder_(batch_folder), group_id_(group_id),
      path_(event_file_path(batch_folder, group_id, event_id)), name_(path_.filename().string()),
      shared_cipher_(shared_cipher), resaves_(resaves) {
    load();
}

// The record is changed in memory even when the save fails; the caller learns the outcome from
// save_result().
serialized_analytic_event_data&
serialized_analytic_event_data::operator=(const analytic_event_data& data) {
    analytic_event_data::operator=(data);
    save();
    return *this;
}

bool serialized_analytic_event_data::stored_bytes(std::string& bytes, std::string& text) const {
    try {
        std::optional<encryption::cipher> own;
        // A cipher is made only when none is shared, and inside the try block, so an exception
        // while making it is logged like a failed encryption.
        const encryption::cipher& cipher = shared_cipher_ ? *shared_cipher_ : own.emplace();
        const nlohmann::json doc = to_stored_form();
        // Set before sealing, so the text handed back is the plain compact JSON even when the
        // bytes are encrypted.
        text = doc.dump();
        if (cipher.is_initialized()) {
            const auto sealed = cipher.encrypt_text(text);
            bytes.assign(sealed.begin(), sealed.end());
        } else {
            // Only an indent above 0 gives the indented layout; -1 and 0 both give the compact
            // text.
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
    // The last result is cleared before anything can fail, so a failed save does not show the size
    // or text of an earlier one.
    saved_ = false;
    saved_size_ = 0;
    saved_text_.clear();
    std::string bytes, text;
    if (!stored_bytes(bytes, text))
        return false;
    // A file past the limit could never be read back: the event is refused rather than stored.
    if (bytes.size() > max_file_size) {
        log_error("Cannot save the analytic event data: %zu bytes are more than an event file "
                  "may hold (%zu).\n",
                  bytes.size(), max_file_size);
        return false;
    }
    platform::open_folder folder;
    if (open_group_folder(batch_folder_, group_id_, true, folder) != 0 ||
        platform::write_file_atomically_in(folder, name_, bytes, 0600, path_.string()) != 0) {
        log_error("Unable to write analyic event data to file.\n");
        return false;
    }
    saved_size_ = bytes.size();
    saved_text_ = std::move(text);
    saved_ = true;
    return true;
}

const platform::open_folder* event_resaves::folder(const std::filesystem::path& batch_folder,
                                                   const std::string& group_id, int& err) {
    // A failed open is remembered as well, so later events of the same group get the same error
    // without another try. The returned pointer stays valid as groups are added, because map
    // entries do not move and commit() keeps them.
    const std::string key = (batch_folder / group_id).string();
    auto it = groups_.find(key);
    if (it == groups_.end()) {
        group g;
        g.error = open_group_folder(batch_folder, group_id, false, g.folder);
        it = groups_.emplace(key, std::move(g)).first;
    }
    err = it->second.error;
    return err == 0 ? &it->second.folder : nullptr;
}

void event_resaves::add(const std::filesystem::path& batch_folder, const std::string& group_id,
                        std::string name, std::string bytes) {
    // Only looks the group up and does not open it: without an earlier successful folder() call
    // for the same group the bytes are dropped and logged.
    auto it = groups_.find((batch_folder / group_id).string());
    if (it == groups_.end() || it->second.error != 0) {
        log_error("Unable to write analyic event data to file.\n");
        return;
    }
    // Counted before the limits are tested, so the 512th file triggers the write itself. As load()
    // adds at most 4 MiB at a time, the bytes held stay below 20 MiB: under 16 before the call,
    // plus one file. Failures in such an early commit appear only in the log, not in the count of
    // a later commit().
    held_bytes_ += bytes.size();
    ++held_files_;
    platform::atomic_file_write w;
    w.file = std::move(name);
    w.content = std::move(bytes);
    w.mode = 0600;
    it->second.files.push_back(std::move(w));
    // A batch of many or large events is written in parts, so its bytes are not all held.
    if (held_files_ >= max_held_files || held_bytes_ >= max_held_bytes)
        commit();
}

std::size_t event_resaves::commit() {
    std::size_t failed = 0;
    for (auto& [key, g] : groups_) {
        if (g.files.empty())
            continue;
        failed += platform::write_files_atomically_in(g.folder, g.files);
        // Emptied whether or not the writes succeeded: a failed file is not tried again. The group
        // keeps its open folder for further events.
        g.files.clear();
    }
    for (std::size_t i = 0; i < failed; ++i)
        log_error("Unable to write analyic event data to file.\n");
    held_files_ = 0;
    held_bytes_ = 0;
    return failed;
}

bool serialized_analytic_event_data::load() {
    loaded_ = false;
    loaded_size_ = 0;
    std::string bytes;
    // In a batch read the group's folder is opened once, and its re-saves go to the same one.
    platform::open_folder own_folder;
    int err = 0;
    // From the batch the pointer is null when the folder cannot be opened, so it may be used only
    // after err is found to be 0. Otherwise it points at the local folder, which lives until the
    // function ends.
    const platform::open_folder* folder =
        resaves_
            ? resaves_->folder(batch_folder_, group_id_, err)
            : (err = open_group_folder(batch_folder_, group_id_, false, own_folder), &own_folder);
    if (err == 0)
        err = platform::read_private_file_in(*folder, name_, bytes, max_file_size);
    // A missing folder and a missing file both end here without a message, as an event not stored
    // yet is an ordinary case.
    if (err == ENOENT)
        return false;
    if (err != 0) {
        log_error("Cannot load analytic event data file. Exception: %s\n", std::strerror(err));
        return false;
    }
    // Filled apart from this object, so a file that cannot be decrypted or lacks a field leaves
    // the present record untouched.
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
    // Names the base class on purpose: this class's own assignment would call save().
    analytic_event_data::operator=(record);
    // Every file read is written again: a plain one is encrypted as soon as a password is there,
    // a sealed one gets a fresh IV. In a batch read the write waits for the batch's end, so that
    // the files of one upload reach the disk together.
    // A re-save that would be past the limit (sealing adds a few bytes) is not written: the
    // file could not be read back.
    if (resaves_) {
        std::string again, text;
        if (stored_bytes(again, text) && again.size() <= max_file_size) {
            // The size must be taken before the bytes are moved into the batch. It is the size
            // expected after commit(), and saved_ is not set, as nothing may be written yet.
            loaded_size_ = again.size();
            resaves_->add(batch_folder_, group_id_, name_, std::move(again));
        } else {
            loaded_size_ = bytes.size(); // the file stays as it was
        }
        loaded_ = true;
        return true;
    }
    // The re-save goes to the folder the file was read from, not to whatever its name is now.
    saved_ = false;
    saved_size_ = 0;
    saved_text_.clear();
    std::string again, text;
    if (stored_bytes(again, text) && again.size() <= max_file_size &&
        platform::write_file_atomically_in(*folder, name_, again, 0600, path_.string()) == 0) {
        loaded_size_ = again.size();
        saved_ = true;
        saved_size_ = again.size();
        saved_text_ = std::move(text);
    } else {
        log_error("Unable to write analyic event data to file.\n");
        loaded_size_ = bytes.size(); // the file stays as it was
    }
    // The record was read, so the load counts as successful even when the re-save failed.
    loaded_ = true;
    return true;
}

} // namespace ombi::corvel::aggregator
