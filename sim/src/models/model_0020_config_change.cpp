/*
 * Keeps a 16-bit cookie in the description for the host to read and replace; the model has no
 * state of its own.
 */
#include "models/feature_model.h"

#include "ombi/sim/simulated_device.h"

namespace ombi::sim::models {

namespace {

class config_change_model final : public feature_model {
public:
    answer answer_request(device_access& device, const request& r) override {
        device_description& d = device.description();
        if (r.function == 0)
            return answer::ok(
                {static_cast<std::uint8_t>(d.cookie >> 8), static_cast<std::uint8_t>(d.cookie)});
        if (r.function == 1) {
            // High byte first, the order in which function 0 sends it: 0x12 and 0x34 store 0x1234.
            // Any value is accepted, 0 included.
            d.cookie = static_cast<std::uint16_t>(r.param(0) << 8 | r.param(1));
            return answer::ok({r.param(0), r.param(1)});
        }
        return answer::fail(ERR_INVALID_FUNCTION_ID);
    }
};

} // namespace

std::unique_ptr<feature_model> make_config_change_model() {
    return std::make_unique<config_change_model>();
}

} // namespace ombi::sim::models
