/*
 * Sends requests to a device one at a time and pairs each with its answer. send puts a request in
 * a priority queue and returns a future; a write thread takes it out, has the bytes written on a
 * job queue and waits until take_answer, called with incoming reports, stores the answer.
 * Disconnect, removal, abandonment and stop end that wait by clearing the command in progress
 * after raising a flag that tells the attempt why. Three mutexes split the state: the queue, the
 * command in progress, and the write and back-off waits.
 */
#include "devio/core/request_engine.h"

#include <chrono>
#include <cstdio>

#include "devio/core/secret_mask.h"
#include "devio/core/vexil_report.h"
#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"

namespace devio {

namespace {

constexpr const char* k_tag = "Device";
constexpr const char* k_timeout_tag = "Timeout";
// Every attempt that holds the system mutex waits at most this long for it.
constexpr int k_named_mutex_seconds = 15;

#define ENGINE_LOG(level, ...) xlog_print(k_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

// Secret register values and passkeys are masked, as in every line that shows report bytes.
std::string masked_hex_of(const std::vector<Byte>& bytes) {
    return vexil10::loggable_hex(bytes, bytes.size(), true);
}

std::exception_ptr last_error_as_exception() {
    return exception_for_error(get_last_error());
}

} // namespace

// The engine has to be owned by a shared_ptr, because the write thread and the queued jobs get
// their weak references from weak_from_this.
std::shared_ptr<RequestEngine> RequestEngine::create(Context context) {
    return std::shared_ptr<RequestEngine>(new RequestEngine(std::move(context)));
}

RequestEngine::RequestEngine(Context context)
    : m_context(std::move(context)),
      m_clock(m_context.clock ? *m_context.clock : ombi::platform::real_clock()),
      m_swid(m_context.swid), m_protocol(m_context.protocol) {}

RequestEngine::~RequestEngine() {
    stop();
}

// The thread is stopped first, so it no longer takes requests while the rest are failed. The stop
// flag also makes send refuse new ones, so nothing is queued after the lists have been emptied.
void RequestEngine::stop() {
    stop_write_thread();
    fail_queued(ErrorCode::DeviceRemoved);
}

void RequestEngine::fail_queued(ErrorCode queuedError) {
    std::list<std::shared_ptr<DeviceRequest>> queued;
    std::list<std::shared_ptr<DeviceRequest>> cancelled;
    {
        // The lists are moved out under the lock and completed outside it: a continuation may call
        // send, which takes the same mutex.
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        queued.swap(m_request_queue);
        cancelled.swap(m_cancelled_requests);
    }
    for (const auto& r : queued) {
        r->set_error(queuedError);
        wt_complete_request(r);
    }
    for (const auto& r : cancelled) {
        r->set_error(ErrorCode::RequestCancelled);
        wt_complete_request(r);
    }
}

// Runs on the write thread just before it ends for good. The flag is raised first, so a send that
// comes later is refused and cannot slip in behind the requests failed here.
void RequestEngine::fail_after_exception(const std::shared_ptr<DeviceRequest>& request) {
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_write_thread_failed = true;
    }
    if (m_context.on_thread_failure) {
        set_last_error(ErrorCode::UnexpectedException);
        m_context.on_thread_failure("Device::write_thread_proc");
    }
    // The exception may have come after completion, for example from a continuation, and a request
    // must not be completed twice.
    if (request && !request->is_completed()) {
        request->set_error(ErrorCode::UnexpectedException);
        wt_complete_request(request);
    }
    fail_queued(ErrorCode::UnexpectedException);
}

// Tells the write thread that the job it waits for has ended, however it ended.
void RequestEngine::signal_write_done() {
    {
        // The waiter checks this flag under the same mutex; setting it without the lock could let
        // the wake-up fall between its check and its sleep.
        std::lock_guard<std::mutex> lock(m_write_sync_mutex);
        m_write_done = true;
    }
    m_write_done_condition.notify_all();
}

// Only marks the removal and wakes nobody. An attempt that fails afterwards because of the
// disconnect then reports DeviceRemoved instead of NotConnected.
void RequestEngine::begin_removal() {
    std::lock_guard<std::mutex> lock(m_write_sync_mutex);
    m_stopping = true;
}

// The write thread can be asleep in any of several places: waiting for a job, backing off, waiting
// for a request or waiting for an answer. Each wait has its flag set under its own mutex and its
// condition notified, and only then is the thread joined; leaving one out could make the join
// hang.
void RequestEngine::stop_write_thread() {
    ENGINE_LOG(xlog_level_debug, "device %p asking write_thread_proc to stop",
               static_cast<void*>(this));
    {
        std::lock_guard<std::mutex> lock(m_write_sync_mutex);
        m_stopping = true;
    }
    m_write_done_condition.notify_all();
    m_delay_condition.notify_all();
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_write_thread_stop = true;
    }
    m_queue_condition.notify_all();
    {
        std::lock_guard<std::mutex> lock(m_command_mutex);
        // Ends an answer wait at once; the attempt reads m_stopping as removal.
        m_command_in_progress.reset();
    }
    m_command_condition.notify_all();
    if (m_write_thread.joinable()) {
        // The write thread may hold the last reference; it cannot join itself.
        if (m_write_thread.get_id() == std::this_thread::get_id())
            m_write_thread.detach();
        else
            m_write_thread.join();
    }
    ENGINE_LOG(xlog_level_debug, "device %p write_thread_proc now stopped",
               static_cast<void*>(this));
}

