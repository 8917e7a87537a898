/*
 * Reads and writes axis response curves as lists of points, cut into requests no larger than the
 * limits the device reports in GetInfo. Reading is a loop of page requests and keeps no state.
 * Writing is a session: BeginWrite names the axis, WritePoints may follow several times, and
 * EndWrite closes it and returns a status. m_writeAxis records the open session and equals noWrite
 * otherwise; the write methods and ResetCurve touch it only under m_writeMutex.
 */
#include "devio/features/feature_80a4_axis_response_curve.h"

#include <algorithm>

#include "devio/features/axis_response_curve_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature80A4AxisResponseCurve";
namespace codec = axis_response_curve;
} // namespace

Feature80A4AxisResponseCurve::Feature80A4AxisResponseCurve(int featureId, Byte featureIndex,
                                                           std::shared_ptr<IDevice> device,
                                                           ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature80A4AxisResponseCurve::~Feature80A4AxisResponseCurve() = default;

bool Feature80A4AxisResponseCurve::GetInfo(AxisResponseCurveInfo* info) {
    // Allows a cached answer, unlike the other requests of this class, because GetCurvePoints and
    // WritePoints call it each time to learn their limits. It must not take m_writeMutex:
    // WritePoints calls it with that non-recursive mutex held.
    return get_decoded(codec::functionGetInfo, {}, Cached::Yes, codec::decodeInfo,
                       [&](const codec::Info& v) {
                           if (info)
                               *info = {v.infoByte0, v.maxPointsPerRead, v.maxPointsPerWrite};
                       });
}

bool Feature80A4AxisResponseCurve::GetAxisInfo(std::uint8_t axis, AxisCurveInfo* info) {
    return get_decoded(codec::functionGetAxisInfo, {axis}, Cached::No, codec::decodeAxisInfo,
                       [&](const codec::AxisInfo& v) {
                           if (info)
                               *info = {v.infoByte0, v.infoWord1, v.infoWord3, v.infoByte5,
                                        v.infoSize6, v.infoSize8, v.infoByte10};
                       });
}

// Replaces the points in out with count points from start, fetched page by page. A count of 0
// succeeds with an empty list and leaves curveHeader alone. When a later page fails, the points of
// the earlier pages stay in out, so the list counts only if the call returned true.
bool Feature80A4AxisResponseCurve::GetCurvePoints(std::uint8_t axis, std::uint16_t start,
                                                  std::uint8_t count, CurvePoints* out) {
    if (!out)
        return false;
    out->points.clear();
    AxisResponseCurveInfo info;
    if (!GetInfo(&info))
        return false;
    if (count > 0 && info.maxPointsPerRead == 0) {
        // Pages of no points would never get through the count.
        xlog_print(k_tag, xlog_level_warning, "devio::Feature80A4AxisResponseCurve::GetCurvePoints",
                   "Feature80A4AxisResponseCurve::GetCurvePoints: the device reads 0 points "
                   "per request, nothing asked");
        set_last_error(ErrorCode::CommandResponseInvalid);
        return false;
    }
    while (count > 0) {
        // With count 10 and a limit of 4 the pages hold 4, 4 and 2 points, starting at start,
        // start + 4 and start + 8. As n never exceeds count, the subtraction at the loop's end
        // reaches exactly 0 and cannot wrap.
        const std::uint8_t n = std::min(count, info.maxPointsPerRead);
        std::vector<Byte> payload;
        if (!sendFeatureCommand(codec::functionGetCurvePoints, codec::pageParams(axis, start, n),
                                payload, Cached::No))
            return false;
        const auto page = codec::decodePage(payload);
        if (!page) {
            set_last_error(ErrorCode::CommandResponseTooShort);
            return false;
        }
        // Stored for each page, so the caller ends up with the header of the last one, even if
        // that page is then refused.
        out->curveHeader = page->header;
        // A page must hold exactly the number of points asked for, since start moves on by n and
        // not by what arrived. The count is compared before the points are used, as they can be
        // absent when the answer is too short for them.
        if (page->count != n)
            return false;
        if (!page->points) {
            set_last_error(ErrorCode::CommandResponseTooShort);
            return false;
        }
        for (const codec::Point& p : *page->points)
            out->points.push_back(CurvePoint{p.x, p.y});
        start = static_cast<std::uint16_t>(start + n);
        count = static_cast<std::uint8_t>(count - n);
    }
    return true;
}

bool Feature80A4AxisResponseCurve::BeginWrite(std::uint8_t axis) {
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_writeAxis != noWrite)
        return false;
    // The axis is recorded before the command goes out and stays recorded if it fails. After a
    // false from the send, EndWrite or ResetCurve has to clear it before BeginWrite can succeed
    // again.
    m_writeAxis = axis;
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionBeginWrite, {axis}, payload, Cached::No);
}

