#include "settings_impl.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <google/protobuf/util/message_differencer.h>

#include <ombi/crash_reporting/crash_reporting.h>
#include <ombi/platform/file_io.h>
#include <ombi/platform/json_guard.h>
#include <ombi/platform/known_folders.h>
#include <ombi/util/client_text.h>
#include <ombi/util/file.h>
#include <ombi/util/file_io.h>
#include <ombi/util/logging.h>

namespace ombi {

namespace fs = std::filesystem;
using protocol::settings::KeyValue;

namespace {

constexpr const char* channel = "settings";
constexpr const char* module_name = "settings";

void require_key(const std::string& key) {
    if (key.empty())
        throw std::invalid_argument("key is empty");
}

// The file holds one JSON object; "null" is what an empty store that was reset writes.
bool is_settings_document(const nlohmann::json& doc) {
    return doc.is_object() || doc.is_null();
}

// Why `value` cannot be stored under `key`, or empty text. The writer throws on text that is
// not UTF-8, which would fail every later write of the session, so such text never enters
// the document. Walked without recursion: the value may be as deep as the writer could not
// take.
std::string unstorable(const std::string& key, const nlohmann::json& value) {
    if (key.size() > settings::max_key_bytes)
        return "its key is longer than " + std::to_string(settings::max_key_bytes) + " bytes";
    if (!platform::is_valid_utf8(key))
        return "its key is not UTF-8";
    // The document is level one; the value's own containers start at level two.
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 2}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (node->is_string()) {
            const std::string& text = node->get_ref<const std::string&>();
            if (text.size() > settings::max_text_bytes)
                return "its text is longer than " + std::to_string(settings::max_text_bytes) +
                       " bytes";
            if (!platform::is_valid_utf8(text))
                return "its text is not UTF-8";
        }
        if (!node->is_structured())
            continue;
        if (depth > platform::max_json_depth)
            return "it is nested deeper than " + std::to_string(platform::max_json_depth) +
                   " levels";
        if (node->is_object()) {
            for (auto it = node->begin(); it != node->end(); ++it) {
                if (it.key().size() > settings::max_text_bytes)
                    return "a name inside it is longer than " +
                           std::to_string(settings::max_text_bytes) + " bytes";
                if (!platform::is_valid_utf8(it.key()))
                    return "a name inside it is not UTF-8";
                pending.emplace_back(&it.value(), depth + 1);
            }
        } else {
            for (const auto& member : *node)
                pending.emplace_back(&member, depth + 1);
        }
    }
    return {};
}

// The settings hold the installation's unique id and the user's consent choices: a file that
// earlier versions left open to other users (0644) is closed to them. A file of someone else
// is left as it is.
void make_private(const platform::open_folder& folder, const fs::path& file) {
    const int fd = ::openat(folder.fd(), file.filename().c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0) {
        if (::fchmod(fd, st.st_mode & 0700) == 0)
            OMBI_LOG_INFO(channel, "Closed %s to other users\n", file.c_str());
        else
            OMBI_LOG_WARNING(channel, "Cannot close %s to other users, errno %d\n", file.c_str(),
                             errno);
    }
    ::close(fd);
}

// Whether there is an entry (a link counts) named `name` in `folder`.
bool entry_in(const platform::open_folder& folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the file `name` of `folder` (not followed where a link) carries the owner's write bit.
bool writable_in(const platform::open_folder& folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           (st.st_mode & S_IWUSR) != 0;
}

// Keeps a settings.json that could not be read for a look later, instead of deleting it. One
// copy is kept, the first: it may hold what the user had before the damage began, and a file
// that is refused at every start (one past the size a settings file may have) would otherwise
// be kept again at each, without end. A later unreadable file is removed.
void move_aside_invalid(const platform::open_folder& folder, const fs::path& file) {
    if (platform::move_aside_damaged_once_in(folder, file.filename().string(), ".invalid",
                                             file.parent_path()))
        return;
    OMBI_LOG_ERROR(channel, "Critical error while deleting invalid settings file from disk: %s\n",
                   "it cannot be moved aside");
    crash_reporting::breadcrumb(crash_reporting::LEVEL_ERROR, module_name,
                                "Critical error while deleting invalid settings file from disk: %s",
                                "it cannot be moved aside");
}

} // namespace

settings::impl::impl(fs::path file, std::chrono::milliseconds flush_delay, platform::clock& clock)
    : file_(std::move(file)), name_(file_.filename().string()), clock_(clock),
      flush_delay_(flush_delay) {
    read_from_disk_();
    flusher_ = std::thread([this] { flusher_loop_(); });
}

