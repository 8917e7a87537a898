/*
 * Queries and enables gestures on the device and turns its gesture reports into typed listener
 * events. A report holds a chain of records; each is sorted by kind and becomes a tap, scroll,
 * swipe, zoom or rotate event. Swipe direction and the zoom and rotate sums outlive a report,
 * since a gesture is spread over several records, and m_mutex guards them. Events are gathered
 * under the lock and published after it is released, in record order.
 */
#include "devio/features/feature_6500_gestures.h"

#include <cstdio>
#include <functional>
#include <utility>

#include "devio/features/gestures_6500_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_gestures_6500_tag = "Feature6500Gestures";
namespace codec6500 = gestures_6500;
using Gesture6500Report = IIFeature6500Gestures::Report;
using Gesture6500Event = std::pair<std::function<void(Gesture6500Report*)>, const char*>;
} // namespace

Feature6500Gestures::Feature6500Gestures(int featureId, Byte featureIndex,
                                         std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature6500Gestures::~Feature6500Gestures() = default;

bool Feature6500Gestures::GetGestureCount(int* count) {
    // A null target is refused before any request and without setting a last error.
    if (!count)
        return false;
    return get_decoded(codec6500::functionGetGestureCount, {}, Cached::Yes, codec6500::decodeCount,
                       [&](int c) {
                           *count = c;
                           xlog_print(k_gestures_6500_tag, xlog_level_info,
                                      "devio::Feature6500Gestures::GetGestureCount",
                                      "Feature6500Gestures::GetGestureCount(*gesture_count=%d", c);
                       });
}

bool Feature6500Gestures::GetGestureIDInfo(int index, int* gestureId, int* taskId, int* flags) {
    if (!gestureId || !taskId || !flags)
        return false;
    // The index travels as one byte. Without this test the cast below would turn 256 into 0 and
    // the caller would get another gesture's data.
    if (index < 0 || index > 0xFF) {
        xlog_print(k_gestures_6500_tag, xlog_level_warning,
                   "devio::Feature6500Gestures::GetGestureIDInfo",
                   "gesture index %d does not fit in the request's byte", index);
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    return get_decoded(codec6500::functionGetGestureIDInfo,
                       codec6500::idInfoParams(static_cast<Byte>(index)), Cached::Yes,
                       codec6500::decodeIdInfo, [&](const codec6500::IdInfo& info) {
                           *gestureId = info.gestureId;
                           *taskId = info.taskId;
                           *flags = info.flags;
                           xlog_print(k_gestures_6500_tag, xlog_level_info,
                                      "devio::Feature6500Gestures::GetGestureIDInfo",
                                      "Feature6500Gestures::GetGestureIDInfo(gesture_index=%d, "
                                      "*gesture_id=0x%04x, *task_id=%d, *flags=%d)",
                                      index, info.gestureId, info.taskId, info.flags);
                       });
}

// The target may be null as far as the log line is concerned: it then prints -1 in place of the
// value. The request is sent in either case.
bool Feature6500Gestures::IsEnabled(std::uint16_t gestureId, std::int16_t* enabled) {
    return get_decoded(codec6500::functionIsEnabled, codec6500::gestureIdParams(gestureId),
                       Cached::No, codec6500::decodeEnabled, [&](std::int16_t value) {
                           store_out(enabled, value);
                           xlog_print(k_gestures_6500_tag, xlog_level_info,
                                      "devio::Feature6500Gestures::IsEnabled",
                                      "Feature6500Gestures::IsEnabled(gesture_id=0x%04x, "
                                      "enabled=%p *enabled=%d)",
                                      gestureId, static_cast<void*>(enabled), enabled ? value : -1);
                       });
}

// True means that the command went through; the answer is not decoded. IsEnabled tells what the
// device holds.
bool Feature6500Gestures::Enable(std::uint16_t gestureId, int enable) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec6500::functionEnable, codec6500::enableParams(gestureId, enable),
                            payload, Cached::No))
        return false;
    xlog_print(k_gestures_6500_tag, xlog_level_info, "devio::Feature6500Gestures::Enable",
               "Feature6500Gestures::Enable(gesture_id=0x%04x, int enable=%d)", gestureId, enable);
    return true;
}

bool Feature6500Gestures::ReadGestureData(std::uint16_t a, std::uint16_t b,
                                          std::vector<Byte>* data) {
    // Checked here because the handler below writes through the pointer without a test of its own.
    if (!data)
        return false;
    return get_decoded(codec6500::functionReadGestureData, codec6500::gestureDataParams(a, b),
                       Cached::No, codec6500::decodeGestureData,
                       [&](const std::vector<Byte>& bytes) { *data = bytes; });
}

// Succeeds at once, with no request and no change of state, and so does ReservedB.
bool Feature6500Gestures::ReservedA() {
    return true;
}

bool Feature6500Gestures::ReservedB() {
    return true;
}

// Feeds a payload through the same path as a report from the device. The function number given on
// is 0, which has no effect because onFeatureReport ignores it. The payload also changes the
// stored swipe, zoom and rotate state.
void Feature6500Gestures::ParseReport(int, const std::vector<Byte>& payload) {
    onFeatureReport(0, payload);
}