// Sends more points into the open session and leaves it open, whatever the result. The lock is
// held across all packets, so packets of two callers cannot mix and EndWrite cannot slip in
// between.
bool Feature80A4AxisResponseCurve::WritePoints(const std::vector<CurvePoint>& points) {
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_writeAxis == noWrite)
        return false;
    AxisResponseCurveInfo info;
    if (!GetInfo(&info))
        return false;
    // Checked before anything is sent, so an oversized list is refused whole and not partly
    // written.
    if (points.size() > codec::maxPointsPerCall)
        return false;
    if (points.empty())
        return true;
    if (info.maxPointsPerWrite == 0) {
        // A packet without room for a point would leave the write stalled.
        xlog_print(k_tag, xlog_level_warning, "devio::Feature80A4AxisResponseCurve::WritePoints",
                   "Feature80A4AxisResponseCurve::WritePoints: the device takes 0 points per "
                   "packet, nothing sent");
        set_last_error(ErrorCode::CommandResponseInvalid);
        return false;
    }
    std::vector<codec::Point> wire;
    wire.reserve(points.size());
    for (const CurvePoint& p : points)
        wire.push_back(codec::Point{p.x, p.y});
    // The packets are built without the axis, which the device knows only from BeginWrite. A
    // failure stops the loop with the earlier packets already delivered.
    for (const Bytes& packet : codec::writePackets(wire, info.maxPointsPerWrite)) {
        std::vector<Byte> payload;
        if (!sendFeatureCommand(codec::functionWritePoints, packet, payload, Cached::No))
            return false;
    }
    return true;
}

bool Feature80A4AxisResponseCurve::EndWrite(std::uint8_t* endStatus, std::uint64_t* endValue) {
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_writeAxis == noWrite)
        return false;
    // Cleared before the send, so the session is over on this side even when the command or its
    // decoding fails, and a new BeginWrite is possible.
    m_writeAxis = noWrite;
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionEndWrite, {}, payload, Cached::No))
        return false;
    const auto status = codec::decodeEndStatus(payload);
    if (!status)
        return false;
    store_out(endStatus, status->status);
    store_out(endValue, status->value);
    return true;
}

bool Feature80A4AxisResponseCurve::ResetCurve(std::uint8_t axis) {
    std::lock_guard<std::mutex> lock(m_writeMutex);
    // Drops an open session whatever axis it was for, as the axis given here need not match. Later
    // WritePoints calls then fail until the next BeginWrite.
    m_writeAxis = noWrite;
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionResetCurve, {axis}, payload, Cached::No);
}

bool Feature80A4AxisResponseCurve::GetCurveValue(std::uint8_t axis, std::uint16_t value,
                                                 CurveValue* out) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetCurveValue, codec::valueParams(axis, value), payload,
                            Cached::No))
        return false;
    const auto v = codec::decodeValue(payload);
    if (!v)
        return false;
    if (out)
        *out = CurveValue{v->tag, v->a, v->b};
    return true;
}

} // namespace devio
