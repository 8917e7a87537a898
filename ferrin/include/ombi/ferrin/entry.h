#pragma once

#include <string>
#include <vector>

// The program's entry: parse the switches, read the log switch, validate the request and run
// the actions of one update. Always returns 0.

namespace updater {

// The registry value "ReleaseLogEnable" (HKEY_CURRENT_USER, "SOFTWARE\Ombrisk\Log"): true only
// for a DWORD that is not 0; false for a missing or unreadable value or another type.
bool read_release_log_enable();

// Starts the thread that ends the process (exit code 0) as soon as the per-user stop event is
// signalled; without the event the run goes on unwatched.
void watch_global_stop_event();

} // namespace updater

namespace ferrin {

class FerrinRequest;
struct FerrinEnvironment;

// The actions of one valid request in the entry's order: the check (when asked for without a
// download), the download, and the installation after a usable download; then the clean-up.
void run_request(const FerrinRequest& request, FerrinEnvironment environment);

int run_updater(const std::vector<std::string>& arguments);

} // namespace ferrin
