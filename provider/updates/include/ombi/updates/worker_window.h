#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <ombi/platform/message_window.h>

// The hidden window the updater posts its results to: a message window of its own,
// "ombiquen-window-<H>" with H a random nonzero 63-bit number passed to the updater as
// /window, served by a thread of its own. The same thread sees each started updater end
// (its pidfd), after it has read everything that updater sent.

namespace ombi::updater {

class worker_window {
public:
    // Each well-formed message, with the pid of the process that sent it.
    using message_handler = std::function<void(const ombi::platform::window_message&)>;
    // A watched program has ended.
    using exit_handler = std::function<void(std::uint64_t token)>;

    // Starts the thread and returns once the window exists or could not be made (handle()
    // is then 0, and the thread still runs, so watched programs are still seen to end).
    worker_window(message_handler on_message, exit_handler on_exit);
    virtual ~worker_window();
    worker_window(const worker_window&) = delete;
    worker_window& operator=(const worker_window&) = delete;

    // H, or 0 without a window.
    std::uint64_t handle() const { return handle_; }
    const std::string& name() const { return name_; }

    // Watches `pidfd` (the thread keeps a copy of its own, so the caller may close it at any
    // time); when it becomes readable, what is waiting on the window is read first, then
    // `on_exit` runs for `token`, unless `token` was unwatched meanwhile.
    void watch(int pidfd, std::uint64_t token);
    void unwatch(std::uint64_t token);

    // Stops the thread and waits for it; the window's socket goes. Not on the window's thread.
    void stop();

    class impl;

private:
    std::uint64_t handle_ = 0;
    std::string name_;
    std::unique_ptr<impl> impl_;
};

} // namespace ombi::updater
