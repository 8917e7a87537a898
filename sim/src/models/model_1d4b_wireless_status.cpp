#include "models/feature_model.h"

#include "ombi/sim/simulated_device.h"

namespace ombi::sim::models {

namespace {

class wireless_status_model final : public feature_model {
public:
    answer answer_request(device_access& device, const request& r) override {
        // It only notifies; it has no functions.
        return answer::fail(ERR_INVALID_FUNCTION_ID);
    }
};

} // namespace

std::unique_ptr<feature_model> make_wireless_status_model() {
    return std::make_unique<wireless_status_model>();
}

} // namespace ombi::sim::models
