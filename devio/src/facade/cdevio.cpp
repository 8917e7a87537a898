/*
 * Gives callers one lasting facade over a device manager that comes and goes. The first call that
 * needs a manager makes it through the factory; shutdown detaches it, waits for it and releases
 * it, and a later call makes a new one. m_impl_mutex guards the current manager and the count of
 * shutdowns in progress, during which calls are turned away. Subscriptions are recorded in the
 * facade as well as passed on, so that a new manager takes over the subscribers of the old one.
 * Configuration changes reach the facade's own subscribers through a relay instead.
 */
#include "devio/facade/cdevio.h"

#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "devio/core/feature.h"
#include "devio/log/xlog.h"
#include "devio/manager/device_manager.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/executor_error.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/shutting_down_future.h"
#include "devio/runtime/weak_executor.h"
#include "global_facade.h"
#include "ombi/platform/deployment_config.h"

namespace devio {

namespace {

constexpr const char* k_tag = "Devio";

void log_call(const char* function, const char* message = "") {
    // The message is passed as an argument, not as the format, so a percent sign in it is printed
    // as it stands.
    xlog_print(k_tag, xlog_level_info, function, "%s", message);
}

// The manager of a deployment: the hardware ids and the GATT node its deployment file gives
// (the simulator's without a file). A file whose values cannot be read leaves the
// simulator's in their place, which nothing real answers to, and says so.
DeviceManager::Options deployment_options() {
    DeviceManager::Options options;
    try {
        const auto& config = ombi::platform::deployment_config::instance();
        // Each value has its own try block, so unusable hardware ids do not keep the GATT node
        // from being read. The outer block covers a failure to get the configuration at all.
        try {
            options.hardware = config.hardware();
        } catch (const std::exception& e) {
            xlog_print(k_tag, xlog_level_error, __PRETTY_FUNCTION__,
                       "hardware ids of the deployment file unusable, the simulator's are used: "
                       "%s",
                       e.what());
        }
        try {
            options.gatt_uuid_node = config.gatt_uuid_node();
        } catch (const std::exception& e) {
            xlog_print(k_tag, xlog_level_error, __PRETTY_FUNCTION__,
                       "GATT node of the deployment file unusable, the simulator's is used: %s",
                       e.what());
        }
    } catch (const std::exception& e) {
        xlog_print(k_tag, xlog_level_error, __PRETTY_FUNCTION__,
                   "deployment file unusable, the simulator's hardware ids are used: %s", e.what());
    }
    return options;
}

// For calls that return a future: the shutdown reaches the caller when the future is read, not as
// an exception thrown by the call.
template <class T>
future<T> shutting_down() {
    return make_exceptional_future<T>(std::make_exception_ptr(DevioExceptionShuttingDown()));
}

// The failure of a manager's shutdown as a record, logged where it was caught.
ErrorInfo shutdown_failure(std::exception_ptr failure) {
    try {
        // Rethrown only to sort the exception by type, with the types that carry an error code
        // ahead of the general one.
        std::rethrow_exception(failure);
    } catch (const DevioException& e) {
        return e.info();
    } catch (const executor_error& e) {
        // The conversion goes through the last error and overwrites it. shutdown() sets it again
        // from the returned record.
        set_last_error_from_executor_error(e);
        return get_last_error();
    } catch (const std::exception& e) {
        // The exception's own text goes to the log only; the caller gets the general record below.
        xlog_print(k_tag, xlog_level_error, "devio::CDevio::reset", "%s", e.what());
    } catch (...) {
    }
    return ErrorInfo(ErrorCode::Failure, "shutdown failed with an exception of unknown type", 0);
}

} // namespace

// Passes every configuration change of the facade's current manager on to the facade's own
// ConfigChanged subscribers. Held by the facade; the facade detaches it when it goes, so a
// change still on a manager's queue then reaches nobody.
class CDevio::ConfigRelay : public Subscriber<IIDeviceManager::ConfigChanged> {
public:
    explicit ConfigRelay(CDevio* facade) : m_facade(facade) {}

