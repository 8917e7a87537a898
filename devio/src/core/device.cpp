/*
 * Joins one hardware device to the library's clients. Requests go to the engine, which runs them
 * through the retry policy; incoming reports go through the dispatcher; connection changes become
 * events for subscribers. create builds and wires the object, initDevice adds the manager
 * subscription and the timers, and uninitDevice drops subscriptions and closes the hardware.
 * Connect events, timers and many queries run as jobs on m_job_executor, while reads and fast
 * disconnects arrive inline through m_immediate_executor. Both executors hold the device weakly,
 * so queued work does not keep it alive.
 */
#include "devio/core/device.h"

#include "devio/core/receiver_slot.h"

#include <chrono>
#include <cstdlib>
#include <exception>

#include "devio/core/receiver_interface.h"
#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"
#include "devio/runtime/weak_executor.h"

namespace devio {

namespace {

constexpr const char* k_tag = "Device";
constexpr const char* k_connect_label = "Device::Connect::onConnect";
constexpr const char* k_disconnect_label = "Device::Connect::onDisconnect";
constexpr const char* k_settings_label =
    "use settings_retained result to produce onConnect(bool) events";
// A connect this soon after the last input report of a connected device is the same
// connection announced twice; it is looked at again once the connect timer fires.
constexpr std::int64_t k_connect_settle_ms = 1000;
// The time a configured device is left alone in an inactive session before perform_deactivate
// runs. A disconnect, or going active while the device is connected, stops the timer within it.
constexpr std::int64_t k_deactivate_delay_ms = 5000;
// Counted from the retry policy's request for the cache timer. What is still dirty when the device
// goes is written by the destructor instead.
constexpr std::int64_t k_cache_write_delay_ms = 10000;

// A macro and not a function, so that __PRETTY_FUNCTION__ names the place that logs.
#define DEVICE_LOG(level, ...) xlog_print(k_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

const char* yes_no(bool value) {
    return value ? "true" : "false";
}

} // namespace

// Hands the engine's CommandMonitor events on to the device's own subscribers. It listens on
// the device's inline executor, so nothing is handed on once the device is going.
class Device::CommandForwarder : public Subscriber<IIDevice::CommandMonitor> {
public:
    explicit CommandForwarder(Device& owner) : m_owner(owner) {}
    void onCommandSent(const std::vector<Byte>& data) override {
        // The call carries its own copy of the data, so it does not depend on how long the
        // engine's reference stays valid.
        m_owner.Producer<IIDevice::CommandMonitor>::produce(
            [data](IIDevice::CommandMonitor* s) { s->onCommandSent(data); },
            "Device::CommandMonitor::onCommandSent");
    }
    void onCommandFailed(ErrorCode code, unsigned value) override {
        m_owner.Producer<IIDevice::CommandMonitor>::produce(
            [code, value](IIDevice::CommandMonitor* s) { s->onCommandFailed(code, value); },
            "Device::CommandMonitor::onCommandFailed");
    }

private:
    Device& m_owner;
};

std::shared_ptr<Device> Device::create(std::shared_ptr<IDeviceManager> manager,
                                       std::shared_ptr<IHardwareDevice> hwdev,
                                       std::shared_ptr<Configuration> configuration,
                                       ombi::platform::clock& time) {
    // make_shared needs a public constructor; this keeps the single allocation.
    struct made : Device {
        made(std::shared_ptr<IDeviceManager> m, std::shared_ptr<IHardwareDevice> h,
             std::shared_ptr<Configuration> c, ombi::platform::clock& t)
            : Device(std::move(m), std::move(h), std::move(c), t) {}
    };
    std::shared_ptr<Device> device = std::make_shared<made>(std::move(manager), std::move(hwdev),
                                                            std::move(configuration), time);
    // The wiring needs weak_from_this, which is empty inside the constructor because no shared_ptr
    // owns the object yet. It therefore waits until make_shared has returned.
    device->finish_construction();
    return device;
}

Device::Device(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareDevice> hwdev,
               std::shared_ptr<Configuration> configuration, ombi::platform::clock& time)
    : m_manager(manager), m_configuration(std::move(configuration)), m_hwdev(std::move(hwdev)),
      m_clock(time) {
    // Replacing a null configuration here lets the hooks made in finish_construction call get on
    // it without a test.
    if (!m_configuration)
        m_configuration = std::make_shared<Configuration>();
    // Read once, so that the path, the pid, the device index and the connection type are answered
    // later without a job or a call to the hardware.
    m_connection_type = static_cast<unsigned>(m_hwdev->bus_type());
    m_device_index = static_cast<unsigned>(m_hwdev->device_index());
    m_path = m_hwdev->path();
    m_pid = static_cast<unsigned>(m_hwdev->product_id());
    DEVICE_LOG(xlog_level_info, "Device::Device() %p", static_cast<void*>(this));
    m_active = true;
    DEVICE_LOG(xlog_level_info, "initial m_need_fwcheck is false");
    m_need_fwcheck = false;
    // The two items below are sampled here once. SystemCommandMutex, VarrowBrb and IgnoreVxl20Busy
    // differ: their hooks ask the configuration at each call, so a later change to them takes
    // effect.
    if (manager) {
        IJobQueueAccess::set_executor(manager->executor());
        m_generic_cache = manager->config_get(GenericCache);
        DEVICE_LOG(xlog_level_info, "ConfigItem GenericCache for pid 0x%x initialized to %d", m_pid,
                   m_generic_cache);
        m_reset_policy2 = manager->config_get(ResetPolicy2);
        DEVICE_LOG(xlog_level_info, "ConfigItem ResetPolicy2 for pid 0x%x initialized to %d", m_pid,
                   m_reset_policy2);
    }
}

// Order matters here: the dispatcher's context takes m_engine, and the retry policy is built on
// *m_dispatch, so the engine is made first, then the dispatcher, then the retry policy.
void Device::finish_construction() {
    const std::weak_ptr<Device> weak = weak_from_this();
    const std::weak_ptr<void> owner = weak;
    std::shared_ptr<IDeviceManager> manager = m_manager.lock();
    // Without a manager there is no job queue: jobs fail with invalid_executor.
    m_job_executor = weak_executor(manager ? manager->executor() : devio::executor(), owner);
    m_immediate_executor = weak_executor(::devio::immediate_executor(), owner);

    RequestEngine::Context engine;
    engine.hardware = m_hwdev;
    engine.jobs = m_job_executor;
    // The hooks that read an item capture this shared pointer and not the device, so they keep the
    // configuration alive by themselves.
    std::shared_ptr<Configuration> configuration = m_configuration;
    engine.system_command_mutex = [configuration] {
        return configuration->get(SystemCommandMutex);
    };
    // The engine's hooks run on the write thread (or for a caller that holds the device) and
    // must not lock the device: a reference taken there could be the last one, and the device
    // would then finish going on its own write thread after its owner thought it gone. The
    // destructor joins the write thread before any member goes, so `this` stays valid here.
    engine.on_lost_connection = [this, weak] {
        // While the destructor runs, the weak pointer is already expired and this hook does
        // nothing; the destructor calls onFastDisconnect itself.
        if (!weak.expired())
            onFastDisconnect();
    };
    engine.on_need_read = [this, weak] {
        if (!weak.expired()) {
            // Both calls do nothing when their subscription is already there, so the hook may fire
            // repeatedly. start_connecting subscribes to reads only when the hardware is
            // connected; start_reading covers the other case.
            start_connecting();
            start_reading();
        }
    };
    // The manager is told on the job queue, not here: a manager locked on the write thread
    // could be the last reference, and would then take its devices, this one included, down
    // on this thread. The failure is the write thread's last error, so it travels along.
    engine.on_thread_failure = [this](const char* context) {
        const ErrorInfo failure = get_last_error();
        // The text is copied because the job runs later, when the pointer may no longer be valid.
        // A null context becomes an empty string.
        std::string where = context ? context : "";
        m_job_executor
            .async(
                [this, failure, where] {
                    std::shared_ptr<IDeviceManager> m = m_manager.lock();
                    if (!m)
                        return;
                    // The queue's own last error is put back: other jobs run on this thread.
                    const ErrorInfo before = get_last_error();
                    set_last_error(failure.code(), failure.detail(), failure.sys());
                    m->report_unreported_error(where.c_str());
                    set_last_error(before.code(), before.detail(), before.sys());
                },
                "Dev report thread failure")
            .ignore();
    };
    engine.clock = &m_clock;
    engine.swid = manager ? static_cast<int>(manager->swid()) : 1;
    // Stays unknown until set_feature_protocol tells the engine which protocol the device speaks.
    engine.protocol = ProtocolUnknown;
    m_engine = RequestEngine::create(std::move(engine));

    ReportDispatch::Context dispatch;
    dispatch.engine = m_engine;
    // Dispatch runs inside onRead, which runs only while the device exists.
    dispatch.feature_at = [this](Byte index) { return report_sink_at(index); };
    dispatch.varrow_brb = [configuration] { return configuration->get(VarrowBrb); };
    dispatch.connection_type = static_cast<int>(m_connection_type);
    dispatch.clock = &m_clock;
    m_dispatch = std::make_unique<ReportDispatch>(std::move(dispatch));

    // The hooks run on the write thread inside the retry policy, which holds no reference to
    // the device (see the engine's hooks above). Whatever tells a listener, who may let go of
    // the device on hearing it, is posted to the job queue: there a reference may be the last
    // one, and the device then goes on that queue, never on its own write thread.
    RequestRetry::Hooks hooks;
    hooks.fwcheck = [this] { return wt_do_fwcheck(); };
    hooks.need_fwcheck = [this] { m_need_fwcheck = true; };
    hooks.clear_cookie = [this] { clear_cookie(); };
    hooks.sentry_event = [this](int severity, int category, const std::string& text) {
        m_job_executor
            .async(
                [this, severity, category, text] {
                    if (std::shared_ptr<IDeviceManager> m = m_manager.lock())
                        m->sentry_event(
                            static_cast<IIDeviceManager::SentryEvent::Severity>(severity),
                            static_cast<IIDeviceManager::SentryEvent::Category>(category), text,
                            false);
                },
                "Dev sentry event")
            .ignore();
    };
    hooks.on_unresponsive = [this, weak] {
        m_job_executor
            .async(
                [weak] {
                    // The job holds the device while it runs; a device already going has
                    // nobody left to tell.
                    std::shared_ptr<Device> device = weak.lock();
                    if (!device)
                        return;
                    std::shared_ptr<IDevice> self = device;
                    device->produce_connect(
                        "Device::Connect::onUnresponsive",
                        [self](IIDevice::Connect* s) { s->onUnresponsive(self); });
                },
                "Dev onUnresponsive")
            .ignore();
    };
    hooks.start_quarantine_timer = [this](std::int64_t ms) {
        // The timers are made in initDevice, so a hook that fires before it finds a null pointer
        // and starts nothing. The cache timer hook below tests for the same reason.
        if (m_quarantine_timer)
            m_quarantine_timer->start_thread(ms);
    };
    hooks.start_cache_timer = [this] {
        if (m_cache_timer)
            m_cache_timer->start(k_cache_write_delay_ms);
    };
    hooks.ignore_vxl20_busy = [configuration] { return configuration->get(IgnoreVxl20Busy); };
    hooks.firmware_text = [this] { return firmware_info_text(); };
    hooks.random_in_range = [this](int min, int max) { return random_in_range(min, max); };
    hooks.product_id = static_cast<int>(m_pid);
    hooks.path = m_path;
    m_retry = std::make_unique<RequestRetry>(*m_dispatch, std::move(hooks));

    // No strong reference on the write thread (see the engine's hooks above): a request in
    // progress when the owner lets go is cut short by the destructor, which waits for it.
    m_engine->set_retry_policy(
        [this, weak](RequestEngine& e, const std::shared_ptr<DeviceRequest>& r) {
            // A request that comes up while the device is going is completed with DeviceRemoved,
            // so that its caller gets an error instead of waiting for an answer.
            if (weak.expired()) {
                r->set_error(ErrorCode::DeviceRemoved);
                e.wt_complete_request(r);
                return;
            }
            (*m_retry)(e, r);
        });
    // Made here but not yet listening: it subscribes to the engine when somebody subscribes to the
    // device's CommandMonitor events.
    m_command_forwarder = std::make_shared<CommandForwarder>(*this);
}

// By now the members of a derived class are gone, and a virtual call made from here reaches
// Device's own version, not an override in the derived class. Weak pointers to the device have
// expired too, so the hooks that test one do nothing.
Device::~Device() {
    DEVICE_LOG(xlog_level_info, "Device::~Device() enter %p", static_cast<void*>(this));
    // The engine is null when finish_construction did not get as far as making it; there is then
    // no write thread to end.
    if (m_engine) {
        m_engine->begin_removal();
        onFastDisconnect();
        // The cache timer can no longer do this write, since its event goes through
        // m_job_executor, which is tied to the expired device. It comes before stop, while the
        // engine is still there.
        if (m_retry && m_retry->cache_dirty())
            perform_cache_write();
        // Joins the write thread (detaches it when that is where we are) and fails whatever
        // is still queued, so no caller is left waiting.
        m_engine->stop();
    }
    DEVICE_LOG(xlog_level_info, "Device::~Device() exit");
}

void Device::initDevice(std::shared_ptr<IDeviceManager> manager) {
    DEVICE_LOG(xlog_level_info, "enter %p, pid=0x%x", static_cast<void*>(this), m_pid);
    if (manager) {
        // Subscribed before is_active is read, so a change between the two is not missed. If the
        // value read already includes that change, the event that follows finds m_active equal and
        // onActiveChanged returns at once.
        Subscriber<IIDeviceManager::ActiveChanged>::subscribe(
            IDeviceManager::active_changed_producer(manager), m_job_executor);
        m_active = manager->is_active();
        // The dispatcher keeps its own active flag, so each place that changes m_active must pass
        // the value on, as onActiveChanged does.
        m_dispatch->set_active(m_active);
    }
    m_deactivate_timer = Timer::create(DeactivateTimerId, m_clock);
    m_cache_timer = Timer::create(CacheTimerId, m_clock);
    m_connect_timer = Timer::create(ConnectTimerId, m_clock);
    m_quarantine_timer = Timer::create(QuarantineTimerId, m_clock);
    // Timer events are taken on the job executor, so onTimerEvent and the work it starts run as
    // jobs, in the same place as the connect events.
    for (const std::shared_ptr<ITimer>& timer :
         {m_deactivate_timer, m_cache_timer, m_connect_timer, m_quarantine_timer})
        Subscriber<IITimer::TimerEvent>::subscribe(ITimer::event_producer(timer), m_job_executor);
    DEVICE_LOG(xlog_level_info, "exit");
}

// Marks the device and the engine as removed first, then ends the subscriptions, and closes the
// hardware last, when connect, fast disconnect and read events are no longer subscribed to.
void Device::uninitDevice() {
    DEVICE_LOG(xlog_level_info, "enter %p", static_cast<void*>(this));
    m_removed = true;
    m_engine->set_removed();
    {
        std::lock_guard<std::mutex> lock(m_subscription_mutex);
        Subscriber<IIHardwareDevice::Connect>::unsubscribe(
            IHardwareDevice::connect_producer(m_hwdev));
        Subscriber<IIHardwareDevice::FastDisconnect>::unsubscribe(
            IHardwareDevice::fast_disconnect_producer(m_hwdev));
        Subscriber<IIHardwareDevice::Read>::unsubscribe(IHardwareDevice::read_producer(m_hwdev));
        // Cleared under the same lock as the unsubscribing, so that the flags match the real
        // subscriptions whenever another thread can look at them.
        m_read_subscribed = false;
        m_connect_subscribed = false;
    }
    if (std::shared_ptr<IDeviceManager> manager = m_manager.lock())
        Subscriber<IIDeviceManager::ActiveChanged>::unsubscribe(
            IDeviceManager::active_changed_producer(manager));
    m_hwdev->close();
    DEVICE_LOG(xlog_level_info, "exit");
}

// Subscribes once and takes the starting state from the hardware. Later calls find
// m_connect_subscribed set and leave m_connected to the connect and disconnect handlers.
bool Device::start_connecting() {
    std::lock_guard<std::mutex> lock(m_subscription_mutex);
    if (m_connect_subscribed)
        return true;
    DEVICE_LOG(xlog_level_info, "%p subscribing to Connect events", static_cast<void*>(this));
    Subscriber<IIHardwareDevice::Connect>::subscribe(IHardwareDevice::connect_producer(m_hwdev),
                                                     m_job_executor);
    // Inline, unlike the Connect subscription above: the engine hears of the loss at once and not
    // after the jobs that are already queued.
    Subscriber<IIHardwareDevice::FastDisconnect>::subscribe(
        IHardwareDevice::fast_disconnect_producer(m_hwdev), m_immediate_executor);
    if (m_hwdev->connected()) {
        if (!m_read_subscribed) {
            DEVICE_LOG(xlog_level_info, "%p subscribing to Read events", static_cast<void*>(this));
            Subscriber<IIHardwareDevice::Read>::subscribe(IHardwareDevice::read_producer(m_hwdev),
                                                          m_immediate_executor);
            m_read_subscribed = true;
        }
        // In an inactive session a device counts as not connected even when the hardware is. Going
        // active later then runs onConnect as a first connection, without the settle delay for a
        // repeated one.
        m_connected = m_active.load();
    } else {
        m_connected = false;
    }
    m_connect_subscribed = true;
    return true;
}

// Shares m_read_subscribed and the mutex with start_connecting, so whichever of the two comes
// first makes the one read subscription.
bool Device::start_reading() {
    std::lock_guard<std::mutex> lock(m_subscription_mutex);
    if (!m_read_subscribed) {
        DEVICE_LOG(xlog_level_info, "%p subscribing to Read events", static_cast<void*>(this));
        Subscriber<IIHardwareDevice::Read>::subscribe(IHardwareDevice::read_producer(m_hwdev),
                                                      m_immediate_executor);
    }
    m_read_subscribed = true;
    return true;
}

// Blocks until the job made by connected_async has run. The other getters built on get_sync wait
// for their async twin in the same way.
bool Device::connected() {
    return get_sync(connected_async());
}

future<bool> Device::connected_async() {
    return m_job_executor.async(
        [this] {
            // Asking is enough to begin watching the connection. The first call also sets
            // m_connected, which is read below, so this must come first.
            start_connecting();
            // The first question about the connection fixes what subscribers were told.
            unsigned none = 0;
            // m_reported_state is 0 while nothing has been told, 1 for disconnected and 2 for
            // connected. The exchange succeeds only from 0, so a state already set by an event is
            // not overwritten by a question.
            m_reported_state.compare_exchange_strong(none, m_connected ? 2u : 1u);
            DEVICE_LOG(xlog_level_info, "-api- Device::connected_async pid=0x%x returning %s",
                       m_pid, yes_no(m_connected));
            return m_connected.load();
        },
        "Dev connected");
}

bool Device::quarantined() {
    const bool q = m_retry->quarantined();
    DEVICE_LOG(xlog_level_info, "-api- pid=0x%x returning %s", m_pid, yes_no(q));
    return q;
}

unsigned Device::hardware_value() {
    return static_cast<unsigned>(m_hwdev->reserved_value());
}

void Device::set_retries(int retries, int unresponsive_retries, int quarantine_period) {
    m_retry->set_retries(retries, unresponsive_retries, quarantine_period);
}

void Device::set_command_timeout(int ms) {
    DEVICE_LOG(xlog_level_info, "-api- pid=0x%x timeout=%d ms", m_pid, ms);
    m_engine->set_command_timeout(ms);
}

bool Device::isRemoved() {
    DEVICE_LOG(xlog_level_info, "-api- pid=0x%x returning %s", m_pid, yes_no(m_removed));
    return m_removed;
}

unsigned Device::transport_type() {
    return m_connection_type;
}

unsigned Device::connection_type() {
    return m_connection_type;
}

unsigned Device::device_index() {
    return m_device_index;
}

std::shared_ptr<IReceiver> Device::receiver() {
    return get_sync(receiver_async());
}

future<std::shared_ptr<IReceiver>> Device::receiver_async() {
    return m_job_executor.async(
        [this]() -> std::shared_ptr<IReceiver> {
            // The hardware holds its bus weakly. A bus that is already gone gives a null pointer,
            // and the cast of null is null, so this case ends like a bus that is no receiver: with
            // nullptr.
            std::shared_ptr<IHardwareBus> bus = m_hwdev->bus().lock();
            if (auto r = std::dynamic_pointer_cast<IReceiver>(bus)) {
                DEVICE_LOG(xlog_level_info,
                           "-api- Device::receiver_async pid=0x%x paired to receiver", m_pid);
                return r;
            }
            DEVICE_LOG(xlog_level_info,
                       "-api- Device::receiver_async pid=0x%x not paired to receiver", m_pid);
            return nullptr;
        },
        "receiver_async");
}

std::string Device::path() {
    return m_path;
}

std::vector<std::string> Device::paths() {
    return get_sync(paths_async());
}

future<std::vector<std::string>> Device::paths_async() {
    return m_job_executor.async(
        [this] {
            std::vector<std::string> out;
            m_hwdev->paths(out);
            DEVICE_LOG(xlog_level_info, "Device::paths_async returning %u paths:",
                       static_cast<unsigned>(out.size()));
            for (const std::string& p : out)
                DEVICE_LOG(xlog_level_info, "Device::paths_async path %s", p.c_str());
            return out;
        },
        "paths_async");
}

unsigned Device::pid() {
    return m_pid;
}

std::string Device::name() {
    return get_sync(name_async());
}

future<std::string> Device::name_async() {
    return m_job_executor.async(
        [this] {
            // The job itself returns a future, which async folds into the one the caller holds, so
            // no job waits for the hardware to deliver the name.
            future<std::string> name = m_hwdev->product_name_async();
            name.set_executor(::devio::immediate_executor());
            // The continuation captures the pid and not the device, because the name may arrive
            // after the device has gone.
            const unsigned pid = m_pid;
            return name.then(
                [pid](future<std::string> done) {
                    std::string text = done.get();
                    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                               "Device::name_async pid=0x%x returning %s", pid, text.c_str());
                    return text;
                },
                "name_async result");
        },
        "name_async");
}

