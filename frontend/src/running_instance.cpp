/*
 * Acts on a program instance that already runs: the message window registered under the main
 * window's name is looked up, the find is logged, and one message is posted to it. The two public
 * functions differ in message and log line; neither tells its caller whether anything was reached.
 */
#include "running_instance.h"

#include <ombi/platform/message_window.h>
#include <ombi/util/app_config.h>
#include <ombi/util/logging.h>

namespace ombi::frontend {

namespace {

void running_instance_send(std::uint32_t message, const char* found_line) {
    const auto running = ombi::platform::find_message_window(ombi::app_config::main_window_name());
    if (!running) {
        OMBI_LOG_INFO("frontend", "Unable to find handle of the running Quen instance\n");
        return;
    }
    // The log line is itself the format, so it needs exactly one conversion for an unsigned value.
    OMBI_LOG_INFO("frontend", found_line, static_cast<unsigned>(*running));
    // A failed post is logged by the message window itself.
    (void)ombi::platform::post_window_message(ombi::app_config::main_window_name(), message);
}

} // namespace

void bring_running_instance_to_front() {
    running_instance_send(ombi::platform::WM_USER,
                          "Handle: %#x, of a running Quen instance found. Showing the window "
                          "held by the handle\n");
}

void hide_running_instance() {
    running_instance_send(ombi::platform::WM_CLOSE,
                          "Handle: %#x, of a running Quen instance found. Hiding the window held "
                          "by the handle\n");
}

} // namespace ombi::frontend
