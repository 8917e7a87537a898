#pragma once

#include <string_view>

// The names the program and its updater give to what they keep in the runtime folder (besides
// the window's own socket, util's main_window_name(), and the API's pipe, which is a setting).
// Whatever else takes one of these names there makes that part fail at its next start, so a
// name a user may choose (the API's pipe) must be none of them.

namespace ombi::platform::runtime_names {

// The folder of the named mutexes' lock files (the single-instance lock among them).
inline constexpr std::string_view named_mutex_folder = "ombi-named-mutex";
// The update manager's result windows are this followed by a number, one per updater run.
inline constexpr std::string_view result_window_prefix = "ombiquen-window-";
// The event by which a program of the user stops every running updater.
inline constexpr std::string_view updater_stop_event =
    "ODeviceManagerGlobal-{FFE5FFA7-0E87-4bd4-B463-88DCA58A0D05}";

// Whether `name` is one of the above, or a result window's.
constexpr bool is_reserved(std::string_view name) {
    return name == named_mutex_folder || name == updater_stop_event ||
           name.substr(0, result_window_prefix.size()) == result_window_prefix;
}

} // namespace ombi::platform::runtime_names