    void onConfigChanged(ConfigItem item, bool value) override {
        // Held while the change is passed on, so detach() cannot return in the middle of it, and
        // once it has returned the facade is not used again from here.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_facade)
            m_facade->Producer<ConfigChanged>::produce(
                [item, value](ConfigChanged* s) { s->onConfigChanged(item, value); },
                "CDevio::ConfigChanged::onConfigChanged");
    }

    void detach() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_facade = nullptr;
    }

private:
    std::mutex m_mutex;
    // Not owned, guarded by m_mutex, and null once detached.
    CDevio* m_facade;
};

namespace detail {

CDevio& global_facade() {
    // Never freed, see CDevio::instance.
    static CDevio* const facade = [] {
        // Initialising a local static runs once even if several threads arrive together, so there
        // is one facade and one exit handler.
        auto* made = new CDevio();
        std::atexit(&CDevio::retire_global);
        return made;
    }();
    return *facade;
}

} // namespace detail

CDevio& CDevio::instance() {
    // The registry's start-up sequence makes the facade; after it the facade exists.
    Feature::FeatureFactory::instance();
    return detail::global_facade();
}

CDevio::CDevio(ManagerFactory factory)
    : m_factory(std::move(factory)), m_configRelay(std::make_shared<ConfigRelay>(this)) {
    // No manager is made here. The default factory calls deployment_options() for each manager it
    // makes, so one made after a shutdown gets its options anew.
    if (!m_factory)
        m_factory = [] {
            return std::shared_ptr<IDeviceManager>(DeviceManager::create(deployment_options()));
        };
    log_call("devio::CDevio::CDevio", "CDevio constructor");
}

CDevio::~CDevio() {
    log_call("devio::CDevio::~CDevio", "CDevio destructor");
    retire();
}

// Runs at process exit in place of the destructor. The object itself stays, so calls that come
// later still find a valid facade, whose m_destroyed flag turns them away.
void CDevio::retire_global() {
    log_call("devio::CDevio::~CDevio", "CDevio destructor");
    detail::global_facade().retire();
}

void CDevio::retire() {
    // Set first, so that new calls are refused before the manager is taken away. Running this
    // twice does no harm: the second time m_impl is empty and the relay already detached.
    m_destroyed = true;
    std::shared_ptr<IDeviceManager> released;
    {
        std::lock_guard<std::mutex> lock(m_impl_mutex);
        released = std::move(m_impl);
    }
    m_configRelay->detach();
    // Released here, outside the lock: a forwarded call that still holds the manager must not
    // be the one whose thread ends it later.
    if (released)
        released->release();
}

// Returns the current manager, making it if there is none, or null if the facade is retired or
// shutting down. Callers must handle null. The returned pointer keeps the manager object in
// existence for the length of the call, even if a shutdown detaches it meanwhile.
std::shared_ptr<IDeviceManager> CDevio::getimpl() {
    if (m_destroyed)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_impl_mutex);
    // Refusing here keeps a call made during a shutdown from creating a second manager. The last
    // error tells such a caller why it got nothing.
    if (m_shutting_down > 0) {
        log_call("devio::CDevio::getimpl", "retuning nullptr due to shutdown");
        set_last_error(ErrorCode::ShuttingDown, nullptr, 0);
        return nullptr;
    }
    if (!m_impl) {
        log_call("devio::CDevio::getimpl", "creating cdevio DeviceManager");
        // Made under the lock, so callers arriving together get the same manager and the factory
        // runs once for them.
        m_impl = m_factory();
        // Before anybody else can reach it, so that no change of it goes unrelayed.
        m_configRelay->subscribe(IDeviceManager::config_changed_producer(m_impl),
                                 weak_executor(immediate_executor(), m_configRelay));
        // Takes m_forwarded_mutex while m_impl_mutex is held. Code elsewhere must not take the two
        // in the opposite order, or two threads could block each other.
        resubscribe_forwarded(m_impl);
    }
    return m_impl;
}

