/*
 * Lists the keys of a key type, sets their colours one by one or all at once, and flushes. Setting
 * colours and flushing are separate calls, each with a blocking form returning a bool and an
 * asynchronous form returning a future. The model ids are the only field the class declares.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8080_per_key_lighting.h"
#include "devio/features/per_key_lighting_codec.h"

namespace devio {

class Feature8080PerKeyLighting : public Feature,
                                  public FeatureCreator<Feature8080PerKeyLighting>,
                                  public IFeature8080PerKeyLighting {
public:
    Feature8080PerKeyLighting(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                              ProtocolType protocol);
    ~Feature8080PerKeyLighting() override;

    // The two model product ids, read from the deployment when the object is made; tests put
    // their own.
    void set_model_ids(per_key_lighting::ModelIds ids) { m_models = ids; }

    bool GetInfo(PerKeyLightingInfo* info) override;
    bool GetKeyTypeInfo(std::uint16_t keyType, KeyTypeInfo* info) override;
    bool GetKeys(std::uint16_t keyType, std::uint8_t selector,
                 std::vector<KeyEntry>* keys) override;
    // Without a selector the caller leaves that choice to this class; the other overload names it
    // explicitly.
    bool GetKeys(std::uint16_t keyType, std::vector<KeyEntry>* keys) override;
    bool SetKeyColors(std::uint16_t keyType, const std::vector<KeyColor>& colors) override;
    bool SetAllKeysToColor(std::uint16_t keyType, std::uint8_t red, std::uint8_t green,
                           std::uint8_t blue) override;
    bool Flush(std::uint8_t persistence) override;
    bool Flush() override;
    future<void> SetKeyColorsAsync(std::uint16_t keyType,
                                   const std::vector<KeyColor>& colors) override;
    future<void> SetAllKeysToColorAsync(std::uint16_t keyType, std::uint8_t red, std::uint8_t green,
                                        std::uint8_t blue) override;
    future<void> FlushAsync(std::uint8_t persistence) override;
    future<void> FlushAsync() override;

private:
    // The device is the model of `id` (false without the id or the device).
    bool isModel(const std::optional<std::uint16_t>& id);
    // Callers see only completion, since the future has no value to carry the answer's payload.
    // Leaving out the predicate passes a default-constructed one.
    future<void> sendDiscarding(Byte function, const Bytes& params, const char* label,
                                DuplicatePredicate predicate = {});

    // Plain data without a lock: set_model_ids overwrites it, so put other ids in before any other
    // thread uses the object.
    per_key_lighting::ModelIds m_models;
};

} // namespace devio
