/*
 * Reads and switches a device's current host, and reads and writes cookies stored by host index,
 * by sending commands whose byte layout is left to the codec. Both setters first pass the host
 * number through codec::hostByte, so a number that does not fit is refused before anything is
 * sent. The readers ask for uncached answers and hand the decoded values to the caller's pointers.
 * A successful cookie write is also announced to CookieChange listeners.
 */
#include "devio/features/feature_1814_change_host.h"

#include <vector>

#include "devio/features/change_host_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1814ChangeHost";
namespace codec = change_host;
} // namespace

Feature1814ChangeHost::Feature1814ChangeHost(int featureId, Byte featureIndex,
                                             std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1814ChangeHost::~Feature1814ChangeHost() = default;

bool Feature1814ChangeHost::GetHostInfo(std::int16_t* nbHost, std::int16_t* currHost,
                                        std::int16_t* flags) {
    return get_decoded(codec::functionGetHostInfo, {}, Cached::No, codec::decodeHostInfo,
                       [&](const codec::HostInfo& v) {
                           store_out(nbHost, v.nbHost);
                           store_out(currHost, v.currHost);
                           store_out(flags, v.flags);
                           xlog_print(k_tag, xlog_level_info,
                                      "devio::Feature1814ChangeHost::GetHostInfo",
                                      "Feature1814ChangeHost::GetHostInfo( *nbHost = %d, "
                                      "*currHost = %d  *flags = %d)",
                                      v.nbHost, v.currHost, v.flags);
                       });
}

// expectReply decides what a true result means. With it, the answered command succeeded; without
// it, the no-reply send was waited for and completed.
bool Feature1814ChangeHost::SetCurrentHost(std::int16_t currHost, bool expectReply) {
    const auto host = codec::hostByte(currHost);
    if (!host) {
        xlog_print(k_tag, xlog_level_warning, "devio::Feature1814ChangeHost::SetCurrentHost",
                   "host %d does not fit its byte, nothing sent", currHost);
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    bool ok = false;
    if (expectReply) {
        std::vector<Byte> payload;
        // The answer's bytes are not looked at; payload is here only because sendFeatureCommand
        // needs somewhere to put them.
        ok = sendFeatureCommand(codec::functionSetCurrentHost, {*host}, payload, Cached::No);
    } else {
        ok = wait_for_completion(sendFeatureCommandNoReply(codec::functionSetCurrentHost, {*host}));
    }
    if (ok)
        xlog_print(k_tag, xlog_level_info, "devio::Feature1814ChangeHost::SetCurrentHost",
                   "Feature1814ChangeHost::SetCurrentHost(currHost = %d)", currHost);
    return ok;
}

// sizeOfCookiesArray works both ways: on entry it holds the room in cookies, counted in elements,
// and on success the number of elements written.
bool Feature1814ChangeHost::GetCookies(std::int16_t* sizeOfCookiesArray, std::int16_t* cookies) {
    if (!sizeOfCookiesArray || !cookies || *sizeOfCookiesArray <= 0)
        return false;
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetCookies, {}, payload, Cached::No))
        return false;
    const std::vector<std::uint16_t> found = codec::decodeCookies(payload);
    // This test comes before either output is touched. With room for 2 and 3 cookies decoded, the
    // call returns false and leaves both the size and the array as they were.
    if (static_cast<std::size_t>(*sizeOfCookiesArray) < found.size())
        return false;
    *sizeOfCookiesArray = static_cast<std::int16_t>(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        cookies[i] = static_cast<std::int16_t>(found[i]);
    xlog_print(k_tag, xlog_level_info, "devio::Feature1814ChangeHost::GetCookies",
               "Feature1814ChangeHost::GetCookies(sizeOfCookiesArray = %d)",
               static_cast<int>(found.size()));
    return true;
}

bool Feature1814ChangeHost::SetCookie(std::int16_t hostIndex, std::int16_t cookie) {
    const auto host = codec::hostByte(hostIndex);
    if (!host) {
        xlog_print(k_tag, xlog_level_warning, "devio::Feature1814ChangeHost::SetCookie",
                   "host %d does not fit its byte, nothing sent", hostIndex);
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionSetCookie, codec::setCookieParams(*host, cookie),
                            payload, Cached::No))
        return false;
    // The echo serves the log line alone, so an answer that cannot be decoded logs a default
    // CookieEcho and the call still succeeds.
    const codec::CookieEcho echo = codec::decodeCookieEcho(payload).value_or(codec::CookieEcho{});
    xlog_print(k_tag, xlog_level_info, "devio::Feature1814ChangeHost::SetCookie",
               "Feature1814ChangeHost::SetCookie(hostIndex = %d cookie = %d )", echo.host,
               echo.cookie);
    // The lambda holds its own shared_ptr, which keeps the device alive for as long as the
    // notification exists. Listeners receive the arguments of this call, not the echoed values,
    // and hear nothing when the command failed.
    std::shared_ptr<IDevice> owner = device();
    Producer<IIFeature1814ChangeHost::CookieChange>::produce(
        [owner, hostIndex, cookie](IIFeature1814ChangeHost::CookieChange* c) {
            c->onCookieChange(owner, hostIndex, cookie);
        },
        "Feature1814ChangeHost::CookieChange::onCookieChange");
    return true;
}

} // namespace devio
