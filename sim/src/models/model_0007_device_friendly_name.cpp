#include <algorithm>

#include "models/feature_model.h"
#include "ombi/sim/simulated_device.h"

namespace ombi::sim::models {

namespace {

// The friendly name travels in chunks of 15 bytes behind the byte that says where they start.
constexpr std::size_t k_friendly_chunk = 15;

class device_friendly_name_model final : public feature_model {
public:
    answer answer_request(device_access& device, const request& r) override {
        friendly_name_state& f = device.description().friendly_name;
        const std::size_t offset = r.param(0);
        switch (r.function) {
        case 0:
            return answer::ok({static_cast<std::uint8_t>(f.name.size()), f.max_length,
                               static_cast<std::uint8_t>(f.default_name.size())});
        case 1:
        case 2: {
            const std::string& name = r.function == 1 ? f.name : f.default_name;
            if (offset >= name.size())
                return answer::fail(ERR_INVALID_ARGUMENT);
            const std::size_t n = std::min(k_friendly_chunk, name.size() - offset);
            report a = {r.param(0)};
            a.insert(a.end(), name.begin() + static_cast<std::ptrdiff_t>(offset),
                     name.begin() + static_cast<std::ptrdiff_t>(offset + n));
            return answer::ok(a);
        }
        case 3: {
            if (offset >= f.max_length)
                return answer::fail(ERR_INVALID_ARGUMENT);
            // The device keeps the name as a zero-ended text in its room of max_length bytes: a
            // chunk overwrites its place, and the name is what stands before the first zero.
            std::string room = f.name;
            room.resize(f.max_length, '\0');
            const std::size_t n = std::min(k_friendly_chunk, room.size() - offset);
            for (std::size_t i = 0; i < n; ++i)
                room[offset + i] = static_cast<char>(r.param(1 + i));
            f.name = room.substr(0, room.find('\0'));
            return answer::ok({r.param(0)});
        }
        case 4: f.name = f.default_name; return answer::ok({});
        default: return answer::fail(ERR_INVALID_FUNCTION_ID);
        }
    }
};

} // namespace

std::unique_ptr<feature_model> make_device_friendly_name_model() {
    return std::make_unique<device_friendly_name_model>();
}

} // namespace ombi::sim::models