void RequestEngine::set_retry_policy(RetryPolicy policy) {
    // The write thread copies the policy under this mutex when it takes a request, so a change
    // applies from the next request taken and leaves the running one alone.
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    m_retry_policy = std::move(policy);
}

bool RequestEngine::write_thread_started() const {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    return m_write_thread.joinable();
}

std::shared_ptr<DeviceRequest> RequestEngine::last_command() const {
    std::lock_guard<std::mutex> lock(m_command_mutex);
    return m_last_command;
}

void RequestEngine::on_subscribe(Subscriber<IIDevice::CommandMonitor>*) {
    // Never cleared: monitoring costs little once someone has asked for it.
    m_command_monitoring = true;
}

void RequestEngine::monitor_sent(const std::vector<Byte>& data) {
    if (!m_command_monitoring)
        return;
    // The lambda owns a copy of the bytes and does not depend on the caller's vector. Subscribers
    // get them unmasked, unlike the log.
    produce([data](IIDevice::CommandMonitor* s) { s->onCommandSent(data); },
            "Device::CommandMonitor::onCommandSent");
}

void RequestEngine::report_command_failed(ErrorCode code, unsigned value) {
    if (!m_command_monitoring)
        return;
    produce([code, value](IIDevice::CommandMonitor* s) { s->onCommandFailed(code, value); },
            "Device::CommandMonitor::onCommandFailed");
}

void RequestEngine::report_command_failed() {
    const ErrorInfo last = get_last_error();
    report_command_failed(last.code(), last.sys());
}

// Queues the request and returns at once; the result or the error arrives through the future.
// Refusals come the same way, as a future that already holds an error. A predicate turns on
// merging with queued duplicates, and a higher priority number goes out earlier.
future<std::vector<Byte>> RequestEngine::send(std::vector<Byte> data, Cached cached,
                                              std::vector<unsigned> matchOffsets,
                                              DuplicatePredicate predicate, int priority,
                                              int options) {
    const int pid = m_context.hardware ? m_context.hardware->product_id() : 0;
    ENGINE_LOG(xlog_level_info, "-api- pid=0x%x, data %s", pid, masked_hex_of(data).c_str());
    // Requests with another cache setting are queued even while disconnected; an attempt made
    // before the link is back fails them.
    if (m_fast_disconnected && cached == Cached::No) {
        ENGINE_LOG(xlog_level_info,
                   "Device::send not queueing request due to m_fast_disconnected and Cached::No, "
                   "failing immediately with NotConnected");
        return make_exceptional_future<std::vector<Byte>>(
            std::make_exception_ptr(DevioExceptionNotConnected()));
    }
    auto request = DeviceRequest::create(std::move(data), cached, std::move(matchOffsets),
                                         m_protocol.load(), options, priority);
    // Taken before the request is queued, since the write thread may start on it as soon as the
    // lock is released.
    future<std::vector<Byte>> result = request->get_future();
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        // Nothing would ever take the request: refuse it now rather than leave it waiting.
        if (m_write_thread_failed || m_write_thread_stop) {
            const ErrorCode code =
                m_write_thread_failed ? ErrorCode::UnexpectedException : ErrorCode::DeviceRemoved;
            ENGINE_LOG(xlog_level_warning, "Device::send refusing request, write thread %s",
                       m_write_thread_failed ? "failed" : "stopped");
            request->set_error(code);
            request->complete();
            DeviceRequest::start_continuation(request);
            return result;
        }
        // The new request still gets its own place in the queue after a merge, so its future is
        // served too.
        if (predicate)
            merge_duplicates_locked(request, predicate);
        xlog_print("DeviceRequest", xlog_level_verbose, __PRETTY_FUNCTION__,
                   "DeviceRequest %p enqueueing", static_cast<void*>(request.get()));
        // After the newest request of at least the same priority: first in, first out
        // within a priority.
        auto at = m_request_queue.end();
        // Walks back from the end past requests of lower priority. With 5, 3, 3, 0 queued, a new 3
        // passes the 0, stops at the second 3 and goes in between them.
        while (at != m_request_queue.begin()) {
            auto before = std::prev(at);
            if ((*before)->priority() >= priority)
                break;
            at = before;
        }
        m_request_queue.insert(at, request);
        // The thread starts with the first request, not with the engine. Checking under the queue
        // mutex keeps two simultaneous senders from each starting one.
        if (!m_write_thread.joinable()) {
            ENGINE_LOG(xlog_level_info, "Device::send starting write thread");
            m_write_thread = ombi::platform::reusable_thread(&RequestEngine::write_thread_proc,
                                                             weak_from_this());
        }
    }
    m_queue_condition.notify_all();
    ENGINE_LOG(xlog_level_verbose, "pid=0x%x exit", pid);
    return result;
}

