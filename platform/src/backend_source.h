#pragma once

#include <optional>
#include <string>
#include <utility>

// The choice of a hardware backend (HID, Bluetooth), made the same way for each: the
// environment variable when set and not empty, else the deployment file's key when it is there,
// else "sim".

namespace ombi::platform {

// Where the name of a backend comes from, and the name itself.
struct backend_source {
    std::string origin;
    std::string text;
};

// The choice from values already read: `env_value` null when the variable is unset,
// `file_value` null when the deployment file has no such key.
backend_source choose_backend_source(const char* env_name, const char* env_value, const char* key,
                                     const std::string* file_value);

// The process's choice: the deployment file is read only when the environment does not name a
// backend, so that a variable set to get past a broken file does. Nullopt, with `error` set,
// when the file has to be read and cannot be (malformed, or the key not a string).
std::optional<backend_source> process_backend_source(const char* env_name, const char* key,
                                                     std::string& error);

// A backend choice of one kind (`hid::backend_choice`, `bt::backend_choice`) from its source.
template <typename Choice, typename Parse>
Choice to_backend_choice(backend_source source, Parse parse_kind) {
    Choice choice;
    choice.origin = std::move(source.origin);
    choice.text = std::move(source.text);
    choice.kind = parse_kind(choice.text);
    return choice;
}

} // namespace ombi::platform
