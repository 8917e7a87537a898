#include "devio/manager/device_manager.h"

#include <chrono>
#include <exception>
#include <utility>

#include "devio/core/exceptions.h"
#include "devio/log/xlog.h"
#include "devio/runtime/executor_error.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"
#include "devio/runtime/weak_executor.h"

namespace devio {

namespace {

constexpr const char* tag = "DeviceManager";

const char* text(bool b) {
    return b ? "true" : "false";
}

// The defaults, in the order they are entered; items 4, 10 and 11 have none and read false.
constexpr std::pair<ConfigItem, bool> default_items[] = {
    {Bluetooth, false},      {Ble, false},         {BleMonitor, true},    {Blevex, false},
    {BleDisableCccd, false}, {Varrow, false},      {Usb, false},          {VarrowBrb, true},
    {GenericCache, false},   {ResetPolicy2, true}, {ConfigItem13, false},
};

} // namespace

bool HardwareDevicePathLess::operator()(const std::shared_ptr<IHardwareDevice>& a,
                                        const std::shared_ptr<IHardwareDevice>& b) const {
    return a->path() < b->path();
}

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
                return std::move(next);
            },
            "");
    }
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

bool DeviceManager::is_known_item(ConfigItem item) {
    return item >= Bluetooth && item <= ConfigItem13;
}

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

std::shared_ptr<DeviceManager> DeviceManager::create(Options options) {
    std::shared_ptr<DeviceManager> m(new DeviceManager(options));
    m->m_queueExecutor = weak_executor(m->m_internalJobs, m);
    m->m_inlineExecutor = weak_executor(immediate_executor(), m);
    return m;
}

DeviceManager::DeviceManager(const Options& options)
    : m_defaults(std::make_shared<Configuration>()),
      m_clock(options.clock ? options.clock : &ombi::platform::real_clock()),
      m_internalJobs("devio internal jobs", job_queue::nonblocking, 1, *m_clock) {
    xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__, "-api- %p", static_cast<void*>(this));
    const std::uint32_t seed =
        options.seed
            ? *options.seed
            : static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             m_clock->now().time_since_epoch())
                                             .count());
    for (const auto& entry : default_items)
        m_defaults->set(entry.first, entry.second);
    m_config = std::make_shared<Configuration>(*m_defaults);
    xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__, "using seed %u for random", seed);
    m_random.seed(seed);
    set_executor(m_internalJobs);
    m_swid.store(draw_swid());
}

DeviceManager::~DeviceManager() {
    xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__, "-api- %p", static_cast<void*>(this));
    xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__, "Stopping internal job queue");
    m_internalJobs.stop();
    xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__, "Exit");
}

unsigned DeviceManager::draw_swid() {
    std::lock_guard<std::mutex> lock(m_randomMutex);
    return std::uniform_int_distribution<unsigned>(10, 14)(m_random);
}

void DeviceManager::swid(unsigned id) {
    m_swid.store(id >= 1 && id <= 15 ? id : draw_swid());
}

unsigned DeviceManager::swid() {
    return m_swid.load();
}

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
    xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__, "ConfigItem::%s returning %s",
               config_item_name(item), text(value));
    return value;
}

bool DeviceManager::config_get(ConfigItem item, bool& value) {
    value = config_get(item);
    if (!is_known_item(item)) {
        set_last_error(ErrorCode::InvalidConfigItem, "no such configuration item", 0);
        return false;
    }
    return true;
}

bool DeviceManager::config_get(ConfigItem item) {
    const bool value = m_config->get(item);
    xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__, "ConfigItem::%s returning %s",
               config_item_name(item), text(value));
    return value;
}

