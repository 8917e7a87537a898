/*
 * Describes the LED zones and their effects, and records the effects a host sets. The path is from
 * zone to effect: a caller reads the zone count, then a zone's effect count, then each effect by
 * the two indexes. Setting an effect leaves the zones as they are and adds a record to the
 * description.
 */
#include "models/feature_model.h"
#include "ombi/sim/simulated_device.h"

namespace ombi::sim::models {

namespace {

// The zones and effects of the description; the effect sets are recorded there.
class color_led_effects_model final : public feature_model {
public:
    answer answer_request(device_access& device, const request& r) override {
        color_led_state& s = device.description().color_led;
        switch (r.function) {
        case 0: {
            report a{static_cast<std::uint8_t>(s.zones.size())};
            push16(a, s.info1);
            push16(a, s.info2);
            return answer::ok(a);
        }
        case 1: {
            if (r.param(0) >= s.zones.size())
                return answer::fail(ERR_INVALID_ARGUMENT);
            const color_led_zone& z = s.zones[r.param(0)];
            report a{r.param(0)};
            push16(a, z.id);
            a.push_back(static_cast<std::uint8_t>(z.effects.size()));
            a.push_back(z.info);
            return answer::ok(a);
        }
        case 2:
        case 3: {
            // The zone is checked first, and the short circuit keeps the second test from indexing
            // a zone that is not there. Both functions rely on this check, the set as well as the
            // read.
            if (r.param(0) >= s.zones.size() || r.param(1) >= s.zones[r.param(0)].effects.size())
                return answer::fail(ERR_INVALID_ARGUMENT);
            if (r.function == 3) {
                // The record holds the two indexes as sent, not the effect's id; its parameters
                // start empty and stay so when the report ends at byte 6.
                color_led_set set{r.param(0), r.param(1), {}};
                // The report's padding comes along: the device cannot tell it from parameters.
                if (r.bytes.size() > 6)
                    set.params.assign(r.bytes.begin() + 6, r.bytes.end());
                // Records pile up in order of arrival, so setting the same effect twice leaves two
                // of them and the last is the newest.
                s.sets.push_back(std::move(set));
                return answer::ok({r.param(0), r.param(1)});
            }
            const color_led_effect& e = s.zones[r.param(0)].effects[r.param(1)];
            report a{r.param(0), r.param(1)};
            push16(a, e.id);
            push16(a, e.info1);
            push16(a, e.info2);
            return answer::ok(a);
        }
        default: return answer::fail(ERR_INVALID_FUNCTION_ID);
        }
    }
};

} // namespace

std::unique_ptr<feature_model> make_color_led_effects_model() {
    return std::make_unique<color_led_effects_model>();
}

} // namespace ombi::sim::models