unsigned Device::swid() {
    return static_cast<unsigned>(m_engine->swid());
}

unsigned Device::activity() {
    return get_sync(activity_async());
}

future<unsigned> Device::activity_async() {
    return m_job_executor.async(
        [this] {
            const unsigned a = m_hwdev->activity();
            DEVICE_LOG(xlog_level_info, "Device::activity_async pid=0x%x returning %u", m_pid, a);
            return a;
        },
        "activity_async");
}

std::weak_ptr<IDeviceManager> Device::manager() {
    return m_manager;
}

// Goes to the engine on the caller's thread and not through m_job_executor, as do the other send
// and write calls below.
future<std::vector<Byte>> Device::send(std::vector<Byte> data, Cached cached,
                                       std::vector<unsigned> matchOffsets,
                                       DuplicatePredicate predicate, int priority, int options) {
    return m_engine->send(std::move(data), cached, std::move(matchOffsets), std::move(predicate),
                          priority, options);
}

future<void> Device::send_no_reply(std::vector<Byte> data) {
    return m_engine->send_no_reply(std::move(data));
}

future<void> Device::unsequenced_write(std::vector<Byte> data, bool needRead) {
    return m_engine->unsequenced_write(std::move(data), needRead);
}

bool Device::send_sync(std::vector<Byte> data, std::vector<Byte>& response, Cached cached,
                       std::vector<unsigned> matchOffsets) {
    return m_engine->send_sync(std::move(data), response, cached, std::move(matchOffsets));
}

