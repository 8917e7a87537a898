/*
 * Keeps a list of devices in step with a stack of hardware buses and announces arrivals and
 * removals. The state is worked on mostly by jobs on the manager's own queue, so the lists carry
 * no locks. The first device listing or arrival subscription connects the buses; each bus is
 * subscribed to and listed, and its devices pass one by one through onPlugHandler(). A receiver is
 * a device and a bus at once, so its bus takes the same path, with timed retries on failure. Some
 * configuration changes retire the stack and connect again. Teardown runs take_down(), then
 * finish().
 */
#include "devio/manager/device_manager.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "devio/bluetooth/pairing_bus.h"
#include "devio/brennic/brennic_packet_layer.h"
#include "devio/core/device.h"
#include "devio/filter/combiner_bus.h"
#include "devio/hid/hid_bus.h"
#include "devio/log/xlog.h"
#include "devio/receiver/varrow_bus.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/executor_error.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"
#include "devio/runtime/weak_executor.h"
#include "ombi/platform/bluetooth.h"
#include "ombi/platform/hid.h"

namespace devio {

namespace {

constexpr const char* k_tag = "DeviceManager";

const char* text(bool b) {
    return b ? "true" : "false";
}

// The defaults, in the order they are entered; items 4, 10 and 11 have none and read false.
constexpr std::pair<ConfigItem, bool> default_items[] = {
    {Bluetooth, false},      {Ble, false},         {BleMonitor, true},    {Blevex, false},
    {BleDisableCccd, false}, {Varrow, false},      {Usb, false},          {VarrowBrb, true},
    {GenericCache, false},   {ResetPolicy2, true}, {ConfigItem13, false},
};

// A step that goes on whatever the step before it came to.
void drop(future<void>& previous) {
    // get() rethrows whatever the earlier step failed with, and that is swallowed here. A shutdown
    // exception vanishes the same way, which is why several callers run check_open() right after
    // drop().
    try {
        previous.get();
    } catch (...) {
    }
}

// A future of its own on a shared result, to continue it.
future<void> follow(const shared_future<void>& shared) {
    return future<void>(shared.shared_state(), false);
}

} // namespace

// Devices are ordered by path and not by address, so two objects with the same path count as one
// key in a container that uses this order. Both pointers are dereferenced and must not be null.
bool HardwareDevicePathLess::operator()(const std::shared_ptr<IHardwareDevice>& a,
                                        const std::shared_ptr<IHardwareDevice>& b) const {
    return a->path() < b->path();
}

// Waits for all the futures, even after one has failed, and then fails with the first failure by
// position in the list, not by time. The work is already running; the chain built here just
// collects results. With A fine, B failing and C failing, the link for C stores B's exception, the
// last step sees C's but keeps B's, and B's is rethrown after C has ended. An empty list gives a
// future that succeeds.
future<void> all_completed_first_failure(std::vector<future<void>> futures) {
    auto first = std::make_shared<std::exception_ptr>();
    future<void> result = make_ready_future();
    for (future<void>& next : futures) {
        result.set_executor(immediate_executor());
        result = result.then(
            [first, next = std::move(next)](future<void> previous) mutable {
                try {
                    previous.get();
                } catch (...) {
                    if (!*first)
                        *first = std::current_exception();
                }
                // Returning the next future makes this link end when that future does, so the
                // following link receives its result as "previous".
                return std::move(next);
            },
            "");
    }
    // The loop hands each future's outcome to the link after it, so the last one still has to be
    // looked at here.
    result.set_executor(immediate_executor());
    return result.then(
        [first](future<void> last) {
            try {
                last.get();
            } catch (...) {
                if (!*first)
                    *first = std::current_exception();
            }
            if (*first)
                std::rethrow_exception(*first);
        },
        "");
}

// A plain range check: an item inside the range that has no entry in default_items still counts as
// known and can be set.
bool DeviceManager::is_known_item(ConfigItem item) {
    return item >= Bluetooth && item <= ConfigItem13;
}

// Tells which items make config_set_async() rebuild the bus stack when their value changes. The
// others, such as VarrowBrb and GenericCache, are stored and announced without touching the buses.
bool DeviceManager::restacks_busses(ConfigItem item) {
    switch (item) {
    case Bluetooth:
    case Ble:
    case BleMonitor:
    case Blevex:
    case Varrow:
    case Usb:
    case BleDisableCccd:
    case ResetPolicy2:
    case ConfigItem13: return true;
    default: return false;
    }
}

// The two weak executors need a shared_ptr to the manager, which does not exist yet while the
// constructor runs. That is why they are set up here, and why a manager has to be made through
// create().
std::shared_ptr<DeviceManager> DeviceManager::create(Options options) {
    std::shared_ptr<DeviceManager> m(new DeviceManager(options));
    m->m_queueExecutor = weak_executor(m->m_internalJobs, m);
    m->m_inlineExecutor = weak_executor(immediate_executor(), m);
    // The first job of the queue, so that every later one can tell it runs there. It touches
    // only an atomic, and the queue is joined or stopped before the manager's members go.
    DeviceManager* raw = m.get();
    m->m_internalJobs
        .async([raw] { raw->m_queueThread.store(std::this_thread::get_id()); },
               "DevMgr queue thread")
        .ignore();
    return m;
}

// Members are initialised in the order the class declares them, and m_internalJobs is built from
// *m_clock, so m_clock has to stay declared before it. Options left empty fall back to the real
// clock and to make_receiver_bus().
DeviceManager::DeviceManager(const Options& options)
    : m_defaults(std::make_shared<Configuration>()),
      m_clock(options.clock ? options.clock : &ombi::platform::real_clock()),
      m_internalJobs("devio internal jobs", job_queue::nonblocking, 1, *m_clock),
      m_hardware(options.hardware), m_hidBackend(options.hid_backend),
      m_btBackend(options.bt_backend), m_gattUuidNode(options.gatt_uuid_node),
      m_primaryBusFactory(options.primary_bus),
      m_receiverFactory(options.receiver_factory ? options.receiver_factory
                                                 : ReceiverFactory(make_receiver_bus)) {
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "-api- %p", static_cast<void*>(this));
    // A seed given in the options makes the swid draws repeatable. Otherwise the clock's
    // microsecond count is used, cut down to its low 32 bits.
    const std::uint32_t seed =
        options.seed
            ? *options.seed
            : static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             m_clock->now().time_since_epoch())
                                             .count());
    for (const auto& entry : default_items)
        m_defaults->set(entry.first, entry.second);
    // A separate copy: config_set_async() changes m_config, while config_default() goes on reading
    // the untouched m_defaults.
    m_config = std::make_shared<Configuration>(*m_defaults);
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "using seed %u for random", seed);
    m_random.seed(seed);
    set_executor(m_internalJobs);
    // Has to follow the seeding above, because the draw uses m_random.
    m_swid.store(draw_swid());
}

DeviceManager::~DeviceManager() {
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "-api- %p", static_cast<void*>(this));
    bool released = false;
    {
        std::lock_guard<std::mutex> lock(m_releaseMutex);
        released = m_released;
    }
    // Without an earlier release() the teardown happens on whichever thread let go of the manager
    // last. take_down() is called directly here instead of being queued as release() does it.
    if (!released) {
        if (on_queue_thread())
            xlog_print(k_tag, xlog_level_warning, __PRETTY_FUNCTION__,
                       "let go on its own queue without a release: its buses close here, "
                       "after the owner has moved on");
        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "Removing busses");
        // No job of the manager runs now (each holds the manager while it runs), so the lists
        // are ours here.
        finish(take_down());
    }
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "Exit");
}

