#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "devio/event/producer.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/reusable_thread.h"

namespace devio {

// A one-shot timer with a thread of its own while it runs. An owner with several timers
// tells their events apart by the id fixed at creation.
class IITimer {
public:
    class TimerEvent {
    public:
        virtual void onTimerEvent(int id) {}
        virtual ~TimerEvent() = default;
    };

    virtual ~IITimer() = default;
    // Restarts the timer unless its current run is still in its first half. True when it
    // (re)started.
    virtual bool start(std::int64_t interval_ms) = 0;
    // Restarts the timer whatever its state.
    virtual bool start_thread(std::int64_t interval_ms) = 0;
    // Ends a pending run; its event does not come.
    virtual bool stop() = 0;
};

class ITimer : public IITimer, public Producer<IITimer::TimerEvent> {
public:
    // The producer to subscribe to (the name alone is ambiguous in classes that derive from
    // several producers).
    static std::shared_ptr<Producer<IITimer::TimerEvent>>
    event_producer(const std::shared_ptr<ITimer>& timer) {
        return timer;
    }
};

// Intervals are 64-bit milliseconds on the given clock: an hour-long quarantine or longer
// fits, and tests step a manual clock instead of waiting.
class Timer : public ITimer, public std::enable_shared_from_this<Timer> {
public:
    // `time` must outlive the timer.
    static std::shared_ptr<Timer>
    create(int id, ombi::platform::clock& time = ombi::platform::real_clock());
    // Cancels a pending run and waits for its thread.
    ~Timer() override;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    bool start(std::int64_t interval_ms) override;
    bool start_thread(std::int64_t interval_ms) override;
    bool stop() override;

    int id() const { return m_id; }
    // What start() reads: a run is going and has not yet passed half its interval.
    bool in_first_half() const;

private:
    Timer(int id, ombi::platform::clock& time);
    void thread_proc(std::int64_t interval_ms);
    bool start_thread_locked(std::int64_t interval_ms);
    void stop_locked();

    ombi::platform::clock& m_clock;
    // Serialises start, start_thread and stop: a device drives one timer from its write
    // thread and from its job queue, and two of them joining or replacing m_thread at once
    // would join a thread twice. Never held by the timer thread.
    std::mutex m_operations_mutex;
    std::unique_ptr<ombi::platform::reusable_thread> m_thread;
    bool m_stop = false;
    std::condition_variable m_condition;
    std::mutex m_mutex;
    const int m_id;
    std::atomic<bool> m_half_elapsed{false};
};

} // namespace devio
