#pragma once

#include <string>
#include <vector>

// The program's entry: parse the switches, read the log switch, validate the request and run
// the actions of one update. Always returns 0.

namespace updater {

// The registry value "ReleaseLogEnable" (HKEY_CURRENT_USER, "SOFTWARE\Ombrisk\Log"): true only
// for a DWORD that is not 0; false for a missing or unreadable value or another type.
bool read_release_log_enable();

} // namespace updater

namespace ferrin {

int run_updater(const std::vector<std::string>& arguments);

} // namespace ferrin