// Takes the manager down and waits until that is done. It returns false only when called on the
// manager's own queue, where waiting for a queued job would block the very thread that has to run
// it. Calling it again after a release does nothing and returns true.
bool DeviceManager::release() {
    if (on_queue_thread()) {
        xlog_print(k_tag, xlog_level_error, __PRETTY_FUNCTION__,
                   "release called on the manager's own queue, which it would wait for; "
                   "nothing released");
        return false;
    }
    // Held for the whole release, so a second caller arriving meanwhile waits here, then finds
    // m_released set and returns true once everything is finished.
    std::lock_guard<std::mutex> lock(m_releaseMutex);
    if (m_released)
        return true;
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "-api- %p", static_cast<void*>(this));
    Leftovers left;
    try {
        // The lists belong to the queue, so they are emptied by a job there. finish() then runs on
        // the calling thread, because it stops that same queue.
        left = queue().async([this] { return take_down(); }, "DevMgr release").get();
    } catch (const std::exception& e) {
        // Only a queue that no longer runs jobs refuses it, and then nothing of ours runs.
        xlog_print(k_tag, xlog_level_warning, __PRETTY_FUNCTION__,
                   "taking down on the queue failed: %s", e.what());
    }
    finish(std::move(left));
    m_released = true;
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "released");
    return true;
}

// First half of the teardown: it announces the removals, empties the lists and hands back whatever
// still has to be closed. Closing is left to finish(), so the references in Leftovers keep buses,
// devices and timer alive until then. It runs as a queue job from release(), or directly from the
// destructor.
DeviceManager::Leftovers DeviceManager::take_down() {
    Leftovers left;
    // Set before anything else, so that plug events, timer events and continuations that come
    // later stop at their m_closed test or at check_open().
    m_closed = true;
    if (m_retryTimer) {
        Subscriber<IITimer::TimerEvent>::unsubscribe(ITimer::event_producer(m_retryTimer));
        m_retryTimer->stop();
        // The move leaves m_retryTimer null, and the places that start the timer test for that.
        left.timer = std::move(m_retryTimer);
    }
    const auto busses = m_busses;
    for (const auto& bus : busses) {
        try {
            removeBus(bus);
        } catch (const std::exception& e) {
            xlog_print(k_tag, xlog_level_warning, __PRETTY_FUNCTION__, "removing a bus failed: %s",
                       e.what());
        }
    }
    // A device on no stacked bus (its bus went first) still arrived, so it is removed too.
    for (auto& entry : m_deviceList) {
        if (!entry.second)
            continue;
        // Same order as in onUnplug(): the device is shut off first and its removal announced
        // afterwards. The copy in left.devices keeps it alive until the buses have been closed.
        entry.second->uninitDevice();
        produce_removal(entry.second);
        left.devices.push_back(entry.second);
    }
    m_deviceList.clear();
    // Top buses before the layers under them, receivers' buses before the buses they sit on.
    auto keep = [&left](const std::shared_ptr<IHardwareBus>& bus) {
        if (bus && std::find(left.busses.begin(), left.busses.end(), bus) == left.busses.end())
            left.busses.push_back(bus);
    };
    // Receivers still listed here are those that the removeBus() calls above did not reach;
    // onUnplug() erases and closes the others itself.
    for (auto& entry : m_receivers) {
        keep(entry.second.stack.bus);
        left.devices.push_back(entry.first);
    }
    for (const auto& bus : m_addedBusses)
        keep(bus);
    for (const auto& bus : m_busses)
        keep(bus);
    for (const auto& entry : m_layersBelow)
        for (const auto& below : entry.second)
            keep(below);
    // Unsubscribed before finish() closes them, so that closing a bus does not bring unplug events
    // back to the manager.
    for (const auto& bus : left.busses)
        Subscriber<IIHardwareBus::PlugUnplug>::unsubscribe(bus);
    // When the destructor calls this, the weak pointer has already expired, lock() gives null and
    // the step is skipped.
    if (std::shared_ptr<DeviceManager> self = weak_from_this().lock())
        Subscriber<IIDeviceManager::ActiveChanged>::unsubscribe(
            IDeviceManager::active_changed_producer(self));
    m_receivers.clear();
    m_addedBusses.clear();
    m_busses.clear();
    m_layersBelow.clear();
    m_retryBusses.clear();
    m_retryCount = 0;
    m_connectFuture = shared_future<void>();
    return left;
}

// Second half of the teardown. The queue is stopped before the first bus is closed, so jobs are
// not meant to use a bus from here on. Buses are closed in the order take_down() collected them,
// and one that fails to close is logged without holding up the rest.
void DeviceManager::finish(Leftovers left) {
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "Stopping internal job queue");
    m_internalJobs.stop();
    if (left.timer)
        left.timer->stop();
    for (const auto& bus : left.busses) {
        try {
            bus->close();
        } catch (const std::exception& e) {
            xlog_print(k_tag, xlog_level_warning, __PRETTY_FUNCTION__, "closing a bus failed: %s",
                       e.what());
        }
    }
    // The references go last, devices before the buses they came from, after close() has been
    // called on each bus.
    left.devices.clear();
    left.busses.clear();
    left.timer.reset();
}

// Called again after asynchronous waits, not just at the start of an operation: take_down() can
// run between two jobs of one chain, and a continuation that went on would fill lists that have
// just been emptied.
void DeviceManager::check_open() const {
    if (m_closed)
        throw DevioExceptionShuttingDown("the device manager has been released");
}

// Draws from 10 to 14, both ends included. The lock is needed because swid(unsigned) draws on the
// caller's thread, and the generator changes its state with each draw.
unsigned DeviceManager::draw_swid() {
    std::lock_guard<std::mutex> lock(m_randomMutex);
    return std::uniform_int_distribution<unsigned>(10, 14)(m_random);
}

// An id from 1 to 15 is kept as given; anything else asks for a draw. So swid(7) stores 7, while
// swid(0) and swid(16) each store a number from 10 to 14.
void DeviceManager::swid(unsigned id) {
    m_swid.store(id >= 1 && id <= 15 ? id : draw_swid());
}

unsigned DeviceManager::swid() {
    return m_swid.load();
}

// The value is written before the item is checked, so it is set even when the result is false.
// Callers tell an unknown item by the return value and the last error, not by the value.
bool DeviceManager::config_default(ConfigItem item, bool& value) {
    value = config_default(item);
    if (!is_known_item(item)) {
        set_last_error(ErrorCode::InvalidConfigItem, "no such configuration item", 0);
        return false;
    }
    return true;
}

bool DeviceManager::config_default(ConfigItem item) {
    const bool value = m_defaults->get(item);
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "ConfigItem::%s returning %s",
               config_item_name(item), text(value));
    return value;
}

// Works like the two-argument config_default(), but reads the current configuration instead of the
// defaults.
bool DeviceManager::config_get(ConfigItem item, bool& value) {
    value = config_get(item);
    if (!is_known_item(item)) {
        set_last_error(ErrorCode::InvalidConfigItem, "no such configuration item", 0);
        return false;
    }
    return true;
}

// Reads on the caller's thread without going through the queue, so a config_set_async() that is
// still waiting in the queue does not show yet.
bool DeviceManager::config_get(ConfigItem item) {
    const bool value = m_config->get(item);
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "ConfigItem::%s returning %s",
               config_item_name(item), text(value));
    return value;
}

// An unknown item is refused before anything is queued, and the refusal comes back inside the
// future instead of being thrown. For a known one the returned future also covers any rebuild of
// the buses. Setting Usb from its default false to true, for example, stores the value, sets
// m_useUsb, tells the subscribers and then, if the buses are connected, rebuilds the stack.
future<void> DeviceManager::config_set_async(ConfigItem item, bool value) {
    if (!is_known_item(item)) {
        xlog_print(k_tag, xlog_level_warning, __PRETTY_FUNCTION__, "refusing unknown ConfigItem %d",
                   static_cast<int>(item));
        return make_exceptional_future<void>(
            std::make_exception_ptr(DevioExceptionInvalidConfigItem("no such configuration item")));
    }
    return queue().async(
        [this, item, value]() -> future<void> {
            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "-api- DeviceManager::config_set_async ConfigItem::%s = %s",
                       config_item_name(item), text(value));
            // Read inside the job, so that two changes queued one after the other each compare
            // with the value the one before left.
            const bool previous = m_config->get(item);
            m_config->set(item, value);
            const bool changed = previous != value;
            const bool devlist_changed = changed && restacks_busses(item);
            // suppressed() decides by these flags, not by m_config, so they have to be up to date
            // before reenumerate_busses() lists the devices again.
            switch (item) {
            case Bluetooth: m_useBluetooth = value; break;
            case Ble: m_useBle = value; break;
            case Varrow: m_useVarrow = value; break;
            case Usb: m_useUsb = value; break;
            default: break;
            }
            // Subscribers hear about real changes only, and the event is produced before the
            // rebuild starts. Setting an item to the value it has already is stored without an
            // event.
            if (changed)
                Producer<ConfigChanged>::produce(
                    [item, value](ConfigChanged* s) { s->onConfigChanged(item, value); },
                    "DeviceManager::ConfigChanged::onConfigChanged");
            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "DeviceManager::config_set_async prev_val=%s, changed=%s, "
                       "devlist_changed=%s, m_connected=%s",
                       text(previous), text(changed), text(devlist_changed), text(m_connected));
            if (devlist_changed)
                return reenumerate_busses();
            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "DeviceManager::config_set_async ConfigItem::%s = %s, exit",
                       config_item_name(item), text(value));
            return make_ready_future();
        },
        "DevMgr config_set");
}