// For calls that have no reason to bring a manager into being, such as error reports and
// unsubscribing. It does not look at the shutdown count; while a shutdown runs, m_impl is normally
// empty already.
std::shared_ptr<IDeviceManager> CDevio::existing_impl() {
    if (m_destroyed)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_impl_mutex);
    return m_impl;
}

bool CDevio::shutdown() {
    log_call("devio::CDevio::shutdown", "enter");
    {
        std::lock_guard<std::mutex> lock(m_impl_mutex);
        // A count and not a flag, because shutdowns may overlap: with two running, the first to
        // finish lowers it from 2 to 1 and calls are still refused.
        ++m_shutting_down;
    }
    const std::optional<ErrorInfo> failure = reset();
    log_call("devio::CDevio::shutdown", "exit");
    if (failure) {
        // Set after the last log line and as the final step, so that the caller finds this result
        // and not something left by the work in between.
        failure->set_last_error();
        return false;
    }
    set_last_error(ErrorCode::Success, nullptr, 0);
    return true;
}

// Expects the caller to have raised m_shutting_down, and lowers it again at the end whether or not
// there was a manager to shut down.
std::optional<ErrorInfo> CDevio::reset() {
    std::optional<ErrorInfo> failure;
    log_call("devio::CDevio::reset");
    if (!m_destroyed) {
        std::shared_ptr<IDeviceManager> detached;
        {
            std::lock_guard<std::mutex> lock(m_impl_mutex);
            // Only the detaching is done under the lock. Waiting for the shutdown with it held
            // would block other calls instead of letting them be refused at once.
            detached = std::move(m_impl);
        }
        log_call("devio::CDevio::reset", "shutdown_async started");
        if (detached) {
            try {
                // get() waits for the manager to finish and rethrows its failure. A failure is
                // kept for the return value and does not stop the release below.
                detached->shutdown_async().get();
            } catch (...) {
                failure = shutdown_failure(std::current_exception());
                xlog_print(k_tag, xlog_level_error, "devio::CDevio::reset",
                           "shutdown_async exception: %s", failure->to_string().c_str());
            }
            // Only after the shutdown, so configuration changes made while it ran were still
            // relayed.
            m_configRelay->unsubscribe(IDeviceManager::config_changed_producer(detached));
        }
        log_call("devio::CDevio::reset", "shutdown_async completed");
        // The old manager ends here, before a new one can be made: its buses and threads are
        // gone when shutdown returns, even while a forwarded call that started before the
        // shutdown still holds it.
        if (detached)
            detached->release();
        detached.reset();
    }
    {
        // Only now: a call made while the old manager was shutting down must not make a second
        // manager beside it.
        std::lock_guard<std::mutex> lock(m_impl_mutex);
        --m_shutting_down;
    }
    log_call("devio::CDevio::reset", "exit");
    return failure;
}

// Shuts the manager down but leaves it in m_impl, so later calls still go to the same one. Use
// shutdown() to have it replaced.
future<void> CDevio::shutdown_async() {
    log_call("devio::CDevio::shutdown_async");
    if (auto impl = getimpl())
        return impl->shutdown_async();
    return shutting_down<void>();
}

future<std::vector<std::shared_ptr<IDevice>>> CDevio::devices_async() {
    log_call("devio::CDevio::devices_async");
    if (auto impl = getimpl())
        return impl->devices_async();
    return shutting_down<std::vector<std::shared_ptr<IDevice>>>();
}

future<std::vector<std::shared_ptr<IDevice>>>
CDevio::devices_on_bus_async(std::shared_ptr<IDevice> bus) {
    log_call("devio::CDevio::devices_on_bus_async");
    if (auto impl = getimpl())
        return impl->devices_on_bus_async(std::move(bus));
    return shutting_down<std::vector<std::shared_ptr<IDevice>>>();
}

