/*
 * Serves the device's name in chunks, with its length and the device type beside it, all read from
 * the description. A caller asks for the length first, then for chunks at rising offsets until it
 * has that many bytes.
 */
#include "models/feature_model.h"

#include <algorithm>

#include "ombi/sim/simulated_device.h"

namespace {
// A name chunk of function 1: up to 16 bytes from the offset asked for.
constexpr std::size_t k_name_chunk = 16;
} // namespace

namespace ombi::sim::models {

namespace {

class device_name_type_model final : public feature_model {
public:
    answer answer_request(device_access& device, const request& r) override {
        const device_description& d = device.description();
        if (r.function == 0)
            return answer::ok({static_cast<std::uint8_t>(d.name.size())});
        if (r.function == 1) {
            const std::size_t offset = r.param(0);
            // An offset equal to the length fails too, so an empty name has no valid offset. The
            // check also keeps the subtraction below from wrapping.
            if (offset >= d.name.size())
                return answer::fail(ERR_INVALID_ARGUMENT);
            // The last chunk is short, not padded: a name of 20 bytes gives 16 at offset 0 and 4
            // at offset 16.
            const std::size_t n = std::min(k_name_chunk, d.name.size() - offset);
            return answer::ok(report(d.name.begin() + static_cast<std::ptrdiff_t>(offset),
                                     d.name.begin() + static_cast<std::ptrdiff_t>(offset + n)));
        }
        if (r.function == 2)
            return answer::ok({d.device_type});
        return answer::fail(ERR_INVALID_FUNCTION_ID);
    }
};

} // namespace

std::unique_ptr<feature_model> make_device_name_type_model() {
    return std::make_unique<device_name_type_model>();
}

} // namespace ombi::sim::models
