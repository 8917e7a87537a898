#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ombi/sim/device_description.h"
#include "ombi/sim/endpoint.h"

// The models of the features whose state changes through the update road: the DFU-control
// features 0x00C0-0x00C3 and the firmware update 0x00D0. Each takes one request (function and
// parameter bytes) and gives the answer payload, or a Vexil 2.0 error number, and what else
// the device does because of it.

namespace ombi::sim::dfu_models {

struct outcome {
    report payload;
    std::uint8_t error = 0; // a Vexil 2.0 error number instead of an answer
    bool silent = false;    // no answer at all
    // A notification of the same feature (function 0) that follows after a delay.
    std::optional<report> later;
    std::uint32_t later_ms = 0;
    // The device restarts into entity `restart_entity`: fast disconnect; with `upgraded`
    // the entity shows the new version when the link returns.
    bool restart = false;
    std::uint8_t restart_entity = 0;
    bool upgraded = false;
};

using guard = std::array<std::uint8_t, 3>;

// The guard of the deployment file (hardware.dfu_guard); a malformed value is logged and the
// default taken, as the program's own features refuse to write with it.
guard deployment_guard();

// 0x00C0 to 0x00C3; `feature_id` picks the member.
outcome dfu_control(dfu_control_state& state, std::uint16_t feature_id, std::uint8_t function,
                    const report& params, const guard& g);

// 0x00D0.
outcome dfu(dfu_state& state, std::uint8_t function, const report& params);

} // namespace ombi::sim::dfu_models

namespace ombi::sim::models {

class feature_model;

// The model of one DFU-control feature, 0x00C0 to 0x00C3; its state is the description's.
std::unique_ptr<feature_model> make_dfu_control_model(std::uint16_t feature_id);

} // namespace ombi::sim::models