future<void> CDevio::set_persistent_data_directory_async(DataFolder directory) {
    log_call("devio::CDevio::set_persistent_data_directory_async");
    if (auto impl = getimpl())
        return impl->set_persistent_data_directory_async(std::move(directory));
    return shutting_down<void>();
}

void CDevio::swid(unsigned id) {
    log_call("devio::CDevio::swid");
    auto impl = getimpl();
    // The return type has no room for a failure, so a missing manager is reported by throwing. The
    // other calls that return plain values do the same.
    if (!impl)
        throw DevioExceptionShuttingDown();
    impl->swid(id);
}

unsigned CDevio::swid() {
    log_call("devio::CDevio::swid");
    auto impl = getimpl();
    if (!impl)
        throw DevioExceptionShuttingDown();
    return impl->swid();
}

bool CDevio::config_default(ConfigItem item, bool& value) {
    log_call("devio::CDevio::config_default");
    auto impl = getimpl();
    // Without a manager the result is false and value is left as it was, so callers must not read
    // it after false.
    return impl ? impl->config_default(item, value) : false;
}

bool CDevio::config_default(ConfigItem item) {
    log_call("devio::CDevio::config_default");
    auto impl = getimpl();
    if (!impl)
        throw DevioExceptionShuttingDown();
    return impl->config_default(item);
}

bool CDevio::config_get(ConfigItem item, bool& value) {
    log_call("devio::CDevio::config_get");
    auto impl = getimpl();
    return impl ? impl->config_get(item, value) : false;
}

bool CDevio::config_get(ConfigItem item) {
    log_call("devio::CDevio::config_get");
    auto impl = getimpl();
    if (!impl)
        throw DevioExceptionShuttingDown();
    return impl->config_get(item);
}

future<void> CDevio::config_set_async(ConfigItem item, bool value) {
    log_call("devio::CDevio::config_set_async");
    if (auto impl = getimpl())
        return impl->config_set_async(item, value);
    return shutting_down<void>();
}

future<void> CDevio::config_add_brennic_device(int pid, BrennicDeviceConfig config) {
    log_call("devio::CDevio::config_add_brennic_device");
    auto impl = getimpl();
    // Although this returns a future, a missing manager is thrown from the call itself, unlike in
    // config_set_async(). Callers have to be ready for both.
    if (!impl)
        throw DevioExceptionShuttingDown();
    return impl->config_add_brennic_device(pid, std::move(config));
}

std::map<int, BrennicDeviceConfig> CDevio::config_get_brennic_devices() {
    log_call("devio::CDevio::config_get_brennic_devices");
    auto impl = getimpl();
    if (!impl)
        throw DevioExceptionShuttingDown();
    return impl->config_get_brennic_devices();
}

bool CDevio::is_active() {
    log_call("devio::CDevio::is_active");
    // Even a plain query makes a manager if there is none yet.
    auto impl = getimpl();
    if (!impl)
        throw DevioExceptionShuttingDown();
    return impl->is_active();
}

future<void> CDevio::set_active_async(bool active) {
    log_call("devio::CDevio::set_active_async");
    if (auto impl = getimpl())
        return impl->set_active_async(active);
    return shutting_down<void>();
}

void CDevio::report_unreported_error(const char* context) {
    // Reporting must not start a manager, least of all during a shutdown, so with none present the
    // report is dropped and only the log shows it.
    auto impl = existing_impl();
    if (!impl) {
        log_call("devio::CDevio::report_unreported_error",
                 "skipping CDevio::report_unreported_error");
        return;
    }
    log_call("devio::CDevio::report_unreported_error", "CDevio::report_unreported_error");
    impl->report_unreported_error(context);
}

void CDevio::sentry_event(SentryEvent::Severity severity, SentryEvent::Category category,
                          std::string text, bool logfile) {
    auto impl = existing_impl();
    if (!impl) {
        log_call("devio::CDevio::sentry_event", "skipping CDevio::sentry_event");
        return;
    }
    log_call("devio::CDevio::sentry_event", "CDevio::sentry_event");
    impl->sentry_event(severity, category, std::move(text), logfile);
}