// There is no comparison with an earlier entry, so adding the same configuration again also
// rebuilds a connected stack. The rebuild is what lets onPlugHandler() see the new entry for a
// device that is already plugged in.
future<void> DeviceManager::config_add_brennic_device(int pid, BrennicDeviceConfig config) {
    return queue().async(
        [this, pid, config = std::move(config)]() mutable {
            m_config->set_brennic_device(pid, std::move(config));
            return reenumerate_busses();
        },
        "");
}

std::map<int, BrennicDeviceConfig> DeviceManager::config_get_brennic_devices() {
    return m_config->brennic_devices();
}

bool DeviceManager::is_active() {
    return m_active.load();
}

// The manager subscribes to its own event here, before producing it, so that onActiveChanged()
// runs on the queue like other work on the lists. It cannot be done in the constructor, because
// shared_from_this() does not work there.
future<void> DeviceManager::set_active_async(bool active) {
    return queue().async(
        [this, active] {
            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "-api- DeviceManager::set_active_async active=%s", text(active));
            std::shared_ptr<DeviceManager> self = shared_from_this();
            Subscriber<IIDeviceManager::ActiveChanged>::subscribe(
                IDeviceManager::active_changed_producer(self), queue());
            const bool old = m_active.exchange(active);
            // Going from inactive to inactive is silent, but activating an active manager produces
            // the event again, and with it another look at the buses.
            if (old == active && !active)
                return;
            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "-api- producing onActiveChanged");
            Producer<IIDeviceManager::ActiveChanged>::produce(
                [active](IIDeviceManager::ActiveChanged* s) { s->onActiveChanged(active); },
                "DeviceManager::ActiveChanged::onActiveChanged");
        },
        "DevMgr set_active");
}

// On activation each added bus is looked at again, and a receiver's bus first starts a new
// enumeration. Failures of that enumeration are ignored, since nobody waits for this handler.
void DeviceManager::onActiveChanged(bool active) {
    xlog_print(k_tag, xlog_level_debug, __PRETTY_FUNCTION__,
               "DeviceManager::onActiveChanged(active = %d)", active ? 1 : 0);
    if (!active || m_closed)
        return;
    const auto busses = m_addedBusses;
    for (const auto& bus : busses) {
        // The nested tests cover the enumeration call alone. The devices() call after them runs
        // for each bus, receiver or not.
        if (Receiver* r = receiver_of_bus(bus))
            if (r->stack.enumerate_devices)
                r->stack.enumerate_devices().ignore();
        bus->devices();
    }
}

// Passes the current last error on to the UnreportedError subscribers, or does nothing when it is
// Success. Callers therefore have to set the last error before they call this. A null context or
// detail becomes an empty string.
void DeviceManager::report_unreported_error(const char* context) {
    const ErrorInfo last = get_last_error();
    if (last.code() == ErrorCode::Success)
        return;
    // The texts are copied into strings that the lambda below captures by value, so a subscriber
    // called after this function has returned still gets valid text.
    const std::string where = context ? context : "";
    const std::string detail = last.detail() ? last.detail() : "";
    const ErrorCode code = last.code();
    const unsigned long sys = last.sys();
    xlog_print(k_tag, xlog_level_warning, __PRETTY_FUNCTION__,
               "-api- Reporting unreported error: %s, %s, err=%d, str=%s, sys=0x%x", where.c_str(),
               error_code_name(code), static_cast<int>(code), detail.c_str(),
               static_cast<unsigned>(sys));
    Producer<UnreportedError>::produce(
        [where, code, detail, sys](UnreportedError* s) {
            s->onUnreportedError(where.c_str(), code, detail.c_str(), sys);
        },
        "DeviceManager::UnreportedError::onUnreportedError");
}

// The trailing underscore keeps the parameter from hiding the text() helper above.
void DeviceManager::sentry_event(SentryEvent::Severity severity, SentryEvent::Category category,
                                 std::string text_, bool logfile) {
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
               "-api- Reporting sentry event: severity=%d, category=%d, text=%s, logfile=%d",
               static_cast<int>(severity), static_cast<int>(category), text_.c_str(),
               logfile ? 1 : 0);
    Producer<SentryEvent>::produce(
        [severity, category, text_, logfile](SentryEvent* s) {
            s->onSentryEvent(severity, category, text_, logfile);
        },
        "DeviceManager::SentryEvent::onSentryEvent");
}

// Starts the shutdown of all listed devices at once and waits for them together; one failing does
// not keep the others from being waited for. The manager itself stays open and the device list is
// left as it is.
future<void> DeviceManager::shutdown_async() {
    return queue().async(
        [this] {
            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "Resetting devices");
            std::vector<future<void>> pending;
            for (auto& entry : m_deviceList)
                if (entry.second)
                    pending.push_back(entry.second->shutdown_async());
            return all_completed_first_failure(std::move(pending));
        },
        "shutdown_async");
}

// Makes sure the buses are connected, and has three outcomes: join a connection that is under way,
// return at once when connected, or start the first attempt. It reads and writes queue state
// without a lock, so its callers run it as a queue job.
future<void> DeviceManager::lazyInit() {
    if (m_closed)
        return make_exceptional_future<void>(std::make_exception_ptr(
            DevioExceptionShuttingDown("the device manager has been released")));
    // Tested before m_connected, because that flag stays true while a configuration change
    // rebuilds the stack. In the other order a caller would be told all is ready while the device
    // list is still half filled. A failure of the running connection reaches the joining caller
    // too.
    if (m_connectFuture.valid()) {
        future<void> running = follow(m_connectFuture);
        running.set_executor(immediate_executor());
        return running.then([](future<void> done) { done.get(); }, "DevMgr lazyInit 2");
    }
    if (m_connected)
        return make_ready_future();
    // A fresh timer for every first attempt: a connection that failed before it completed
    // leaves nothing behind that a later one could trip over.
    if (m_retryTimer)
        m_retryTimer->stop();
    m_retryTimer = Timer::create(addbusRetryTimerId, *m_clock);
    // Timer events are delivered through the queue, so onTimerEvent() may use the retry list
    // without a lock.
    Subscriber<IITimer::TimerEvent>::subscribe(ITimer::event_producer(m_retryTimer), queue());
    return connectToHardwareBussesSerialized();
}

// Runs one connection and publishes it in m_connectFuture, so that lazyInit() and
// reenumerate_busses() can join it instead of starting a second one. The future is valid exactly
// while a connection is under way, which makes it the "connecting" flag as well.
future<void> DeviceManager::connectToHardwareBussesSerialized() {
    xlog_print(k_tag, xlog_level_debug, __PRETTY_FUNCTION__, "enter");
    future<void> pass = connectToHardwareBussesWithRepeat();
    pass.set_executor(queue());
    future<void> marked = pass.then(
        [this](future<void> done) {
            xlog_print(k_tag, xlog_level_debug, __PRETTY_FUNCTION__,
                       "DeviceManager::connectToHardwareBussesSerialized continuation");
            // Cleared here, on the queue, in the same job that ends the connection: a change
            // that comes after this job starts a new connection instead of asking a finished
            // one to repeat.
            m_connectFuture = shared_future<void>();
            // Rethrows the failure of the pass before m_connected is touched. After a failed first
            // connection the flag is still false, and the next lazyInit() tries from the
            // beginning.
            done.get();
            check_open();
            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "setting m_connected true");
            m_connected = true;
        },
        "DevMgr connectToHardwareBussesSerialized 1");
    // This function runs inside a queue job and the continuation above is queued behind it, so
    // m_connectFuture is set here before that continuation clears it.
    m_connectFuture = marked.share();
    future<void> waiting = follow(m_connectFuture);
    waiting.set_executor(inline_executor());
    return waiting.then([](future<void> done) { done.get(); },
                        "DevMgr connectToHardwareBussesSerialized 2");
}

