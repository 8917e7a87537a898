/*
 * Reports the firmware part of the description: a summary of the unit, then one record per
 * firmware entity, then the serial when there is one. It only reads, so an entity's version
 * changes here only after other code has written it to the description.
 */
#include "models/feature_model.h"

#include "ombi/sim/simulated_device.h"

namespace ombi::sim::models {

namespace {

class firmware_info_model final : public feature_model {
public:
    answer answer_request(device_access& device, const request& r) override {
        const firmware_info& fw = device.description().firmware;
        if (r.function == 0) {
            report a = {static_cast<std::uint8_t>(fw.entities.size())};
            // The 32-bit id goes out as two halves, high half first, so 0x12345678 becomes 12 34
            // 56 78.
            push16(a, static_cast<std::uint16_t>(fw.unit_id >> 16));
            push16(a, static_cast<std::uint16_t>(fw.unit_id));
            push16(a, fw.transport);
            // The number of model ids is not sent; the extended id follows the last of them, so
            // its position depends on the length of this list.
            for (std::uint16_t pid : fw.model_ids)
                push16(a, pid);
            a.push_back(fw.extended_model_id);
            return answer::ok(a);
        }
        if (r.function == 1) {
            if (r.param(0) >= fw.entities.size())
                return answer::fail(ERR_INVALID_ARGUMENT);
            const firmware_entity& e = fw.entities[r.param(0)];
            report a = {e.type};
            a.insert(a.end(), e.prefix.begin(), e.prefix.end());
            push16(a, e.bcd_version);
            push16(a, e.bcd_build);
            a.push_back(e.active);
            a.insert(a.end(), e.extra.begin(), e.extra.end());
            return answer::ok(a);
        }
        // Without a serial this function falls through to the invalid function error, as if the
        // device did not have it.
        if (r.function == 2 && fw.serial)
            return answer::ok(*fw.serial);
        return answer::fail(ERR_INVALID_FUNCTION_ID);
    }
};

} // namespace

std::unique_ptr<feature_model> make_firmware_info_model() {
    return std::make_unique<firmware_info_model>();
}

} // namespace ombi::sim::models
