#pragma once

#include <memory>
#include <vector>

#include "devio/core/wireless_status_events.h"
#include "devio/event/producer.h"
#include "devio/runtime/future.h"

namespace devio {

// Feature 0x1D4B sends no requests: it turns the device's notification that its wireless
// link came back into onWirelessStatusEvent.
class IFeature1D4BWirelessStatus : public IIFeature1D4BWirelessStatus,
                                   public Producer<IIFeature1D4BWirelessStatus::Report> {
public:
    ~IFeature1D4BWirelessStatus() override = default;
};

} // namespace devio
