/*
 * Hands each request to the shared DFU state machine and carries out the outcome on the device: a
 * later notification, a restart, a new firmware version.
 */
#include <algorithm>
#include <chrono>

#include "models/dfu_models.h"
#include "models/feature_model.h"

namespace ombi::sim::models {

namespace {

class dfu_model final : public feature_model {
public:
    answer answer_request(device_access& device, const request& r) override {
        device_description& d = device.description();
        // The minimum keeps the start inside a report shorter than its four head bytes; such a
        // report yields no parameters.
        const report params(r.bytes.begin() + std::min<std::size_t>(4, r.bytes.size()),
                            r.bytes.end());
        dfu_models::outcome o = dfu_models::dfu(d.dfu, r.function, params);
        // An error ends the request here, before any notification or restart.
        if (o.error != 0)
            return answer::fail(o.error);
        if (o.later)
            device.notify(0x00D0, 0, *o.later, std::chrono::milliseconds(o.later_ms));
        if (o.restart) {
            // The new version is written only for a completed upgrade and an entity that exists;
            // it is in the description before the restart is asked for.
            if (o.upgraded && o.restart_entity < d.firmware.entities.size())
                d.firmware.entities[o.restart_entity].bcd_version = d.dfu.version_after_restart;
            device.restart();
        }
        return o.silent ? answer::none() : answer::ok(std::move(o.payload));
    }
};

} // namespace

std::unique_ptr<feature_model> make_dfu_model() {
    return std::make_unique<dfu_model>();
}

} // namespace ombi::sim::models
