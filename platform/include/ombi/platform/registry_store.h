#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombi/platform/clock.h"

// A per-user store of typed values under named keys, standing where the Windows registry
// stands for the program. Keys are paths of sub-keys below one of four roots, separated by
// backslashes; key and value names compare without regard to ASCII letter case, as the
// registry does. Every operation re-reads the store file under a lock (flock on a sibling
// ".lock" file), and every change is written to a temporary file that is then renamed into
// place (mode 0600), so concurrent processes never see a half-written store and never lose
// each other's changes. The store's folder is walked to once per process and held: moved away
// while the program runs, the store goes on in it (nothing is made where its name leads now);
// removed, it is made again by the next call. A lock that another process holds is waited for at
// most file_lock_limit (file_lock.h) of the store's clock; the call then fails, and says so in an
// ERROR line as well as in last_error().

namespace ombi::platform {

enum class registry_root {
    local_machine, // kept per user as well: a normal user cannot write machine-wide
    current_user,
    classes_root,
    users,
};

// Type numbers are those of the registry so that callers may log them as such.
enum class registry_type : std::uint32_t {
    string = 1, // UTF-8 text
    binary = 3,
    dword = 4, // 32-bit unsigned, little-endian in `data`
};

struct registry_value {
    registry_type type = registry_type::binary;
    std::vector<std::uint8_t> data;

    static registry_value from_string(std::string_view text);
    static registry_value from_dword(std::uint32_t value);
    static registry_value from_binary(std::vector<std::uint8_t> bytes);

    // The value as text / number; nullopt when the type does not match (or a dword's size is
    // not 4).
    std::optional<std::string> as_string() const;
    std::optional<std::uint32_t> as_dword() const;
};

const char* registry_root_name(registry_root root); // "HKEY_CURRENT_USER", ...

class registry_store {
public:
    // The store in `file`; the default file is $OMBI_REGISTRY_FILE, else
    // $XDG_CONFIG_HOME/ombiquen/registry.json.
    registry_store();
    explicit registry_store(std::filesystem::path file, clock& time = real_clock());

    static std::filesystem::path default_file();
    const std::filesystem::path& file() const { return file_; }

    // All operations return false / nullopt on failure (missing key or value, unreadable or
    // unwritable store); last_error() then describes the failure for a log line.
    bool key_exists(registry_root root, std::string_view sub_key) const;
    [[nodiscard]] bool create_key(registry_root root, std::string_view sub_key);
    std::optional<registry_value> query_value(registry_root root, std::string_view sub_key,
                                              std::string_view name) const;
    // Fails when the key does not exist and `create_key_if_missing` is false.
    [[nodiscard]] bool set_value(registry_root root, std::string_view sub_key,
                                 std::string_view name, const registry_value& value,
                                 bool create_key_if_missing = true);
    [[nodiscard]] bool delete_value(registry_root root, std::string_view sub_key,
                                    std::string_view name);
    // Deletes the key with all its sub-keys and values.
    [[nodiscard]] bool delete_key(registry_root root, std::string_view sub_key);

    // Names of the values of a key (empty when the key is missing).
    std::vector<std::string> value_names(registry_root root, std::string_view sub_key) const;

    const std::string& last_error() const { return last_error_; }
    // Whether the last call failed because another process held the store's lock past the
    // limit (the store itself may be fine).
    bool busy() const { return busy_; }

private:
    std::filesystem::path file_;
    clock* time_;
    mutable std::string last_error_;
    mutable bool busy_ = false;
};

} // namespace ombi::platform
