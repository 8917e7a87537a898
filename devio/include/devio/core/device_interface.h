/*
 * Joins the device's operations and its five event producers in one abstract type, with static
 * helpers that turn a shared device reference into the producer of one event kind.
 */
#pragma once

#include <memory>

#include "devio/bus/job_queue_access.h"
#include "devio/core/device_events.h"
#include "devio/event/producer.h"

namespace devio {

// IJobQueueAccess is a virtual base, so a class that also inherits it virtually by another path
// still holds just one.
class IDevice : public IIDevice,
                public virtual IJobQueueAccess,
                public Producer<IIDevice::Report>,
                public Producer<IIDevice::WriteReport>,
                public Producer<IIDevice::CommandMonitor>,
                public Producer<IIDevice::Connect>,
                public Producer<IIDevice::ConfigChange> {
public:
    ~IDevice() override = default;

    // The producers by kind, for code that subscribes (the bases are ambiguous by name).
    static std::shared_ptr<Producer<Connect>> connect_producer(const std::shared_ptr<IDevice>& d) {
        // The implicit upcast shares ownership with d: holding the producer keeps the whole device
        // alive, and a null d gives a null producer.
        return d;
    }
    static std::shared_ptr<Producer<Report>> report_producer(const std::shared_ptr<IDevice>& d) {
        return d;
    }
    static std::shared_ptr<Producer<WriteReport>>
    write_report_producer(const std::shared_ptr<IDevice>& d) {
        return d;
    }
    static std::shared_ptr<Producer<CommandMonitor>>
    command_monitor_producer(const std::shared_ptr<IDevice>& d) {
        return d;
    }
    static std::shared_ptr<Producer<ConfigChange>>
    config_change_producer(const std::shared_ptr<IDevice>& d) {
        // The return type alone selects the base here.
        return d;
    }
};

} // namespace devio
