#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <ombi/platform/registry_store.h>

// Registry access by full key path ("HKEY_CURRENT_USER\SOFTWARE\..."). Failures are answered
// by the results; a write that the store refuses is logged on "util".

namespace ombi::util::registry {

using root_key = ombi::platform::registry_root;

// The root named by the path's prefix ("HKEY_LOCAL_MACHINE\", "HKEY_CURRENT_USER\",
// "HKEY_CLASSES_ROOT\", "HKEY_USERS\", tried in that order) and, in `sub_key`, everything
// after the first backslash. nullopt (sub_key untouched) for a path with no such prefix.
std::optional<root_key> root_key_from_path(const std::string& key_path, std::string& sub_key);

// `extra_access` carries the registry-view flags of the caller; there is only one view here,
// so they change nothing.
[[nodiscard]] bool read_dword(const std::string& key_path, const std::string& value_name,
                              std::uint32_t& value, std::uint32_t extra_access = 0);

// Empty text on any failure, including a value of 260 UTF-16 units or more.
std::string read_string(const std::string& key_path, const std::string& value_name,
                        std::uint32_t extra_access = 0);

void write_string(const std::string& key_path, const std::string& value_name,
                  const std::string& data, bool create);

} // namespace ombi::util::registry