void Device::abandon() {
    DEVICE_LOG(xlog_level_info, "Device::abandon enter");
    // Set before the engine is told, so that whatever runs as a result of the engine's abandon
    // already finds the flag.
    m_abandoned = true;
    DEVICE_LOG(xlog_level_verbose, "Device::abandon m_command_in_progress");
    m_engine->abandon();
    DEVICE_LOG(xlog_level_info, "Device::abandon exit");
}

void* Device::context() {
    return get_sync(context_async());
}

future<void*> Device::context_async() {
    return m_job_executor.async([this] { return reinterpret_cast<void*>(m_hwdev->context()); }, "");
}

future<HalcynPairing::Info> Device::halcyn_pairing_info_async() {
    // Only a slot behind a receiver knows its pairing: the receiver keeps it.
    std::shared_ptr<IReceiverSlot> slot = receiver_slot_of(m_hwdev);
    // The wrong kind of device is reported through the future, not thrown at the caller, so
    // callers have one place to handle errors.
    if (!slot)
        return make_exceptional_future<HalcynPairing::Info>(
            std::make_exception_ptr(DevioExceptionWrongType()));
    // The job captures the slot, which keeps it alive until its own future has been asked for; the
    // device is not needed for that.
    return m_job_executor.async([slot] { return slot->halcyn_pairing_info_async(); },
                                "halcyn_pairing_info_async");
}

