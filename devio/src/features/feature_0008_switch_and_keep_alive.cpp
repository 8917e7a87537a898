/*
 * Asks the device for its timeout range, requests a keep-alive with a given timeout, and sends the
 * terminate request. The two calls that return values hand get_decoded a function number,
 * parameters, a decoder and a lambda that stores and logs the result; terminate sends its request
 * directly because it has nothing to decode. No timeout or timer is kept here, so repeating
 * keepAlive is up to the caller.
 */
#include "devio/features/feature_0008_switch_and_keep_alive.h"

#include "devio/features/switch_and_keep_alive_codec.h"
#include "devio/log/xlog.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature0008SwitchAndKeepAlive";
namespace codec = switch_and_keep_alive;
} // namespace

Feature0008SwitchAndKeepAlive::Feature0008SwitchAndKeepAlive(int featureId, Byte featureIndex,
                                                             std::shared_ptr<IDevice> device,
                                                             ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature0008SwitchAndKeepAlive::~Feature0008SwitchAndKeepAlive() = default;

bool Feature0008SwitchAndKeepAlive::getTimeoutRange(std::uint16_t* timeoutMin,
                                                    std::uint16_t* timeoutMax) {
    // One answer supplies both limits, so they belong to the same reading. The lambda captures the
    // output pointers by reference and so must run before this method returns.
    return get_decoded(codec::functionGetTimeoutRange, {}, Cached::No, codec::decodeTimeoutRange,
                       [&](const codec::TimeoutRange& range) {
                           store_out(timeoutMin, range.timeoutMin);
                           store_out(timeoutMax, range.timeoutMax);
                           xlog_print(k_tag, xlog_level_info,
                                      "devio::Feature0008SwitchAndKeepAlive::getTimeoutRange",
                                      "Feature0008SwitchAndKeepAlive::getTimeoutRange(*timeoutMin "
                                      "= %d, *timeoutMax = %d)",
                                      range.timeoutMin, range.timeoutMax);
                       });
}

bool Feature0008SwitchAndKeepAlive::keepAlive(std::uint16_t requestedTimeout,
                                              std::uint16_t* finalTimeout) {
    // The requested timeout is sent without a check against getTimeoutRange. The decoded answer is
    // what counts: if 5000 is requested and 3000 is decoded, finalTimeout is given 3000 and the
    // log shows both.
    return get_decoded(codec::functionKeepAlive, codec::keepAliveParams(requestedTimeout),
                       Cached::No, codec::decodeFinalTimeout, [&](std::uint16_t granted) {
                           store_out(finalTimeout, granted);
                           xlog_print(k_tag, xlog_level_info,
                                      "devio::Feature0008SwitchAndKeepAlive::keepAlive",
                                      "Feature0008SwitchAndKeepAlive::keepAlive(*requestedTimeout "
                                      "= %d, *finalTimeout = %d)",
                                      requestedTimeout, granted);
                       });
}

bool Feature0008SwitchAndKeepAlive::terminate() {
    std::vector<Byte> payload;
    // Only the success of the request matters; the payload is dropped.
    if (!sendFeatureCommand(codec::functionTerminate, {}, payload, Cached::No))
        return false;
    xlog_print(k_tag, xlog_level_info, "devio::Feature0008SwitchAndKeepAlive::terminate",
               "Feature0008SwitchAndKeepAlive::terminate()");
    return true;
}

} // namespace devio
