/*
 * Serves the list of firmware properties in the description, where a property's id is its position
 * in the list. After the count, every function names a property first, and its answer starts with
 * that id. Only function 4 changes anything, and it replaces the value alone.
 */
#include "models/feature_model.h"
#include "ombi/sim/simulated_device.h"

namespace ombi::sim::models {

namespace {

// Appends the low byte first, unlike push16: 0x12345678 goes out as 78 56 34 12.
void push_le32(report& r, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
        r.push_back(static_cast<std::uint8_t>(v >> (8 * k) & 0xFF));
}

class firmware_properties_model final : public feature_model {
public:
    answer answer_request(device_access& device, const request& r) override {
        std::vector<property_entry>& list = device.description().properties.properties;
        if (r.function == 0)
            return answer::ok({static_cast<std::uint8_t>(list.size())});
        if (r.function > 6)
            return answer::fail(ERR_INVALID_FUNCTION_ID);
        // The count lies in one byte and so does the id, which is checked here once for all the
        // cases below.
        const std::size_t id = r.param(0);
        if (id >= list.size())
            return answer::fail(ERR_INVALID_ARGUMENT);
        property_entry& p = list[id];
        report a = {r.param(0)};
        switch (r.function) {
        case 1:
            a.push_back(p.type);
            a.push_back(p.flags);
            push_le32(a, p.value);
            push_le32(a, p.minimum);
            push_le32(a, p.maximum);
            break;
        case 2: a.insert(a.end(), p.name.begin(), p.name.end()); break;
        case 3:
            a.push_back(0);
            push_le32(a, p.value);
            break;
        case 4:
            // The value starts at parameter 2, low byte first; parameter 1 is not read. The top
            // byte is made unsigned before its shift, since 0x80 or more shifted by 24 does not
            // fit a signed int.
            p.value = static_cast<std::uint32_t>(r.param(2)) | r.param(3) << 8 | r.param(4) << 16 |
                      static_cast<std::uint32_t>(r.param(5)) << 24;
            a.push_back(0);
            push_le32(a, p.value);
            break;
        default: break; // 5, 6: the id alone
        }
        return answer::ok(a);
    }
};

} // namespace

std::unique_ptr<feature_model> make_firmware_properties_model() {
    return std::make_unique<firmware_properties_model>();
}

} // namespace ombi::sim::models