// Repeats the whole connection as long as a change came in while a pass was running. The flag is
// cleared at the start of each pass, so several requests during one pass lead to a single repeat:
// two changes during pass one give one pass two, which already sees both values.
future<void> DeviceManager::connectToHardwareBussesWithRepeat() {
    m_repeatRequested = false;
    xlog_print(k_tag, xlog_level_debug, __PRETTY_FUNCTION__, "enter");
    future<void> pass = connectToHardwareBusses();
    pass.set_executor(queue());
    return pass.then(
        [this](future<void> done) -> future<void> {
            xlog_print(k_tag, xlog_level_debug, __PRETTY_FUNCTION__,
                       "DeviceManager::connectToHardwareBussesRepeat continuation");
            // A failed pass ends here, before the repeat flag is looked at.
            done.get();
            check_open();
            if (!m_repeatRequested)
                return make_ready_future();
            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "DeviceManager::connectToHardwareBussesWithRepeat removing busses");
            // The pass just finished was built with outdated settings, so its buses and devices
            // are removed before the next pass builds its own.
            retire_stack();
            return connectToHardwareBussesWithRepeat();
        },
        "DevMgr connectToHardwareBussesWithRepeat");
}

// A bus factory from the options takes precedence. Without one, a HID bus is made on the given
// backend or, failing that, on that of the process. The result can be null, which
// connectToHardwareBusses() turns into a failure.
std::shared_ptr<IHardwareBus> DeviceManager::make_primary_bus() {
    if (m_primaryBusFactory)
        return m_primaryBusFactory(*this);
    return make_hid_bus(m_hidBackend ? m_hidBackend : ombi::platform::hid::process_backend());
}

std::shared_ptr<IHardwareBus>
DeviceManager::make_hid_bus(std::shared_ptr<ombi::platform::hid::backend> backend) {
    if (!backend)
        return nullptr;
    HidBus::Context context;
    context.backend = std::move(backend);
    context.jobs = queue();
    context.identity = hidIdentityFromDeployment(m_hardware);
    // The bus gets a weak reference to the manager. The manager holds its buses, so a strong one
    // would form a circle and neither would ever be freed.
    std::weak_ptr<DeviceManager> weak = weak_from_this();
    context.report_unreported_error = [weak](const char* where) {
        if (auto self = weak.lock())
            self->report_unreported_error(where);
    };
    context.clock = m_clock;
    context.manager = weak;
    context.bt_backend = m_btBackend ? m_btBackend : ombi::platform::bt::process_backend();
    context.gatt_uuid_node = m_gattUuidNode;
    return HidBus::create(std::move(context));
}

// Builds the stack from the bottom up, adds its top bus, and then adds the secondary buses one
// after another. A primary bus that wants the combiner and has Bluetooth buses, for example, ends
// with a PairingBus on top and "below" holding the primary bus and the CombinerBus, in that order.
// A bus without either need stays on top by itself with "below" empty.
future<void> DeviceManager::connectToHardwareBusses() {
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "enter");
    std::shared_ptr<DeviceManager> self = shared_from_this();
    std::shared_ptr<IHardwareBus> bus = make_primary_bus();
    if (!bus) {
        xlog_print(k_tag, xlog_level_error, __PRETTY_FUNCTION__, "no primary bus can be made");
        return make_exceptional_future<void>(
            std::make_exception_ptr(DevioExceptionFailure("no hardware bus available")));
    }
    std::vector<std::shared_ptr<IHardwareBus>> below;
    if (bus->wants_combiner()) {
        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "inserting combiner filter");
        below.push_back(bus);
        bus = std::make_shared<CombinerBus>(self, bus);
    }
    // Asks the bus that is on top by now, which is the combiner if one was put in above.
    if (!bus->bluetooth_busses().empty()) {
        // The filter takes in the secondary buses itself and names none of its own, so with
        // it on top nothing is added beside the stack.
        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "inserting pairing filter");
        below.push_back(bus);
        bus = std::make_shared<PairingBus>(self, bus);
    }
    // Recorded before the bus is added, because removeBus() needs the lower layers to recognise
    // devices that name one of them as their bus.
    m_layersBelow[bus] = below;
    future<void> added = add_bus_async(bus);
    added.set_executor(queue());
    return added.then(
        [this, bus](future<void> done) {
            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "DeviceManager::connectToHardwareBusses after completing add_bus_async");
            // A failed listing does not fail the connection: the bus still joins m_busses, and its
            // plug events can bring devices later. A release in the meantime does end it, through
            // check_open().
            drop(done);
            check_open();
            m_busses.insert(bus);
            future<void> chain = make_ready_future();
            // Each secondary bus is started when the one before has finished, whatever that one
            // came to. The returned chain ends with the last of them, so the connection counts as
            // done after all have been tried.
            for (const auto& secondary : bus->secondary_busses()) {
                xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                           "DeviceManager::connectToHardwareBusses queueing adding a secondary "
                           "bus");
                chain.set_executor(queue());
                chain = chain.then(
                    [this, secondary](future<void> previous) {
                        drop(previous);
                        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                                   "DeviceManager::connectToHardwareBusses adding a secondary "
                                   "bus");
                        future<void> one = add_bus_async(secondary);
                        one.set_executor(queue());
                        return one.then(
                            [this, secondary](future<void> result) {
                                drop(result);
                                xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                                           "DeviceManager::connectToHardwareBusses after adding "
                                           "a secondary bus");
                                // A release may have run while the bus was being added. Without
                                // this test the bus would enter a list that take_down() has
                                // already emptied.
                                check_open();
                                m_busses.insert(secondary);
                            },
                            "connectToHardwareBusses 3");
                    },
                    "connectToHardwareBusses 2");
            }
            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "connectToHardwareBusses exit, true");
            return chain;
        },
        "connectToHardwareBusses 1");
}

// Brings one bus into service: subscribe, let a receiver enumerate its slots, list the devices,
// and take each through onPlugHandler(). A failing enumeration or listing fails the returned
// future, which is what starts the retries for a receiver; a single device that fails does not.
future<void> DeviceManager::add_bus_async(std::shared_ptr<IHardwareBus> bus) {
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "DeviceManager::add_bus_async enter");
    if (m_closed)
        return make_exceptional_future<void>(std::make_exception_ptr(
            DevioExceptionShuttingDown("the device manager has been released")));
    // Subscribed before the listing, so a device plugged in while the listing runs is not missed.
    // If it then turns up both ways, onPlugHandler() finds it in the list the second time and adds
    // nothing.
    Subscriber<IIHardwareBus::PlugUnplug>::subscribe(bus, queue());
    future<void> start = make_ready_future();
    if (Receiver* r = receiver_of_bus(bus))
        if (r->stack.enumerate_devices)
            start = r->stack.enumerate_devices();
    start.set_executor(queue());
    return start.then(
        [this, bus](future<void> enumerated) -> future<void> {
            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "DeviceManager::add_bus_async on job_queue");
            enumerated.get();
            check_open();
            // Only this listing's failure counts, not one an earlier job left behind.
            set_last_error(Success, nullptr, 0);
            const std::vector<std::shared_ptr<IHardwareDevice>> list = bus->devices();
            // An empty list is a failure only if the listing also left an error; a bus with no
            // devices is fine. An error next to a list that is not empty is passed over and the
            // devices are used.
            if (list.empty() && get_last_error().code() != Success) {
                xlog_print(k_tag, xlog_level_error, __PRETTY_FUNCTION__,
                           "DeviceManager::add_bus_async failed to enumerate devices!");
                xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                           "add_bus_async exit (false, error enumerating devices)");
                throw last_error_exception();
            }
            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "DeviceManager::add_bus_async saving bus");
            // Reached only after a successful listing, so a receiver's bus whose first listing
            // failed is not among the added buses while it waits for a retry.
            m_addedBusses.insert(bus);
            future<void> chain = make_ready_future();
            for (const auto& hwdev : list) {
                if (!hwdev)
                    continue;
                xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                           "queueing onPlugHandler(pid=0x%x)", hwdev->product_id());
                chain.set_executor(queue());
                // One device at a time, each on the queue after the one before has finished.
                // drop() keeps a device that failed from stopping the rest, and check_open() stops
                // the handling of devices after a release.
                chain = chain.then(
                    [this, hwdev](future<void> previous) {
                        drop(previous);
                        check_open();
                        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                                   "DeviceManager::add_bus_async calling onPlugHandler(pid=0x%x)",
                                   hwdev->product_id());
                        return onPlugHandler(hwdev);
                    },
                    "DevMgr add_bus 2");
            }
            chain.set_executor(queue());
            return chain.then(
                [this, bus](future<void> previous) {
                    drop(previous);
                    // Devices get the directory in makeDevice(); here the bus gets the same one. A
                    // directory set later reaches both through
                    // set_persistent_data_directory_async().
                    bus->persistent_data_directory(m_persistentDataDirectory);
                    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                               "DeviceManager::add_bus_async exit (success)");
                },
                "DevMgr add_bus 3");
        },
        "DevMgr add_bus 1");
}

