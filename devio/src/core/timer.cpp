#include "devio/core/timer.h"

#include <chrono>

#include "devio/log/xlog.h"

namespace devio {

std::shared_ptr<Timer> Timer::create(int id, ombi::platform::clock& time) {
    return std::shared_ptr<Timer>(new Timer(id, time));
}

Timer::Timer(int id, ombi::platform::clock& time) : m_clock(time), m_id(id) {}

Timer::~Timer() {
    std::lock_guard<std::mutex> operations(m_operations_mutex);
    stop_locked();
}

bool Timer::in_first_half() const {
    return m_thread && !m_half_elapsed;
}

bool Timer::start(std::int64_t interval_ms) {
    std::lock_guard<std::mutex> operations(m_operations_mutex);
    // Activity during the first half of a run does not push the event back; it comes once
    // activity has paused for between half an interval and a whole one.
    if (m_thread && !m_half_elapsed)
        return false;
    return start_thread_locked(interval_ms);
}

bool Timer::start_thread(std::int64_t interval_ms) {
    std::lock_guard<std::mutex> operations(m_operations_mutex);
    return start_thread_locked(interval_ms);
}

bool Timer::stop() {
    std::lock_guard<std::mutex> operations(m_operations_mutex);
    stop_locked();
    return true;
}

bool Timer::start_thread_locked(std::int64_t interval_ms) {
    stop_locked();
    m_half_elapsed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = false;
    }
    m_thread =
        std::make_unique<ombi::platform::reusable_thread>(&Timer::thread_proc, this, interval_ms);
    return true;
}

void Timer::stop_locked() {
    if (!m_thread)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_condition.notify_all();
    m_thread->join();
    m_thread.reset();
}

void Timer::thread_proc(std::int64_t interval_ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::chrono::milliseconds half(interval_ms / 2);
    // Both deadlines count from the start, so the run lasts 2 * (interval / 2) however late
    // the thread wakes between the halves.
    const auto started = m_clock.now();
    const auto halfway =
        ombi::platform::clock::later(started, ombi::platform::clock::saturated(half));
    const auto due = ombi::platform::clock::later(halfway, ombi::platform::clock::saturated(half));
    m_clock.wait_until(lock, m_condition, halfway, [this] { return m_stop; });
    m_half_elapsed = true;
    if (m_stop)
        return;
    if (m_clock.wait_until(lock, m_condition, due, [this] { return m_stop; }))
        return;
    const int id = m_id;
    // Under m_mutex: a concurrent stop() waits for the jobs to be handed over, then joins.
    produce([id](IITimer::TimerEvent* s) { s->onTimerEvent(id); },
            "Timer::TimerEvent::onTimerEvent");
}

} // namespace devio
