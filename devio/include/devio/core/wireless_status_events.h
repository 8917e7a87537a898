#pragma once

namespace devio {

// The events of the wireless-status feature 0x1D4B, apart from the feature class so that the
// device can listen to them without knowing the class.
class IIFeature1D4BWirelessStatus {
public:
    class Report {
    public:
        // Each flag is its notification byte equal to 1. config_needed: the device has lost
        // the settings a host gave it.
        virtual void onWirelessStatusEvent(bool reconnect, bool config_needed, bool powerswitch) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1D4BWirelessStatus() = default;
};

} // namespace devio