// True means the device is to be ignored because its connection type is switched off. Types not
// named in the switch are let through.
bool DeviceManager::suppressed(const std::shared_ptr<IHardwareDevice>& hwdev) const {
    switch (hwdev->bus_type()) {
    case BusTypeUsbHid: {
        const int pid = hwdev->product_id();
        const bool receiver_range =
            pid >= m_hardware.receiver_range_first && pid <= m_hardware.receiver_range_last;
        // A receiver is itself a USB device, so it is let in for the sake of its slots even when
        // USB devices are off. With m_useVarrow on and m_useUsb off, a product id inside the
        // receiver range passes and one outside is ignored. With m_useVarrow off, a receiver falls
        // under the USB rule like other USB devices.
        if (receiver_range && m_useVarrow)
            return false;
        return !m_useUsb;
    }
    case BusTypeReceiverSlot: return !m_useVarrow;
    case BusTypeBluetoothClassic: return !m_useBluetooth;
    case BusTypeBluetoothLe: return !m_useBle;
    default: return false;
    }
}

// An id missing from the list is taken as varrow. makeDevice() asks only after receiver_slots()
// has given more than 0, so there the id is a listed one.
ombi::platform::deployment_config::receiver_kind DeviceManager::receiver_kind_of(int pid) const {
    for (const auto& model : m_hardware.receivers)
        if (model.product_id == pid)
            return model.kind;
    return ombi::platform::deployment_config::receiver_kind::varrow;
}

// 0 stands for an id that is not in the list, and makeDevice() then makes a plain device.
int DeviceManager::receiver_slots(int pid) const {
    for (const auto& model : m_hardware.receivers)
        if (model.product_id == pid)
            return model.slots;
    return 0;
}

// A search through all receivers, since they are keyed by device and not by bus. The result points
// into m_receivers and is of use only as long as the entry exists, so a continuation has to look
// it up again, as onPlugHandler() does.
DeviceManager::Receiver* DeviceManager::receiver_of_bus(const std::shared_ptr<IHardwareBus>& bus) {
    for (auto& entry : m_receivers)
        if (entry.second.stack.bus == bus)
            return &entry.second;
    return nullptr;
}

DeviceManager::Receiver* DeviceManager::receiver_of_device(const std::shared_ptr<IDevice>& device) {
    auto it = m_receivers.find(device);
    return it == m_receivers.end() ? nullptr : &it->second;
}

void DeviceManager::dumpDevices() {
    xlog_print(k_tag, xlog_level_debug, __PRETTY_FUNCTION__,
               "---- DeviceManager::dumpDevices() begin... ----");
    for (const auto& entry : m_deviceList)
        if (entry.second)
            xlog_print(k_tag, xlog_level_debug, __PRETTY_FUNCTION__,
                       "  -- device with pid: 0x%x - %s", entry.second->pid(),
                       entry.first->path().c_str());
    xlog_print(k_tag, xlog_level_debug, __PRETTY_FUNCTION__,
               "---- DeviceManager::dumpDevices() ...end ----");
}

void DeviceManager::produce_arrival(const std::shared_ptr<IDevice>& device) {
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
               "-api- pid=0x%x producing onDeviceArrival", device->pid());
    Producer<IIDeviceManager::ArrivalRemoval>::produce(
        [device](IIDeviceManager::ArrivalRemoval* s) { s->onDeviceArrival(device); },
        "DeviceManager::ArrivalRemoval::onDeviceArrival");
}

void DeviceManager::produce_removal(const std::shared_ptr<IDevice>& device) {
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
               "-api- pid=0x%x producing onDeviceRemoval", device->pid());
    Producer<IIDeviceManager::ArrivalRemoval>::produce(
        [device](IIDeviceManager::ArrivalRemoval* s) { s->onDeviceRemoval(device); },
        "DeviceManager::ArrivalRemoval::onDeviceRemoval");
}

// Makes either a receiver, entered in m_receivers together with its bus, or a plain device. A
// receiver needs m_useVarrow, a listed product id with slots, and a factory; noReceiverBus rules
// it out. The pid is passed separately because hwdev may be the top of the Brennic layers and not
// the plugged device itself. The caller enters the result in m_deviceList.
std::shared_ptr<IDevice> DeviceManager::makeDevice(std::shared_ptr<IHardwareDevice> hwdev,
                                                   bool noReceiverBus, int pid) {
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "DeviceManager::makeDevice enter");
    std::shared_ptr<DeviceManager> self = shared_from_this();
    const int slots = receiver_slots(pid);
    if (m_useVarrow && !noReceiverBus && slots > 0 && m_receiverFactory) {
        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                   "DeviceManager::makeDevice making a varrow bus");
        ReceiverRequest request;
        request.manager = self;
        request.hardware = hwdev;
        request.slots = slots;
        request.kind = receiver_kind_of(pid);
        request.configuration = m_config;
        request.clock = m_clock;
        ReceiverStack stack = m_receiverFactory(request);
        // A stack lacking its device or its bus is not used, and the hardware is treated as a
        // plain device below.
        if (stack.device && stack.bus) {
            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "DeviceManager::makeDevice initializing varrow bus");
            stack.device->initDevice(self);
            // The receiver is a device with a feature cache of its own, like any other.
            if (auto cached = std::dynamic_pointer_cast<Device>(stack.device))
                cached->persistent_data_directory(m_persistentDataDirectory);
            // Copied out first, because the next line moves the stack away and needs its device as
            // the key.
            std::shared_ptr<IDevice> device = stack.device;
            m_receivers[device].stack = std::move(stack);
            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "DeviceManager::makeDevice exit, made bus");
            return device;
        }
        xlog_print(k_tag, xlog_level_warning, __PRETTY_FUNCTION__,
                   "DeviceManager::makeDevice no receiver bus for pid 0x%x, making a device", pid);
    }
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
               "DeviceManager::makeDevice making a device");
    std::shared_ptr<Device> device = Device::create(self, hwdev, m_config, *m_clock);
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
               "DeviceManager::makeDevice initializing a device");
    device->initDevice(self);
    device->persistent_data_directory(m_persistentDataDirectory);
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
               "DeviceManager::makeDevice exit, made device");
    return device;
}

