#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "worker_thread_result.h"

class QObject;

namespace ombi::platform::bt {
class backend;
}

// Tells the main window whether the computer's Bluetooth is present and on: on when any radio
// of the platform's Bluetooth interface is powered, off when none is, when there is none and
// when the backend cannot reach its service. The state is read once inside initialize() and
// again on the watcher thread after each radio change the backend reports.
//
// Every result goes to the callback as {BLUETOOTH_POWER_STATUS, on}: the first on the thread
// that called initialize(), during it; the later ones on the watcher thread.

namespace ombi::frontend {

class bluetooth_status_provider {
public:
    // Watches the process's Bluetooth backend.
    bluetooth_status_provider();
    // Watches the given backend; null stands for none (the state reads off).
    explicit bluetooth_status_provider(std::shared_ptr<platform::bt::backend> backend);
    ~bluetooth_status_provider();
    bluetooth_status_provider(const bluetooth_status_provider&) = delete;
    bluetooth_status_provider& operator=(const bluetooth_status_provider&) = delete;

    // Starts the watcher and publishes the state once. Throws std::runtime_error
    // "bluetooth_status_provider already initialized" on a second call (the running watcher
    // is not touched), and the std::system_error of std::thread when no thread can be made.
    void initialize(worker_thread_callback callback, QObject* user_data);
    // Stops watching, and returns once the watcher thread has ended: no callback follows.
    // Also what the destructor does; a provider never initialized stops at once.
    void event_loop_stop();

private:
    void event_loop();
    void query_and_publish_bluetooth_status();
    void publish(bool on);

    worker_thread_callback callback = nullptr;
    QObject* user_data = nullptr;
    std::unique_ptr<std::thread> thread;
    std::mutex api_mutex;
    std::mutex loop_mutex; // guards loop_ready, changes_pending, stopping
    bool initialized = false;
    bool loop_ready = false;
    std::condition_variable loop_ready_changed;
    std::condition_variable loop_wake; // a change came, or stop
    std::uint64_t changes_pending = 0;
    bool stopping = false;
    std::shared_ptr<platform::bt::backend> backend;
    std::uint64_t subscription = 0;
};

} // namespace ombi::frontend