void RequestEngine::merge_duplicates_locked(const std::shared_ptr<DeviceRequest>& request,
                                            const DuplicatePredicate& predicate) {
    // Newest first, so the last one found is the oldest duplicate.
    std::vector<std::shared_ptr<DeviceRequest>> duplicates;
    for (auto it = m_request_queue.rbegin(); it != m_request_queue.rend(); ++it) {
        const std::shared_ptr<DeviceRequest>& queued = *it;
        // A queued request counts as a duplicate only if its bytes match and the caller's
        // predicate accepts both parameter sets, the queued one first.
        if (!queued->is_cancelled() && request->matches(queued->data()) &&
            predicate(queued->params(), request->params()))
            duplicates.push_back(queued);
    }
    if (duplicates.empty())
        return;
    // The oldest goes first with the newest bytes; the ones between end as cancelled.
    for (std::size_t i = 0; i + 1 < duplicates.size(); ++i) {
        // With A, B and C queued in that order and all matching, the list holds C, B, A: C and B
        // are cancelled and A takes the new bytes. The cancelled ones move to a list of their own,
        // which the write thread empties first, so their futures end soon.
        duplicates[i]->cancel();
        m_cancelled_requests.push_back(duplicates[i]);
        m_request_queue.remove(duplicates[i]);
    }
    duplicates.back()->update(*request);
}

future<void> RequestEngine::send_no_reply(std::vector<Byte> data) {
    future<std::vector<Byte>> f = send(std::move(data), Cached::No, {}, nullptr, 0, NoReply);
    f.set_executor(immediate_executor());
    // The get passes a write failure on into the returned future; without it the caller would see
    // success every time.
    return f.then([](future<std::vector<Byte>> done) { done.get(); }, "discard empty response");
}

namespace {
// The engine whose device's reports the calling thread is handing on, or null.
thread_local const RequestEngine* t_delivering_engine = nullptr;
} // namespace

// Remembers the engine that was set before and puts it back at the end, so scopes can nest: after
// a scope for B inside one for A, A is current again.
RequestEngine::delivering_reports::delivering_reports(const RequestEngine& engine)
    : m_previous(t_delivering_engine) {
    t_delivering_engine = &engine;
}

RequestEngine::delivering_reports::~delivering_reports() {
    t_delivering_engine = m_previous;
}

bool RequestEngine::send_sync(std::vector<Byte> data, std::vector<Byte>& response, Cached cached,
                              std::vector<unsigned> matchOffsets) {
    // The answer would come on this very thread, which would wait for it until the time-out
    // with every later report of the device held behind it.
    if (t_delivering_engine == this) {
        ENGINE_LOG(xlog_level_error, "synchronous request on the thread that delivers the "
                                     "device's reports refused");
        // Cleared so that the caller cannot mistake old content for an answer.
        response.clear();
        set_last_error(ErrorCode::CannotPerformBlockingWriteOnReadThread);
        return false;
    }
    response = get_sync(send(std::move(data), cached, std::move(matchOffsets), nullptr, 0, 0));
    if (!response.empty())
        return true;
    // An empty response can mean success without data or a failure, so the last error decides.
    return get_last_error().code() == ErrorCode::Success;
}

