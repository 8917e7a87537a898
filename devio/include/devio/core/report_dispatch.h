#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "devio/core/byte.h"
#include "devio/core/device_events.h"
#include "devio/core/request_engine.h"
#include "ombi/platform/clock.h"

namespace devio {

// Where report dispatch hands what belongs to a feature: its notifications, and answers that
// arrived at its index for another program.
class IFeatureReportSink {
public:
    virtual void processFeatureReport(int function, std::vector<Byte> params) = 0;
    virtual void processUnexpectedResponse(unsigned function, unsigned swid,
                                           std::vector<Byte> params) = 0;
    virtual ~IFeatureReportSink() = default;
};

// Decides for every input report of a device what it is and hands it to the one place that
// wants it: the command in progress, the feature that owns a notification, the feature on
// which another program's answer arrived, or nowhere. On the way it notices another program
// using our software id, and a receiver that repeats answers.
//
// Runs on the hardware device's read thread, beside the write thread and the job queue.
class ReportDispatch {
public:
    struct Context {
        std::shared_ptr<RequestEngine> engine;
        // The feature at a feature index, or null (the feature table's lookup).
        std::function<std::shared_ptr<IFeatureReportSink>(Byte index)> feature_at;
        // The live VarrowBrb configuration item.
        std::function<bool()> varrow_brb;
        // The hardware device's bus type: 1 is a slot behind a receiver.
        int connection_type = 0;
        ombi::platform::clock* clock = &ombi::platform::real_clock();
    };

    explicit ReportDispatch(Context context);

    // Classifies one report as read (padded here, never refused) and delivers it.
    IIDevice::ReportType dispatch(const std::vector<Byte>& report);

    // While the manager is inactive, features get nothing (reports are still classified).
    void set_active(bool active) { m_active = active; }
    bool active() const { return m_active; }
    // Whether no report arrived since the flag was last set (the retry policy sets it).
    void set_silent(bool silent) { m_silent = silent; }
    bool silent() const { return m_silent; }

    ombi::platform::clock::time_point last_report_time() const;
    // The stamp of the last report from another program with this software id (0: never).
    int swid_last_seen(unsigned swid) const;
    // The software id 1..15 least recently seen in use by another program; the highest among
    // equals, so 15 while none has been seen.
    int least_recently_seen_swid() const;

private:
    Context m_context;
    ombi::platform::clock& m_clock;
    std::atomic<bool> m_active{true};
    std::atomic<bool> m_silent{false};

    mutable std::mutex m_report_time_mutex;
    ombi::platform::clock::time_point m_last_report_time{};

    mutable std::mutex m_swid_mutex;
    std::array<int, 16> m_swid_last_seen{};
    int m_swid_counter = 0;
};

} // namespace devio
