/*
 * Runs one worker thread that serves a first-in, first-out queue of posted work and of numbered
 * requests whose senders block for the outcome. Owner and thread share a State through a
 * shared_ptr; its mutex guards the queue, the phase and the request table, and one condition
 * variable announces changes to them. A send() from another thread stores a table entry and queues
 * only its number, so either side can settle the entry when the wait times out. Stopping from
 * another thread lets the loop empty the queue, run the cleanup hook and be joined, while stopping
 * from the worker itself drops the queue and detaches.
 */
#include "devio/hid/hid_event_thread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "devio/log/xlog.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/reusable_thread.h"

#define EVT_LOG(level, ...) xlog_print(xlog_default_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

namespace devio {

// Before C++17 a static constexpr member that is bound to a reference needs this definition
// outside the class.
constexpr std::chrono::milliseconds HidEventThread::request_timeout;

namespace {

// An empty work marks a request, which is why post() refuses empty functions.
struct Message {
    std::function<void()> work; // empty for a request
    std::uint64_t request = 0;
};

// Only Idle can be started. A failed start passes through Stopped back to Idle and may be retried,
// while stop() leads to a phase that start() refuses for good.
enum class Phase { Idle, Starting, Running, Stopping, Stopped };
enum class RequestStatus { Queued, Running, Done, Failed };

// A request lives here from send() until its outcome is taken. The sender erases the entry, unless
// it set abandoned; then run_request() erases it.
struct Pending {
    std::function<void()> run;
    std::function<void()> undo;
    RequestStatus status = RequestStatus::Queued;
    bool abandoned = false;
};

// Must be called from inside a catch block: the bare rethrow recovers the current exception, and
// without one it would end the process.
void log_exception(const char* where) {
    try {
        throw;
    } catch (const std::exception& e) {
        EVT_LOG(xlog_level_warning, "HidEventThread %s exception: %s", where, e.what());
    } catch (...) {
        EVT_LOG(xlog_level_warning, "HidEventThread %s unknown exception", where);
    }
}

} // namespace

struct HidEventThread::State {
    Handlers handlers;
    ombi::platform::clock* clock = nullptr;

    std::mutex start_mutex; // one start at a time; later callers wait for it

    // Not recursive, so hooks, work, requests and undo functions are called with it released; they
    // may call back into post(), send() or stop().
    std::mutex mutex;
    std::condition_variable changed; // queue, phase and request status
    Phase phase = Phase::Idle;
    bool quit = false;
    bool detached = false;
    bool start_failed = false;
    std::uint32_t start_sys = 0;
    std::deque<Message> queue;
    std::map<std::uint64_t, Pending> requests;
    // Starts at 1 because post() puts 0 in messages that carry no request.
    std::uint64_t next_request = 1;
    ombi::platform::reusable_thread thread;
    std::thread::id thread_id;

    // The caller holds the mutex. Finished entries keep their status; senders still waiting wake
    // up, see Failed and erase their own entries.
    void fail_pending_locked() {
        for (auto& entry : requests) {
            if (entry.second.status == RequestStatus::Queued ||
                entry.second.status == RequestStatus::Running)
                entry.second.status = RequestStatus::Failed;
        }
        changed.notify_all();
    }

    void run_request(std::uint64_t number) {
        std::function<void()> run;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = requests.find(number);
            // Reached when the sender withdrew the request before its turn, or when the same
            // number is delivered twice: the first delivery moves the status on from Queued, so
            // the function cannot run a second time.
            if (it == requests.end() || it->second.status != RequestStatus::Queued) {
                EVT_LOG(xlog_level_info,
                        "HidEventThread got request %llu with unexpected parameters",
                        static_cast<unsigned long long>(number));
                return;
            }
            it->second.status = RequestStatus::Running;
            run = it->second.run;
        }
        try {
            // An exception is logged and goes no further, so the loop survives it; the sender is
            // still told Done.
            run();
        } catch (...) {
            log_exception("request");
        }
        std::function<void()> undo;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = requests.find(number);
            if (it == requests.end())
                return;
            // The status and this flag change under the same mutex, so either the sender sees Done
            // in time or this thread sees that it gave up, never both.
            if (it->second.abandoned) {
                undo = std::move(it->second.undo);
                requests.erase(it);
            } else if (it->second.status == RequestStatus::Running) {
                it->second.status = RequestStatus::Done;
            }
            changed.notify_all();
        }
        if (undo) {
            EVT_LOG(xlog_level_info, "HidEventThread undoing request %llu whose sender gave up",
                    static_cast<unsigned long long>(number));
            try {
                undo();
            } catch (...) {
                log_exception("undo");
            }
        }
    }
};