// Takes the same course as halcyn_pairing_info_async, with WrongType for a device that sits in no
// receiver slot.
future<PairingInfo> Device::pairing_info_async() {
    std::shared_ptr<IReceiverSlot> slot = receiver_slot_of(m_hwdev);
    if (!slot)
        return make_exceptional_future<PairingInfo>(
            std::make_exception_ptr(DevioExceptionWrongType()));
    return m_job_executor.async([slot] { return slot->pairing_info_async(); },
                                "pairing_info_async");
}

// Looks at the dynamic type: true for an object whose class derives from both Device and
// IReceiver.
bool Device::is_receiver() {
    return dynamic_cast<IReceiver*>(this) != nullptr;
}

// Asks about the bus the device sits on, where is_receiver asks about the device itself. It waits
// for a job.
bool Device::has_receiver() {
    return receiver() != nullptr;
}

namespace {

// A null receiver gives false, so callers can pass the result of a failed cast or of receiver()
// without testing it.
bool receiver_of_kind(const std::shared_ptr<IReceiver>& r, ReceiverKind kind) {
    return r && r->receiver_kind() == kind;
}

} // namespace

// The is_ functions cast this object itself, the on_ functions look at the receiver it is
// connected through. shared_from_this needs a living owner, so these cannot be used from the
// destructor.
bool Device::is_halcyn_receiver() {
    return receiver_of_kind(std::dynamic_pointer_cast<IReceiver>(shared_from_this()),
                            ReceiverKindHalcyn);
}