void Feature6500Gestures::onFeatureReport(int, const std::vector<Byte>& payload) {
    const codec6500::Chain chain = codec6500::decodeRecords(payload);
    // Listener calls are collected here and made after the lock is gone. A listener that calls
    // ParseReport from within produce would otherwise lock the same non-recursive mutex twice.
    std::vector<Gesture6500Event> events;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The order of the records matters: one record can start a gesture and the next, in the
        // same report, add to it.
        for (std::size_t k = 0; k < chain.records.size(); ++k) {
            if (k > 0)
                std::fputs("additional uncompressed packet coming up!\n", stdout);
            const codec6500::Record& rec = chain.records[k];
            const auto id = static_cast<Gesture6500Report::GestureId>(rec.gestureId);
            const auto type = static_cast<Gesture6500Report::EventType>(rec.eventType);
            // Values are not read from a record of event type 3. Scroll and swipe events of that
            // type carry zeros instead, so a listener should not take them for a movement.
            const bool valued = rec.eventType != 3;
            switch (codec6500::kindOf(rec.gestureId)) {
            case codec6500::Kind::Tap:
                events.emplace_back([=](Gesture6500Report* r) { r->OnGestureTapEvent(id, type); },
                                    "Feature6500Gestures::Report::OnGestureTapEvent");
                break;
            case codec6500::Kind::Scroll: {
                // A scroll or swipe record holds two signed 16-bit numbers at offsets 0 and 2 and
                // a single byte at offset 4.
                const int v1 = valued ? rec.s16(0) : 0;
                const int v2 = valued ? rec.s16(2) : 0;
                const int v3 = valued ? rec.at(4) : 0;
                events.emplace_back(
                    [=](Gesture6500Report* r) { r->OnGestureScrollEvent(id, type, v1, v2, v3); },
                    "Feature6500Gestures::Report::OnGestureScrollEvent");
                break;
            }
            case codec6500::Kind::Swipe: {
                const int dx = valued ? rec.s16(0) : 0;
                const int dy = valued ? rec.s16(2) : 0;
                const int v3 = valued ? rec.at(4) : 0;
                // The direction is worked out once, from the movement in the record of event type
                // 1, and stored. Later records of the swipe report the stored direction even if
                // their own dx and dy point elsewhere.
                if (rec.eventType == 1) {
                    const int d = codec6500::swipeDirection(dx, dy);
                    std::fputs(d == codec6500::directionLeft    ? "=> starting a left swipe\n"
                               : d == codec6500::directionRight ? "=> starting a right swipe\n"
                               : d == codec6500::directionDown  ? "=> starting a down swipe\n"
                                                                : "=> starting an up swipe\n",
                               stdout);
                    swipe_direction = static_cast<Gesture6500Report::Direction>(d);
                }
                // Copied while the lock is held, so that the event keeps the direction of its own
                // record even when a later record in the chain starts another swipe.
                const Gesture6500Report::Direction dir = swipe_direction;
                events.emplace_back(
                    [=](Gesture6500Report* r) {
                        r->OnGestureSwipeEvent(id, type, dx, dy, v3, dir);
                    },
                    "Feature6500Gestures::Report::OnGestureSwipeEvent");
                break;
            }
            case codec6500::Kind::Zoom:
            case codec6500::Kind::Rotate: {
                // Zoom and rotate differ in the members they add to and in the listener method
                // they call. The two references pick the pair, so a zoom does not disturb a
                // running rotation.
                const bool zoom = codec6500::kindOf(rec.gestureId) == codec6500::Kind::Zoom;
                std::int32_t& start = zoom ? zoom_start : rotate_start;
                std::int32_t& total = zoom ? zoom_total : rotate_total;
                const std::int32_t step = rec.s16(0);
                // Type 1 sets both members, type 2 adds to the total, and any other type leaves
                // them alone. Steps 5, 3 and -2 in one type 1 and two type 2 records give a start
                // of 5 and totals of 5, 8 and 6; a closing type 3 record then reports 5 and 6
                // again, whatever its step.
                if (rec.eventType == 1) {
                    start = step;
                    total = step;
                } else if (rec.eventType == 2) {
                    // Unsigned, so that a device that never ends a gesture wraps, not overflows.
                    total = static_cast<std::int32_t>(static_cast<std::uint32_t>(total) +
                                                      static_cast<std::uint32_t>(step));
                }
                // The event holds the sums as they stand after this record. Later records may
                // change the members before the events are sent.
                const std::int32_t s = start;
                const std::int32_t t = total;
                if (zoom)
                    events.emplace_back(
                        [=](Gesture6500Report* r) { r->OnGestureZoomEvent(id, type, 0, 0, s, t); },
                        "Feature6500Gestures::Report::OnGestureZoomEvent");
                else
                    events.emplace_back(
                        [=](Gesture6500Report* r) {
                            r->OnGestureRotateEvent(id, type, 0, 0, s, t);
                        },
                        "Feature6500Gestures::Report::OnGestureRotateEvent");
                break;
            }
            // A record of no known kind makes no event, and the rest of the chain is still
            // handled.
            case codec6500::Kind::None: break;
            }
        }
    }
    // The records before the cut are whole and their events are still sent below. An offset above
    // 0 means that the broken record was not the first, so the line for a further packet is
    // printed for it as well.
    if (chain.cut) {
        if (chain.cutAt > 0)
            std::fputs("additional uncompressed packet coming up!\n", stdout);
        xlog_print(k_gestures_6500_tag, xlog_level_warning,
                   "devio::Feature6500Gestures::onFeatureReport",
                   "gesture record at offset %zu runs past the %zu bytes of the report; chain "
                   "ended",
                   chain.cutAt, payload.size());
    }
    // Pushes the lines printed above out before listeners run.
    std::fflush(stdout);
    // Each function is moved out of the list, which is not used again after this loop.
    for (Gesture6500Event& e : events)
        Producer<Gesture6500Report>::produce(std::move(e.first), e.second);
}

} // namespace devio