HidEventThread::HidEventThread(Handlers handlers, ombi::platform::clock& clock)
    : m_state(std::make_shared<State>()) {
    m_state->handlers = std::move(handlers);
    m_state->clock = &clock;
}

HidEventThread::~HidEventThread() {
    stop();
}

bool HidEventThread::start() {
    State& s = *m_state;
    std::lock_guard<std::mutex> starting(s.start_mutex);
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.phase == Phase::Running)
        return true;
    // Stopping and Stopped are final, so a later start() reports shutdown instead of making a
    // second thread.
    if (s.phase != Phase::Idle) {
        set_last_error(ShuttingDown, "event thread stopped", 0);
        return false;
    }
    s.phase = Phase::Starting;
    s.quit = false;
    s.start_failed = false;
    try {
        // The thread gets its own reference to the State, which therefore outlives this object if
        // stop() detaches the thread. The mutex is held here, so loop() blocks at its first lock
        // until start() waits or returns.
        s.thread = ombi::platform::reusable_thread(&HidEventThread::loop, m_state);
    } catch (const std::system_error& e) {
        s.phase = Phase::Idle;
        EVT_LOG(xlog_level_warning, "HidEventThread could not start its thread: %s", e.what());
        set_last_error(FailedToCreateWindow, "could not start the event thread",
                       static_cast<std::uint32_t>(e.code().value()));
        return false;
    }
    if (!s.handlers.start) {
        // Nothing on the thread can fail before it serves: it serves from now on, and what
        // comes before it runs waits in the queue.
        s.phase = Phase::Running;
        s.thread_id = s.thread.get_id();
        return true;
    }
    // Waiting releases the mutex, which loop() needs to publish its phase. A stop() meanwhile also
    // ends the wait, by setting Stopping.
    s.changed.wait(lock, [&] { return s.phase != Phase::Starting; });
    if (s.phase == Phase::Running)
        return true;
    if (!s.start_failed) {
        // Stopped while it was starting.
        set_last_error(ShuttingDown, "event thread stopped", 0);
        return false;
    }

    // The thread could not serve and has ended (or is ending) by itself.
    ombi::platform::reusable_thread ended = std::move(s.thread);
    const std::uint32_t sys = s.start_sys;
    s.phase = Phase::Idle;
    lock.unlock();
    // Joined without the mutex, but with start_mutex still held, so another start() cannot begin
    // until the failed thread is gone.
    ended.join();
    set_last_error(FailedToCreateWindow, "could not start the event thread", sys);
    return false;
}

bool HidEventThread::running() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->phase == Phase::Running;
}

bool HidEventThread::on_thread() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->thread_id == std::this_thread::get_id();
}

bool HidEventThread::post(std::function<void()> work) {
    if (!work)
        return false;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // While starting too: the start hook may subscribe to a source that reports at once.
    if (m_state->phase != Phase::Running && m_state->phase != Phase::Starting)
        return false;
    m_state->queue.push_back(Message{std::move(work), 0});
    m_state->changed.notify_all();
    return true;
}

HidEventThread::SendResult HidEventThread::send(std::function<void()> request,
                                                std::function<void()> undo) {
    // Waiting here on the worker would wait for itself, so the request runs inline; its exceptions
    // reach the caller and undo is not used.
    if (on_thread()) {
        request();
        return SendResult::Done;
    }
    State& s = *m_state;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.phase == Phase::Idle || s.phase == Phase::Starting)
        return SendResult::NotRunning;
    if (s.phase != Phase::Running)
        return SendResult::Failed;
    const std::uint64_t number = s.next_request++;
    s.requests[number] = Pending{std::move(request), std::move(undo)};
    s.queue.push_back(Message{{}, number});
    s.changed.notify_all();

    auto finished = [&] {
        auto it = s.requests.find(number);
        // The entry must exist here: run_request() erases one only when abandoned is set, and that
        // happens after this wait.
        return it->second.status == RequestStatus::Done ||
               it->second.status == RequestStatus::Failed;
    };
    s.clock->wait_until(lock, s.changed, s.clock->deadline_after(request_timeout), finished);

    auto it = s.requests.find(number);
    // Suppose request 7 times out. Still Queued, it is erased, and its message later finds no
    // entry and runs nothing. Already Running, it stays with abandoned set, and run_request()
    // calls undo after it finishes. Both return Failed.
    switch (it->second.status) {
    case RequestStatus::Done: s.requests.erase(it); return SendResult::Done;
    case RequestStatus::Running:
        // Too late to withdraw: the thread undoes it once it is done.
        it->second.abandoned = true;
        return SendResult::Failed;
    case RequestStatus::Queued:
    case RequestStatus::Failed: s.requests.erase(it); return SendResult::Failed;
    }
    return SendResult::Failed;
}

