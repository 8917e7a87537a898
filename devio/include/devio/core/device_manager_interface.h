#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devio/bus/job_queue_access.h"
#include "devio/core/configuration.h"
#include "devio/core/data_folder.h"
#include "devio/event/producer.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/future.h"

namespace devio {

class IDevice;

// The device manager as the library's users, its devices and its buses see it.
class IIDeviceManager {
public:
    class ArrivalRemoval {
    public:
        virtual void onDeviceArrival(std::shared_ptr<IDevice> device) {}
        virtual void onDeviceRemoval(std::shared_ptr<IDevice> device) {}
        virtual ~ArrivalRemoval() = default;
    };
    class ActiveChanged {
    public:
        virtual void onActiveChanged(bool active) {}
        virtual ~ActiveChanged() = default;
    };
    class ConfigChanged {
    public:
        virtual void onConfigChanged(ConfigItem item, bool value) {}
        virtual ~ConfigChanged() = default;
    };
    // A failure that had no caller to go to (a thread entry, an event handler).
    class UnreportedError {
    public:
        virtual void onUnreportedError(const char* context, ErrorCode code, const char* detail,
                                       unsigned long sys) {}
        virtual ~UnreportedError() = default;
    };
    class SentryEvent {
    public:
        enum Severity : int { Debug = 0, Info = 1, Warning = 2, Error = 3, Fatal = 4 };
        enum Category : int { General = 0, Device = 1 };
        virtual void onSentryEvent(Severity severity, Category category, std::string text,
                                   bool logfile) {}
        virtual ~SentryEvent() = default;
    };

    virtual ~IIDeviceManager() = default;

    virtual future<void> shutdown_async() = 0;
    virtual future<std::vector<std::shared_ptr<IDevice>>> devices_async() = 0;
    virtual future<std::vector<std::shared_ptr<IDevice>>>
    devices_on_bus_async(std::shared_ptr<IDevice> bus) = 0;
    // The folder for the library's own files, held open from here on (a folder given by its name
    // is opened now: see DataFolder).
    virtual future<void> set_persistent_data_directory_async(DataFolder directory) = 0;
    // A value outside 1..15 is replaced by a random one of 10..14.
    virtual void swid(unsigned id) = 0;
    virtual unsigned swid() = 0;
    virtual bool config_default(ConfigItem item, bool& value) = 0;
    virtual bool config_default(ConfigItem item) = 0;
    virtual bool config_get(ConfigItem item, bool& value) = 0;
    virtual bool config_get(ConfigItem item) = 0;
    virtual future<void> config_set_async(ConfigItem item, bool value) = 0;
    virtual future<void> config_add_brennic_device(int pid, BrennicDeviceConfig config) = 0;
    virtual std::map<int, BrennicDeviceConfig> config_get_brennic_devices() = 0;
    virtual bool is_active() = 0;
    virtual future<void> set_active_async(bool active) = 0;
    // Nothing when the calling thread's last error is Success; otherwise the error goes out
    // as an UnreportedError event (the last error is kept).
    virtual void report_unreported_error(const char* context) = 0;
    virtual void sentry_event(SentryEvent::Severity severity, SentryEvent::Category category,
                              std::string text, bool logfile) = 0;
    // The synchronous forms: a failure leaves its code in the thread's last error.
    virtual std::vector<std::shared_ptr<IDevice>> devices() = 0;
    virtual std::vector<std::shared_ptr<IDevice>> devices_on_bus(std::shared_ptr<IDevice> bus) = 0;
    virtual bool persistent_data_directory(DataFolder directory) = 0;
    virtual bool set_active(bool active) = 0;
    virtual bool config_set(ConfigItem item, bool value) = 0;

    // For the manager's owner, before it lets the manager go: ends every thread and bus of
    // the manager and returns when none can call out any more. A manager without threads of
    // its own has nothing to end.
    virtual bool release() { return true; }
};

class IDeviceManager : public IIDeviceManager,
                       public Producer<IIDeviceManager::ArrivalRemoval>,
                       public Producer<IIDeviceManager::ActiveChanged>,
                       public Producer<IIDeviceManager::ConfigChanged>,
                       public Producer<IIDeviceManager::UnreportedError>,
                       public Producer<IIDeviceManager::SentryEvent>,
                       public virtual IJobQueueAccess {
public:
    ~IDeviceManager() override = default;

    // The producers by kind, for code that subscribes (the bases are ambiguous by name).
    static std::shared_ptr<Producer<ArrivalRemoval>>
    arrival_removal_producer(const std::shared_ptr<IDeviceManager>& m) {
        return m;
    }
    static std::shared_ptr<Producer<ActiveChanged>>
    active_changed_producer(const std::shared_ptr<IDeviceManager>& m) {
        return m;
    }
    static std::shared_ptr<Producer<ConfigChanged>>
    config_changed_producer(const std::shared_ptr<IDeviceManager>& m) {
        return m;
    }
    static std::shared_ptr<Producer<UnreportedError>>
    unreported_error_producer(const std::shared_ptr<IDeviceManager>& m) {
        return m;
    }
    static std::shared_ptr<Producer<SentryEvent>>
    sentry_event_producer(const std::shared_ptr<IDeviceManager>& m) {
        return m;
    }
};

} // namespace devio
