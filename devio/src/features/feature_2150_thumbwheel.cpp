/*
 * Reads a thumbwheel's properties and reporting status, switches its reporting, and passes wheel
 * events to listeners. Wheel events are decoded and delivered directly from onFeatureReport. An
 * unexpected answer to the reporting command instead starts a job on the reread executor, which
 * calls GetThumbwheelStatus and announces what it finds. That executor is the default thread pool
 * until set_reread_executor replaces it; m_executor_mutex guards the swap, and a weak pointer lets
 * the feature be destroyed while a job is waiting.
 */
#include "devio/features/feature_2150_thumbwheel.h"

#include "devio/features/thumbwheel_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/job_queue.h"
#include "devio/runtime/weak_executor.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature2150Thumbwheel";
namespace codec = thumbwheel;
} // namespace

Feature2150Thumbwheel::Feature2150Thumbwheel(int featureId, Byte featureIndex,
                                             std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol),
      m_reread_inner(default_thread_pool()) {}

Feature2150Thumbwheel::~Feature2150Thumbwheel() = default;

// May be called while responses arrive. Jobs already handed over stay on the executor they were
// given; only later ones use the new one.
void Feature2150Thumbwheel::set_reread_executor(const continuable& inner) {
    std::lock_guard<std::mutex> lock(m_executor_mutex);
    m_reread_inner = inner;
}

bool Feature2150Thumbwheel::GetThumbwheelInfo(std::uint16_t* word0, std::uint16_t* word2,
                                              bool* byte4Bit0, bool* byte5Bit0, bool* byte5Bit1,
                                              bool* byte5Bit2, bool* byte5Bit3,
                                              std::uint16_t* word6) {
    return get_decoded(codec::functionGetThumbwheelInfo, {}, Cached::No, codec::decodeInfo,
                       [&](const codec::Info& i) {
                           store_out(word0, i.word0);
                           store_out(word2, i.word2);
                           store_out(byte4Bit0, i.byte4Bit0);
                           store_out(byte5Bit0, i.byte5Bit0);
                           store_out(byte5Bit1, i.byte5Bit1);
                           store_out(byte5Bit2, i.byte5Bit2);
                           store_out(byte5Bit3, i.byte5Bit3);
                           store_out(word6, i.word6);
                       });
}

bool Feature2150Thumbwheel::GetThumbwheelStatus(bool* reportingMode, bool* reportingFlag,
                                                bool* byte1Bit1, bool* byte1Bit2) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetThumbwheelStatus, {}, payload, Cached::No))
        return false;
    const auto s = codec::decodeStatus(payload);
    if (!s) {
        // A too short answer sets the last error itself, because this method calls
        // sendFeatureCommand directly and does its own decoding.
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // The mode is checked only if the caller asks for it. With a null reportingMode an invalid
    // value goes unnoticed and the other outputs are still filled; otherwise the call fails before
    // any output is written.
    if (reportingMode) {
        if (!codec::validMode(s->mode)) {
            xlog_print(k_tag, xlog_level_error, "devio::Feature2150Thumbwheel::GetThumbwheelStatus",
                       "Feature2150Thumbwheel::GetThumbwheelStatus invalid reporting mode value %d",
                       s->mode);
            return false;
        }
        *reportingMode = s->mode == 1;
    }
    store_out(reportingFlag, s->reportingFlag);
    store_out(byte1Bit1, s->byte1Bit1);
    store_out(byte1Bit2, s->byte1Bit2);
    return true;
}

// Both bytes go to the encoder as given, with no validMode check on this side. The answer's
// content is not examined, so true says only that the command succeeded.
bool Feature2150Thumbwheel::SetThumbwheelReporting(Byte reportingMode, Byte reportingFlag) {
    if (!set_configured()) {
        xlog_print(k_tag, xlog_level_error, "devio::Feature2150Thumbwheel::SetThumbwheelReporting",
                   "set_configured failed");
        return false;
    }
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetThumbwheelReporting,
                              codec::encodeReporting(reportingMode, reportingFlag), payload,
                              Cached::No);
}

void Feature2150Thumbwheel::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // Only the wheel event is handled. An event that cannot be decoded is logged with its size,
    // and listeners are not called.
    if (function != codec::eventThumbwheel)
        return;
    const auto e = codec::decodeEvent(payload);
    if (!e) {
        xlog_print(k_tag, xlog_level_error, "devio::Feature2150Thumbwheel::onFeatureReport",
                   "Feature2150Thumbwheel::Event::OnThumbwheelEvent, invalid event packet size %d "
                   "bytes",
                   static_cast<int>(payload.size()));
        return;
    }
    const codec::Event v = *e;
    Producer<IIFeature2150Thumbwheel::Event>::produce(
        [v](IIFeature2150Thumbwheel::Event* s) {
            s->OnThumbwheelEvent(v.word0, v.word2, v.byte4, v.byte5Bit1, v.byte5Bit2, v.byte5Bit3);
        },
        "Feature2150Thumbwheel::Event::OnThumbwheelEvent");
}

void Feature2150Thumbwheel::onUnexpectedResponse(unsigned function, unsigned swid,
                                                 const std::vector<Byte>& /*payload*/) {
    xlog_print(k_tag, xlog_level_info, "devio::Feature2150Thumbwheel::onUnexpectedResponse",
               "func=%d, swid=0x%x", static_cast<int>(function), swid);
    if (function != codec::functionSetThumbwheelReporting)
        return;
    safe_executor inner;
    {
        // The lock covers just the copy. Holding it while the job is submitted could deadlock if
        // an executor ran the job at once and a listener called set_reread_executor.
        std::lock_guard<std::mutex> lock(m_executor_mutex);
        inner = m_reread_inner;
    }
    // The answer's bytes are not trusted for the new mode: it is read fresh from the device.
    std::weak_ptr<Feature> weak = feature_weak_self();
    // The job holds only a weak reference, so a queued reread does not prolong the feature's life.
    weak_executor(inner, weak)
        .async(
            [weak, swid] {
                // Once locked, self keeps the feature alive through the read and the notification.
                // If the feature is already gone, the job ends quietly.
                const std::shared_ptr<Feature> self = weak.lock();
                if (!self)
                    return;
                // The cast holds because the weak pointer was taken from this object, which is a
                // Feature2150Thumbwheel.
                auto* feature = static_cast<Feature2150Thumbwheel*>(self.get());
                bool mode = false;
                bool flag = false;
                // Passing &mode turns on the validity check, so an invalid mode ends the job here
                // and listeners never see it. The two unwanted bits are skipped with null.
                if (!feature->GetThumbwheelStatus(&mode, &flag, nullptr, nullptr)) {
                    xlog_print(k_tag, xlog_level_error,
                               "devio::Feature2150Thumbwheel::onUnexpectedResponse::<lambda>",
                               "GetThumbwheelStatus failed");
                    return;
                }
                const Byte m = mode ? 1 : 0;
                const Byte f = flag ? 1 : 0;
                // The lambda does not capture this, so the producer base has to be named through
                // the locked pointer.
                feature->Producer<IIFeature2150Thumbwheel::Event>::produce(
                    [swid, m, f](IIFeature2150Thumbwheel::Event* s) {
                        s->OnThumbwheelReportingChanged(swid, m, f);
                    },
                    "Feature2150Thumbwheel::Event::OnThumbwheelReportingChanged");
            },
            "")
        .ignore();
}

} // namespace devio