settings::impl::~impl() {
    {
        write_guard lock(*this);
        if (dirty_) {
            dirty_ = false;
            if (!flush_to_disk_())
                OMBI_LOG_ERROR(channel,
                               "Settings could not be written before the store closed: %s\n",
                               file_.c_str());
        }
    }
    // Nothing is left to write: a pending flush would find nothing, so it is not waited for;
    // the join waits only for a flush that is running.
    {
        std::lock_guard<std::mutex> guard(flush_mutex_);
        closing_ = true;
    }
    flush_wake_.notify_all();
    flusher_.join();
}

void settings::impl::read_from_disk_() {
    const util::file::validator validate = [](std::string text) {
        try {
            // The writer recurses once per level and its indented text grows with the square
            // of the depth: a small file of brackets would crash or fill the disk at the
            // first write. The check needs no parse.
            if (!platform::json_depth_within(text))
                throw std::runtime_error("the settings file is nested deeper than " +
                                         std::to_string(platform::max_json_depth) + " levels");
            if (!is_settings_document(nlohmann::json::parse(text)))
                throw std::runtime_error("the settings file holds no JSON object");
            return true;
        } catch (const std::exception& e) {
            OMBI_LOG_ERROR(channel,
                           "Critical error while reading the settings file from disk: %s\n",
                           e.what());
            crash_reporting::breadcrumb(
                crash_reporting::LEVEL_ERROR, module_name,
                "Critical error while reading the settings file from disk: %s", e.what());
            return false;
        }
    };
    // The settings' folder as a symbolic link is not read through, as it is not written
    // through: the files where it points would be narrowed, read as the user's settings and,
    // when they are no settings, moved aside. The store starts without settings, and writes
    // refuse the folder in turn. A missing folder is a first start. The folder opened here is
    // held: the later writes go to it, not to whatever is at its path by then.
    const int folder_err = settings_folder_(false);
    if (folder_err == ENOENT) {
        write_guard lock(*this);
        document_ = nullptr;
        OMBI_LOG_INFO(channel,
                      "The settings file %s does not exist yet: starting without settings\n",
                      file_.c_str());
        return;
    }
    if (folder_err != 0) {
        OMBI_LOG_ERROR(channel, "The settings are not read: %s; starting without settings\n",
                       platform::program_folder_refusal(file_.parent_path(), folder_err).c_str());
        write_guard lock(*this);
        document_ = nullptr;
        return;
    }
    const std::string backup = util::file::backup_path(name_).string();
    make_private(folder_, name_);
    make_private(folder_, backup);
    bool from_backup = false;
    const std::string text =
        util::file::read_in(folder_, name_, true, validate, [&] { from_backup = true; });
    // Neither the file nor its backup (nor a link in their place): a first start, which is no
    // fault. The store starts empty and the first write makes the file.
    const bool missing = text.empty() && !entry_in(folder_, name_) && !entry_in(folder_, backup);
    // An accepted text is never empty (empty text is no JSON). A file that was not used must
    // leave the way before the first write: that write would rotate it into the backup copy
    // and the next one delete it, though it may be the only copy of the user's settings.
    if (from_backup || text.empty())
        move_aside_invalid(folder_, file_);

    write_guard lock(*this);
    loaded_from_backup_ = from_backup;
    if (missing) {
        document_ = nullptr;
        OMBI_LOG_INFO(channel,
                      "The settings file %s does not exist yet: starting without settings\n",
                      file_.c_str());
        return;
    }
    try {
        document_ = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        document_ = nullptr;
        OMBI_LOG_ERROR(channel, "Critical error while parsing the settings file from disk: %s\n",
                       e.what());
        crash_reporting::exception_event(
            crash_reporting::LEVEL_ERROR, module_name, "std::exception",
            "Critical error while parsing the settings file from disk: %s", e.what());
    }
    if (loaded_from_backup_)
        crash_reporting::simple_event(crash_reporting::LEVEL_ERROR, module_name,
                                      "Settings loaded from backup");
}

const nlohmann::json* settings::impl::find_(const std::string& key) const {
    if (key.empty() || !document_.is_object())
        return nullptr;
    auto found = document_.find(key);
    return found == document_.end() ? nullptr : &*found;
}

bool settings::impl::get_bool(const std::string& key, bool default_value) const {
    read_guard lock(*this);
    const auto* value = find_(key);
    return value && value->is_boolean() ? value->get<bool>() : default_value;
}

std::int64_t settings::impl::get_int64(const std::string& key, std::int64_t default_value) const {
    read_guard lock(*this);
    const auto* value = find_(key);
    if (!value)
        return default_value;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        return u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(u)
                                                          : default_value;
    }
    return value->is_number_integer() ? value->get<std::int64_t>() : default_value;
}

