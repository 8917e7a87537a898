/*
 * Answers from the description which features the device has and which protocol it speaks; nothing
 * is changed.
 */
#include "models/feature_model.h"

#include "ombi/sim/simulated_device.h"

namespace ombi::sim::models {

namespace {

class root_model final : public feature_model {
public:
    answer answer_request(device_access& device, const request& r) override {
        const device_description& d = device.description();
        if (r.function == 0) {
            // The id arrives high byte first: parameters 0x00 and 0x03 ask for feature 0x0003.
            const std::uint16_t id = static_cast<std::uint16_t>(r.param(0) << 8 | r.param(1));
            if (const feature_entry* f = d.feature_with_id(id))
                return answer::ok({f->index, f->flags, f->version});
            // An id the table lacks is still a success, with three zeros as payload, so a caller
            // learns of the absence from the bytes and not from an error.
            return answer::ok({0, 0, 0});
        }
        // The third parameter comes back unchanged, which lets a caller match the answer to its
        // request.
        if (r.function == 1)
            return answer::ok({d.protocol_number, d.target_sw, r.param(2)});
        return answer::fail(ERR_INVALID_FUNCTION_ID);
    }
};

} // namespace

std::unique_ptr<feature_model> make_root_model() {
    return std::make_unique<root_model>();
}

} // namespace ombi::sim::models