future<void> DeviceManager::config_set_async(ConfigItem item, bool value) {
    if (!is_known_item(item)) {
        xlog_print(tag, xlog_level_warning, __PRETTY_FUNCTION__, "refusing unknown ConfigItem %d",
                   static_cast<int>(item));
        return make_exceptional_future<void>(
            std::make_exception_ptr(DevioExceptionInvalidConfigItem("no such configuration item")));
    }
    return queue().async(
        [this, item, value]() -> future<void> {
            xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "-api- DeviceManager::config_set_async ConfigItem::%s = %s",
                       config_item_name(item), text(value));
            const bool previous = m_config->get(item);
            m_config->set(item, value);
            const bool changed = previous != value;
            const bool devlist_changed = changed && restacks_busses(item);
            switch (item) {
            case Bluetooth: m_useBluetooth = value; break;
            case Ble: m_useBle = value; break;
            case Varrow: m_useVarrow = value; break;
            case Usb: m_useUsb = value; break;
            default: break;
            }
            if (changed)
                Producer<ConfigChanged>::produce(
                    [item, value](ConfigChanged* s) { s->onConfigChanged(item, value); },
                    "DeviceManager::ConfigChanged::onConfigChanged");
            xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "DeviceManager::config_set_async prev_val=%s, changed=%s, "
                       "devlist_changed=%s, m_connected=%s",
                       text(previous), text(changed), text(devlist_changed), text(m_connected));
            if (devlist_changed)
                return reenumerate_busses();
            xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "DeviceManager::config_set_async ConfigItem::%s = %s, exit",
                       config_item_name(item), text(value));
            return make_ready_future();
        },
        "DevMgr config_set");
}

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

future<void> DeviceManager::set_active_async(bool active) {
    return queue().async(
        [this, active] {
            xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "-api- DeviceManager::set_active_async active=%s", text(active));
            std::shared_ptr<DeviceManager> self = shared_from_this();
            Subscriber<IIDeviceManager::ActiveChanged>::subscribe(
                IDeviceManager::active_changed_producer(self), queue());
            const bool old = m_active.exchange(active);
            if (old == active && !active)
                return;
            xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "-api- producing onActiveChanged");
            Producer<IIDeviceManager::ActiveChanged>::produce(
                [active](IIDeviceManager::ActiveChanged* s) { s->onActiveChanged(active); },
                "DeviceManager::ActiveChanged::onActiveChanged");
        },
        "DevMgr set_active");
}

void DeviceManager::onActiveChanged(bool active) {
    xlog_print(tag, xlog_level_debug, __PRETTY_FUNCTION__,
               "DeviceManager::onActiveChanged(active = %d)", active ? 1 : 0);
}

void DeviceManager::report_unreported_error(const char* context) {
    const ErrorInfo last = get_last_error();
    if (last.code() == ErrorCode::Success)
        return;
    const std::string where = context ? context : "";
    const std::string detail = last.detail() ? last.detail() : "";
    const ErrorCode code = last.code();
    const unsigned long sys = last.sys();
    xlog_print(tag, xlog_level_warning, __PRETTY_FUNCTION__,
               "-api- Reporting unreported error: %s, %s, err=%d, str=%s, sys=0x%x", where.c_str(),
               error_code_name(code), static_cast<int>(code), detail.c_str(),
               static_cast<unsigned>(sys));
    Producer<UnreportedError>::produce(
        [where, code, detail, sys](UnreportedError* s) {
            s->onUnreportedError(where.c_str(), code, detail.c_str(), sys);
        },
        "DeviceManager::UnreportedError::onUnreportedError");
}

void DeviceManager::sentry_event(SentryEvent::Severity severity, SentryEvent::Category category,
                                 std::string text_, bool logfile) {
    xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__,
               "-api- Reporting sentry event: severity=%d, category=%d, text=%s, logfile=%d",
               static_cast<int>(severity), static_cast<int>(category), text_.c_str(),
               logfile ? 1 : 0);
    Producer<SentryEvent>::produce(
        [severity, category, text_, logfile](SentryEvent* s) {
            s->onSentryEvent(severity, category, text_, logfile);
        },
        "DeviceManager::SentryEvent::onSentryEvent");
}

future<void> DeviceManager::shutdown_async() {
    return queue().async(
        [this] {
            xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__, "Resetting devices");
            std::vector<future<void>> pending;
            for (auto& entry : m_deviceList)
                if (entry.second)
                    pending.push_back(entry.second->shutdown_async());
            return all_completed_first_failure(std::move(pending));
        },
        "shutdown_async");
}

future<void> DeviceManager::lazyInit() {
    // While a connection runs, a second caller is to wait for it without blocking this queue;
    // that waiting comes with the bus stack, which so far completes within its first call.
    if (m_connected)
        return make_ready_future();
    return connectToHardwareBussesSerialized();
}

