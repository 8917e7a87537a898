#pragma once

#include <ombi/corvel/flags.h>

#include <cstdint>
#include <string>

namespace ombi::protocol::corvel {
class Settings;
}

// The client's rules for changing flags: a protected option flag is refused with a log line;
// a status flag set to the value it holds changes nothing, otherwise its handlers are told.

namespace ombi::corvel {

bool set_option_flag(option_flag id, std::string&& value);
bool set_option_flag(option_flag id, const std::string& value);
bool set_option_flag(option_flag id, std::uint16_t value);
bool set_option_flag(option_flag id, std::uint32_t value);
bool set_option_flag(option_flag id, bool value);
void set_status_flag(status_flag id, std::int32_t value);
void set_status_flag(status_flag id, std::uint32_t value);

// Consent and configuration flags from the user's analytics settings.
void apply_settings(const protocol::corvel::Settings& settings);

} // namespace ombi::corvel
