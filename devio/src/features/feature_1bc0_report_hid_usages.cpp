/*
 * Splits a package of usages into chunks, sends them to the device one command at a time, and
 * passes usage events from the device on to subscribers as a package again. The codec does the
 * conversion in both directions, while the methods here check sizes, stop on failure and publish.
 */
#include "devio/features/feature_1bc0_report_hid_usages.h"

#include "devio/features/report_hid_usages_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1BC0ReportHIDUsages";
namespace codec = report_hid_usages;
} // namespace

Feature1BC0ReportHIDUsages::Feature1BC0ReportHIDUsages(int featureId, Byte featureIndex,
                                                       std::shared_ptr<IDevice> device,
                                                       ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1BC0ReportHIDUsages::~Feature1BC0ReportHIDUsages() = default;

bool Feature1BC0ReportHIDUsages::NoOp() {
    return true;
}

bool Feature1BC0ReportHIDUsages::SendUsagePackage(Byte byte0, UsagePackage package) {
    if (package.usages.size() < codec::minimumUsages)
        return false;
    // The full list of chunks is built before the first send, so a package the codec refuses is
    // turned down with nothing sent.
    const std::vector<std::vector<Byte>> chunks =
        codec::usageChunks(byte0, package.page, package.usages);
    if (chunks.empty()) {
        // The last chunk would carry one usage, which the device does not take: sending the
        // others first would leave the package half delivered.
        xlog_print(k_tag, xlog_level_warning, "devio::Feature1BC0ReportHIDUsages::SendUsagePackage",
                   "%zu usages leave one for the last chunk, nothing sent", package.usages.size());
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    // Chunks go out in list order and the first failure ends the loop. Chunks sent before it are
    // not taken back, so false can also mean a partly delivered package.
    for (const std::vector<Byte>& chunk : chunks) {
        std::vector<Byte> payload;
        if (!sendFeatureCommand(codec::functionSendUsages, chunk, payload, Cached::No))
            return false;
    }
    return true;
}

bool Feature1BC0ReportHIDUsages::SendFunction2() {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSendFunction2, {}, payload, Cached::No);
}

void Feature1BC0ReportHIDUsages::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != codec::eventUsages)
        return;
    auto decoded = codec::decodeUsages(payload);
    if (!decoded)
        return;
    UsagePackage package{decoded->page, std::move(decoded->usages)};
    // The lambda holds its own copy of the package, so it does not depend on this function's
    // locals.
    Producer<IIFeature1BC0ReportHIDUsages::Report>::produce(
        [package](IIFeature1BC0ReportHIDUsages::Report* r) { r->OnUsageEvent(package); },
        "IFeature1BC0ReportHIDUsages::Report::OnUsageEvent");
}

} // namespace devio
