#include <ombi/platform/registry_store.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ombi/platform/file_io.h>
#include <ombi/platform/file_lock.h>
#include <ombi/platform/held_folders.h>
#include <ombi/platform/json_guard.h>
#include <ombi/platform/kit/digest.h>
#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/platform/known_folders.h>

namespace ombi::platform {

namespace fs = std::filesystem;
using json = nlohmann::json;

// ---- values -------------------------------------------------------------------------------

registry_value registry_value::from_string(std::string_view text) {
    return {registry_type::string, std::vector<std::uint8_t>(text.begin(), text.end())};
}

registry_value registry_value::from_dword(std::uint32_t value) {
    return {registry_type::dword,
            {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
             std::uint8_t(value >> 24)}};
}

registry_value registry_value::from_binary(std::vector<std::uint8_t> bytes) {
    return {registry_type::binary, std::move(bytes)};
}

std::optional<std::string> registry_value::as_string() const {
    if (type != registry_type::string)
        return std::nullopt;
    return std::string(data.begin(), data.end());
}

std::optional<std::uint32_t> registry_value::as_dword() const {
    if (type != registry_type::dword || data.size() != 4)
        return std::nullopt;
    return std::uint32_t(data[0]) | (std::uint32_t(data[1]) << 8) | (std::uint32_t(data[2]) << 16) |
           (std::uint32_t(data[3]) << 24);
}

const char* registry_root_name(registry_root root) {
    switch (root) {
    case registry_root::local_machine: return "HKEY_LOCAL_MACHINE";
    case registry_root::current_user: return "HKEY_CURRENT_USER";
    case registry_root::classes_root: return "HKEY_CLASSES_ROOT";
    case registry_root::users: return "HKEY_USERS";
    }
    return "";
}

// ---- the store file -----------------------------------------------------------------------

namespace {

std::string fold(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "ROOT\sub\key" without empty components: "\a\\b\" and "a\b" name the same key.
std::string full_key(registry_root root, std::string_view sub_key) {
    std::string out = registry_root_name(root);
    std::size_t i = 0;
    while (i < sub_key.size()) {
        std::size_t next = sub_key.find('\\', i);
        if (next == std::string_view::npos)
            next = sub_key.size();
        if (next > i) {
            out.push_back('\\');
            out.append(sub_key.substr(i, next - i));
        }
        i = next + 1;
    }
    return out;
}

const char* type_name(registry_type t) {
    switch (t) {
    case registry_type::string: return "string";
    case registry_type::dword: return "dword";
    case registry_type::binary: return "binary";
    }
    return "binary";
}

std::optional<std::vector<std::uint8_t>> from_hex(const std::string& text) {
    if (text.size() % 2)
        return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = digest::hex_digit_value(text[2 * i]),
            lo = digest::hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

json encode_value(const registry_value& v) {
    json out = {{"type", type_name(v.type)}};
    switch (v.type) {
    case registry_type::string: out["data"] = std::string(v.data.begin(), v.data.end()); break;
    case registry_type::dword: out["data"] = v.as_dword().value_or(0); break;
    case registry_type::binary: out["data"] = digest::to_hex(v.data.data(), v.data.size()); break;
    }
    return out;
}

std::optional<registry_value> decode_value(const json& j) {
    if (!j.is_object() || !j.contains("type") || !j.contains("data") || !j["type"].is_string())
        return std::nullopt;
    const std::string type = j["type"];
    const json& data = j["data"];
    if (type == "string" && data.is_string())
        return registry_value::from_string(data.get<std::string>());
    if (type == "dword" && data.is_number_unsigned() && data.get<std::uint64_t>() <= 0xffffffffu)
        return registry_value::from_dword(static_cast<std::uint32_t>(data.get<std::uint64_t>()));
    if (type == "binary" && data.is_string()) {
        if (auto bytes = from_hex(data.get<std::string>()))
            return registry_value::from_binary(std::move(*bytes));
    }
    return std::nullopt;
}

// The whole store: { "keys": { "<full key>": { "<value name>": {type, data} } } }, with keys
// and value names found without regard to letter case.
class document {
public:
    json root = json{{"keys", json::object()}};

    json& keys() { return root["keys"]; }

    // The stored spelling of a key, or empty.
    std::string find_key(const std::string& key) {
        const std::string folded = fold(key);
        for (auto it = keys().begin(); it != keys().end(); ++it)
            if (fold(it.key()) == folded)
                return it.key();
        return {};
    }

    // A key exists when it was created or lies above one that was.
    bool key_exists(const std::string& key) {
        if (key.find('\\') == std::string::npos)
            return true; // a root always exists
        const std::string folded = fold(key);
        for (auto it = keys().begin(); it != keys().end(); ++it) {
            std::string k = fold(it.key());
            if (k == folded ||
                (k.size() > folded.size() && k.compare(0, folded.size(), folded) == 0 &&
                 k[folded.size()] == '\\'))
                return true;
        }
        return false;
    }

    json& create_key(const std::string& key) {
        // Every key above the new one is created as well.
        std::size_t pos = key.find('\\');
        while (pos != std::string::npos) {
            pos = key.find('\\', pos + 1);
            std::string part = key.substr(0, pos);
            if (find_key(part).empty())
                keys()[part] = json::object();
        }
        // A root has no separator: it is created here, or its values would go to a key "".
        if (find_key(key).empty())
            keys()[key] = json::object();
        return keys()[find_key(key)];
    }

    static std::string find_value(const json& values, std::string_view name) {
        const std::string folded = fold(name);
        for (auto it = values.begin(); it != values.end(); ++it)
            if (fold(it.key()) == folded)
                return it.key();
        return {};
    }
};

// The store's folder (made 0700 when missing), walked to once per process from the base that
// holds it without following a link below that base, and held (hold_program_folder): every
// later lock, read, write, rename and removal of the store is relative to the folder opened, so
// a folder moved away and something else put at its name (a link, another folder of the user's)
// is not gone through; the store stays in the folder it was opened in. It is walked to again
// only once it has no name left (removed while the program runs). Null with `error` set.
std::shared_ptr<const open_folder> held_store_folder(const fs::path& file, std::string& error) {
    const fs::path dir = file.parent_path();
    fs::path root;
    fs::path below;
    if (!split_at_known_root(dir, root, below)) {
        error = "cannot use the store: " + program_folder_refusal(dir, EINVAL);
        return nullptr;
    }
    std::shared_ptr<const open_folder> folder;
    if (const int err = hold_program_folder(root, below, true, folder, folder_mode::keep)) {
        error = "cannot use the store: " + program_folder_refusal(dir, err);
        return nullptr;
    }
    return folder;
}

// How often a lock is taken again when its folder was removed, or its file replaced, while it
// was being taken.
constexpr int store_lock_attempts = 3;

class store_lock {
public:
    // Waits for another holder at most `limit` of `time` (each time the lock is taken again).
    store_lock(const fs::path& file, bool exclusive, clock& time,
               clock::duration limit = file_lock_limit) {
        fs::path lock = file;
        lock += ".lock";
        const std::string lock_name = lock.filename().string();
        for (int attempt = 0; attempt < store_lock_attempts; ++attempt) {
            folder_ = held_store_folder(file, error_);
            if (!folder_)
                return;
            switch (lock_in_folder(file, lock, lock_name, exclusive, time, limit)) {
            case step::locked: return;
            case step::failed: return;
            case step::again: break;
            }
        }
        error_ = "cannot lock " + lock.string() +
                 ": its folder was removed or its lock file replaced at every attempt";
    }
    ~store_lock() {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    // Failed because another process held the lock past the limit.
    bool busy() const { return busy_; }
    // The store's folder, held open while locked: the store is read and written in it.
    const open_folder& folder() const { return *folder_; }

private:
    enum class step { locked, failed, again };

    void drop() {
        ::close(fd_);
        fd_ = -1;
    }

    step lock_in_folder(const fs::path& file, const fs::path& lock, const std::string& lock_name,
                        bool exclusive, clock& time, clock::duration limit) {
        const int dir_fd = folder_->fd();
        fd_ = ::openat(dir_fd, lock_name.c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd_ < 0) {
            const int err = errno;
            if (err == ENOENT && !folder_still_named(*folder_))
                return step::again; // removed since it was looked at: walked to again
            error_ = "cannot open lock file " + lock.string() + ": " + std::strerror(err);
            return step::failed;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            error_ = "the lock file " + lock.string() + " is not a regular file";
            drop();
            return step::failed;
        }
        // Writers that come and go rewrite the store each time: while it changes, the lock is
        // changing hands and the wait goes on; a holder that stays changes nothing.
        const std::string name = file.filename().string();
        auto store_identity = [dir_fd, name] {
            struct stat now {};
            if (::fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
                return std::string();
            return std::to_string(now.st_ino) + ":" + std::to_string(now.st_size) + ":" +
                   std::to_string(now.st_mtim.tv_sec) + "." + std::to_string(now.st_mtim.tv_nsec);
        };
        std::string seen = store_identity();
        const auto progressed = [&] {
            std::string now = store_identity();
            const bool moved = now != seen;
            seen = std::move(now);
            return moved;
        };
        const int rc =
            lock_file_within(fd_, exclusive ? LOCK_EX : LOCK_SH, limit, time, progressed);
        if (rc != 0) {
            busy_ = rc == EWOULDBLOCK;
            error_ =
                busy_ ? "cannot lock " + lock.string() + ": another process has held it for " +
                            std::to_string(
                                std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                            " s"
                      : "cannot lock " + lock.string() + ": " + std::strerror(rc);
            drop();
            return step::failed;
        }
        // Held: but only a lock on the file at its name, in a folder that still has one, is
        // the one the other processes meet. One of a file removed (or replaced) meanwhile, or
        // of a folder removed, excludes nobody who opens the name now.
        if (!file_still_at_its_name(*folder_, lock_name, fd_)) {
            drop();
            return step::again;
        }
        return step::locked;
    }

    std::shared_ptr<const open_folder> folder_;
    int fd_ = -1;
    bool busy_ = false;
    std::string error_;
};

// A store held locked past the limit fails its call with a line: the caller may not log it,
// and a program waiting on the store would otherwise give no sign of why.
void log_store_busy(const store_lock& lock) {
    if (lock.busy() && kit::global_logger_mgr::might_log(kit::LOG_LEVEL_ERROR))
        kit::global_logger_mgr::instance()->log("platform", kit::LOG_LEVEL_ERROR, __FILE__,
                                                __func__, __LINE__, "",
                                                "Registry store: " + lock.error() + "\n");
}

enum class read_result { ok, damaged, failed };

// Every key must hold an object of values: the lookups iterate a key's members by name, which
// the JSON library refuses (throws) for a string, a number or an array.
bool has_store_shape(const json& parsed) {
    if (parsed.is_discarded() || !parsed.is_object())
        return false;
    const auto keys = parsed.find("keys");
    if (keys == parsed.end() || !keys->is_object())
        return false;
    for (const auto& values : *keys)
        if (!values.is_object())
            return false;
    return true;
}

// The writer refuses text that is not UTF-8 (it would throw in the middle of a write), so
// such names and values are turned away before they enter the document.
bool storable(const std::string& key, std::string_view name, const registry_value* value,
              std::string& error) {
    if (!is_valid_utf8(key)) {
        error = "cannot store the key " + key + ": its name is not UTF-8";
        return false;
    }
    if (!is_valid_utf8(name)) {
        error = "cannot store a value in " + key + ": its name is not UTF-8";
        return false;
    }
    if (value && value->type == registry_type::string &&
        !is_valid_utf8(std::string_view(reinterpret_cast<const char*>(value->data.data()),
                                        value->data.size()))) {
        error = "cannot store the value " + std::string(name) + " in " + key +
                ": its text is not UTF-8";
        return false;
    }
    return true;
}

read_result read_document(const store_lock& lock, const fs::path& file, document& doc,
                          std::string& error) {
    std::string text;
    int err = read_private_file_in(lock.folder(), file.filename().string(), text);
    if (err == ENOENT)
        return read_result::ok; // no store yet: empty
    if (err == EFBIG) {
        // Far more than any real store: reading it whole at every call would stall the
        // program, so it is treated as damaged.
        error = "the store " + file.string() + " is damaged (larger than " +
                std::to_string(max_store_file_size) + " bytes)";
        return read_result::damaged;
    }
    if (err != 0) {
        error = "cannot read " + file.string() + ": " + std::strerror(err);
        return read_result::failed;
    }
    // Nesting beyond what the store writes would make the writer recurse without bound.
    json parsed = json_depth_within(text) ? json::parse(text, nullptr, false)
                                          : json(json::value_t::discarded);
    if (!has_store_shape(parsed)) {
        error = "the store " + file.string() + " is damaged";
        return read_result::damaged;
    }
    doc.root = std::move(parsed);
    return read_result::ok;
}

} // namespace

namespace {

// A writer killed midway leaves a full copy of the store as a temporary; they are cleared once
// per process and file, under the exclusive lock so that no writer of ours is midway. Only
// when the lock is free at once: the clearing can wait for the next store made, the caller not.
void clear_stale_temporaries_once(const fs::path& file, clock& time) {
    static std::mutex mutex;
    static std::set<std::string> cleared;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (cleared.count(file.string()) != 0)
            return;
    }
    std::error_code ec;
    if (!fs::is_directory(file.parent_path(), ec))
        return; // no store yet, nothing left behind
    store_lock lock(file, true, time, clock::duration::zero());
    if (!lock.ok())
        return;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (!cleared.insert(file.string()).second)
            return;
    }
    remove_stale_temporaries_in(lock.folder(), file.filename().string());
}

} // namespace

registry_store::registry_store() : registry_store(default_file()) {}
registry_store::registry_store(fs::path file, clock& time) : file_(std::move(file)), time_(&time) {
    clear_stale_temporaries_once(file_, time);
}

fs::path registry_store::default_file() {
    const char* file = std::getenv("OMBI_REGISTRY_FILE");
    if (file && *file)
        return file;
    return config_dir() / "ombiquen" / "registry.json";
}

namespace {

enum class change_result { write, unchanged, failed };

// Runs `change` on the document under the exclusive lock and writes it back when it says so.
template <typename Change>
bool modify(const fs::path& file, clock& time, std::string& error, bool& busy, Change change) {
    store_lock lock(file, true, time);
    if (!lock.ok()) {
        log_store_busy(lock);
        busy = lock.busy();
        error = lock.error();
        return false;
    }
    document doc;
    switch (read_document(lock, file, doc, error)) {
    case read_result::ok: break;
    case read_result::failed: return false;
    case read_result::damaged: {
        // Keep the unreadable bytes for inspection rather than writing over them, in the
        // folder that was read (its name may lead elsewhere by now).
        if (!move_aside_damaged_in(lock.folder(), file.filename().string(), ".damaged",
                                   file.parent_path())) {
            error += "; cannot move it aside";
            return false;
        }
        break;
    }
    }
    switch (change(doc)) {
    case change_result::failed: return false;
    case change_result::unchanged: return true;
    case change_result::write: break;
    }
    std::string text;
    try {
        text = doc.root.dump(2) + "\n";
    } catch (const std::exception& e) {
        error = "cannot write " + file.string() + ": " + e.what();
        return false;
    }
    int err = write_file_atomically_in(lock.folder(), file.filename().string(), text, 0600,
                                       file.string());
    if (err != 0) {
        error = "cannot write " + file.string() + ": " + std::strerror(err);
        return false;
    }
    return true;
}

template <typename Query>
bool inspect(const fs::path& file, clock& time, std::string& error, bool& busy, Query query) {
    store_lock lock(file, false, time);
    if (!lock.ok()) {
        log_store_busy(lock);
        busy = lock.busy();
        error = lock.error();
        return false;
    }
    document doc;
    if (read_document(lock, file, doc, error) != read_result::ok)
        return false;
    return query(doc);
}

} // namespace

bool registry_store::key_exists(registry_root root, std::string_view sub_key) const {
    const std::string key = full_key(root, sub_key);
    last_error_.clear();
    busy_ = false;
    bool found = inspect(file_, *time_, last_error_, busy_,
                         [&](document& doc) { return doc.key_exists(key); });
    if (!found && last_error_.empty())
        last_error_ = "no key " + key;
    return found;
}

bool registry_store::create_key(registry_root root, std::string_view sub_key) {
    const std::string key = full_key(root, sub_key);
    last_error_.clear();
    busy_ = false;
    if (!storable(key, {}, nullptr, last_error_))
        return false;
    return modify(file_, *time_, last_error_, busy_, [&](document& doc) {
        if (!doc.find_key(key).empty())
            return change_result::unchanged;
        doc.create_key(key);
        return change_result::write;
    });
}

std::optional<registry_value> registry_store::query_value(registry_root root,
                                                          std::string_view sub_key,
                                                          std::string_view name) const {
    const std::string key = full_key(root, sub_key);
    std::optional<registry_value> out;
    last_error_.clear();
    busy_ = false;
    inspect(file_, *time_, last_error_, busy_, [&](document& doc) {
        std::string stored = doc.find_key(key);
        if (stored.empty()) {
            last_error_ = "no key " + key;
            return false;
        }
        const json& values = doc.keys()[stored];
        std::string value_name = document::find_value(values, name);
        if (value_name.empty() && !(name.empty() && values.contains(""))) {
            last_error_ = "no value " + std::string(name) + " in " + key;
            return false;
        }
        out = decode_value(values[value_name]);
        if (!out)
            last_error_ = "value " + std::string(name) + " in " + key + " is damaged";
        return out.has_value();
    });
    return out;
}

bool registry_store::set_value(registry_root root, std::string_view sub_key, std::string_view name,
                               const registry_value& value, bool create_key_if_missing) {
    const std::string key = full_key(root, sub_key);
    last_error_.clear();
    busy_ = false;
    if (!storable(key, name, &value, last_error_))
        return false;
    return modify(file_, *time_, last_error_, busy_, [&](document& doc) {
        std::string stored = doc.find_key(key);
        if (stored.empty() && !doc.key_exists(key) && !create_key_if_missing) {
            last_error_ = "no key " + key;
            return change_result::failed;
        }
        json& values = stored.empty() ? doc.create_key(key) : doc.keys()[stored];
        std::string existing = document::find_value(values, name);
        if (!existing.empty())
            values.erase(existing);
        values[std::string(name)] = encode_value(value);
        return change_result::write;
    });
}

bool registry_store::delete_value(registry_root root, std::string_view sub_key,
                                  std::string_view name) {
    const std::string key = full_key(root, sub_key);
    last_error_.clear();
    busy_ = false;
    return modify(file_, *time_, last_error_, busy_, [&](document& doc) {
        std::string stored = doc.find_key(key);
        if (stored.empty()) {
            last_error_ = "no key " + key;
            return change_result::failed;
        }
        json& values = doc.keys()[stored];
        std::string existing = document::find_value(values, name);
        if (existing.empty() && !(name.empty() && values.contains(""))) {
            last_error_ = "no value " + std::string(name) + " in " + key;
            return change_result::failed;
        }
        values.erase(existing);
        return change_result::write;
    });
}

bool registry_store::delete_key(registry_root root, std::string_view sub_key) {
    const std::string key = full_key(root, sub_key);
    last_error_.clear();
    busy_ = false;
    if (key.find('\\') == std::string::npos) {
        last_error_ = "a root key cannot be deleted";
        return false;
    }
    return modify(file_, *time_, last_error_, busy_, [&](document& doc) {
        const std::string folded = fold(key);
        std::vector<std::string> doomed;
        for (auto it = doc.keys().begin(); it != doc.keys().end(); ++it) {
            std::string k = fold(it.key());
            if (k == folded ||
                (k.size() > folded.size() && k.compare(0, folded.size(), folded) == 0 &&
                 k[folded.size()] == '\\'))
                doomed.push_back(it.key());
        }
        if (doomed.empty()) {
            last_error_ = "no key " + key;
            return change_result::failed;
        }
        for (const auto& k : doomed)
            doc.keys().erase(k);
        return change_result::write;
    });
}

std::vector<std::string> registry_store::value_names(registry_root root,
                                                     std::string_view sub_key) const {
    const std::string key = full_key(root, sub_key);
    std::vector<std::string> names;
    last_error_.clear();
    busy_ = false;
    inspect(file_, *time_, last_error_, busy_, [&](document& doc) {
        std::string stored = doc.find_key(key);
        if (stored.empty())
            return false;
        for (auto it = doc.keys()[stored].begin(); it != doc.keys()[stored].end(); ++it)
            names.push_back(it.key());
        return true;
    });
    return names;
}

} // namespace ombi::platform
