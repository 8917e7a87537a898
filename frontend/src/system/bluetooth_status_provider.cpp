/*
 * Turns Bluetooth radio events into a single on/off status handed to a callback. A watcher thread
 * subscribes to the backend, whose listener raises a counter and wakes the thread, which then
 * re-reads the radios and publishes the result. The first status is published by the thread that
 * calls initialize, the later ones by the watcher. One mutex serialises start and stop; the other
 * guards the ready flag, the stop flag and the counter.
 */
#include "system/bluetooth_status_provider.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "ombi/platform/bluetooth.h"
#include "ombi/util/logging.h"

namespace ombi::frontend {

namespace {

constexpr const char* bluetooth_status_channel = "frontend";

const char* bluetooth_status_event_name(platform::bt::event::kind what) {
    using kind = platform::bt::event::kind;
    switch (what) {
    case kind::radio_added: return "radio_added";
    case kind::radio_removed: return "radio_removed";
    case kind::radio_changed: return "radio_changed";
    default: return "other";
    }
}

} // namespace

bluetooth_status_provider::bluetooth_status_provider()
    : bluetooth_status_provider(platform::bt::process_backend()) {}

// A null backend is accepted: the status is then published once, as off.
bluetooth_status_provider::bluetooth_status_provider(std::shared_ptr<platform::bt::backend> watched)
    : backend(std::move(watched)) {}

// Destructors are noexcept by default, so an exception leaving this one would end the process.
bluetooth_status_provider::~bluetooth_status_provider() {
    try {
        event_loop_stop();
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR(bluetooth_status_channel, "Stopping bluetooth_status_provider failed: %s\n",
                       e.what());
    }
}

// The callback's first call comes while both mutexes are held, so it must not call back into
// initialize or event_loop_stop.
void bluetooth_status_provider::initialize(worker_thread_callback cb, QObject* data) {
    std::lock_guard<std::mutex> api(api_mutex);
    if (initialized)
        throw std::runtime_error("bluetooth_status_provider already initialized");
    // Set before the thread starts, because the watcher reads both without a lock.
    callback = cb;
    user_data = data;
    {
        std::lock_guard<std::mutex> loop(loop_mutex);
        loop_ready = false;
        stopping = false;
        changes_pending = 0;
    }
    thread = std::make_unique<std::thread>([this] { event_loop(); });
    std::unique_lock<std::mutex> loop(loop_mutex);
    // The wait releases the mutex so the watcher can set the flag; once it returns, the
    // subscription id has been stored too.
    loop_ready_changed.wait(loop, [this] { return loop_ready; });
    initialized = true;
    // Still holding the loop's lock: the watcher's first publish can only follow this one.
    query_and_publish_bluetooth_status();
}

void bluetooth_status_provider::event_loop() {
    // Registration: the listener only counts changes; the watcher reads the state itself.
    if (backend) {
        subscription = backend->subscribe([this](const platform::bt::event& e) {
            using kind = platform::bt::event::kind;
            if (e.what != kind::radio_added && e.what != kind::radio_removed &&
                e.what != kind::radio_changed)
                return;
            OMBI_LOG_INFO(bluetooth_status_channel, "Bluetooth - %s, %s\n",
                          bluetooth_status_event_name(e.what), e.radio.path.c_str());
            {
                // Counting under the mutex keeps a change from slipping in between the watcher's
                // test of the counter and its sleep.
                std::lock_guard<std::mutex> loop(loop_mutex);
                ++changes_pending;
            }
            loop_wake.notify_all();
        });
        OMBI_LOG_INFO(bluetooth_status_channel, "Initialized bluetooth_status_provider Event Loop");
    }
    {
        std::lock_guard<std::mutex> loop(loop_mutex);
        loop_ready = true;
    }
    loop_ready_changed.notify_all();
    if (!backend)
        return; // nothing to watch: the state stays what initialize() published

    OMBI_LOG_INFO(bluetooth_status_channel, "Started bluetooth_status_provider Event Loop");
    std::unique_lock<std::mutex> loop(loop_mutex);
    for (;;) {
        loop_wake.wait(loop, [this] { return stopping || changes_pending > 0; });
        // Stopping is tested first, so changes still pending at that moment are dropped.
        if (stopping)
            break;
        // Changes that came together are one re-read: the state after the last of them.
        changes_pending = 0;
        // Unlocked so the listener can count during the read. If three events arrive meanwhile,
        // the counter reaches 3 and one further pass handles them all.
        loop.unlock();
        // An exception escaping the thread function would terminate the process; here the loop
        // goes on to the next change.
        try {
            query_and_publish_bluetooth_status();
        } catch (const std::exception& e) {
            OMBI_LOG_ERROR(bluetooth_status_channel, "Bluetooth - status not published: %s\n",
                           e.what());
        }
        loop.lock();
    }
}

void bluetooth_status_provider::query_and_publish_bluetooth_status() {
    OMBI_LOG_INFO(bluetooth_status_channel, "Bluetooth - find_radios\n");
    bool on = false;
    if (backend && backend->available()) {
        const auto radios = backend->radios();
        // One powered radio is enough: off and on gives on, while an empty list gives off.
        on = std::any_of(radios.begin(), radios.end(),
                         [](const platform::bt::radio_info& r) { return r.powered; });
        OMBI_LOG_INFO(bluetooth_status_channel, "Bluetooth - %zu radios, %s\n", radios.size(),
                      on ? "on" : "off");
    } else {
        OMBI_LOG_INFO(bluetooth_status_channel, "Bluetooth - no Bluetooth service: off\n");
    }
    publish(on);
}

void bluetooth_status_provider::publish(bool on) {
    if (callback != nullptr)
        callback(user_data, {worker_thread_result::BLUETOOTH_POWER_STATUS, on});
}

void bluetooth_status_provider::event_loop_stop() {
    std::lock_guard<std::mutex> api(api_mutex);
    if (thread) {
        OMBI_LOG_INFO(bluetooth_status_channel, "Stopping bluetooth_status_provider Event Loop\n");
        // No listener call after this, so nothing wakes the loop once it has gone.
        if (backend && subscription != 0)
            backend->unsubscribe(subscription);
        subscription = 0;
        {
            std::lock_guard<std::mutex> loop(loop_mutex);
            stopping = true;
        }
        loop_wake.notify_all();
        // Waits for a publish under way to finish; only then can the callback be cleared without
        // racing the watcher.
        thread->join();
        thread.reset();
    }
    callback = nullptr;
    user_data = nullptr;
}

} // namespace ombi::frontend
