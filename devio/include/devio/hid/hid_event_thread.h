#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "ombi/platform/clock.h"

namespace devio {

// The HID bus's own thread. Everything that registers or releases a device's watch, and every
// device change the backend reports, runs here one after another, so the bus's tables of
// watches are changed by one thread only and device changes come out in the order they came.
//
// Other threads reach it in two ways: post() hands it work to run, and send() asks it to carry
// out a request and waits (at most the request time-out) until it has. A request travels as a
// number into this object's own table of pending requests; the thread only ever runs entries
// of that table, so nothing it receives can make it follow a pointer someone else picked.
class HidEventThread {
public:
    static constexpr std::chrono::milliseconds request_timeout{5000};

    struct Handlers {
        // Runs first on the new thread; false means it cannot serve (the start fails with
        // FailedToCreateWindow, and the system error the hook leaves in `sys`). Without it
        // nothing can fail on the thread, so start() does not wait for the thread to run.
        std::function<bool(std::uint32_t& sys)> start;
        // Runs last on the thread, after the loop has ended, to release what requests made.
        std::function<void()> cleanup;
    };

    enum class SendResult {
        Done,       // the thread carried the request out
        NotRunning, // no thread to ask (never started, failed to start, or stopped)
        Failed,     // the thread did not carry it out in time, or ended first
    };

    explicit HidEventThread(Handlers handlers,
                            ombi::platform::clock& clock = ombi::platform::real_clock());
    HidEventThread(const HidEventThread&) = delete;
    HidEventThread& operator=(const HidEventThread&) = delete;
    // stop().
    ~HidEventThread();

    // Starts the thread once and returns when it serves, or when it failed to start: then
    // false, with the thread's last error set to FailedToCreateWindow (41). A later call
    // tries again. Concurrent first callers all wait for the same start. Without a start hook
    // the thread serves from the moment it is started: what is posted or sent meanwhile waits
    // in its queue.
    bool start();
    bool running() const;
    bool on_thread() const;

    // Runs `work` on the thread, after what is queued already; work posted while the thread
    // is starting runs once it serves. False when the thread does not run (the work is
    // dropped).
    bool post(std::function<void()> work);

    // Has the thread run `request` and waits for it, at most request_timeout on the clock.
    // When the sender gives up while the thread is already running the request, the thread
    // runs `undo` after it, so that a registration nobody waits for any more is released.
    // Called on the thread itself, it runs the request at once.
    SendResult send(std::function<void()> request, std::function<void()> undo = {});

    // What the thread does with a request number it has no entry for (one withdrawn after a
    // time-out, or a stray one): it logs it and goes on. Public for the tests of that path.
    void deliver_request_number(std::uint64_t number);

    // Ends the loop after the work queued before, runs the clean-up and waits for the thread.
    // On the thread itself (the owner is released by work the thread runs) it runs the
    // clean-up there and lets the thread end by itself after the current work, never joining
    // itself. Pending and later requests fail.
    void stop();

private:
    struct State;
    static void loop(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace devio