future<void> DeviceManager::connectToHardwareBussesSerialized() {
    // The bus stack is not built yet: the first connection finds no buses and completes.
    xlog_print(tag, xlog_level_debug, __PRETTY_FUNCTION__, "enter");
    m_repeatRequested = false;
    m_connected = true;
    return make_ready_future();
}

future<void> DeviceManager::reenumerate_busses() {
    if (m_connecting) {
        // One connection at a time: the running one repeats itself once it ends.
        xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__,
                   "DeviceManager::config_set_async initializing in progress, requesting it "
                   "repeat");
        m_repeatRequested = true;
        return make_ready_future();
    }
    if (!m_connected)
        return make_ready_future();
    xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__,
               "DeviceManager::config_set removing busses");
    m_busses.clear();
    xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__,
               "DeviceManager::config_set creating busses");
    future<void> connected = connectToHardwareBussesSerialized();
    connected.set_executor(inline_executor());
    return connected.then(
        [](future<void> done) {
            try {
                done.get();
            } catch (...) {
            }
        },
        "ignore exceptions");
}

future<std::vector<std::shared_ptr<IDevice>>> DeviceManager::devices_async() {
    xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__, "enter");
    return queue().async(
        [this] {
            xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "DeviceManager::devices_async on jobqueue");
            future<void> init = queue().async([this] { return lazyInit(); }, "DevMgr lazyInit 1");
            init.set_executor(queue());
            return init.then(
                [this](future<void> done) {
                    done.get();
                    for (const auto& bus : m_busses)
                        bus->refresh();
                    std::vector<std::shared_ptr<IDevice>> out;
                    for (const auto& entry : m_deviceList) {
                        xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__,
                                   "-api- DeviceManager::devices_async device pid %x",
                                   entry.second ? entry.second->pid() : 0u);
                        out.push_back(entry.second);
                    }
                    xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__,
                               "-api- DeviceManager::devices_async exit, returned %d devices:",
                               static_cast<int>(out.size()));
                    return out;
                },
                "DevMgr devices lazyInit");
        },
        "DevMgr devices");
}

void DeviceManager::on_subscribe(Subscriber<IIDeviceManager::ArrivalRemoval>*) {
    xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__, "-api- ArrivalRemoval");
    queue()
        .async(
            [this] {
                future<void> init =
                    queue().async([this] { return lazyInit(); }, "DevMgr lazyInit 1");
                init.set_executor(queue());
                init.then(
                        [this](future<void> done) {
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
            auto bus = std::dynamic_pointer_cast<IHardwareBus>(device);
            if (!bus)
                return out;
            for (const auto& entry : m_deviceList)
                if (entry.first->bus().lock() == bus)
                    out.push_back(entry.second);
            return out;
        },
        "DevMgr devices_on_bus");
}

future<void> DeviceManager::set_persistent_data_directory_async(std::string directory) {
    xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__, "-api- persistent_data_directory %s",
               directory.c_str());
    return queue().async(
        [this, directory]() mutable {
            xlog_print(tag, xlog_level_info, __PRETTY_FUNCTION__,
                       "DeviceManager::set_persistent_data_directory_async processing %s",
                       directory.c_str());
            if (!directory.empty() && directory.back() != '\\' && directory.back() != '/')
                directory += '/';
            m_persistentDataDirectory = directory;
            for (const auto& bus : m_addedBusses)
                bus->persistent_data_directory(directory);
        },
        "DevMgr set_persist");
}

std::vector<std::shared_ptr<IDevice>> DeviceManager::devices() {
    return get_sync(devices_async());
}

std::vector<std::shared_ptr<IDevice>> DeviceManager::devices_on_bus(std::shared_ptr<IDevice> bus) {
    return get_sync(devices_on_bus_async(std::move(bus)));
}

bool DeviceManager::persistent_data_directory(std::string directory) {
    return wait_for_completion(set_persistent_data_directory_async(std::move(directory)));
}

bool DeviceManager::set_active(bool active) {
    return wait_for_completion(set_active_async(active));
}

bool DeviceManager::config_set(ConfigItem item, bool value) {
    return wait_for_completion(config_set_async(item, value));
}

} // namespace devio