void HidEventThread::deliver_request_number(std::uint64_t number) {
    // On the worker the request runs at once, ahead of anything queued. From elsewhere the number
    // is queued unchecked, since run_request() rejects unknown or used ones.
    if (on_thread()) {
        m_state->run_request(number);
        return;
    }
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->phase != Phase::Running)
        return;
    m_state->queue.push_back(Message{{}, number});
    m_state->changed.notify_all();
}

void HidEventThread::stop() {
    State& s = *m_state;
    std::unique_lock<std::mutex> lock(s.mutex);
    // There is no thread to join if none was started, if the start failed, or if another stop()
    // has taken it; in that last case this call returns without waiting for the end.
    if (!s.thread.joinable()) {
        if (s.phase == Phase::Idle)
            s.phase = Phase::Stopped;
        return;
    }
    // Does not cut the queue short: loop() leaves only once it is empty, and the phase set next
    // keeps new messages out.
    s.quit = true;
    s.phase = Phase::Stopping;
    s.changed.notify_all();

    if (s.thread_id == std::this_thread::get_id()) {
        // Work this thread runs has released the owner: joining would wait for ourselves. Do
        // the clean-up here, drop what is still queued (it belongs to the owner), and let the
        // loop end on its own once the current work returns.
        EVT_LOG(xlog_level_info, "HidEventThread stopped from its own thread, detaching it");
        s.detached = true;
        s.queue.clear();
        s.fail_pending_locked();
        Handlers handlers = std::move(s.handlers);
        // A moved-from std::function has an unspecified value, so the hooks are replaced by empty
        // ones explicitly.
        s.handlers = Handlers{};
        ombi::platform::reusable_thread self = std::move(s.thread);
        lock.unlock();
        if (handlers.cleanup) {
            try {
                handlers.cleanup();
            } catch (...) {
                log_exception("cleanup");
            }
        }
        self.detach();
        return;
    }
    // Taken out under the mutex so that just one caller joins, then joined unlocked because loop()
    // needs the mutex to finish.
    ombi::platform::reusable_thread worker = std::move(s.thread);
    lock.unlock();
    worker.join();
}

void HidEventThread::loop(std::shared_ptr<State> state) {
    State& s = *state;
    std::uint32_t sys = 0;
    bool ok = true;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Set before the start hook runs, so on_thread() is already true inside it.
        s.thread_id = std::this_thread::get_id();
    }
    EVT_LOG(xlog_level_info, "HidEventThread start");
    if (s.handlers.start) {
        try {
            ok = s.handlers.start(sys);
        } catch (...) {
            log_exception("start");
            ok = false;
        }
    }
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!ok) {
        EVT_LOG(xlog_level_warning, "HidEventThread could not start serving, err=%u", sys);
        s.start_sys = sys;
        s.start_failed = true;
        // Work posted during the failed attempt is dropped and must not run after a later
        // successful start.
        s.queue.clear();
        s.phase = Phase::Stopped; // start() sets it back to Idle and joins us
        s.thread_id = std::thread::id();
        s.changed.notify_all();
        return;
    }
    // stop() may have set Stopping while the hook ran; overwriting that would accept new messages
    // again.
    if (s.phase == Phase::Starting)
        s.phase = Phase::Running;
    s.changed.notify_all();

    for (;;) {
        s.changed.wait(lock, [&] { return !s.queue.empty() || s.quit; });
        // The wait ended with nothing queued, so quit is set and everything accepted earlier has
        // been served.
        if (s.queue.empty())
            break;
        Message message = std::move(s.queue.front());
        s.queue.pop_front();
        lock.unlock();
        if (message.work) {
            try {
                message.work();
            } catch (...) {
                log_exception("work");
            }
        } else {
            s.run_request(message.request);
        }
        // Destroys the work's captures while the mutex is free. One of them may hold the last
        // reference to the owner, whose destructor calls stop() and locks it.
        message = Message{};
        lock.lock();
        // Set by a stop() made from within the message just served; that call has already run the
        // cleanup hook and emptied the queue.
        if (s.detached)
            break;
    }

    if (s.detached) {
        EVT_LOG(xlog_level_info, "HidEventThread end (detached)");
        return;
    }
    s.phase = Phase::Stopped;
    s.fail_pending_locked();
    Handlers handlers = std::move(s.handlers);
    s.handlers = Handlers{};
    lock.unlock();
    if (handlers.cleanup) {
        try {
            handlers.cleanup();
        } catch (...) {
            log_exception("cleanup");
        }
    }
    {
        // Cleared only after cleanup, so on_thread() stays true during that hook. A finished
        // thread's id may be reused, and an old value could then match an unrelated thread.
        std::lock_guard<std::mutex> relock(s.mutex);
        s.thread_id = std::thread::id();
    }
    EVT_LOG(xlog_level_info, "HidEventThread end");
}

} // namespace devio
