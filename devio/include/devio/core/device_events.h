#pragma once

#include <vector>

#include "devio/core/byte.h"
#include "devio/core/error_code.h"

namespace devio {

// The events of a device. The device interface itself joins them here as it grows.
class IIDevice {
public:
    // What report dispatch made of an input report.
    enum ReportType : int {
        OtherDevice = 0,  // for another device index, and no answer of ours
        Response = 1,     // the answer to the command in progress (or a repeat of the last)
        Unexpected = 2,   // another program's answer, an unknown index, a stray Vexil 1.0 answer
        Notification = 3, // a Vexil 1.0 notification, or a feature's Vexil 2.0 notification
    };

    // Every input report as read, with its kind.
    class Report {
    public:
        virtual void onReport(const std::vector<Byte>& report, unsigned error, unsigned length,
                              ReportType type) = 0;
        virtual ~Report() = default;
    };

    // Follows every command: produced only while someone listens.
    class CommandMonitor {
    public:
        virtual void onCommandSent(std::vector<Byte> data) = 0;
        // value: the error's system value, or the software id for SwidConflict.
        virtual void onCommandFailed(ErrorCode code, unsigned value) = 0;
        virtual ~CommandMonitor() = default;
    };

    virtual ~IIDevice() = default;
};

} // namespace devio