// The thread holds a strong reference to the engine only while it works on a request, and
// never drops one while it holds a lock of the engine: the last reference may go with it, and
// the destructor then runs here. While it waits it uses a plain pointer, which stays valid
// because a destructor on another thread joins this thread before the engine goes.
void RequestEngine::write_thread_proc(std::weak_ptr<RequestEngine> weak) {
    xlog_print(k_tag, xlog_level_verbose, __PRETTY_FUNCTION__, "device write_thread_proc enter");
    RequestEngine* raw = nullptr;
    {
        std::shared_ptr<RequestEngine> self = weak.lock();
        if (self)
            raw = self.get();
    }
    while (raw && !weak.expired()) {
        {
            std::unique_lock<std::mutex> lock(raw->m_queue_mutex);
            // The predicate is tested again after each wake-up, so a spurious one does no harm,
            // and work queued before the wait began is seen at once.
            raw->m_queue_condition.wait(lock, [raw] {
                return raw->m_write_thread_stop || !raw->m_cancelled_requests.empty() ||
                       !raw->m_request_queue.empty();
            });
            if (raw->m_write_thread_stop)
                break;
        }
        // Whatever stays queued when the engine goes is failed by its destructor.
        std::shared_ptr<RequestEngine> self = weak.lock();
        if (!self)
            break;
        std::shared_ptr<DeviceRequest> request;
        RetryPolicy policy;
        {
            std::lock_guard<std::mutex> lock(self->m_queue_mutex);
            // The queue mutex was released while the strong reference was taken, so a stop may
            // have come in between.
            if (self->m_write_thread_stop)
                break;
            if (!self->m_cancelled_requests.empty()) {
                request = self->m_cancelled_requests.front();
                self->m_cancelled_requests.pop_front();
            } else if (!self->m_request_queue.empty()) {
                request = self->m_request_queue.front();
                self->m_request_queue.pop_front();
            }
            policy = self->m_retry_policy;
        }
        if (!request)
            continue;
        try {
            // Covers both the requests from the cancelled list and those cancelled while they
            // stood in the normal queue.
            if (request->is_cancelled()) {
                request->set_error(ErrorCode::RequestCancelled);
                self->wt_complete_request(request);
            } else if (policy) {
                // With a policy this loop does nothing more for the request: starting it, setting
                // its software id, making the attempts and completing it are left to the policy.
                policy(*self, request);
            } else {
                request->start();
                // Set at the last moment, because the engine may have changed its id since the
                // request was queued. Other protocols get no software id.
                if (self->m_protocol == ProtocolVexil20 ||
                    self->m_protocol == ProtocolBrennicPlusPlus)
                    request->set_swid(static_cast<Byte>(self->m_swid.load()));
                self->wt_process_request_once(request);
                self->wt_complete_request(request);
            }
        } catch (const std::exception& e) {
            xlog_print(k_tag, xlog_level_error, __PRETTY_FUNCTION__, "write thread exception: %s",
                       e.what());
            // Ends the thread instead of going on with the next request; later sends are refused
            // with UnexpectedException.
            self->fail_after_exception(request);
            break;
        } catch (...) {
            xlog_print(k_tag, xlog_level_error, __PRETTY_FUNCTION__,
                       "write thread exception: unknown");
            self->fail_after_exception(request);
            break;
        }
        // The request and the policy may own things that refer to the engine, so they go while the
        // strong reference still holds it.
        request.reset();
        policy = nullptr;
        // May be the last reference: then the destructor runs here and detaches this thread,
        // and the loop ends on the expired weak reference.
        self.reset();
    }
    xlog_print(k_tag, xlog_level_verbose, __PRETTY_FUNCTION__, "device write_thread_proc exit");
}

// Completion happens under the lock, but the continuation runs outside it, since it may call back
// into the engine and need the same mutex.
void RequestEngine::wt_complete_request(const std::shared_ptr<DeviceRequest>& request) {
    {
        std::lock_guard<std::mutex> lock(m_write_sync_mutex);
        request->complete();
    }
    DeviceRequest::start_continuation(request);
}