// Takes one piece of hardware from plug to listed device. Hardware that cannot be opened, is
// suppressed or is already listed ends in a successful future without a new device. For a receiver
// the future goes on until its own bus has been added, so whoever waits for it finds the slots'
// devices in the list.
future<void> DeviceManager::onPlugHandler(std::shared_ptr<IHardwareDevice> hwdev) {
    const int pid = hwdev->product_id();
    if (m_closed) {
        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                   "ignoring pid=0x%x, the manager has been released", pid);
        return make_ready_future();
    }
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "pid=0x%x begin...", pid);
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "path=%s", hwdev->path().c_str());
    if (!hwdev->open()) {
        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                   "ignoring device it could not open");
        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "pid=0x%x end...", pid);
        return make_ready_future();
    }
    if (suppressed(hwdev)) {
        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "ignoring suppressed device");
        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "pid=0x%x end...", pid);
        return make_ready_future();
    }
    // The same hardware can come in twice, from the listing and from a plug event, so this is an
    // ordinary case.
    auto existing = m_deviceList.find(hwdev);
    if (existing != m_deviceList.end()) {
        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                   "  -- there is already a device for hwdev: %p", static_cast<void*>(hwdev.get()));
        dumpDevices();
        Receiver* r = receiver_of_device(existing->second);
        if (r) {
            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "already present device is a receiver, waiting for receiver enumeration "
                       "to finish");
            // A receiver is listed before its slots are known. A second caller waits for the
            // enumeration that is running, so that it does not go on before the slots' devices are
            // there. Once that has ended the future is empty and there is nothing to wait for.
            if (r->enumeration.valid()) {
                future<void> waiting = follow(r->enumeration);
                waiting.set_executor(inline_executor());
                return waiting.then(
                    [pid](future<void> done) {
                        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                                   "DeviceManager::onPlugHandler done waiting for receiver "
                                   "enumeration to finish");
                        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                                   "DeviceManager::onPlugHandler(pid=0x%x) ...end", pid);
                        done.get();
                    },
                    "DevMgr onPlugHandler enumerating 2");
            }
        }
        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                   "DeviceManager::onPlug(pid=0x%x) ...end", pid);
        return make_ready_future();
    }
    std::shared_ptr<IHardwareDevice> channel = hwdev;
    const auto brennic = m_config->brennic_devices();
    auto record = brennic.find(pid);
    if (record != brennic.end()) {
        channel = makeBrennicLayers(hwdev, record->second);
        if (!channel) {
            xlog_print(k_tag, xlog_level_warning, __PRETTY_FUNCTION__,
                       "ignoring pid=0x%x, its Brennic configuration cannot carry messages", pid);
            return make_ready_future();
        }
    }
    std::shared_ptr<IDevice> device = makeDevice(channel, false, pid);
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
               "   -- adding device pid=0x%x to m_deviceList", pid);
    // Listed before the arrival is announced, so a subscriber that asks for the devices in answer
    // to the event finds this one.
    m_deviceList[channel] = device;
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "   -- m_deviceList[%p] = %p",
               static_cast<void*>(channel.get()), static_cast<void*>(device.get()));
    dumpDevices();
    // For a receiver this comes before its bus is added, so subscribers hear of the receiver first
    // and of the devices in its slots afterwards.
    produce_arrival(device);
    Receiver* r = receiver_of_device(device);
    if (!r) {
        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                   "DeviceManager::onPlug(pid=0x%x) ...end", pid);
        return make_ready_future();
    }
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
               "device is a receiver, so adding receiver bus");
    std::shared_ptr<IHardwareBus> bus = r->stack.bus;
    // Kept in the receiver's entry while it runs, so that a repeated plug of the same receiver can
    // wait for it. add_bus_async() leads back to onPlugHandler() for each slot device.
    r->enumeration = add_bus_async(bus).share();
    future<void> enumerated = follow(r->enumeration);
    enumerated.set_executor(queue());
    return enumerated.then(
        [this, device, bus, pid](future<void> done) {
            // Looked up afresh, since the receiver may have been unplugged during the enumeration
            // and the pointer from above would then lead to an erased entry.
            if (Receiver* still = receiver_of_device(device))
                still->enumeration = shared_future<void>();
            // A runtime_error ends here and becomes a retry, so the plug itself counts as
            // successful and the receiver stays listed. Exceptions of other types pass on to
            // whoever waits.
            try {
                done.get();
            } catch (const std::runtime_error& e) {
                xlog_print(k_tag, xlog_level_warning, __PRETTY_FUNCTION__,
                           "DeviceManager::onPlugHandler add_bus_async of receiver failed (%s), "
                           "will retry",
                           e.what());
                // A receiver unplugged meanwhile has nothing left to retry.
                if (!m_closed && receiver_of_device(device))
                    retry_later(bus, e.what());
            }
            xlog_print(k_tag, xlog_level_debug, __PRETTY_FUNCTION__,
                       "DeviceManager::onPlugHandler(pid=0x%x) ...end", pid);
        },
        "DevMgr onPlugHandler enumerating 1");
}

bool DeviceManager::in_retry_set(const std::shared_ptr<IHardwareBus>& bus) const {
    return std::find(m_retryBusses.begin(), m_retryBusses.end(), bus) != m_retryBusses.end();
}

// Does nothing for a bus that is not in the list, so removeBus() can call it for any bus.
void DeviceManager::erase_from_retry_set(const std::shared_ptr<IHardwareBus>& bus) {
    m_retryBusses.erase(std::remove(m_retryBusses.begin(), m_retryBusses.end(), bus),
                        m_retryBusses.end());
}

// Puts a receiver's bus on the list for the timer, once at most. m_retryCount is 0 when no cycle
// is running, so the timer is started just for the first bus in the list.
void DeviceManager::retry_later(const std::shared_ptr<IHardwareBus>& bus, const char*) {
    if (!in_retry_set(bus))
        m_retryBusses.push_back(bus);
    // A cycle already running takes the newcomer along at its next pass and keeps its count:
    // setting it back would stretch the first receiver's cycle with every new failure.
    if (m_retryCount != 0)
        return;
    m_retryCount = 1;
    if (m_retryTimer)
        m_retryTimer->start_thread(2000);
}

// One retry pass: the waiting buses are tried one after another, those that succeed leave the
// list, and judge_retry_pass() then decides whether there is another pass.
void DeviceManager::onTimerEvent(int id) {
    if (id != addbusRetryTimerId || m_closed)
        return;
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
               "DeviceManager::onTimerEvent(addbusRetryTimerId)");
    // A copy, because buses are taken out of m_retryBusses while the pass is running, and the
    // links of the chain run after this function has returned.
    const std::vector<std::shared_ptr<IHardwareBus>> pass = m_retryBusses;
    // Shared by all the links, which outlive this call. Later failures overwrite earlier ones; the
    // text is used for the log alone.
    auto last_failure = std::make_shared<std::string>();
    future<void> chain = make_ready_future();
    for (const auto& bus : pass) {
        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                   "DeviceManager::onTimerEvent(addbusRetryTimerId) attempting addbus");
        chain.set_executor(queue());
        chain = chain.then(
            [this, bus, last_failure](future<void> previous) -> future<void> {
                drop(previous);
                // Unplugged since the pass began: nothing to try.
                if (!in_retry_set(bus))
                    return make_ready_future();
                future<void> added = add_bus_async(bus);
                added.set_executor(queue());
                return added.then(
                    [this, bus, last_failure](future<void> result) {
                        try {
                            result.get();
                        } catch (const std::runtime_error& e) {
                            *last_failure = e.what();
                            // Skips the erase below, so the bus stays in the list. The next link
                            // drops the exception and goes on with its own bus.
                            throw;
                        }
                        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                                   "DeviceManager::onTimerEvent(addbusRetryTimerId) addbus "
                                   "successful");
                        erase_from_retry_set(bus);
                    },
                    "DevMgr onTimer 2");
            },
            "DevMgr onTimer 1");
    }
    chain.set_executor(queue());
    chain
        .then(
            [this, last_failure](future<void> previous) {
                drop(previous);
                judge_retry_pass(*last_failure);
            },
            "")
        .ignore();
}