std::vector<std::shared_ptr<IDevice>> CDevio::devices() {
    log_call("devio::CDevio::devices");
    auto impl = getimpl();
    // An empty list can mean no devices or no manager. devices_async() tells the two apart,
    // because its future fails in the second case.
    return impl ? impl->devices() : std::vector<std::shared_ptr<IDevice>>{};
}

std::vector<std::shared_ptr<IDevice>> CDevio::devices_on_bus(std::shared_ptr<IDevice> bus) {
    log_call("devio::CDevio::devices_on_bus");
    auto impl = getimpl();
    return impl ? impl->devices_on_bus(std::move(bus)) : std::vector<std::shared_ptr<IDevice>>{};
}

bool CDevio::persistent_data_directory(DataFolder directory) {
    log_call("devio::CDevio::persistent_data_directory");
    auto impl = getimpl();
    // false stands both for a refusal by the manager and for having none. If a shutdown was the
    // reason, getimpl() has left ShuttingDown as the last error.
    return impl ? impl->persistent_data_directory(std::move(directory)) : false;
}

bool CDevio::set_active(bool active) {
    log_call("devio::CDevio::set_active");
    auto impl = getimpl();
    return impl ? impl->set_active(active) : false;
}

bool CDevio::config_set(ConfigItem item, bool value) {
    log_call("devio::CDevio::config_set");
    auto impl = getimpl();
    return impl ? impl->config_set(item, value) : false;
}

devio::executor CDevio::internal_job_queue() {
    log_call("devio::CDevio::internal_job_queue");
    if (auto impl = getimpl())
        return impl->executor();
    // Callers get a usable executor even when there is no manager, so they need no null check.
    return immediate_executor();
}

devio::executor CDevio::executor() const {
    // Making the manager on first use is what the caller asks for, const or not.
    return const_cast<CDevio*>(this)->internal_job_queue();
}

CDevio::operator std::shared_ptr<Producer<IIDeviceManager::ArrivalRemoval>>() {
    log_call("devio::CDevio::operator class std::shared_ptr<class "
             "devio::Producer<class devio::IIDeviceManager::ArrivalRemoval> >");
    auto impl = getimpl();
    // Null without a manager, so the result of the conversion has to be checked before subscribing
    // through it.
    return impl ? IDeviceManager::arrival_removal_producer(impl) : nullptr;
}

template <class T>
std::map<Subscriber<T>*, devio::executor>& CDevio::forwarded() {
    // Picks the map by its type, so each event type may have just one map in m_forwarded. Callers
    // must hold m_forwarded_mutex while they use the reference.
    return std::get<std::map<Subscriber<T>*, devio::executor>>(m_forwarded);
}

void CDevio::resubscribe_forwarded(const std::shared_ptr<IDeviceManager>& impl) {
    // Copied under the lock and subscribed after it is released, so that no manager code runs with
    // m_forwarded_mutex held. Called by getimpl() before anyone else can reach the new manager.
    std::map<Subscriber<ArrivalRemoval>*, devio::executor> arrivals;
    std::map<Subscriber<ActiveChanged>*, devio::executor> active;
    std::map<Subscriber<UnreportedError>*, devio::executor> errors;
    std::map<Subscriber<SentryEvent>*, devio::executor> sentry;
    {
        std::lock_guard<std::mutex> lock(m_forwarded_mutex);
        arrivals = forwarded<ArrivalRemoval>();
        active = forwarded<ActiveChanged>();
        errors = forwarded<UnreportedError>();
        sentry = forwarded<SentryEvent>();
    }
    for (auto& entry : arrivals)
        IDeviceManager::arrival_removal_producer(impl)->manual_subscribe(
            entry.first, safe_executor(entry.second));
    for (auto& entry : active)
        IDeviceManager::active_changed_producer(impl)->manual_subscribe(
            entry.first, safe_executor(entry.second));
    for (auto& entry : errors)
        IDeviceManager::unreported_error_producer(impl)->manual_subscribe(
            entry.first, safe_executor(entry.second));
    for (auto& entry : sentry)
        IDeviceManager::sentry_event_producer(impl)->manual_subscribe(entry.first,
                                                                      safe_executor(entry.second));
}