// Makes one attempt and leaves either a response or an error in the request, but does not complete
// it; that is up to the caller, so a policy can try the same request again.
void RequestEngine::wt_process_request_once(const std::shared_ptr<DeviceRequest>& request) {
    ENGINE_LOG(xlog_level_verbose, "wt_process_request_once enter, waiting for mutex");
    // Announced before any check, so monitors also see attempts that are refused below.
    monitor_sent(request->data());
    if (m_fast_disconnected) {
        bool removing = false;
        {
            std::lock_guard<std::mutex> sync(m_write_sync_mutex);
            removing = m_stopping;
        }
        // A link cut during removal would otherwise be reported as a plain disconnect.
        const ErrorCode code = removing ? ErrorCode::DeviceRemoved : ErrorCode::NotConnected;
        report_command_failed(code, 0);
        request->set_error(code);
        ENGINE_LOG(xlog_level_info, "wt_process_request_once exit, %s",
                   removing ? "DeviceRemoved" : "NotConnected");
        return;
    }

    // Asked anew for each attempt, so a change of the setting creates or drops the mutex at the
    // next command.
    const bool want_mutex = m_context.system_command_mutex && m_context.system_command_mutex();
    if (want_mutex && !m_named_mutex)
        m_named_mutex = std::make_unique<NamedMutex>(m_context.hardware->path(),
                                                     k_named_mutex_seconds, false, m_clock);
    else if (!want_mutex && m_named_mutex)
        m_named_mutex.reset();
    // A mutex that could not be created has no handle, and locking it would trip the assertion in
    // NamedMutex.
    NamedMutex* held = m_named_mutex && m_named_mutex->hasHandle() ? m_named_mutex.get() : nullptr;
    // Bounded wait: the attempt goes on with or without the mutex.
    if (held)
        held->lock();

    // Taken only after the wait for the system mutex, which can last 15 seconds; holding this one
    // meanwhile would block take_answer and with it the thread that delivers reports.
    std::unique_lock<std::mutex> lock(m_command_mutex);
    ENGINE_LOG(xlog_level_verbose, "wt_process_request_once waiting got mutex");
    // Nothing is sent while the id is in doubt, because an answer could belong to the other
    // program.
    if (m_swid_conflict) {
        report_command_failed(ErrorCode::SwidConflict, static_cast<unsigned>(m_swid.load()));
        request->set_error(ErrorCode::SwidConflict);
        ENGINE_LOG(xlog_level_info, "wt_process_request_once exit, SwidConflict");
        lock.unlock();
        if (held)
            held->unlock();
        return;
    }
    if (request->is_original_cmd() && m_context.hardware)
        m_context.hardware->before_request();
    // Set before the write starts: the answer can arrive before the write returns, and with no
    // command in progress it would be taken for foreign traffic.
    m_command_in_progress = request;
    ++m_commands_sent;
    ENGINE_LOG(xlog_level_verbose, "wt_process_request_once m_command_in_progress is now %p",
               static_cast<void*>(request.get()));

    // Unlocked around the write, so the answer can be stored while the write finishes.
    lock.unlock();
    // The elapsed time in the log counts from here and includes the write, while the time-out
    // starts only after the write.
    const auto started = m_clock.now();
    // A connect while the attempt runs brings a link this attempt never saw: its failure or
    // silence then says nothing of that link, and asks for no check of it.
    const unsigned link = m_link_generation.load();
    const bool written = wt_send_command(request->data(), true);
    lock.lock();
    ENGINE_LOG(xlog_level_verbose, "wt_process_request_once m_command_in_progress was sent");

    if (!written) {
        const ErrorInfo last = get_last_error();
        ENGINE_LOG(xlog_level_warning, "wt_send_command failed, err=%s", last.to_string().c_str());
        // Clearing keeps a late report from being taken as this request's answer. Keeping the
        // request as the last command lets matches_last_command still recognise such a report as
        // ours.
        m_command_in_progress.reset();
        request->capture_error();
        request_verify_connect(link, false);
        m_last_command = request;
        ENGINE_LOG(xlog_level_info, "wt_process_request_once returning error");
        lock.unlock();
        if (held)
            held->unlock();
        return;
    }

    if (m_brb_workaround) {
        ENGINE_LOG(xlog_level_info, "wt_process_request_once brb workaround sending extra get "
                                    "protocol request to flush response");
        // A request for index 0, function 1 with value 0. ReportDispatch drops an answer with
        // these values before it looks at the software id, so the extra request does not raise an
        // id conflict. Whether this write succeeds is not checked, since it only serves the one
        // before it.
        const std::vector<Byte> flush = {
            0x00, 0x00, 0x00, vexil::function_and_swid(1, static_cast<Byte>(m_swid)),
            0x00, 0x00, 0x00};
        lock.unlock();
        wt_send_command(flush, false);
        lock.lock();
    }

    if ((request->options() & NoReply) != 0) {
        ENGINE_LOG(xlog_level_verbose, "wt_process_request_once not waiting for reply, because "
                                       "RequestOptions::NoReply");
        // An empty response with no error set is how success looks for a request without a reply.
        request->set_response({});
        m_command_in_progress.reset();
        // The device may answer all the same; that answer is ours, not another program's
        // traffic under our software id.
        m_last_command = request;
        lock.unlock();
        if (held)
            held->unlock();
        return;
    }

    // Read once, so the deadline and the log message agree even if the setting changes during the
    // wait.
    const int timeout = m_command_timeout;
    const auto deadline = m_clock.deadline_after(std::chrono::milliseconds(timeout));
    // An answer that arrived during the write has already cleared the pointer, so the wait then
    // ends at once. Disconnect, removal, abandonment and stop end it the same way.
    m_clock.wait_until(lock, m_command_condition, deadline,
                       [&] { return m_command_in_progress != request; });
    // Means only that the request is no longer pending, not that it has a response. The flags
    // below are therefore looked at before this value is taken as an answer.
    const bool answered = m_command_in_progress != request;
    m_last_command = request;
    if (!answered)
        m_command_in_progress.reset();

    bool stopping = false;
    {
        // This lock is taken while m_command_mutex is held. Code that needs both must keep this
        // order, or two threads could block each other.
        std::lock_guard<std::mutex> sync(m_write_sync_mutex);
        stopping = m_stopping;
    }
    // The most final reason comes first: an abandoned device may also be removed and disconnected,
    // and the request should then report Abandoned.
    if (m_abandoned) {
        ENGINE_LOG(xlog_level_warning, "Device::wt_process_request_once() - abandoned!");
        report_command_failed(ErrorCode::Abandoned, 0);
        request->set_error(ErrorCode::Abandoned);
    } else if ((stopping || m_removed) && request->response().empty()) {
        // The device went away while the answer was awaited (its link is cut on the way).
        report_command_failed(ErrorCode::DeviceRemoved, 0);
        request->set_error(ErrorCode::DeviceRemoved);
    } else if (m_fast_disconnected) {
        ENGINE_LOG(xlog_level_info, "Device::wt_process_request_once() - fast disconnected");
        report_command_failed(ErrorCode::NotConnected, 0);
        request->set_error(ErrorCode::NotConnected);
    } else if (answered) {
        // A request that take_answer ended with NoResponse because of a repeated answer also comes
        // through here and keeps that error.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - started).count();
        xlog_print(k_timeout_tag, xlog_level_verbose, __PRETTY_FUNCTION__,
                   "pid %x elapsed command time %d ms",
                   m_context.hardware ? m_context.hardware->product_id() : 0,
                   static_cast<int>(elapsed));
        xlog_print(k_timeout_tag, xlog_level_verbose, __PRETTY_FUNCTION__,
                   "wt_process_request_once exit, completed");
    } else {
        ENGINE_LOG(xlog_level_warning, "Device::wt_process_request_once timeout");
        xlog_print(k_timeout_tag, xlog_level_warning, __PRETTY_FUNCTION__,
                   "Device::sendSynchronousCommandWithoutRetry timeout, no response after %d ms, "
                   "timeout was %d ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        m_clock.now() - started)
                                        .count()),
                   timeout);
        // Makes the next write check the connection first, since silence may mean that the device
        // is gone.
        request_verify_connect(link, true);
        lock.unlock();
        ENGINE_LOG(xlog_level_info, "Device::wt_process_request_once() - no response!");
        report_command_failed(ErrorCode::NoResponse, 0);
        request->set_error(ErrorCode::NoResponse);
    }
    // The time-out branch has already unlocked before telling the monitors; the other branches
    // arrive with the lock held.
    if (lock.owns_lock())
        lock.unlock();
    if (held)
        held->unlock();
}

