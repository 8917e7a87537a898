/*
 * Lets a client watch a mouse's raw button reports and read or replace its button remapping table.
 * StartSpy and StopSpy send the commands for the watching, and onFeatureReport passes the button
 * state on to listeners. The table calls go through request, which cuts off padding first; the
 * simple calls use get_decoded. No running state is kept, so button reports are forwarded whether
 * or not StartSpy was called here.
 */
#include "devio/features/feature_8110_mouse_button_spy.h"

#include "devio/features/gaming_mouse_codec.h"
#include "devio/features/sent_payload.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = mouse_button_spy;
} // namespace

Feature8110MouseButtonSpy::Feature8110MouseButtonSpy(int featureId, Byte featureIndex,
                                                     std::shared_ptr<IDevice> device,
                                                     ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8110MouseButtonSpy::~Feature8110MouseButtonSpy() = default;

bool Feature8110MouseButtonSpy::request(Byte function, const Bytes& params, Bytes& payload) {
    Byte reportId = 0;
    if (!sendFeatureCommandWithReportId(function, params, payload, reportId, Cached::No))
        return false;
    // The report id tells how many bytes were really sent. Without this cut, the zeros added to a
    // short answer could be taken for table entries.
    payload = sent_payload(reportId, std::move(payload));
    return true;
}

bool Feature8110MouseButtonSpy::GetButtonCount(int* count) {
    // Refused before anything is sent, because the lambda below writes through the pointer without
    // a test of its own.
    if (!count)
        return false;
    return get_decoded(codec::functionGetButtonCount, {}, Cached::No, codec::decodeByte,
                       [&](std::uint32_t v) { *count = static_cast<int>(v); });
}

bool Feature8110MouseButtonSpy::StartSpy() {
    // The answer's byte is decoded but its value dropped, so the caller learns only whether the
    // exchange worked.
    return get_decoded(codec::functionStartSpy, {}, Cached::No, codec::decodeByte,
                       [](std::uint32_t) {});
}

bool Feature8110MouseButtonSpy::StopSpy() {
    return get_decoded(codec::functionStopSpy, {}, Cached::No, codec::decodeByte,
                       [](std::uint32_t) {});
}

bool Feature8110MouseButtonSpy::GetRemapping(std::vector<Byte>* table) {
    Bytes payload;
    if (!request(codec::functionGetRemapping, {}, payload))
        return false;
    auto v = codec::decodeTable(payload);
    if (!v) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    if (table)
        *table = std::move(*v);
    return true;
}

bool Feature8110MouseButtonSpy::SetRemapping(const std::vector<Byte>& table) {
    Bytes payload;
    if (!request(codec::functionSetRemapping, codec::tableParams(table), payload))
        return false;
    // The device must answer with a table too. It is only checked for being decodable, not
    // compared with the one sent; call GetRemapping to see what the device holds.
    if (!codec::decodeTable(payload)) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    return true;
}

void Feature8110MouseButtonSpy::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != codec::eventButtons)
        return;
    const auto buttons = codec::decodeButtons(payload);
    if (!buttons)
        return;
    Producer<IIFeature8110MouseButtonSpy::Report>::produce(
        [v = *buttons](IIFeature8110MouseButtonSpy::Report* r) { r->onButtonReport(v); },
        "Feature8110MouseButtonSpy::Report::onButtonReport");
}

} // namespace devio
