#pragma once

#include "devio/runtime/executor.h"

namespace devio {

// What a filter bus needs of the device manager that stacks it: the manager's one-thread job
// queue, on which the filter handles the events of the bus below, and the manager's report
// of an error that no caller is waiting for.
class IBusOwner {
public:
    virtual ~IBusOwner() = default;
    virtual devio::executor bus_jobs() const = 0;
    // Reports the calling thread's last error under `source`; nothing when it is Success.
    virtual void report_unreported_error(const char* source) = 0;
};

} // namespace devio