bool RequestEngine::offer_answer(const std::vector<Byte>& report) {
    return take_answer(report, false) == AnswerKind::Response;
}

// Response means that the report answered the command in progress. RepeatedResponse means that it
// repeated the previous answer and the workaround was switched on. With None the report is still
// the dispatcher's to explain.
RequestEngine::AnswerKind RequestEngine::take_answer(const std::vector<Byte>& report,
                                                     bool repeatsSwitchOnFlush) {
    {
        std::lock_guard<std::mutex> lock(m_command_mutex);
        if (m_command_in_progress && m_command_in_progress->matches(report)) {
            ENGINE_LOG(xlog_level_verbose, "Report is a Vexil command response");
            if (m_context.hardware)
                m_context.hardware->on_response_value(m_context.hardware->response_value());
            m_command_in_progress->set_response(report);
            // Recorded here as well as by the write thread after it wakes: a repeat of this
            // answer may be dispatched before that, and must be recognised as ours.
            m_last_command = m_command_in_progress;
            m_command_in_progress.reset();
        } else {
            if (m_command_in_progress)
                ENGINE_LOG(xlog_level_verbose, "Response with does not match our pending "
                                               "command. Continuing decoding...");
            else
                ENGINE_LOG(xlog_level_verbose, "No command in progress");
            // A receiver that repeats an answer would otherwise have the repeat taken for the
            // answer to the next command.
            if (!repeatsSwitchOnFlush || m_brb_workaround || m_commands_sent < 2 ||
                !m_last_command || !m_last_command->matches(report))
                return AnswerKind::None;
            ENGINE_LOG(xlog_level_info,
                       "Response matches previous command on command %u. Activating brb "
                       "workaround.",
                       m_commands_sent.load());
            // Say command 1 was answered, command 2 is pending and the answer to 1 comes again.
            // Two commands were sent and the report matches the last one, so the workaround starts
            // and command 2 ends with NoResponse at once instead of waiting out its time. Later
            // attempts that wait for a write then send the flush request as well.
            m_brb_workaround = true;
            if (m_command_in_progress) {
                m_command_in_progress->set_error(ErrorCode::NoResponse);
                m_command_in_progress.reset();
            }
            m_command_condition.notify_all();
            return AnswerKind::RepeatedResponse;
        }
    }
    m_command_condition.notify_all();
    return AnswerKind::Response;
}

// Lets the dispatcher tell a late answer to our own command from another program's traffic under
// the same software id.
bool RequestEngine::matches_last_command(const std::vector<Byte>& report) const {
    std::lock_guard<std::mutex> lock(m_command_mutex);
    return m_last_command && m_last_command->matches(report);
}

