/*
 * Reads a device's cookie, sends one back to complete a change, and tells listeners when an
 * unexpected response carries a newly set cookie. GetCookie and SetComplete return futures whose
 * continuations process the answer, while GetCookieNow and SetCompleteNow send the same functions
 * but wait and return a bool. The cookie is not remembered between calls, so a caller has to keep
 * the one it read.
 */
#include "devio/features/feature_0020_config_change.h"

#include "devio/features/config_change_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature0020ConfigChange";
namespace codec = config_change;
} // namespace

Feature0020ConfigChange::Feature0020ConfigChange(int featureId, Byte featureIndex,
                                                 std::shared_ptr<IDevice> device,
                                                 ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature0020ConfigChange::~Feature0020ConfigChange() = default;

future<IIFeature0020ConfigChange::GetCookieResponse> Feature0020ConfigChange::GetCookie() {
    future<std::vector<Byte>> answer = send(codec::functionGetCookie, {}, Cached::No, {}, {}, 0, 0);
    answer.set_executor(immediate_executor());
    return answer.then(
        [](future<std::vector<Byte>> f) {
            // get() hands over the payload or rethrows the request's failure, which then reaches
            // the caller through the returned future.
            const std::uint16_t cookie = codec::decodeCookie(f.get());
            // Padded to four hex digits: a cookie of 0x2a is logged as 0x002a.
            xlog_print(k_tag, xlog_level_info, "devio::Feature0020ConfigChange::GetCookie",
                       "Feature0020ConfigChange::GetCookie() -> cookie=0x%04x", cookie);
            return GetCookieResponse{cookie};
        },
        "decoding Feature0020ConfigChange::GetCookie response");
}

future<void> Feature0020ConfigChange::SetComplete(std::uint16_t cookie) {
    xlog_print(k_tag, xlog_level_info, "devio::Feature0020ConfigChange::SetComplete",
               "Feature0020ConfigChange::SetComplete(cookie=0x%04x", cookie);
    future<std::vector<Byte>> answer =
        send(codec::functionSetComplete, codec::cookieParams(cookie), Cached::No, {}, {}, 0, 0);
    answer.set_executor(immediate_executor());
    // The payload is of no use, but get() must still be called: without it a failed request would
    // look like a completed one.
    return answer.then([](future<std::vector<Byte>> f) { f.get(); },
                       "decoding Feature0020ConfigChange::SetComplete response");
}

bool Feature0020ConfigChange::GetCookieNow(std::uint16_t* cookie) {
    // Uses decodeCookieStrict where GetCookie uses decodeCookie, so a change of the cookie's
    // layout has to reach both decoders.
    return get_decoded(codec::functionGetCookie, {}, Cached::No, codec::decodeCookieStrict,
                       [&](std::uint16_t v) { store_out(cookie, v); });
}

bool Feature0020ConfigChange::SetCompleteNow(std::uint16_t cookie) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetComplete, codec::cookieParams(cookie), payload,
                              Cached::No);
}

void Feature0020ConfigChange::onUnexpectedResponse(unsigned function, unsigned swid,
                                                   const std::vector<Byte>& payload) {
    xlog_print(k_tag, xlog_level_info, "devio::Feature0020ConfigChange::onUnexpectedResponse",
               "Feature0020ConfigChange::onUnexpectedResponse(func=%d, swid=0x%x)",
               static_cast<int>(function), swid);
    // The log line above is written for each response that arrives here; listeners hear only of
    // those the codec decodes as a set cookie.
    const auto set = codec::decodeForeignAnswer(function, swid, payload);
    if (!set)
        return;
    const codec::CookieSet s = *set;
    Producer<IIFeature0020ConfigChange::ConfigReport>::produce(
        [s](IIFeature0020ConfigChange::ConfigReport* r) { r->onCookieSet(s.swid, s.cookie); },
        "Feature0020ConfigChange::ConfigReport::onCookieSet");
}

} // namespace devio
