/*
 * Answers the one layout byte of the description, read anew at each request, so a change to the
 * description shows in the next answer.
 */
#include "models/feature_model.h"

#include "ombi/sim/simulated_device.h"

namespace ombi::sim::models {

namespace {

class kb_layout_model final : public feature_model {
public:
    answer answer_request(device_access& device, const request& r) override {
        if (r.function == 0)
            return answer::ok({device.description().keyboard_layout});
        return answer::fail(ERR_INVALID_FUNCTION_ID);
    }
};

} // namespace

std::unique_ptr<feature_model> make_kb_layout_model() {
    return std::make_unique<kb_layout_model>();
}

} // namespace ombi::sim::models