// Hands the write to the job queue and blocks the write thread until it has finished or the engine
// stops. Returns whether the write succeeded; the reason for a failure is in the last error.
bool RequestEngine::wt_send_command(const std::vector<Byte>& data, bool needRead) {
    ENGINE_LOG(xlog_level_verbose, "enter, data %s", masked_hex_of(data).c_str());
    {
        // Reset before the job is queued, since the job may finish before this thread begins to
        // wait and its signal must not be erased.
        std::lock_guard<std::mutex> lock(m_write_sync_mutex);
        m_write_done = false;
    }
    // A job still in the queue must not keep the engine alive, so it holds a weak reference and
    // fails with a removal error once the engine is gone.
    std::weak_ptr<RequestEngine> weak = weak_from_this();
    future<void> job = m_context.jobs.async(
        [weak, data, needRead]() -> future<void> {
            std::shared_ptr<RequestEngine> self = weak.lock();
            if (!self)
                return make_exceptional_future<void>(
                    std::make_exception_ptr(DevioExceptionDeviceRemoved()));
            xlog_print(k_tag, xlog_level_verbose, __PRETTY_FUNCTION__,
                       "wt_send_command on_job_queue enter, data %s", masked_hex_of(data).c_str());
            return self->unsequenced_write_internal(data, needRead);
        },
        "write_on_jobqueue");
    // The continuation runs on whatever thread finishes the write; the write thread could not run
    // it, being blocked in the wait below.
    job.set_executor(immediate_executor());
    // A write that finishes after the engine has gone has nobody to tell.
    future<void> written = job.then(
        [weak](future<void> done) {
            if (std::shared_ptr<RequestEngine> self = weak.lock())
                self->signal_write_done();
            // Passes a failure on, so that the future waited for below carries it.
            done.get();
        },
        "write_complete");

    bool ok = false;
    bool done = false;
    {
        std::unique_lock<std::mutex> lock(m_write_sync_mutex);
        m_write_done_condition.wait(lock, [&] { return m_write_done || m_stopping; });
        // Read under the lock. If the write finished and a stop came at the same time, the real
        // result of the write counts.
        done = m_write_done;
    }
    if (done) {
        // The signal is given just before the continuation ends, so the future may need a moment
        // more to become ready.
        ok = wait_for_completion(std::move(written));
    } else {
        // A stop came before the write finished; nobody will look at its result any more.
        written.ignore();
        set_last_error(ErrorCode::DeviceRemoved);
        report_command_failed();
    }
    ENGINE_LOG(xlog_level_verbose, "wt_send_command exit");
    return ok;
}

// Expects the caller to have set the last error, which becomes both the monitor's failure code and
// the exception in the future.
future<void> RequestEngine::refuse_write() {
    report_command_failed();
    return make_exceptional_future<void>(last_error_as_exception());
}

// Refusals come back as failed futures, so a caller handles them like a failed write. The lasting
// states are tested first, then the link, and the handle is opened only when none of them forbids
// it.
future<void> RequestEngine::unsequenced_write_internal(const std::vector<Byte>& data,
                                                       bool needRead) {
    ENGINE_LOG(xlog_level_verbose, "%p enter, need_read=%d", static_cast<void*>(this), needRead);
    if (m_abandoned) {
        ENGINE_LOG(xlog_level_warning, "Device::unsequenced_write() - abandoned!");
        set_last_error(ErrorCode::Abandoned);
        return refuse_write();
    }
    if (m_removed) {
        ENGINE_LOG(xlog_level_info, "Device::unsequenced_write() - removed!");
        set_last_error(ErrorCode::DeviceRemoved);
        return refuse_write();
    }
    if (m_fast_disconnected) {
        ENGINE_LOG(xlog_level_info, "Device::unsequenced_write() - m_fast_disconnected!");
        set_last_error(ErrorCode::NotConnected);
        return refuse_write();
    }
    // The exchange clears the request as it reads it, so one time-out leads to one check and later
    // writes do not repeat it.
    if (m_need_verify_connect.exchange(false) &&
        !m_context.hardware->verify_connection_following_timeout()) {
        ENGINE_LOG(xlog_level_warning, "Device::unsequenced_write() - "
                                       "verify_connection_following_timeout indicates not "
                                       "connected");
        set_last_error(ErrorCode::NotConnected);
        // Built before the callback runs, because the callback may change the last error that it
        // is made from.
        future<void> refused = refuse_write();
        if (m_context.on_lost_connection)
            m_context.on_lost_connection();
        return refused;
    }
    if (!m_context.hardware->open()) {
        ENGINE_LOG(xlog_level_warning, "Device::unsequenced_write() - hardware device not open!");
        // Gives the future a real error even if opening failed without setting one.
        if (get_last_error().code() == ErrorCode::Success)
            set_last_error(ErrorCode::FailedToOpenDevice);
        return refuse_write();
    }
    // Comes before the write, so that reading can be under way by the time the device answers.
    if (needRead && m_context.on_need_read)
        m_context.on_need_read();
    ENGINE_LOG(xlog_level_verbose, "%p sending write", static_cast<void*>(this));
    future<void> f = m_context.hardware->write(data, needRead);
    if (!m_command_monitoring)
        return f;
    std::weak_ptr<RequestEngine> weak = weak_from_this();
    f.set_executor(immediate_executor());
    return f.then(
        [weak](future<void> done) {
            try {
                done.get();
            } catch (const DevioException& e) {
                // report_command_failed reads the last error, so the exception's code has to be
                // put there first. The rethrow keeps the failure in the future.
                e.set_last_error();
                if (auto self = weak.lock())
                    self->report_command_failed();
                throw;
            }
        },
        "unsequenced_write failed");
}

