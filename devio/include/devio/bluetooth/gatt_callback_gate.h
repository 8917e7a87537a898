#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace devio {

// The door between a callback thread that is not ours (the Bluetooth backend's) and an object
// that may go away meanwhile. A call enters, runs and leaves; close() shuts the door and waits
// until every call that is inside has left, so that after it returns nothing runs any more.
// A call may itself close the door (the object's last reference can go inside a callback):
// close() does not wait for calls on its own thread.
class GattCallbackGate {
public:
    GattCallbackGate() = default;
    GattCallbackGate(const GattCallbackGate&) = delete;
    GattCallbackGate& operator=(const GattCallbackGate&) = delete;

    // Runs `call` unless the door is shut; false when it did not run.
    template <class F>
    bool run(F&& call) {
        const std::thread::id me = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closed)
                return false;
            m_inside.push_back(me);
        }
        struct leave {
            GattCallbackGate& gate;
            std::thread::id me;
            ~leave() {
                std::lock_guard<std::mutex> lock(gate.m_mutex);
                gate.m_inside.erase(std::find(gate.m_inside.begin(), gate.m_inside.end(), me));
                gate.m_left.notify_all();
            }
        } on_leave{*this, me};
        std::forward<F>(call)();
        return true;
    }

    void close() {
        const std::thread::id me = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_closed = true;
        m_left.wait(lock, [&] {
            return std::all_of(m_inside.begin(), m_inside.end(),
                               [&](std::thread::id id) { return id == me; });
        });
    }

    bool closed() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closed;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_left;
    bool m_closed = false;
    std::vector<std::thread::id> m_inside;
};

} // namespace devio
