#pragma once

#include <string>
#include <string_view>

namespace ombi::crash_reporting {

// Removes or masks personal data in a text before it reaches a crash report or the log:
// the rest of a line after "password", "token" or "username"; the machine name of a log
// header; HTML tags; Windows paths (replaced by a stable hash token); the user name of a
// home folder ("/Users/<x>/", "/home/<x>/"); e-mail addresses. Bytes that are not UTF-8 come
// back as U+FFFD, so the result can go into JSON as it is. Linear in the length of the text;
// keeps no state.
std::string scrub_text(std::string_view text);

// Placeholder for an e-mail address (".invalid" is never deliverable).
constexpr const char* scrubbed_email = "someone@scrubbed.invalid";

} // namespace ombi::crash_reporting
