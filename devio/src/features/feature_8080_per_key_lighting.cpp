#include "devio/features/feature_8080_per_key_lighting.h"

#include <mutex>

#include "devio/core/device_interface.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = per_key_lighting;

// The chunks of one SetKeyColorsAsync call: the caller's future completes when the last of
// them is done, with the first failure that came.
struct chunk_outcome {
    std::mutex mutex;
    std::size_t pending = 0;
    std::exception_ptr first_failure;
    promise<void> done;

    void finished(std::exception_ptr failure) {
        bool last = false;
        std::exception_ptr result;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (failure && !first_failure)
                first_failure = failure;
            last = --pending == 0;
            result = first_failure;
        }
        if (!last)
            return;
        if (result)
            done.set_exception(result);
        else
            done.set_value();
    }
};
} // namespace

Feature8080PerKeyLighting::Feature8080PerKeyLighting(int featureId, Byte featureIndex,
                                                     std::shared_ptr<IDevice> device,
                                                     ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol),
      m_models(codec::deploymentModelIds()) {}

Feature8080PerKeyLighting::~Feature8080PerKeyLighting() = default;

bool Feature8080PerKeyLighting::isModel(const std::optional<std::uint16_t>& id) {
    if (!id)
        return false;
    std::shared_ptr<IDevice> dev = device();
    return dev && dev->pid() == *id;
}

bool Feature8080PerKeyLighting::GetInfo(PerKeyLightingInfo* info) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetInfo, {}, payload, Cached::No))
        return false;
    const auto v = codec::decodeInfo(payload, isModel(m_models.infoFlagQuirk));
    if (!v || payload.size() < 7) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    if (info)
        *info = *v;
    return true;
}

bool Feature8080PerKeyLighting::GetKeyTypeInfo(std::uint16_t keyType, KeyTypeInfo* info) {
    return get_decoded(codec::functionGetKeyTypeInfo,
                       {static_cast<Byte>(keyType >> 8), static_cast<Byte>(keyType & 0xFF)},
                       Cached::No, codec::decodeKeyTypeInfo, [&](const KeyTypeInfo& v) {
                           if (info)
                               *info = v;
                       });
}

bool Feature8080PerKeyLighting::GetKeys(std::uint16_t keyType, std::uint8_t selector,
                                        std::vector<KeyEntry>* keys) {
    KeyTypeInfo type;
    if (!GetKeyTypeInfo(keyType, &type))
        return false;
    std::vector<KeyEntry> scratch;
    std::vector<KeyEntry>& out = keys ? *keys : scratch;
    out.clear();
    std::size_t remaining = static_cast<std::size_t>(type.keyCount);
    std::size_t offset = 0;
    std::size_t page = codec::keysPerRequest;
    while (remaining > 0) {
        page = std::min(page, remaining);
        std::vector<Byte> payload;
        if (!sendFeatureCommand(
                codec::functionGetKeys,
                codec::keyPageParams(keyType, static_cast<std::uint16_t>(offset), selector),
                payload, Cached::No))
            return false;
        const auto entries = codec::decodeKeyPage(payload, page);
        if (!entries) {
            set_last_error(ErrorCode::CommandResponseTooShort);
            return false;
        }
        out.insert(out.end(), entries->begin(), entries->end());
        remaining -= page;
        offset += page;
    }
    return true;
}

bool Feature8080PerKeyLighting::GetKeys(std::uint16_t keyType, std::vector<KeyEntry>* keys) {
    return GetKeys(keyType, 0, keys);
}

bool Feature8080PerKeyLighting::SetKeyColors(std::uint16_t keyType,
                                             const std::vector<KeyColor>& colors) {
    const std::vector<KeyColor> kept =
        codec::filterKeys(colors, keyType, isModel(m_models.keyFilter));
    // An empty list still sends its one request: the key type and a count of 0.
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(codec::keysPerRequest, kept.size() - at);
        std::vector<Byte> payload;
        if (!sendFeatureCommand(codec::functionSetKeyColors,
                                codec::keyColorsParams(keyType, kept.data() + at, n), payload,
                                Cached::No))
            return false;
        at += n;
    } while (at < kept.size());
    return true;
}

bool Feature8080PerKeyLighting::SetAllKeysToColor(std::uint16_t keyType, std::uint8_t red,
                                                  std::uint8_t green, std::uint8_t blue) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetAllKeys,
                              codec::allKeysParams(keyType, red, green, blue), payload, Cached::No);
}

bool Feature8080PerKeyLighting::Flush(std::uint8_t persistence) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionFlush, {persistence}, payload, Cached::No);
}

bool Feature8080PerKeyLighting::Flush() {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionFlush, {}, payload, Cached::No);
}

future<void> Feature8080PerKeyLighting::sendDiscarding(Byte function, const Bytes& params,
                                                       const char* label,
                                                       DuplicatePredicate predicate) {
    future<std::vector<Byte>> answer =
        send(function, params, Cached::No, std::move(predicate), {}, 0, 0);
    answer.set_executor(immediate_executor());
    return answer.then(wait_and_discard_response, label);
}

future<void> Feature8080PerKeyLighting::SetKeyColorsAsync(std::uint16_t keyType,
                                                          const std::vector<KeyColor>& colors) {
    const std::vector<KeyColor> kept =
        codec::filterKeys(colors, keyType, isModel(m_models.keyFilter));
    // The chunks' starts; queued last chunk first, so the first 14 entries go out last.
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    do {
        starts.push_back(at);
        at += std::min(codec::keysPerRequest, kept.size() - at);
    } while (at < kept.size());

    auto outcome = std::make_shared<chunk_outcome>();
    outcome->pending = starts.size();
    future<void> result = outcome->done.get_future();
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        const std::size_t n = std::min(codec::keysPerRequest, kept.size() - *it);
        future<void> chunk = sendDiscarding(
            codec::functionSetKeyColors, codec::keyColorsParams(keyType, kept.data() + *it, n),
            "decoding Feature8080PeerKeyLighting::SetKeyColorsAsync response");
        chunk.set_executor(immediate_executor());
        chunk
            .then(
                [outcome](future<void> done) {
                    try {
                        done.get();
                        outcome->finished(nullptr);
                    } catch (...) {
                        outcome->finished(std::current_exception());
                    }
                },
                "Feature8080PerKeyLighting::SetKeyColorsAsync chunk done")
            .ignore();
    }
    return result;
}

future<void> Feature8080PerKeyLighting::SetAllKeysToColorAsync(std::uint16_t keyType,
                                                               std::uint8_t red, std::uint8_t green,
                                                               std::uint8_t blue) {
    return sendDiscarding(
        codec::functionSetAllKeys, codec::allKeysParams(keyType, red, green, blue),
        "decoding Feature8080PeerKeyLighting::SetAllKeysToColorAsync response", &match_first_byte);
}

future<void> Feature8080PerKeyLighting::FlushAsync(std::uint8_t persistence) {
    return sendDiscarding(codec::functionFlush, {persistence},
                          "decoding Feature8080PeerKeyLighting::FlushAsync with persistence "
                          "response");
}

future<void> Feature8080PerKeyLighting::FlushAsync() {
    return sendDiscarding(codec::functionFlush, {},
                          "decoding Feature8080PeerKeyLighting::FlushAsync response");
}

} // namespace devio
