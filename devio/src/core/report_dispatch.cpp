/*
 * Sorts each input report of a device into notification, answer, other device's traffic or
 * unexpected response, and passes feature reports on to the feature at their index. The request
 * engine gets its chance to claim a report before it is judged as foreign traffic. What remains
 * shows which software ids other programs use, and an answer under our own id that we did not ask
 * for makes the engine change its id. The report time and the software id table have a mutex each,
 * so other threads can query them during a dispatch.
 */
#include "devio/core/report_dispatch.h"

#include "devio/core/vexil_report.h"
#include "devio/log/xlog.h"

namespace devio {

namespace {

constexpr const char* k_tag = "Device";

#define DISPATCH_LOG(level, ...) xlog_print(k_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

// Sub-ids of the receiver notifications that every device may send, whatever it speaks.
bool is_vexil10_notification(Byte subid) {
    return subid == 0x40 || subid == 0x41 || subid == 0x49 || subid == 0x4B;
}

bool feature_based(ProtocolType p) {
    return p == ProtocolVexil20 || p == ProtocolBrennicPlusPlus;
}

} // namespace

ReportDispatch::ReportDispatch(Context context)
    : m_context(std::move(context)),
      m_clock(m_context.clock ? *m_context.clock : ombi::platform::real_clock()) {}

ombi::platform::clock::time_point ReportDispatch::last_report_time() const {
    std::lock_guard<std::mutex> lock(m_report_time_mutex);
    return m_last_report_time;
}

int ReportDispatch::swid_last_seen(unsigned swid) const {
    std::lock_guard<std::mutex> lock(m_swid_mutex);
    return swid < m_swid_last_seen.size() ? m_swid_last_seen[swid] : 0;
}

// Picks the id from 1 to 15 with the smallest sighting number; 0 is left out because it marks
// notifications. The comparison lets equal values through, so the highest id wins a tie: if all
// fifteen entries hold 0, the result is 15.
int ReportDispatch::least_recently_seen_swid() const {
    std::lock_guard<std::mutex> lock(m_swid_mutex);
    int best = 15;
    int oldest = m_swid_counter;
    for (int s = 1; s <= 15; ++s) {
        if (m_swid_last_seen[static_cast<std::size_t>(s)] <= oldest) {
            best = s;
            oldest = m_swid_last_seen[static_cast<std::size_t>(s)];
        }
    }
    return best;
}

IIDevice::ReportType ReportDispatch::dispatch(const std::vector<Byte>& read) {
    {
        std::lock_guard<std::mutex> lock(m_report_time_mutex);
        m_last_report_time = m_clock.now();
    }
    m_silent = false;
    // The fixed positions read below, up to r[6], and the start of the parameters rely on the
    // padded length.
    const std::vector<Byte> r = vexil::pad_input_report(read);
    RequestEngine& engine = *m_context.engine;
    const ProtocolType protocol = engine.protocol();

    if (is_vexil10_notification(r[2])) {
        DISPATCH_LOG(xlog_level_verbose, "Report is a Vexil 1.0 notification");
        return IIDevice::Notification;
    }
    const bool direct = r[1] == 0x00 || r[1] == vexil::device_index_self;
    const Byte index = r[2];
    // The high half of byte 3 is the function and the low half the software id: 0x1A gives
    // function 1 and id 10.
    const unsigned function = r[3] >> 4;
    const unsigned swid = r[3] & 0x0F;
    const std::vector<Byte> params(r.begin() + vexil::head_length, r.end());

    // Software id 0 is a notification, never an answer, so it is looked at first.
    if (feature_based(protocol) && direct && swid == 0) {
        // An inactive dispatcher still classifies the report as a notification but does not call
        // the feature. Without a feature at this index the report falls through to the checks
        // below.
        if (auto feature = m_context.feature_at ? m_context.feature_at(index) : nullptr) {
            DISPATCH_LOG(xlog_level_verbose, "Report is a Vexil 2.0 notification");
            if (m_active)
                feature->processFeatureReport(static_cast<int>(function), params);
            return IIDevice::Notification;
        }
    }

    const bool brb_eligible = m_context.connection_type == BusTypeReceiverSlot &&
                              m_context.varrow_brb && m_context.varrow_brb();
    // Asked before the device index is judged, so a pending request can claim its answer whatever
    // index the report carries.
    if (engine.take_answer(r, brb_eligible) != RequestEngine::AnswerKind::None)
        return IIDevice::Response;

    if (!direct)
        return IIDevice::OtherDevice;
    if (!feature_based(protocol)) {
        DISPATCH_LOG(xlog_level_verbose,
                     "Report is an unexpected Vexil 1.0 command response, ignoring");
        return IIDevice::Unexpected;
    }
    // Our own pings never carry the value 0.
    if (index == 0 && function == 1 && r[6] == 0) {
        DISPATCH_LOG(xlog_level_verbose,
                     "Report is a protocol check response from other SW using swid 0x%x, ignoring",
                     swid);
        return IIDevice::Unexpected;
    }
    DISPATCH_LOG(xlog_level_verbose, "Report is a feature response from other SW using swid 0x%x",
                 swid);
    if (swid == static_cast<unsigned>(engine.swid())) {
        // A late answer to a command that already timed out also bears our id. Without this check
        // it would look like another program using the id and force a needless switch.
        if (engine.matches_last_command(r)) {
            DISPATCH_LOG(xlog_level_verbose,
                         "Report is an unexpected command response with our swid 0x%x, but it "
                         "matches our last failed command so ignoring it",
                         swid);
        } else {
            DISPATCH_LOG(xlog_level_info,
                         "Report is an unexpected command response with our swid 0x%x, so we "
                         "will switch our swid, will ping",
                         swid);
            // From here on the engine fails its attempts with SwidConflict while the flag is set.
            engine.set_swid_conflict(true);
            engine.set_need_ping(true);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_swid_mutex);
        // A running number instead of a time: only the order of sightings matters to
        // least_recently_seen_swid.
        m_swid_last_seen[swid] = ++m_swid_counter;
    }
    auto feature = m_context.feature_at ? m_context.feature_at(index) : nullptr;
    if (!feature) {
        if (swid != 0)
            DISPATCH_LOG(xlog_level_verbose,
                         "Report is a response to an unknown feature index %02x from other SW "
                         "using swid 0x%x, ignoring",
                         index, swid);
        else
            DISPATCH_LOG(xlog_level_verbose,
                         "Report is a notif from an unknown feature at index %02x, ignoring",
                         index);
    } else if (m_active) {
        feature->processUnexpectedResponse(function, swid, params);
    }
    return IIDevice::Unexpected;
}

} // namespace devio
