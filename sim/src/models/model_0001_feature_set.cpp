/*
 * Lets a caller walk the description's feature table: one function gives the count, the other
 * turns an index into the id, flags and version held there.
 */
#include "models/feature_model.h"

#include "ombi/sim/simulated_device.h"

namespace ombi::sim::models {

namespace {

class feature_set_model final : public feature_model {
public:
    answer answer_request(device_access& device, const request& r) override {
        const device_description& d = device.description();
        // The count is one below the table's size: a table of 5 entries answers 4.
        if (r.function == 0)
            return answer::ok({static_cast<std::uint8_t>(d.features.size() - 1)});
        if (r.function == 1) {
            // An index the request leaves out reads as 0, so it asks for entry 0; an index without
            // an entry is an argument error.
            const feature_entry* f = d.feature_at(r.param(0));
            if (f == nullptr)
                return answer::fail(ERR_INVALID_ARGUMENT);
            return answer::ok({static_cast<std::uint8_t>(f->id >> 8),
                               static_cast<std::uint8_t>(f->id), f->flags, f->version});
        }
        return answer::fail(ERR_INVALID_FUNCTION_ID);
    }
};

} // namespace

std::unique_ptr<feature_model> make_feature_set_model() {
    return std::make_unique<feature_set_model>();
}

} // namespace ombi::sim::models
