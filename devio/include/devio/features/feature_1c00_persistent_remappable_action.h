/*
 * Declares a feature with seven numbered operations, four that read and three that write, all with
 * a bool for the outcome. The private exchange helper sends a request, fills a payload and folds
 * different kinds of failure into one.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1c00_persistent_remappable_action.h"

namespace devio {

class Feature1C00PersistentRemappableAction
    : public Feature,
      public FeatureCreator<Feature1C00PersistentRemappableAction>,
      public IFeature1C00PersistentRemappableAction {
public:
    Feature1C00PersistentRemappableAction(int featureId, Byte featureIndex,
                                          std::shared_ptr<IDevice> device, ProtocolType protocol);
    ~Feature1C00PersistentRemappableAction() override;

    bool GetFunction0(std::int32_t* value) override;
    bool GetFunction1(std::int32_t* first, std::int32_t* second) override;
    bool GetFunction2(std::int32_t a, std::int32_t b, std::int32_t* value) override;
    bool GetFunction3(std::int32_t v, std::int32_t a, Function3Record* record) override;
    // Five arguments of the same type in the order v, a, b, w, c: a swapped pair compiles without
    // a word, so check the order at each call.
    bool SetFunction4(std::int32_t v, std::int32_t a, std::int32_t b, std::int32_t w,
                      std::int32_t c) override;
    bool SetFunction5(std::int32_t v, std::int32_t a) override;
    bool SetFunction6(std::int32_t a) override;

private:
    // sendFeatureCommand, whose failure of any kind is reported as Failure.
    bool exchange(Byte function, const std::vector<Byte>& params, std::vector<Byte>& payload);
};

} // namespace devio