std::string settings::impl::get_string(const std::string& key,
                                       const std::string& default_value) const {
    read_guard lock(*this);
    const auto* value = find_(key);
    if (!value)
        return default_value;
    if (value->is_string())
        return value->get<std::string>();
    if (value->is_object())
        return value->dump();
    return default_value;
}

std::vector<std::string>
settings::impl::get_string_list(const std::string& key,
                                const std::vector<std::string>& default_value) const {
    read_guard lock(*this);
    const auto* value = find_(key);
    if (!value)
        return default_value;
    return value->get<std::vector<std::string>>();
}

nlohmann::json settings::impl::get_json(const std::string& key) const {
    read_guard lock(*this);
    const auto* value = find_(key);
    return value ? *value : nlohmann::json();
}

KeyValue settings::impl::key_value_(const std::string& key, const KeyValue& default_value) const {
    const auto* value = find_(key);
    if (!value)
        return default_value;
    KeyValue kv;
    kv.set_key(key);
    if (value->is_boolean())
        kv.set_bool_value(value->get<bool>());
    else if (value->is_number_unsigned() || value->is_number_integer())
        kv.set_int_value(value->get<std::int64_t>());
    else if (value->is_number_float())
        kv.set_double_value(value->get<double>());
    else if (value->is_string())
        kv.set_string_value(value->get<std::string>());
    else if (value->is_object())
        kv.set_string_value(value->dump());
    return kv;
}

KeyValue settings::impl::get_key_value(const std::string& key,
                                       const KeyValue& default_value) const {
    read_guard lock(*this);
    return key_value_(key, default_value);
}

void settings::impl::set_key_value(const KeyValue& kv) {
    require_key(kv.key());
    write_guard lock(*this);
    const KeyValue current = key_value_(kv.key(), KeyValue());
    if (google::protobuf::util::MessageDifferencer::Equals(kv, current))
        return;
    nlohmann::json value;
    switch (kv.value_case()) {
    case KeyValue::kBoolValue: value = kv.bool_value(); break;
    case KeyValue::kIntValue: value = kv.int_value(); break;
    case KeyValue::kDoubleValue: value = kv.double_value(); break;
    case KeyValue::kStringValue: value = kv.string_value(); break;
    default: throw std::invalid_argument("invalid key value type");
    }
    if (const std::string why = unstorable(kv.key(), value); !why.empty()) {
        OMBI_LOG_ERROR(channel, "Refusing the setting %s: %s\n",
                       ombi::util::echo_of(kv.key()).c_str(), why.c_str());
        return;
    }
    document_[kv.key()] = std::move(value);
    schedule_flush_();
}

void settings::impl::set_json(const std::string& key, nlohmann::json value) {
    require_key(key);
    if (const std::string why = unstorable(key, value); !why.empty()) {
        OMBI_LOG_ERROR(channel, "Refusing the setting %s: %s\n", ombi::util::echo_of(key).c_str(),
                       why.c_str());
        return;
    }
    write_guard lock(*this);
    document_[key] = std::move(value);
    schedule_flush_();
}

void settings::impl::apply_json(const nlohmann::json& value) {
    if (value.is_null())
        return;
    // For anything but an object, key() raises the library's invalid-iterator error.
    for (auto it = value.begin(); it != value.end(); ++it) {
        KeyValue kv;
        kv.set_key(it.key());
        const auto& member = it.value();
        if (member.is_string())
            kv.set_string_value(member.get<std::string>());
        else if (member.is_boolean())
            kv.set_bool_value(member.get<bool>());
        else if (member.is_number_integer() || member.is_number_unsigned())
            kv.set_int_value(member.get<std::int64_t>());
        else if (member.is_number_float())
            kv.set_double_value(member.get<double>());
        set_key_value(kv);
    }
}

void settings::impl::remove(const std::string& key) {
    require_key(key);
    write_guard lock(*this);
    if (document_.is_object() && document_.erase(key) > 0)
        schedule_flush_();
}

void settings::impl::reset() {
    write_guard lock(*this);
    if (document_.is_object())
        document_.clear();
    schedule_flush_();
}

bool settings::impl::loaded_from_backup() {
    write_guard lock(*this);
    return loaded_from_backup_;
}

void settings::impl::clear_loaded_from_backup() {
    write_guard lock(*this);
    loaded_from_backup_ = false;
}

void settings::impl::schedule_flush_() {
    dirty_ = true;
    {
        std::lock_guard<std::mutex> guard(flush_mutex_);
        if (flush_due_)
            return; // the delay counts from the first change that is not on disk
        flush_due_ = clock_.deadline_after(flush_delay_);
    }
    flush_wake_.notify_all();
}

