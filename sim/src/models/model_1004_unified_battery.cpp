/*
 * Reports the battery by charge and level bits from the description's battery state, which the
 * battery level status model also reads.
 */
#include "models/feature_model.h"

#include "ombi/sim/simulated_device.h"

namespace ombi::sim::models {

namespace {

class unified_battery_model final : public feature_model {
public:
    answer answer_request(device_access& device, const request& r) override {
        const battery_state& b = device.description().battery;
        if (r.function == 0)
            return answer::ok({b.capabilities[0], b.capabilities[1]});
        if (r.function == 1)
            return answer::ok({b.state_of_charge, b.level_bits, b.charging, b.external_power});
        // Accepted with an empty answer and no effect: neither the battery state nor the device is
        // touched.
        if (r.function == 2)
            return answer::ok({});
        return answer::fail(ERR_INVALID_FUNCTION_ID);
    }
};

} // namespace

std::unique_ptr<feature_model> make_unified_battery_model() {
    return std::make_unique<unified_battery_model>();
}

} // namespace ombi::sim::models