// Writes without the queue: no command becomes pending, so the engine does not pair an answer with
// these bytes.
future<void> RequestEngine::unsequenced_write(std::vector<Byte> data, bool needRead) {
    monitor_sent(data);
    return unsequenced_write_internal(data, needRead);
}

// The back-off between attempts. True means that the whole delay passed; a fast disconnect or a
// stop cuts it short and gives false, so the caller can give up.
bool RequestEngine::wt_delay(ombi::platform::clock::duration delay) {
    std::unique_lock<std::mutex> lock(m_write_sync_mutex);
    const auto until = m_clock.deadline_after(delay);
    return !m_clock.wait_until(lock, m_delay_condition, until,
                               [&] { return m_fast_disconnected.load() || m_stopping; });
}

void RequestEngine::wt_close_handles() {
    {
        // Shares the flag and the condition with wt_send_command. That works because the write
        // thread waits for one job at a time; a second waiter could take the other's signal for
        // its own.
        std::lock_guard<std::mutex> lock(m_write_sync_mutex);
        m_write_done = false;
    }
    std::weak_ptr<RequestEngine> weak = weak_from_this();
    future<void> closed = m_context.jobs.async(
        [weak] {
            if (std::shared_ptr<RequestEngine> self = weak.lock()) {
                xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                           "wt_process_request_with_retry on job queue, closing handles");
                self->m_context.hardware->close();
                xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                           "wt_process_request_with_retry on job queue, closed handles");
            }
        },
        "close_handles_on_jobqueue");
    closed.set_executor(immediate_executor());
    // Also when the queue refused the job: a stopped queue must not hold the write thread.
    closed
        .then(
            [weak](future<void> done) {
                if (std::shared_ptr<RequestEngine> self = weak.lock())
                    self->signal_write_done();
                done.get();
            },
            "closed handles")
        .ignore();
    std::unique_lock<std::mutex> lock(m_write_sync_mutex);
    m_write_done_condition.wait(lock, [&] { return m_write_done || m_stopping; });
}

// The flag goes up before anything is woken, so a back-off or an answer wait that ends here finds
// the reason. It stays up, and writes are refused, until onConnect.
void RequestEngine::onFastDisconnect() {
    m_fast_disconnected = true;
    {
        // Taken so that a back-off wait cannot miss the wake-up between its check and its wait.
        std::lock_guard<std::mutex> lock(m_write_sync_mutex);
    }
    m_delay_condition.notify_all();
    {
        std::lock_guard<std::mutex> lock(m_command_mutex);
        if (m_command_in_progress)
            ENGINE_LOG(xlog_level_info, "Device::onFastDisconnect failing command in progress");
        m_command_in_progress.reset();
    }
    m_command_condition.notify_all();
}

// If an attempt began with link 3 and a connect made it 4, its time-out is ignored. Were it still
// 3, the next write would check the connection.
void RequestEngine::request_verify_connect(unsigned link, bool timed_out) {
    if (m_link_generation.load() != link) {
        ENGINE_LOG(xlog_level_info, "not requesting m_need_verify_connect: the link came up "
                                    "again during the attempt");
        return;
    }
    if (timed_out)
        xlog_print(k_timeout_tag, xlog_level_info, __PRETTY_FUNCTION__,
                   "requesting m_need_verify_connect");
    else
        ENGINE_LOG(xlog_level_info, "requesting m_need_verify_connect");
    m_need_verify_connect = true;
}

// Raising the generation first makes an attempt from the old link that fails later leave the check
// alone. Restarting the command count means that a repeated answer is recognised only from the
// second command on the new link.
void RequestEngine::onConnect() {
    ++m_link_generation;
    m_fast_disconnected = false;
    m_need_verify_connect = false;
    m_commands_sent = 0;
}

void RequestEngine::abandon() {
    // Set before the command is cleared, so the woken attempt reports Abandoned.
    m_abandoned = true;
    {
        std::lock_guard<std::mutex> lock(m_command_mutex);
        m_command_in_progress.reset();
    }
    m_command_condition.notify_all();
}

void RequestEngine::set_removed() {
    // An attempt woken without this flag would find no reason for the cleared command and count
    // itself as answered, with an empty response.
    m_removed = true;
    // No answer can come any more (the device's reads are no longer taken): an attempt that
    // awaits one ends now, as removal, instead of waiting out its time-out. A later write is
    // refused.
    {
        std::lock_guard<std::mutex> lock(m_command_mutex);
        if (m_command_in_progress)
            ENGINE_LOG(xlog_level_info, "Device::set_removed failing command in progress");
        m_command_in_progress.reset();
    }
    m_command_condition.notify_all();
}

} // namespace devio
