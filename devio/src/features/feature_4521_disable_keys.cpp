/*
 * Tells which of five keys can be disabled, reads and sets which ones are, and passes on changes
 * that arrive as unexpected responses. Both getters share get_keys and differ in function number
 * and caching. The public methods list the keys from key4 down to key0, while the codec's Keys
 * array runs from index 0 up, so the order is turned round wherever the two meet.
 */
#include "devio/features/feature_4521_disable_keys.h"

#include "devio/core/byte_reader.h"
#include "devio/features/disable_keys_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature4521DisableKeys";
namespace codec = disable_keys;

void disable_keys_set_line(const char* text) {
    xlog_print(k_tag, xlog_level_info, "devio::Feature4521DisableKeys::SetDisabledKeys", "%s",
               text);
}
} // namespace

Feature4521DisableKeys::Feature4521DisableKeys(int featureId, Byte featureIndex,
                                               std::shared_ptr<IDevice> device,
                                               ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature4521DisableKeys::~Feature4521DisableKeys() = default;

// Five bool references in a row give the compiler no way to catch a swapped pair, so the order
// key4 to key0 must match in the getters that forward to this method.
bool Feature4521DisableKeys::get_keys(Byte function, Cached cached, bool& key4, bool& key3,
                                      bool& key2, bool& key1, bool& key0) {
    return get_decoded(function, codec::getParams(), cached, codec::decodeKeys,
                       [&](const codec::Keys& k) {
                           key0 = k[0];
                           key1 = k[1];
                           key2 = k[2];
                           key3 = k[3];
                           key4 = k[4];
                       });
}

bool Feature4521DisableKeys::GetCapabilities(bool& key4, bool& key3, bool& key2, bool& key1,
                                             bool& key0) {
    // Capabilities are requested with Cached::Yes, whereas the disabled keys, which
    // SetDisabledKeys can change, are requested with Cached::No.
    return get_keys(codec::functionGetCapabilities, Cached::Yes, key4, key3, key2, key1, key0);
}

bool Feature4521DisableKeys::GetDisabledKeys(bool& key4, bool& key3, bool& key2, bool& key1,
                                             bool& key0) {
    return get_keys(codec::functionGetDisabledKeys, Cached::No, key4, key3, key2, key1, key0);
}

bool Feature4521DisableKeys::SetDisabledKeys(const bool& key4, const bool& key3, const bool& key2,
                                             const bool& key1, const bool& key0) {
    if (!set_configured()) {
        disable_keys_set_line("set_configured failed");
        return false;
    }
    std::vector<Byte> payload;
    // The list starts with key0 to match the codec's index order. Disabling key4 alone passes
    // {false, false, false, false, true} to setParams.
    if (!sendFeatureCommand(codec::functionSetDisabledKeys,
                            codec::setParams({key0, key1, key2, key3, key4}), payload,
                            Cached::No)) {
        disable_keys_set_line("sendFeatureCommand failed");
        return false;
    }
    // An answer shorter than answerLength makes the call fail even though the command was sent, so
    // false does not prove that the device kept its old setting.
    if (!ByteReader(payload).has(0, codec::answerLength)) {
        disable_keys_set_line("sendFeatureCommand failed, CommandResponseTooShort");
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    return true;
}

void Feature4521DisableKeys::onUnexpectedResponse(unsigned function, unsigned swid,
                                                  const std::vector<Byte>& payload) {
    const auto decoded = codec::decodeSettingChange(function, payload);
    if (!decoded)
        return;
    // The keys are copied and captured by value, then handed over from k[4] to k[0] to fit the
    // key4-first order used by the public methods.
    const codec::Keys k = *decoded;
    Producer<IIFeature4521DisableKeys::SettingChange>::produce(
        [swid, k](IIFeature4521DisableKeys::SettingChange* s) {
            s->onSettingChange(swid, k[4], k[3], k[2], k[1], k[0]);
        },
        "Feature4521DisableKeys::SettingChange::onSettingChange");
}

} // namespace devio