// Records the subscriber for future managers and subscribes it to the present one. Only the raw
// pointer is kept, so a subscriber must unsubscribe before it is destroyed.
template <class T>
void CDevio::forward_subscribe(Subscriber<T>* s, const devio::executor& e) {
    log_call("devio::CDevio::manual_subscribe");
    // With no manager to be had the subscription is recorded nowhere.
    auto impl = getimpl();
    if (!impl)
        return;
    {
        std::lock_guard<std::mutex> lock(m_forwarded_mutex);
        // Recorded before subscribing, so a manager made from now on finds the entry. The map
        // holds one entry for each subscriber pointer.
        forwarded<T>().emplace(s, e);
    }
    // The conversion selects the producer for this event type among those the manager offers, and
    // shares ownership of the manager.
    std::shared_ptr<Producer<T>> producer = impl;
    producer->manual_subscribe(s, safe_executor(e));
    // A manager made since getimpl may have taken the recorded subscribers before this one
    // was among them; subscribing twice to one producer is harmless.
    auto current = existing_impl();
    // Example: a shutdown detaches the first manager right after getimpl() returned it, and
    // another call makes a second before the entry is recorded. The second has not seen this
    // subscriber, so it is added here.
    if (current && current != impl) {
        std::shared_ptr<Producer<T>> newer = current;
        newer->manual_subscribe(s, safe_executor(e));
    }
}

template <class T>
void CDevio::forward_unsubscribe(Subscriber<T>* s) {
    log_call("devio::CDevio::manual_unsubscribe");
    {
        // Also without a manager: the next one must not take a subscriber that has gone.
        std::lock_guard<std::mutex> lock(m_forwarded_mutex);
        forwarded<T>().erase(s);
    }
    // If getimpl() has already copied the maps for a new manager, existing_impl() waits on
    // m_impl_mutex until that manager is in place, and the subscriber is then removed from it
    // below. This depends on erasing first and looking for the manager second.
    auto impl = existing_impl();
    if (!impl) {
        log_call("devio::CDevio::manual_unsubscribe", "skipping CDevio::manual_unsubscribe");
        return;
    }
    std::shared_ptr<Producer<T>> producer = impl;
    producer->manual_unsubscribe(s);
}

// The event type is deduced from the subscriber in this and the following overloads. A further
// forwarded event needs its own map in m_forwarded, a loop in resubscribe_forwarded() and a pair
// of overloads here; without the loop its subscribers would be lost at the next change of manager.
void CDevio::manual_subscribe(Subscriber<ArrivalRemoval>* s, const devio::executor& e) {
    forward_subscribe(s, e);
}
void CDevio::manual_unsubscribe(Subscriber<ArrivalRemoval>* s) {
    forward_unsubscribe(s);
}
void CDevio::manual_subscribe(Subscriber<ActiveChanged>* s, const devio::executor& e) {
    forward_subscribe(s, e);
}
void CDevio::manual_unsubscribe(Subscriber<ActiveChanged>* s) {
    forward_unsubscribe(s);
}
void CDevio::manual_subscribe(Subscriber<UnreportedError>* s, const devio::executor& e) {
    forward_subscribe(s, e);
}
void CDevio::manual_unsubscribe(Subscriber<UnreportedError>* s) {
    forward_unsubscribe(s);
}
void CDevio::manual_subscribe(Subscriber<SentryEvent>* s, const devio::executor& e) {
    forward_subscribe(s, e);
}
void CDevio::manual_unsubscribe(Subscriber<SentryEvent>* s) {
    forward_unsubscribe(s);
}

} // namespace devio
