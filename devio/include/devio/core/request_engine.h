#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devio/bus/hardware_device.h"
#include "devio/core/byte.h"
#include "devio/core/device_events.h"
#include "devio/core/device_request.h"
#include "devio/core/named_mutex.h"
#include "devio/core/protocol_type.h"
#include "devio/event/producer.h"
#include "devio/runtime/executor.h"
#include "devio/runtime/future.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/reusable_thread.h"

namespace devio {

// The request engine of one device: a priority queue of requests, merged where a newer
// duplicate supersedes a queued one, and one write thread that takes them one at a time.
// Each attempt writes through the device's job queue (the manager's one thread, which also
// writes for every other device of the manager) and waits, up to the command time-out, for
// the report dispatch to hand it the matching answer (offer_answer).
//
// The retry policy around an attempt is a separate step (set_retry_policy); without one a
// request gets exactly one attempt.
class RequestEngine : public Producer<IIDevice::CommandMonitor>,
                      public std::enable_shared_from_this<RequestEngine> {
public:
    using DuplicatePredicate = std::function<bool(const std::vector<Byte>& queuedParams,
                                                  const std::vector<Byte>& newParams)>;
    using RetryPolicy = std::function<void(RequestEngine&, const std::shared_ptr<DeviceRequest>&)>;

    struct Context {
        std::shared_ptr<IHardwareDevice> hardware;
        // The manager's job queue; every write runs there.
        devio::executor jobs;
        // The live value of the SystemCommandMutex configuration item.
        std::function<bool()> system_command_mutex;
        // Called when a write finds the link gone after a time-out: the device's own
        // fast-disconnect handling.
        std::function<void()> on_lost_connection;
        // Called by writes that expect a reply, to make sure reports are being read.
        std::function<void()> on_need_read;
        // Called on the write thread when an exception ended it, with the thread's last error
        // set: nobody else is there to hear of it.
        std::function<void(const char* context)> on_thread_failure;
        // Times the answer wait and the named mutex.
        ombi::platform::clock* clock = &ombi::platform::real_clock();
        int swid = 1;
        ProtocolType protocol = ProtocolUnknown;
    };

    static std::shared_ptr<RequestEngine> create(Context context);
    // As stop().
    ~RequestEngine() override;
    RequestEngine(const RequestEngine&) = delete;
    RequestEngine& operator=(const RequestEngine&) = delete;

    // Ends the write thread and fails what is still queued (DeviceRemoved; superseded ones
    // RequestCancelled); later requests fail at once with DeviceRemoved. The device calls it
    // when it goes; it may be called more than once.
    void stop();
    // The device is going: from here a request that ends without an answer ends with
    // DeviceRemoved, even where the link is cut first. stop() follows.
    void begin_removal();

    future<std::vector<Byte>> send(std::vector<Byte> data, Cached cached,
                                   std::vector<unsigned> matchOffsets, DuplicatePredicate predicate,
                                   int priority, int options);
    future<void> send_no_reply(std::vector<Byte> data);

    // While it lives, the calling thread is the one that hands the device's reports on (its
    // subscribers and the continuations of answered requests run on it): a synchronous
    // request from it fails at once with CannotPerformBlockingWriteOnReadThread.
    class delivering_reports {
    public:
        explicit delivering_reports(const RequestEngine& engine);
        ~delivering_reports();
        delivering_reports(const delivering_reports&) = delete;
        delivering_reports& operator=(const delivering_reports&) = delete;

    private:
        const RequestEngine* m_previous;
    };
    bool send_sync(std::vector<Byte> data, std::vector<Byte>& response, Cached cached,
                   std::vector<unsigned> matchOffsets);
    // Writes at once, outside the queue.
    future<void> unsequenced_write(std::vector<Byte> data, bool needRead);

    // The report dispatch's part: a padded input report for the command in progress. True
    // when it answered it (the answer, or its error, is stored in the request).
    bool offer_answer(const std::vector<Byte>& report);

    enum class AnswerKind { None, Response, RepeatedResponse };
    // offer_answer, and when it answers nothing and `repeatsSwitchOnFlush` is set (a device
    // behind a receiver that is known to repeat answers): a report that repeats the answer to
    // the previous command, two or more commands after the connect, switches the flush
    // workaround on and fails the command in progress with NoResponse.
    AnswerKind take_answer(const std::vector<Byte>& report, bool repeatsSwitchOnFlush);
    // Whether the report answers the command sent most recently.
    bool matches_last_command(const std::vector<Byte>& report) const;

    // Connection events of the device.
    void onFastDisconnect();
    void onConnect();
    void abandon();
    // The device is gone: an answer awaited ends at once (DeviceRemoved), later writes are
    // refused.
    void set_removed();

    // The steps the retry policy builds on.
    void wt_process_request_once(const std::shared_ptr<DeviceRequest>& request);
    void wt_complete_request(const std::shared_ptr<DeviceRequest>& request);
    bool wt_send_command(const std::vector<Byte>& data, bool needRead);
    // Waits out a back-off delay on the engine's clock; a fast disconnect or the engine's
    // end cuts it short. False when cut short.
    bool wt_delay(ombi::platform::clock::duration delay);
    // Closes the hardware device on the job queue and waits for it (the next write opens
    // it again): the last thing to try on a device that stays silent.
    void wt_close_handles();
    void report_command_failed(ErrorCode code, unsigned value);
    void report_command_failed();

    void set_retry_policy(RetryPolicy policy);
    void set_protocol(ProtocolType p) { m_protocol = p; }
    ProtocolType protocol() const { return m_protocol; }
    void set_swid(int swid) { m_swid = swid; }
    int swid() const { return m_swid; }
    void set_command_timeout(int ms) { m_command_timeout = ms; }
    int command_timeout() const { return m_command_timeout; }
    void set_brb_workaround(bool on) { m_brb_workaround = on; }
    void set_swid_conflict(bool on) { m_swid_conflict = on; }
    bool swid_conflict() const { return m_swid_conflict; }
    void set_need_ping(bool on) { m_need_ping = on; }
    bool need_ping() const { return m_need_ping; }
    bool brb_workaround() const { return m_brb_workaround; }
    bool need_verify_connect() const { return m_need_verify_connect; }
    bool fast_disconnected() const { return m_fast_disconnected; }
    unsigned commands_sent() const { return m_commands_sent; }
    std::shared_ptr<DeviceRequest> last_command() const;
    bool write_thread_started() const;

protected:
    void on_subscribe(Subscriber<IIDevice::CommandMonitor>* s) override;

private:
    // Asks the next write to verify the link, unless a connect came since the attempt that
    // failed or timed out began (`link` is the connect count it saw).
    void request_verify_connect(unsigned link, bool timed_out);
    explicit RequestEngine(Context context);

    static void write_thread_proc(std::weak_ptr<RequestEngine> weak);
    future<void> unsequenced_write_internal(const std::vector<Byte>& data, bool needRead);
    future<void> refuse_write();
    void merge_duplicates_locked(const std::shared_ptr<DeviceRequest>& request,
                                 const DuplicatePredicate& predicate);
    void monitor_sent(const std::vector<Byte>& data);
    void stop_write_thread();
    void fail_queued(ErrorCode queuedError);
    // What ends the write thread when an exception escapes a request: the request, the
    // queued ones and every later one fail at once instead of waiting for the device to go.
    void fail_after_exception(const std::shared_ptr<DeviceRequest>& request);
    void signal_write_done();

    Context m_context;
    ombi::platform::clock& m_clock;
    RetryPolicy m_retry_policy;

    // Queue mutex: the two lists and the write thread's handle and stop flag.
    mutable std::mutex m_queue_mutex;
    std::condition_variable m_queue_condition;
    std::list<std::shared_ptr<DeviceRequest>> m_request_queue;
    std::list<std::shared_ptr<DeviceRequest>> m_cancelled_requests;
    ombi::platform::reusable_thread m_write_thread;
    bool m_write_thread_stop = false;
    bool m_write_thread_failed = false;

    // Command mutex: the request whose answer is awaited and what follows it.
    mutable std::mutex m_command_mutex;
    std::condition_variable m_command_condition;
    std::shared_ptr<DeviceRequest> m_command_in_progress;
    std::shared_ptr<DeviceRequest> m_last_command;
    std::atomic<unsigned> m_commands_sent{0};

    // Write-sync mutex: the job-queue write's completion and the engine's end.
    std::mutex m_write_sync_mutex;
    std::condition_variable m_write_done_condition;
    std::condition_variable m_delay_condition;
    bool m_write_done = false;
    bool m_stopping = false;

    std::unique_ptr<NamedMutex> m_named_mutex;

    std::atomic<bool> m_fast_disconnected{false};
    std::atomic<bool> m_abandoned{false};
    std::atomic<bool> m_removed{false};
    std::atomic<bool> m_need_verify_connect{false};
    // Counts the connects, so that an attempt can tell whether the link came up again
    // while it ran.
    std::atomic<unsigned> m_link_generation{0};
    std::atomic<bool> m_brb_workaround{false};
    std::atomic<bool> m_command_monitoring{false};
    std::atomic<bool> m_swid_conflict{false};
    std::atomic<bool> m_need_ping{false};
    std::atomic<int> m_command_timeout{3000};
    std::atomic<int> m_swid;
    std::atomic<ProtocolType> m_protocol;
};

} // namespace devio