bool Device::on_halcyn_receiver() {
    // The stored bus type is tested first, so a device on another bus is answered without the wait
    // for a job that receiver() brings. The other on_ functions do the same.
    return connection_type() == BusTypeReceiverSlot &&
           receiver_of_kind(receiver(), ReceiverKindHalcyn);
}

bool Device::is_varrow_receiver() {
    return receiver_of_kind(std::dynamic_pointer_cast<IReceiver>(shared_from_this()),
                            ReceiverKindVarrow);
}

bool Device::on_varrow_receiver() {
    return connection_type() == BusTypeReceiverSlot &&
           receiver_of_kind(receiver(), ReceiverKindVarrow);
}

bool Device::is_kind2_receiver() {
    return receiver_of_kind(std::dynamic_pointer_cast<IReceiver>(shared_from_this()),
                            ReceiverKindVarrowReady);
}

bool Device::on_kind2_receiver() {
    return connection_type() == BusTypeReceiverSlot &&
           receiver_of_kind(receiver(), ReceiverKindVarrowReady);
}

ProtocolType Device::feature_protocol() {
    return m_engine->protocol();
}

// Both ends are included: for 1 to 3 the remainder is 0, 1 or 2 and the result 1, 2 or 3. An empty
// or reversed range gives min, which also avoids a division by zero. The size of the range must
// fit an int.
int Device::random_in_range(int min, int max) {
    if (max <= min)
        return min;
    return min + std::rand() % (max - min + 1);
}

bool Device::fast_disconnected() const {
    return m_engine->fast_disconnected();
}

void Device::set_feature_protocol(ProtocolType protocol) {
    m_engine->set_protocol(protocol);
}

