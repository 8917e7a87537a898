#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "devio/core/device_manager_interface.h"
#include "devio/event/producer.h"
#include "devio/runtime/devio_exception.h"
#include "devio/runtime/executor.h"
#include "devio/runtime/future.h"

namespace devio {

class CDevio;
namespace detail {
CDevio& global_facade();
}

// The one way into the device library: it forwards every manager operation to a device manager
// that it makes on first use, and it can let that manager go (shutdown) and make a fresh one on
// the next call. Any thread may call it; the mutex is held only around the manager pointer,
// never while a forwarded call runs.
class CDevio : public IDeviceManager {
public:
    using ManagerFactory = std::function<std::shared_ptr<IDeviceManager>()>;

    // The process-wide facade. It is made by the library's start-up sequence, between the
    // registrations of the two feature protocols, and is never freed: at exit it only lets its
    // manager go, so that a late caller (another static's destructor, a thread still running)
    // gets "no manager" instead of a destroyed object.
    static CDevio& instance();

    // A facade that makes its managers with `factory`; when empty, a DeviceManager with the
    // deployment file's hardware ids and GATT node (ombi::platform::deployment_config).
    explicit CDevio(ManagerFactory factory = nullptr);
    ~CDevio() override;
    CDevio(const CDevio&) = delete;
    CDevio& operator=(const CDevio&) = delete;

    // IIDeviceManager: forwarded. Without a manager (during a shutdown, after destruction) the
    // asynchronous forms fail with DevioExceptionShuttingDown, the value getters throw it and the
    // synchronous forms give false or an empty list.
    future<void> shutdown_async() override;
    future<std::vector<std::shared_ptr<IDevice>>> devices_async() override;
    future<std::vector<std::shared_ptr<IDevice>>>
    devices_on_bus_async(std::shared_ptr<IDevice> bus) override;
    future<void> set_persistent_data_directory_async(DataFolder directory) override;
    void swid(unsigned id) override;
    unsigned swid() override;
    bool config_default(ConfigItem item, bool& value) override;
    bool config_default(ConfigItem item) override;
    bool config_get(ConfigItem item, bool& value) override;
    bool config_get(ConfigItem item) override;
    future<void> config_set_async(ConfigItem item, bool value) override;
    future<void> config_add_brennic_device(int pid, BrennicDeviceConfig config) override;
    std::map<int, BrennicDeviceConfig> config_get_brennic_devices() override;
    bool is_active() override;
    future<void> set_active_async(bool active) override;
    void report_unreported_error(const char* context) override;
    void sentry_event(SentryEvent::Severity severity, SentryEvent::Category category,
                      std::string text, bool logfile) override;
    std::vector<std::shared_ptr<IDevice>> devices() override;
    std::vector<std::shared_ptr<IDevice>> devices_on_bus(std::shared_ptr<IDevice> bus) override;
    bool persistent_data_directory(DataFolder directory) override;
    // What the manager's job did: false with the thread's last error when it failed or when
    // there is no manager.
    bool set_active(bool active) override;
    bool config_set(ConfigItem item, bool value) override;

    // Shuts the current manager down, waits for it and releases it (when this returns, no
    // thread of that manager runs or calls out any more); the next call makes a new one. Calls
    // made meanwhile find no manager. False, with the failure as the thread's last error, when
    // the manager's shutdown failed. Never call it from the manager's own queue.
    bool shutdown();

    // The manager's job queue (making the manager when needed); the immediate executor when
    // there is no manager.
    devio::executor internal_job_queue();
    devio::executor executor() const override;

    // The manager as the producer of arrivals and removals, sharing its ownership (made when
    // needed); empty when there is no manager.
    operator std::shared_ptr<Producer<IIDeviceManager::ArrivalRemoval>>();

    // Subscriptions to these four go to the current manager's producers, and to every later
    // manager as soon as it is made, until the subscriber unsubscribes (a subscriber of the
    // facade does not lose its events across a shutdown and a new start). One made while no
    // manager can be had (during a shutdown) is recorded nowhere.
    void manual_subscribe(Subscriber<ArrivalRemoval>* s, const devio::executor& e) override;
    void manual_unsubscribe(Subscriber<ArrivalRemoval>* s) override;
    void manual_subscribe(Subscriber<ActiveChanged>* s, const devio::executor& e) override;
    void manual_unsubscribe(Subscriber<ActiveChanged>* s) override;
    void manual_subscribe(Subscriber<UnreportedError>* s, const devio::executor& e) override;
    void manual_unsubscribe(Subscriber<UnreportedError>* s) override;
    void manual_subscribe(Subscriber<SentryEvent>* s, const devio::executor& e) override;
    void manual_unsubscribe(Subscriber<SentryEvent>* s) override;
    // ConfigChanged subscribers stay on the facade's own producer, to which every manager the
    // facade makes relays its changes: they keep hearing of changes across a shutdown and a new
    // start.
    using Producer<ConfigChanged>::manual_subscribe;
    using Producer<ConfigChanged>::manual_unsubscribe;

private:
    class ConfigRelay;
    friend CDevio& detail::global_facade();

    std::shared_ptr<IDeviceManager> getimpl();
    std::shared_ptr<IDeviceManager> existing_impl();
    // Detaches the current manager, shuts it down and waits; the failure, if it failed.
    std::optional<ErrorInfo> reset();
    // Lets the manager go without shutting it down (destruction, exit), releasing it.
    void retire();
    // Subscribes the recorded subscribers to a manager just made; under m_impl_mutex, so that
    // nobody reaches the manager before they are on it.
    void resubscribe_forwarded(const std::shared_ptr<IDeviceManager>& impl);
    template <class T>
    std::map<Subscriber<T>*, devio::executor>& forwarded();
    static void retire_global();
    template <class T>
    void forward_subscribe(Subscriber<T>* s, const devio::executor& e);
    template <class T>
    void forward_unsubscribe(Subscriber<T>* s);

    ManagerFactory m_factory;
    std::shared_ptr<IDeviceManager> m_impl;
    std::mutex m_impl_mutex;
    // Shutdowns in progress (a count, so that one of two overlapping shutdowns cannot let a
    // new manager be made while the other still waits for the old one).
    int m_shutting_down = 0;
    std::atomic<bool> m_destroyed{false};
    std::shared_ptr<ConfigRelay> m_configRelay;
    // The subscribers of the four forwarded events with the executors they gave. Taken after
    // m_impl_mutex when both are held.
    std::mutex m_forwarded_mutex;
    std::tuple<std::map<Subscriber<ArrivalRemoval>*, devio::executor>,
               std::map<Subscriber<ActiveChanged>*, devio::executor>,
               std::map<Subscriber<UnreportedError>*, devio::executor>,
               std::map<Subscriber<SentryEvent>*, devio::executor>>
        m_forwarded;
};

} // namespace devio
