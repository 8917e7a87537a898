#include "ombi/platform/reusable_thread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace ombi::platform {

namespace {

// A worker waits this long for its next function before its system thread ends.
constexpr std::chrono::seconds k_idle_time{30};
// At most this many workers wait at once; a worker whose function returns while as many wait
// ends at once.
constexpr std::size_t k_max_idle = 64;

std::atomic<std::size_t> g_workers_started{0};

} // namespace

// What a reusable_thread shares with the worker that runs its function.
struct reusable_thread::run_state {
    std::mutex mutex;
    std::condition_variable returned_cv;
    bool returned = false;
    std::thread::id runner;
};

namespace {

struct worker {
    // Set by the worker itself before it first waits.
    std::thread::id id;
    std::condition_variable wake;
    std::unique_ptr<reusable_thread::task> next;
    std::shared_ptr<reusable_thread::run_state> next_state;
};

// The workers waiting for a function. Never destroyed: a waiting worker may still look at it
// while the process exits.
class worker_cache {
public:
    static worker_cache& instance() {
        static worker_cache* cache = new worker_cache;
        return *cache;
    }

    // Hands the function to a waiting worker; false when none waits.
    bool hand_over(std::unique_ptr<reusable_thread::task>& t,
                   const std::shared_ptr<reusable_thread::run_state>& state) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_idle.empty())
            return false;
        std::shared_ptr<worker> w = std::move(m_idle.back());
        m_idle.pop_back();
        w->next = std::move(t);
        w->next_state = state;
        // The runner is known before the caller returns, as with a new thread. The worker
        // reads nothing of the state before it is woken, under this lock.
        state->runner = w->id;
        lock.unlock();
        // Told after the lock is released, so that the worker does not wake only to wait for
        // it. The worker may run the function, return and end meanwhile; `w` keeps its
        // condition alive until then.
        w->wake.notify_one();
        return true;
    }

    // After a function: waits for the next one. False when the worker is to end.
    bool wait_for_next(const std::shared_ptr<worker>& w, std::unique_ptr<reusable_thread::task>& t,
                       std::shared_ptr<reusable_thread::run_state>& state) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_idle.size() >= k_max_idle)
            return false;
        m_idle.push_back(w);
        const bool handed = w->wake.wait_for(lock, k_idle_time, [&] { return w->next != nullptr; });
        if (!handed) {
            // Still listed as waiting, or it would have been handed a function.
            for (auto it = m_idle.begin(); it != m_idle.end(); ++it)
                if (*it == w) {
                    m_idle.erase(it);
                    break;
                }
            return false;
        }
        t = std::move(w->next);
        state = std::move(w->next_state);
        return true;
    }

    std::size_t idle() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_idle.size();
    }

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<worker>> m_idle;
};

void mark_returned(reusable_thread::run_state& state) {
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.returned = true;
    }
    state.returned_cv.notify_all();
}

void run_worker(std::shared_ptr<worker> w, std::unique_ptr<reusable_thread::task> t,
                std::shared_ptr<reusable_thread::run_state> state) {
    worker_cache& cache = worker_cache::instance();
    w->id = std::this_thread::get_id();
    for (;;) {
        try {
            t->run();
        } catch (...) {
            // As with std::thread: a function that lets an exception out ends the program.
            std::terminate();
        }
        // The function's own objects go before a joiner is told it returned.
        t.reset();
        mark_returned(*state);
        state.reset();
        pthread_setname_np(pthread_self(), "ombi idle");
        if (!cache.wait_for_next(w, t, state))
            return;
    }
}

} // namespace

void reusable_thread::start(std::unique_ptr<task> t) {
    auto state = std::make_shared<run_state>();
    worker_cache& cache = worker_cache::instance();
    if (!cache.hand_over(t, state)) {
        std::thread system_thread(run_worker, std::make_shared<worker>(), std::move(t), state);
        g_workers_started.fetch_add(1, std::memory_order_relaxed);
        {
            // The function may already run, and look at its own handle.
            std::lock_guard<std::mutex> lock(state->mutex);
            state->runner = system_thread.get_id();
        }
        system_thread.detach();
    }
    m_run = std::move(state);
}

reusable_thread::reusable_thread(reusable_thread&& other) noexcept
    : m_run(std::move(other.m_run)) {}

reusable_thread& reusable_thread::operator=(reusable_thread&& other) noexcept {
    if (joinable())
        std::terminate();
    m_run = std::move(other.m_run);
    return *this;
}

reusable_thread::~reusable_thread() {
    if (joinable())
        std::terminate();
}

std::thread::id reusable_thread::get_id() const noexcept {
    if (!m_run)
        return std::thread::id();
    std::lock_guard<std::mutex> lock(m_run->mutex);
    return m_run->runner;
}

void reusable_thread::join() {
    if (!m_run)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "reusable_thread::join: not joinable");
    std::unique_lock<std::mutex> lock(m_run->mutex);
    // Only the worker running this very function may not wait for it: once it has returned,
    // the worker (same id) may be running somebody else's.
    if (!m_run->returned && m_run->runner == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "reusable_thread::join: called by the thread itself");
    m_run->returned_cv.wait(lock, [this] { return m_run->returned; });
    lock.unlock();
    m_run.reset();
}

void reusable_thread::detach() {
    if (!m_run)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "reusable_thread::detach: not joinable");
    m_run.reset();
}

std::size_t reusable_thread::workers_started() {
    return g_workers_started.load(std::memory_order_relaxed);
}

std::size_t reusable_thread::idle_workers() {
    return worker_cache::instance().idle();
}

} // namespace ombi::platform