// The feature's reports are taken as jobs, so the check for lost settings does not run on the
// thread that delivers reports.
void Device::subscribe_wireless_status(
    const std::shared_ptr<Producer<IIFeature1D4BWirelessStatus::Report>>& feature) {
    Subscriber<IIFeature1D4BWirelessStatus::Report>::subscribe(feature, m_job_executor);
}

void Device::produce_connect(const char* label, std::function<void(IIDevice::Connect*)> call) {
    Producer<IIDevice::Connect>::produce(std::move(call), label);
}

void Device::produce_config_change() {
    Producer<IIDevice::ConfigChange>::produce(
        [](IIDevice::ConfigChange* s) { s->onConfigChange(); }, "Device::Report::onConfigChange");
}

void Device::produce_firmware_changed() {
    // The event holds a shared pointer, so the device stays alive until the subscribers have been
    // called, even if its owner lets go meanwhile. The other connection events do the same.
    std::shared_ptr<IDevice> self = shared_from_this();
    produce_connect("Device::Connect::onFirmwareChanged",
                    [self](IIDevice::Connect* s) { s->onFirmwareChanged(self); });
}

// ---- Connection --------------------------------------------------------------------------

void Device::onConnect(std::shared_ptr<IHardwareDevice>) {
    // Besides the hardware's event, the connect timer and onActiveChanged call this method with a
    // null argument, so the parameter must stay unused.
    std::shared_ptr<IDevice> self = shared_from_this();
    DEVICE_LOG(xlog_level_info, "-connect- pid=%x begin...", m_pid);
    m_engine->onConnect();
    // Reading starts before subscribers are told, so that one who sends a request on hearing
    // onConnect can receive the answer.
    start_reading();
    if (m_connected) {
        DEVICE_LOG(xlog_level_info, "connect of already connected device");
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                               m_clock.now() - m_dispatch->last_report_time())
                               .count();
        DEVICE_LOG(xlog_level_info, "its been %ld milliseconds since last report",
                   static_cast<long>(since));
        // With the last report 300 ms ago, the timer is set for 1000 ms and calls this method
        // again. If no report came in between, about 1300 ms have then passed and the connect is
        // announced; if one came less than a second before, the timer is set once more.
        if (since < k_connect_settle_ms) {
            DEVICE_LOG(xlog_level_info,
                       "time since last report less than a second, so delaying onConnect "
                       "processing");
            if (m_connect_timer)
                m_connect_timer->start(k_connect_settle_ms);
            DEVICE_LOG(xlog_level_debug, "...Device::onConnect() pid=0x%x end.", m_pid);
            return;
        }
    }
    if (m_active) {
        if (m_engine->brb_workaround()) {
            DEVICE_LOG(xlog_level_info, "Deactivating brb workaround");
            m_engine->set_brb_workaround(false);
        }
        m_connected = true;
        DEVICE_LOG(xlog_level_info, "-api- pid=0x%x producing onConnect", m_pid);
        // A connect is told twice: at once without a word on the settings, and again with a flag
        // that says whether the device kept them. Under m_reset_policy2 the second event has to
        // wait for a check of the device.
        produce_connect(k_connect_label, [self](IIDevice::Connect* s) { s->onConnect(self); });
        if (m_reset_policy2) {
            future<void> check = settings_retained();
            check.set_executor(m_job_executor);
            // Held weakly, so that a check still under way does not keep the device alive.
            std::weak_ptr<Device> weak = shared_from_this();
            check
                .then(
                    [weak](future<void> done) {
                        std::shared_ptr<Device> device = weak.lock();
                        // The exception lands in a future that ignore() drops, so it merely ends
                        // the chain.
                        if (!device)
                            throw std::bad_weak_ptr();
                        std::shared_ptr<IDevice> me = device;
                        bool retained = false;
                        // settings_retained answers by how it ends: get returns when the settings
                        // are still there and throws otherwise. Apart from NotConnected, a failure
                        // of the check counts as settings lost, so the device is configured again
                        // rather than left without its settings.
                        try {
                            done.get();
                            retained = true;
                        } catch (const DevioException& e) {
                            // The device went away during the check: no second event.
                            if (e.info().code() == ErrorCode::NotConnected)
                                return;
                        } catch (...) {
                        }
                        if (retained) {
                            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                                       "-api- Device::onConnect rp2 pid=0x%x producing onConnect "
                                       "settings=true",
                                       device->m_pid);
                        } else {
                            device->m_reported_state = 2;
                            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                                       "-api- Device::onConnect rp2 pid=0x%x producing onConnect "
                                       "settings=false",
                                       device->m_pid);
                        }
                        device->produce_connect(
                            k_connect_label,
                            [me, retained](IIDevice::Connect* s) { s->onConnect(me, retained); });
                    },
                    k_settings_label)
                .ignore();
        } else {
            // Without the check the settings are taken as lost at each connect. The 2 also lets
            // onWirelessStatusEvent report lost settings from now on.
            m_reported_state = 2;
            DEVICE_LOG(xlog_level_info, "-api- pid=0x%x producing onConnect settings=false", m_pid);
            produce_connect(k_connect_label,
                            [self](IIDevice::Connect* s) { s->onConnect(self, false); });
        }
        return;
    }
    // In an inactive session subscribers hear nothing of the connect. Only a device that is
    // configured needs work: it is deactivated after the delay, unless the session goes active or
    // the device disconnects first.
    if (configured()) {
        DEVICE_LOG(xlog_level_info,
                   "inactive session, device configured, connect triggering deactivation");
        if (m_deactivate_timer)
            m_deactivate_timer->start_thread(k_deactivate_delay_ms);
    } else {
        DEVICE_LOG(xlog_level_info, "inactive session, device not configured, connect ignored");
    }
    DEVICE_LOG(xlog_level_debug, "...Device::onConnect() pid=0x%x end.", m_pid);
}

