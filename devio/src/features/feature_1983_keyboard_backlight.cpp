/*
 * Reads and writes keyboard backlight settings and forwards backlight reports to listeners. The
 * caller's side uses separate bool arguments, while backlight_1983 works with an array of four, so
 * backlight_store_four spreads the array out on reads and SetBacklightConfig gathers the arguments
 * again on writes. Position is the only link between the two forms: flag0 is entry 0 and flag3 is
 * entry 3 in both directions. Polled info and pushed reports share decodeInfo.
 */
#include "devio/features/feature_1983_keyboard_backlight.h"

#include "devio/features/backlight_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {

constexpr const char* k_tag = "Feature1983KeyboardBacklight";
namespace codec = backlight_1983;

// Gathers the four destinations in an array so that one loop can pair to[i] with from[i]. A null
// destination is skipped, which lets a caller ask for some flags only: with f1 null, entries 0, 2
// and 3 are still written.
void backlight_store_four(const std::array<bool, 4>& from, bool* f0, bool* f1, bool* f2, bool* f3) {
    bool* to[] = {f0, f1, f2, f3};
    for (std::size_t i = 0; i < 4; ++i)
        if (to[i])
            *to[i] = from[i];
}

} // namespace

Feature1983KeyboardBacklight::Feature1983KeyboardBacklight(int featureId, Byte featureIndex,
                                                           std::shared_ptr<IDevice> device,
                                                           ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1983KeyboardBacklight::~Feature1983KeyboardBacklight() = default;

bool Feature1983KeyboardBacklight::GetBacklightFlags(bool* flag0, bool* flag1, bool* flag2,
                                                     bool* flag3) {
    return get_decoded(codec::functionGetBacklightFlags, {}, Cached::No, codec::decodeFlags,
                       [&](const std::array<bool, 4>& four) {
                           backlight_store_four(four, flag0, flag1, flag2, flag3);
                       });
}

bool Feature1983KeyboardBacklight::GetBacklightConfig(std::uint16_t* value, bool* flag0,
                                                      bool* flag1, bool* flag2, bool* flag3) {
    // Returns the same kind of flag group as GetBacklightFlags plus a 16-bit value, all from one
    // answer, so value and flags belong to the same device reply.
    return get_decoded(codec::functionGetBacklightConfig, {}, Cached::No, codec::decodeConfig,
                       [&](const codec::Config& c) {
                           store_out(value, c.value);
                           backlight_store_four(c.flags, flag0, flag1, flag2, flag3);
                       });
}

bool Feature1983KeyboardBacklight::SetBacklightConfig(std::uint16_t value, bool flag0, bool flag1,
                                                      bool flag2, bool flag3) {
    std::vector<Byte> payload;
    // The nested braces build the codec's configuration by position, value first and then the four
    // flags. Reordering them would still compile for the flags, as all four are bool, but would
    // change what is sent.
    return sendFeatureCommand(codec::functionSetBacklightConfig,
                              codec::encodeConfig({value, {flag0, flag1, flag2, flag3}}), payload,
                              Cached::No);
}

bool Feature1983KeyboardBacklight::GetBacklightInfo(Byte* value0, Byte* value1, Byte* status) {
    return get_decoded(codec::functionGetBacklightInfo, {}, Cached::No, codec::decodeInfo,
                       [&](const auto& d) {
                           store_out(value0, d.value0);
                           store_out(value1, d.value1);
                           store_out(status, d.status);
                       });
}

void Feature1983KeyboardBacklight::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // The payload must decode before the event number is looked at, so a short report sets
    // CommandResponseTooShort even when its event is not 0. Event 0 is the one passed on to
    // listeners.
    const auto decoded = codec::decodeInfo(payload);
    if (!decoded) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    if (function != 0) {
        xlog_print(k_tag, xlog_level_error, "devio::Feature1983KeyboardBacklight::onFeatureReport",
                   "Received unsupported event_id = %d", function);
        return;
    }
    // The lambda captures this copy by value and so does not depend on the optional or on the
    // payload reference.
    const codec::Info v = *decoded;
    Producer<IIFeature1983KeyboardBacklight::Report>::produce(
        [v](IIFeature1983KeyboardBacklight::Report* r) {
            r->onBacklightEventChange(
                v.value0, v.value1,
                static_cast<IIFeature1983KeyboardBacklight::BacklightStatus>(v.status));
        },
        "Feature1983KeyboardBacklight::Report::onBacklightEventChange");
}

} // namespace devio