// Ends or prolongs the retry cycle. The first pass comes after a wait of 2000. When it fails the
// count goes from 1 to 2 and the next wait is 2000 << 2 = 8000, then 16000, and so on up to 2000
// << 9 = 1024000. The ninth failed pass takes the count to 10, and the cycle gives up.
void DeviceManager::judge_retry_pass(const std::string& last_failure) {
    // The pass is judged by who is still waiting, not by whichever receiver happened to be
    // tried last: an earlier one that failed must not lose its retries to a later success.
    if (m_closed)
        return;
    // With the count back at 0, the next failing receiver starts a new cycle with the short first
    // wait.
    if (m_retryBusses.empty()) {
        m_retryCount = 0;
        return;
    }
    xlog_print(k_tag, xlog_level_warning, __PRETTY_FUNCTION__,
               "DeviceManager::onTimerEvent(addbusRetryTimerId) add_bus_async returned error %s",
               last_failure.c_str());
    xlog_print(k_tag, xlog_level_warning, __PRETTY_FUNCTION__,
               "DeviceManager::onTimerEvent(addbusRetryTimerId) retry %d failed", m_retryCount);
    ++m_retryCount;
    if (m_retryCount > 9) {
        // Set right before the report, because report_unreported_error() sends whatever the last
        // error is.
        set_last_error(VarrowMaxRetryAttempts,
                       "Varrow device enumeration failed after max retry attempts", 0);
        report_unreported_error("VarrowBus");
        // Count and list are cleared together. A count left standing would make retry_later()
        // believe a cycle is still running, and it would not start the timer again.
        m_retryCount = 0;
        m_retryBusses.clear();
        report_unreported_error("DeviceManager::add_bus_async retry failed all attempts");
        return;
    }
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
               "DeviceManager::onTimerEvent(addbusRetryTimerId) starting retry timer");
    // Shifted as a 64-bit number, so the longer waits do not depend on the width of int.
    if (m_retryTimer)
        m_retryTimer->start_thread(std::int64_t{2000} << m_retryCount);
}

// Nobody waits for a plug event, so the future is let go; the work goes on in its own chain.
void DeviceManager::onPlug(std::shared_ptr<IHardwareDevice> hwdev) {
    if (!hwdev || m_closed)
        return;
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "calling onPlugHandler(pid=0x%x)",
               hwdev->product_id());
    onPlugHandler(std::move(hwdev)).ignore();
}

// Undoes onPlugHandler(). There is no m_closed test as in onPlug(), because take_down() sets that
// flag first and then relies on this function, through removeBus(), to announce the removals.
// Hardware that is not in the list is just logged.
void DeviceManager::onUnplug(std::shared_ptr<IHardwareDevice> hwdev) {
    if (!hwdev)
        return;
    const int pid = hwdev->product_id();
    xlog_print(k_tag, xlog_level_debug, __PRETTY_FUNCTION__,
               "DeviceManager::onUnplug(pid=0x%x) begin...", pid);
    xlog_print(k_tag, xlog_level_debug, __PRETTY_FUNCTION__, "path=%s", hwdev->path().c_str());
    auto it = m_deviceList.find(hwdev);
    if (it == m_deviceList.end()) {
        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                   "that hwdev is not an existing device");
    } else {
        std::shared_ptr<IDevice> device = it->second;
        // A receiver's bus goes first, so its slot devices are removed before the receiver: with
        // two devices in the slots, subscribers hear of those two removals and then of the
        // receiver's. The entry in m_receivers is erased before the bus is closed.
        if (Receiver* r = receiver_of_device(device)) {
            xlog_print(k_tag, xlog_level_debug, __PRETTY_FUNCTION__,
                       "DeviceManager::onUnplug receiver removing bus");
            std::shared_ptr<IHardwareBus> bus = r->stack.bus;
            removeBus(bus);
            m_receivers.erase(device);
            retire({bus});
        }
        // removeBus ran onUnplug for the slots, which may have changed the list.
        it = m_deviceList.find(hwdev);
        if (device)
            device->uninitDevice();
        if (device)
            produce_removal(device);
        xlog_print(k_tag, xlog_level_debug, __PRETTY_FUNCTION__,
                   "   -- removing device pid=0x%x from m_deviceList", pid);
        if (it != m_deviceList.end())
            m_deviceList.erase(it);
    }
    dumpDevices();
    xlog_print(k_tag, xlog_level_debug, __PRETTY_FUNCTION__,
               "DeviceManager::onUnplug(pid=0x%x) ...end", pid);
}

// Unplugs all devices of a bus and takes the bus out of the added and the retry lists. It neither
// closes the bus nor changes m_busses or m_layersBelow; the callers do that, and they still need
// those lists after this call.
void DeviceManager::removeBus(std::shared_ptr<IHardwareBus> bus) {
    xlog_print(k_tag, xlog_level_debug, __PRETTY_FUNCTION__, "DeviceManager::removeBus enter");
    // A device may name a lower layer as its bus instead of the filter on top, so the layers
    // beneath count as owners too. A device whose bus no longer exists gives null here and is not
    // matched; take_down() picks such devices up itself.
    std::set<std::shared_ptr<IHardwareBus>> owners{bus};
    auto layers = m_layersBelow.find(bus);
    if (layers != m_layersBelow.end())
        owners.insert(layers->second.begin(), layers->second.end());
    // Collected first, because onUnplug() erases from m_deviceList and would upset a loop running
    // over it.
    std::vector<std::shared_ptr<IHardwareDevice>> children;
    for (const auto& entry : m_deviceList)
        if (owners.count(entry.first->bus().lock()))
            children.push_back(entry.first);
    for (const auto& child : children) {
        xlog_print(k_tag, xlog_level_debug, __PRETTY_FUNCTION__,
                   "DeviceManager::removeBus unplugging a child");
        onUnplug(child);
    }
    m_addedBusses.erase(bus);
    erase_from_retry_set(bus);
    xlog_print(k_tag, xlog_level_debug, __PRETTY_FUNCTION__, "DeviceManager::removeBus exit");
}

// Unsubscribes before closing, so that closing does not send further plug events to the manager.
// Null entries are skipped, and a bus that fails to close does not keep the rest open.
void DeviceManager::retire(const std::vector<std::shared_ptr<IHardwareBus>>& busses) {
    for (const auto& bus : busses) {
        if (!bus)
            continue;
        Subscriber<IIHardwareBus::PlugUnplug>::unsubscribe(bus);
        try {
            bus->close();
        } catch (const std::exception& e) {
            xlog_print(k_tag, xlog_level_warning, __PRETTY_FUNCTION__, "closing a bus failed: %s",
                       e.what());
        }
    }
}

// Clears away the whole stack before a new one is built. m_connected is left as it is, and
// receivers' buses are closed on the way by onUnplug().
void DeviceManager::retire_stack() {
    std::vector<std::shared_ptr<IHardwareBus>> retired;
    auto keep = [&retired](const std::shared_ptr<IHardwareBus>& bus) {
        if (bus && std::find(retired.begin(), retired.end(), bus) == retired.end())
            retired.push_back(bus);
    };
    // The buses are noted down before the lists are cleared, because retire() needs them at the
    // end, after their devices have been removed. Filters and the layers beneath them are both
    // taken in, each once.
    for (const auto& bus : m_busses)
        keep(bus);
    for (const auto& entry : m_layersBelow) {
        keep(entry.first);
        for (const auto& below : entry.second)
            keep(below);
    }
    const auto busses = m_busses;
    for (const auto& bus : busses)
        removeBus(bus);
    m_busses.clear();
    m_layersBelow.clear();
    retire(retired);
}

// Acts on waking up and does nothing on going to stand-by. Receivers enumerate again, with
// failures ignored, and each listed device is asked to confirm its configuration.
void DeviceManager::onPowerChange(bool standBy) {
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
               "DeviceManager::onPowerChange(standBy=%d)", standBy ? 1 : 0);
    if (standBy || m_closed)
        return;
    for (const auto& bus : m_addedBusses)
        if (Receiver* r = receiver_of_bus(bus))
            if (r->stack.enumerate_devices)
                r->stack.enumerate_devices().ignore();
    for (const auto& entry : m_deviceList)
        if (entry.second)
            entry.second->confirm_configuration();
}

