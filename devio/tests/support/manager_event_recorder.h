/*
 * Two subscribers for manager tests: one turns configuration, activity, error and sentry events
 * into lines of text, the other tracks which announced devices are still alive. Both keep their
 * state under a mutex, so a test can read it while events come in on another thread. The first
 * subscribes itself when constructed, while the second has to be subscribed by the test.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/core/device_manager_interface.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/immediate_executor.h"

namespace devio::testing {

// Records the four kinds of event a manager's (or the facade's) subscriber hears, as short
// lines of text, subscribed on the immediate executor.
class manager_event_recorder : public Subscriber<IIDeviceManager::ConfigChanged>,
                               public Subscriber<IIDeviceManager::ActiveChanged>,
                               public Subscriber<IIDeviceManager::UnreportedError>,
                               public Subscriber<IIDeviceManager::SentryEvent> {
public:
    // Events produced before this runs are not in the record.
    explicit manager_event_recorder(const std::shared_ptr<IDeviceManager>& m) {
        Subscriber<IIDeviceManager::ConfigChanged>::subscribe(
            IDeviceManager::config_changed_producer(m), immediate_executor());
        Subscriber<IIDeviceManager::ActiveChanged>::subscribe(
            IDeviceManager::active_changed_producer(m), immediate_executor());
        Subscriber<IIDeviceManager::UnreportedError>::subscribe(
            IDeviceManager::unreported_error_producer(m), immediate_executor());
        Subscriber<IIDeviceManager::SentryEvent>::subscribe(
            IDeviceManager::sentry_event_producer(m), immediate_executor());
    }
    void onConfigChanged(ConfigItem item, bool value) override {
        // Enumerators and flags are written as numbers: an item of value 3 switched on reads
        // "config 3=1".
        add("config " + std::to_string(item) + "=" + std::to_string(value));
    }
    void onActiveChanged(bool active) override { add("active " + std::to_string(active)); }
    void onUnreportedError(const char* context, ErrorCode code, const char* detail,
                           unsigned long sys) override {
        // Both context and detail are joined as C strings, so neither may be null.
        add(std::string("error ") + context + " " + error_code_name(code) + " " + detail + " " +
            std::to_string(sys));
    }
    void onSentryEvent(SentryEvent::Severity severity, SentryEvent::Category category,
                       std::string text, bool logfile) override {
        add("sentry " + std::to_string(severity) + " " + std::to_string(category) + " " + text +
            " " + std::to_string(logfile));
    }
    // Leaves the record in place, so a later call returns the same lines again along with any new
    // ones.
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Moving out leaves the vector empty, so the next call returns only what came since. The
        // result is built before the lock is released, so no line is lost in between.
        return std::move(m_events);
    }

private:
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(e));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Counts the devices it heard arrive that still exist, holding none of them itself: whoever
// heard an arrival may keep the device, so a test counts what is left once everybody else let
// go.
class live_devices : public Subscriber<IIDeviceManager::ArrivalRemoval> {
public:
    void onDeviceArrival(std::shared_ptr<IDevice> d) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored as a weak pointer; the parameter itself keeps the device alive until this call
        // returns.
        seen_.push_back(d);
    }
    // A removal does not lower the count: a removed device that somebody still holds is what a
    // test is looking for.
    void onDeviceRemoval(std::shared_ptr<IDevice>) override {}
    std::size_t live() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        // Expired entries stay in the list and add nothing: three arrivals with one device
        // destroyed give 2. A device announced twice counts twice while it lives.
        for (const auto& d : seen_)
            n += d.expired() ? 0 : 1;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<IDevice>> seen_;
};

} // namespace devio::testing