void settings::impl::flusher_loop_() {
    std::unique_lock<std::mutex> lock(flush_mutex_);
    while (!closing_) {
        if (!flush_due_) {
            clock_.wait_until(lock, flush_wake_, platform::clock::time_point::max(),
                              [this] { return closing_ || flush_due_.has_value(); });
            continue;
        }
        const auto due = *flush_due_;
        if (clock_.now() < due) {
            clock_.wait_until(lock, flush_wake_, due, [this] { return closing_; });
            continue; // closing, or the time has come
        }
        flush_due_.reset();
        lock.unlock();
        flush_step_();
        lock.lock();
    }
}

void settings::impl::flush_step_() {
    try {
        write_guard lock(*this);
        if (!dirty_)
            return;
        // A failed write keeps the changes: try again one delay later rather than wait for
        // a change that may never come.
        const bool retry = !flush_to_disk_() && !last_failure_permanent_;
        dirty_ = retry;
        if (retry)
            schedule_flush_();
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR(channel, "Settings flush step failed: %s\n", e.what());
    }
}

bool settings::impl::flush_to_disk_() {
    last_failure_permanent_ = false;
    try {
        const std::string text =
            document_.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
        // The reader refuses a file past this size as damaged and keeps it aside: such a file
        // is not written (the one on disk stays), and trying again would give the same.
        if (text.size() > platform::max_store_file_size) {
            last_failure_permanent_ = true;
            OMBI_LOG_ERROR(channel,
                           "The settings are not written: %zu bytes, more than the %zu a "
                           "settings file may hold\n",
                           text.size(), platform::max_store_file_size);
            return false;
        }
        const util::file::validator validate = [](std::string candidate) {
            try {
                const auto parsed = nlohmann::json::parse(candidate);
                (void)parsed;
                return true;
            } catch (const std::exception& e) {
                OMBI_LOG_ERROR(channel,
                               "Critical error validating the settings to be written to disk: %s\n",
                               e.what());
                crash_reporting::exception_event(
                    crash_reporting::LEVEL_ERROR, module_name, "std::exception",
                    "Critical error validating the settings to be written to disk: %s", e.what());
                return false;
            }
        };
        // The settings' folder (made 0700 when missing) is not followed when a link: the
        // file and its backup would be written wherever it points. Tried again at the next
        // change, since the link may go. The folder is the one held since it was first opened:
        // one exchanged for a link since gets nothing in the link's target, and no temporary
        // is left in either.
        if (const int err = settings_folder_(true)) {
            last_failure_permanent_ = true;
            OMBI_LOG_ERROR(channel, "The settings are not written: %s\n",
                           platform::program_folder_refusal(file_.parent_path(), err).c_str());
            return false;
        }
        if (util::file::write_in(folder_, name_, text, true, validate)) {
            write_failure_reported_ = false;
            return true;
        }
        if (!write_failure_reported_) {
            write_failure_reported_ = true;
            const std::string backup = util::file::backup_path(name_).string();
            const bool both_writable = writable_in(folder_, name_) && writable_in(folder_, backup);
            const int code = both_writable ? protocol::settings::Error::UNKNOWN
                                           : protocol::settings::Error::PERMISSIONS;
            crash_reporting::simple_event(crash_reporting::LEVEL_ERROR, module_name,
                                          "Settings write error: %d", code);
        }
        return false;
    } catch (const nlohmann::json::type_error& e) {
        // The document itself cannot be written (a text that is no UTF-8): trying again
        // would fail the same way.
        last_failure_permanent_ = true;
        OMBI_LOG_ERROR(channel, "Critical error while writing the settings file to disk: %s\n",
                       e.what());
        crash_reporting::exception_event(crash_reporting::LEVEL_ERROR, module_name,
                                         "std::exception", "Settings write exception: %s",
                                         e.what());
        return false;
    } catch (const std::exception& e) {
        if (!write_failure_reported_) {
            write_failure_reported_ = true;
            OMBI_LOG_ERROR(channel, "Critical error while writing the settings file to disk: %s\n",
                           e.what());
            crash_reporting::exception_event(crash_reporting::LEVEL_ERROR, module_name,
                                             "std::exception", "Settings write exception: %s",
                                             e.what());
        }
        return false;
    }
}

int settings::impl::settings_folder_(bool create) {
    if (folder_.is_open()) {
        struct stat st {};
        if (::fstat(folder_.fd(), &st) == 0 && st.st_nlink > 0)
            return 0;
        folder_ = platform::open_folder(); // removed since: walked to again
    }
    fs::path root;
    fs::path below;
    if (!platform::split_at_known_root(file_.parent_path(), root, below))
        return EINVAL;
    return platform::open_program_folder(root, below, create, folder_, platform::folder_mode::keep);
}

} // namespace ombi