// Called for the hardware's event and also by onActiveChanged when the session goes inactive, with
// the hardware still connected. The deactivation and connect timers are stopped so that neither
// acts on a device reported as gone; the cache timer keeps running.
void Device::onDisconnect(std::shared_ptr<IHardwareDevice>) {
    DEVICE_LOG(xlog_level_info, "Device::onDisconnect enter, pid = 0x%x", m_pid);
    if (m_deactivate_timer)
        m_deactivate_timer->stop();
    if (m_connect_timer)
        m_connect_timer->stop();
    // The result is ignored: subscribers get onDisconnect here, so no onUnresponsiveTimeout is
    // produced for a quarantine that ends this way.
    m_retry->end_quarantine();
    if (m_quarantine_timer)
        m_quarantine_timer->stop();
    // Both states change before the event goes out, so a subscriber who asks from its callback
    // gets the new one.
    m_connected = false;
    m_reported_state = 1;
    std::shared_ptr<IDevice> self = shared_from_this();
    DEVICE_LOG(xlog_level_info, "-api- pid=0x%x producing onDisconnect", m_pid);
    produce_connect(k_disconnect_label, [self](IIDevice::Connect* s) { s->onDisconnect(self); });
    DEVICE_LOG(xlog_level_info, "Device::onDisconnect exit, pid = 0x%x", m_pid);
}

// Runs inline on the thread that noticed the loss, on the write thread through the engine's hook,
// or in the destructor. It therefore takes no reference to the device, as shared_from_this would
// throw in the destructor, and only tells the engine. Subscribers are told by onDisconnect.
void Device::onFastDisconnect() {
    DEVICE_LOG(xlog_level_info, "Device::onFastDisconnect enter, pid = 0x%x", m_pid);
    m_engine->onFastDisconnect();
    DEVICE_LOG(xlog_level_info, "Device::onFastDisconnect exit, pid = 0x%x", m_pid);
}

void Device::onAccessDenied(std::shared_ptr<IHardwareDevice>) {
    std::shared_ptr<IDevice> self = shared_from_this();
    produce_connect("Device::Connect::onAccessDenied",
                    [self](IIDevice::Connect* s) { s->onAccessDenied(self); });
}

void Device::onAccessRestored(std::shared_ptr<IHardwareDevice>) {
    std::shared_ptr<IDevice> self = shared_from_this();
    produce_connect("Device::Connect::onAccessRestored",
                    [self](IIDevice::Connect* s) { s->onAccessRestored(self); });
}

void Device::onActiveChanged(bool active) {
    DEVICE_LOG(xlog_level_debug, "Device::onActiveChanged(active = %d)", active);
    // A repeated value changes nothing; without this test, a second "active" would announce the
    // connection again.
    if (active == m_active)
        return;
    m_active = active;
    m_dispatch->set_active(active);
    DEVICE_LOG(xlog_level_info, "Changed active state to %d", active);
    bool subscribed = false;
    {
        // Only the flag is copied under the lock. onConnect below takes the same mutex in
        // start_reading, and a std::mutex locked twice by one thread is undefined behaviour.
        std::lock_guard<std::mutex> lock(m_subscription_mutex);
        subscribed = m_connect_subscribed;
    }
    // While nobody has asked about the connection, or the hardware is away, changing the flags is
    // enough: start_connecting and onConnect read m_active when their turn comes.
    if (!subscribed || !m_hwdev->connected())
        return;
    if (active) {
        DEVICE_LOG(xlog_level_info, "Going active while device %x is connected", m_pid);
        if (m_deactivate_timer)
            m_deactivate_timer->stop();
        // Going inactive went through onDisconnect, which cleared m_connected, so the settle delay
        // in onConnect does not hold this call up.
        onConnect(nullptr);
    } else {
        DEVICE_LOG(xlog_level_info, "Going inactive while device %x is connected", m_pid);
        // Must come before the timer is started: onDisconnect stops the deactivation timer and
        // would cancel the one set below.
        onDisconnect(nullptr);
        if (configured() && m_deactivate_timer)
            m_deactivate_timer->start_thread(k_deactivate_delay_ms);
    }
}

void Device::onTimerEvent(int id) {
    switch (id) {
    case DeactivateTimerId: perform_deactivate(); break;
    case CacheTimerId: perform_cache_write(); break;
    // Looks at a postponed connect again; onConnect measures the time since the last report afresh
    // and may postpone it once more.
    case ConnectTimerId: onConnect(nullptr); break;
    case QuarantineTimerId:
        // The event depends on end_quarantine returning true, so a timer event that arrives after
        // onDisconnect has ended the quarantine is not meant to tell subscribers of a timeout.
        if (m_retry->end_quarantine()) {
            std::shared_ptr<IDevice> self = shared_from_this();
            DEVICE_LOG(xlog_level_info, "-api- pid=0x%x producing onUnresponsiveTimeout", m_pid);
            produce_connect("Device::Connect::onUnresponsiveTimeout",
                            [self](IIDevice::Connect* s) { s->onUnresponsiveTimeout(self); });
        }
        break;
    default: break;
    }
}

// ---- Reports and events -------------------------------------------------------------------

void Device::onRead(std::vector<Byte> report, unsigned error, unsigned length) {
    // The guard lives to the end of the method, so it spans both the dispatch and the event to the
    // subscribers.
    const RequestEngine::delivering_reports delivering(*m_engine);
    // Dispatch comes before the test for an active session, because the engine and the features
    // need the reports in an inactive one too. Only the device's own subscribers are left out
    // then.
    const IIDevice::ReportType type = onReadHandler(report, error);
    if (!m_active)
        return;
    Producer<IIDevice::Report>::produce(
        [report, error, length, type](IIDevice::Report* s) {
            s->onReport(report, error, length, type);
        },
        "Device::Report::onReport");
}

