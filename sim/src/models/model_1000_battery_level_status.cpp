/*
 * Reports the battery as coarse levels, from the same battery state that the unified battery model
 * reads. The first function gives the present state, the second the fixed traits; neither changes
 * anything.
 */
#include "models/feature_model.h"

#include "ombi/sim/simulated_device.h"

namespace ombi::sim::models {

namespace {

class battery_level_status_model final : public feature_model {
public:
    answer answer_request(device_access& device, const request& r) override {
        const battery_state& b = device.description().battery;
        if (r.function == 0)
            return answer::ok({b.level, b.next_level, b.status});
        if (r.function == 1) {
            report a = {b.number_of_levels, b.capability_flags};
            // The only two-byte field of the answer, high byte first, so the critical level stands
            // at payload byte 4.
            push16(a, b.nominal_life);
            a.push_back(b.critical_level);
            return answer::ok(a);
        }
        return answer::fail(ERR_INVALID_FUNCTION_ID);
    }
};

} // namespace

std::unique_ptr<feature_model> make_battery_level_status_model() {
    return std::make_unique<battery_level_status_model>();
}

} // namespace ombi::sim::models
