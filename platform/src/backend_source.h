#pragma once

#include <optional>
#include <string>

namespace ombi::platform {

// Where the name of a hardware backend (HID, Bluetooth) comes from, and the name itself.
struct backend_source {
    std::string origin;
    std::string text;
};

// The environment variable when set and not empty, else the deployment file's key when it is
// there, else "sim".
backend_source choose_backend_source(const char* env_name, const char* env_value, const char* key,
                                     const std::string* file_value);

// The deployment file's value of `key`, if the file has it; throws what reading the file
// throws.
std::optional<std::string> deployment_backend_value(const char* key);

} // namespace ombi::platform