IIDevice::ReportType Device::onReadHandler(std::vector<Byte> report, unsigned) {
    return m_dispatch->dispatch(report);
}

// Writes are handed on in an inactive session as well, while onTrafficRead drops what it gets
// then. Both serve the same WriteReport subscribers, through different callbacks.
void Device::onWrite(std::vector<Byte> data, ErrorCode code, unsigned system_error) {
    Producer<IIDevice::WriteReport>::produce(
        [data, code, system_error](IIDevice::WriteReport* s) {
            s->onWriteReport(data, code, system_error);
        },
        "Device::Report::onWriteReport");
}

void Device::onTrafficRead(std::vector<Byte> data, ErrorCode code, unsigned system_error) {
    if (!m_active)
        return;
    Producer<IIDevice::WriteReport>::produce(
        [data, code, system_error](IIDevice::WriteReport* s) {
            s->onReadReport(data, code, system_error);
        },
        "Device::WriteReport::onReadReport");
}

void Device::report_command_failed(ErrorCode code, unsigned system_error) {
    m_engine->report_command_failed(code, system_error);
}

void Device::report_command_failed() {
    m_engine->report_command_failed();
}

// Acts only on config_needed; the other two arguments are just logged. A device that asks for
// configuration may have lost its settings without any disconnect being seen, so subscribers are
// told of one.
void Device::onWirelessStatusEvent(bool reconnect, bool config_needed, bool powerswitch) {
    DEVICE_LOG(xlog_level_info, "enter, reconnect=%d, config_needed=%d, powerswitch=%d", reconnect,
               config_needed, powerswitch);
    if (!config_needed) {
        DEVICE_LOG(xlog_level_info, "exit, no config needed");
        return;
    }
    // Subscribers who were last told of a disconnect, or of nothing yet, have no settings to
    // restore; a made-up disconnect would only confuse their view of the connection.
    if (m_reported_state != 2) {
        DEVICE_LOG(xlog_level_info, "Not reporting lost settings due to latest reported connected "
                                    "state being other than connected");
        DEVICE_LOG(xlog_level_info, "exit");
        return;
    }
    DEVICE_LOG(xlog_level_info, "checking if settings were lost");
    // Told as a reconnect, so that whoever configures the device does it again.
    auto report_lost = [](const std::shared_ptr<Device>& device) {
        // Only events go out here. m_connected and m_reported_state stay as they are, since the
        // hardware connection itself has not changed.
        std::shared_ptr<IDevice> me = device;
        device->produce_connect(k_disconnect_label,
                                [me](IIDevice::Connect* s) { s->onDisconnect(me); });
        device->produce_connect(k_connect_label, [me](IIDevice::Connect* s) { s->onConnect(me); });
        device->produce_connect(k_connect_label,
                                [me](IIDevice::Connect* s) { s->onConnect(me, false); });
    };
    if (m_reset_policy2) {
        future<void> check = settings_retained();
        check.set_executor(m_job_executor);
        std::weak_ptr<Device> weak = shared_from_this();
        check
            .then(
                [weak, report_lost](future<void> done) {
                    std::shared_ptr<Device> device = weak.lock();
                    if (!device)
                        throw std::bad_weak_ptr();
                    try {
                        // No exception means that the settings are still on the device, so the
                        // request for configuration is not passed on.
                        done.get();
                        return;
                    } catch (const DevioException& e) {
                        // The device went away during the check, which says nothing about its
                        // settings, so no reconnect is announced for it.
                        if (e.info().code() == ErrorCode::NotConnected)
                            return;
                    } catch (...) {
                    }
                    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                               "-api- pid=0x%x producing onDisconnect/onConnect", device->m_pid);
                    report_lost(device);
                },
                k_settings_label)
            .ignore();
    } else {
        DEVICE_LOG(xlog_level_info, "-api- pid=0x%x producing onDisconnect/onConnect", m_pid);
        // Without the check the device's word is enough: config_needed alone counts as lost
        // settings.
        report_lost(shared_from_this());
    }
    DEVICE_LOG(xlog_level_info, "exit");
}

// ---- Producer hooks -----------------------------------------------------------------------

void Device::on_subscribe(Subscriber<IIDevice::Connect>* subscriber) {
    DEVICE_LOG(xlog_level_info, "-api- %p pid=0x%x Connect target=%p", static_cast<void*>(this),
               m_pid, static_cast<void*>(subscriber));
    // Posted as a job, so the subscriber's call does not wait for the hardware subscriptions. For
    // a later subscriber the job finds them in place and does nothing.
    m_job_executor.async([this] { start_connecting(); }, "Dev on_subscribe start_connecting")
        .ignore();
}

void Device::on_subscribe(Subscriber<IIDevice::WriteReport>* subscriber) {
    DEVICE_LOG(xlog_level_info, "-api- %p pid=0x%x WriteReport, target=%p",
               static_cast<void*>(this), m_pid, static_cast<void*>(subscriber));
    std::lock_guard<std::mutex> lock(m_subscription_mutex);
    // The hardware's write events are asked for only once somebody wants them. The flag, under the
    // mutex, keeps a second subscriber from adding the device to the hardware's producer again.
    if (m_write_subscribed)
        return;
    Subscriber<IIHardwareDevice::Write>::subscribe(IHardwareDevice::write_producer(m_hwdev),
                                                   m_immediate_executor);
    m_write_subscribed = true;
}

void Device::on_subscribe(Subscriber<IIDevice::CommandMonitor>* subscriber) {
    DEVICE_LOG(xlog_level_info, "-api- %p pid=0x%x CommandMonitor, target=%p",
               static_cast<void*>(this), m_pid, static_cast<void*>(subscriber));
    // The engine starts monitoring with its first subscriber and never stops.
    m_command_forwarder->subscribe(m_engine, m_immediate_executor);
}

} // namespace devio