// Makes a changed configuration take effect on the buses. A running connection is asked to repeat,
// a connected stack is torn down and rebuilt, and before the first connection there is nothing to
// do, since lazyInit() will read the new values anyway. The future waits for the rebuild but drops
// its failure, so storing a setting does not fail because a bus could not be connected.
future<void> DeviceManager::reenumerate_busses() {
    if (m_closed)
        return make_ready_future();
    if (m_connectFuture.valid()) {
        // One connection at a time: the running one repeats itself once it ends, and the
        // caller waits for that.
        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                   "DeviceManager::config_set_async initializing in progress, requesting it "
                   "repeat");
        m_repeatRequested = true;
        future<void> running = follow(m_connectFuture);
        running.set_executor(immediate_executor());
        return running.then([](future<void> done) { drop(done); }, "ignore exceptions");
    }
    if (!m_connected)
        return make_ready_future();
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
               "DeviceManager::config_set removing busses");
    retire_stack();
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
               "DeviceManager::config_set creating busses");
    future<void> connected = connectToHardwareBussesSerialized();
    connected.set_executor(immediate_executor());
    return connected.then([](future<void> done) { drop(done); }, "ignore exceptions");
}

// All the values are read in one job, so they fit together; reading them one by one from outside
// could catch the lists halfway through a change. The caller is blocked until that job has run.
DeviceManager::Snapshot DeviceManager::snapshot() {
    return get_sync(queue().async(
        [this] {
            Snapshot s;
            s.retry_count = m_retryCount;
            s.retry_busses = m_retryBusses.size();
            s.top_level_busses = m_busses.size();
            s.added_busses = m_addedBusses.size();
            s.devices = m_deviceList.size();
            s.connected = m_connected;
            s.connecting = m_connectFuture.valid();
            return s;
        },
        "DevMgr snapshot"));
}

// Lists the devices, connecting the buses first if that has not happened. Waiting is done by
// continuation and not by blocking, because the queue has to stay free to run the jobs of the
// connection.
future<std::vector<std::shared_ptr<IDevice>>> DeviceManager::devices_async() {
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "enter");
    return queue().async(
        [this] {
            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "DeviceManager::devices_async on jobqueue");
            future<void> init = queue().async([this] { return lazyInit(); }, "DevMgr lazyInit 1");
            init.set_executor(queue());
            return init.then(
                [this](future<void> done) {
                    // A failed connection is passed to the caller as a failure and not as an empty
                    // list.
                    done.get();
                    // Done on each call, also when the buses were connected long ago. The
                    // top-level buses are the ones refreshed; receivers' buses are not in
                    // m_busses.
                    for (const auto& bus : m_busses)
                        bus->refresh();
                    std::vector<std::shared_ptr<IDevice>> out;
                    for (const auto& entry : m_deviceList) {
                        xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                                   "-api- DeviceManager::devices_async device pid %x",
                                   entry.second ? entry.second->pid() : 0u);
                        out.push_back(entry.second);
                    }
                    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                               "-api- DeviceManager::devices_async exit, returned %d devices:",
                               static_cast<int>(out.size()));
                    return out;
                },
                "DevMgr devices lazyInit");
        },
        "DevMgr devices");
}

// A new arrival subscriber is enough to connect the buses, without anyone asking for the list. If
// they are connected already, lazyInit() returns at once and nothing further happens.
void DeviceManager::on_subscribe(Subscriber<IIDeviceManager::ArrivalRemoval>*) {
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "-api- ArrivalRemoval");
    queue()
        .async(
            [this] {
                future<void> init =
                    queue().async([this] { return lazyInit(); }, "DevMgr lazyInit 1");
                init.set_executor(queue());
                init.then(
                        [this](future<void> done) {
                            // The subscriber holds no future that could carry a failure, so it is
                            // turned into the last error and sent to the UnreportedError
                            // subscribers. Setting it has to come first, because the report reads
                            // it back.
                            try {
                                done.get();
                            } catch (const executor_error& e) {
                                set_last_error_from_executor_error(e);
                                report_unreported_error("on_subscribe");
                            } catch (const DevioException& e) {
                                e.set_last_error();
                                report_unreported_error("on_subscribe");
                            }
                        },
                        "DevMgr on_subscribe extract")
                    .ignore();
            },
            "DevMgr on_subscribe lazyInit")
        .ignore();
}

future<std::vector<std::shared_ptr<IDevice>>>
DeviceManager::devices_on_bus_async(std::shared_ptr<IDevice> device) {
    return queue().async(
        [this, device] {
            std::vector<std::shared_ptr<IDevice>> out;
            std::shared_ptr<IHardwareBus> bus;
            // A receiver is looked up for its bus; another device counts as a bus if it implements
            // IHardwareBus itself.
            if (Receiver* r = receiver_of_device(device))
                bus = r->stack.bus;
            else
                bus = std::dynamic_pointer_cast<IHardwareBus>(device);
            // Needed for more than speed: a device whose bus is gone gives null from lock(), and
            // with a null bus the comparison below would match it.
            if (!bus)
                return out;
            for (const auto& entry : m_deviceList)
                if (entry.first->bus().lock() == bus)
                    out.push_back(entry.second);
            return out;
        },
        "DevMgr devices_on_bus");
}

// Gives the directory to what exists now and keeps it for what comes later: makeDevice() and
// add_bus_async() read the stored value. Both happen in one queue job, so a device being added
// gets the directory one way or the other.
future<void> DeviceManager::set_persistent_data_directory_async(DataFolder directory) {
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "-api- persistent_data_directory %s",
               directory.path().c_str());
    return queue().async(
        [this, directory]() mutable {
            // The folder's name has its trailing separator already (see DataFolder).
            xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "DeviceManager::set_persistent_data_directory_async processing %s",
                       directory.path().c_str());
            m_persistentDataDirectory = directory;
            for (const auto& entry : m_deviceList)
                if (auto device = std::dynamic_pointer_cast<Device>(entry.second))
                    device->persistent_data_directory(directory);
            for (const auto& bus : m_addedBusses)
                bus->persistent_data_directory(directory);
        },
        "DevMgr set_persist");
}

// Blocks the caller until the listing is complete, which on the first call includes connecting the
// buses.
std::vector<std::shared_ptr<IDevice>> DeviceManager::devices() {
    return get_sync(devices_async());
}

std::vector<std::shared_ptr<IDevice>> DeviceManager::devices_on_bus(std::shared_ptr<IDevice> bus) {
    return get_sync(devices_on_bus_async(std::move(bus)));
}

bool DeviceManager::persistent_data_directory(DataFolder directory) {
    return wait_for_completion(set_persistent_data_directory_async(std::move(directory)));
}

bool DeviceManager::set_active(bool active) {
    return wait_for_completion(set_active_async(active));
}

// Waits for a rebuild of the buses as well when the item calls for one. The result does not tell
// whether that rebuild worked, because reenumerate_busses() drops its failure.
bool DeviceManager::config_set(ConfigItem item, bool value) {
    return wait_for_completion(config_set_async(item, value));
}

// The default receiver factory. A single VarrowBus object serves as both the device and the bus of
// the stack, so makeDevice() lists it as a device while add_bus_async() lists its slots. Without a
// clock in the request the real one is used.
ReceiverStack make_receiver_bus(const ReceiverRequest& request) {
    using model_kind = ombi::platform::deployment_config::receiver_kind;
    ReceiverKind kind = ReceiverKind::Varrow;
    switch (request.kind) {
    case model_kind::halcyn: kind = ReceiverKind::Halcyn; break;
    case model_kind::varrow: kind = ReceiverKind::Varrow; break;
    case model_kind::varrow_ready: kind = ReceiverKind::VarrowReady; break;
    }
    std::shared_ptr<VarrowBus> bus =
        VarrowBus::create(request.manager, request.hardware, request.configuration, request.slots,
                          kind, request.clock ? *request.clock : ombi::platform::real_clock());
    ReceiverStack stack;
    stack.device = bus;
    stack.bus = bus;
    // Held weakly, so that a copy of the function does not keep an unplugged receiver alive.
    // Calling it after the bus is gone gives a future that fails with a device-removed exception.
    std::weak_ptr<VarrowBus> weak = bus;
    stack.enumerate_devices = [weak]() -> future<void> {
        std::shared_ptr<VarrowBus> b = weak.lock();
        if (!b)
            return make_exceptional_future<void>(
                std::make_exception_ptr(DevioExceptionDeviceRemoved()));
        return b->enumerate_devices();
    };
    return stack;
}

} // namespace devio
