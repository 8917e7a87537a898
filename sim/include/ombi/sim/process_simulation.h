#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ombi/sim/scenario.h"

// The simulator as the program runs it: when the process's HID or Bluetooth backend is the
// simulator, the scenario (the file OMBI_SIM_SCENARIO names, else the shipped default) is
// loaded and its receivers and devices are plugged into the sim HID backend and its radios
// added to the sim Bluetooth backend, where the device library and the window find them as
// they would find hardware. What the scenario holds for a backend that is not the simulator's
// is left out (logged).

namespace ombi::platform::hid {
class sim_backend;
}
namespace ombi::platform::bt {
class sim_backend;
}

namespace ombi::sim {

class hid_plug;

// Owns what it plugged in and added: destroying it unplugs the endpoints and removes the
// radios again. Keep it alive as long as the program runs.
class process_simulation {
public:
    ~process_simulation();
    process_simulation(const process_simulation&) = delete;
    process_simulation& operator=(const process_simulation&) = delete;

    // The models, for a test or a person to drive.
    const simulation* models() const { return models_.get(); }
    // The radio paths added to the Bluetooth backend.
    const std::vector<std::string>& radio_paths() const { return radio_paths_; }
    std::size_t plugged_endpoints() const { return plugs_.size(); }

    // Plugs the scenario into the backends given (either may be null: that side is not
    // simulated). Radio paths already taken, or endpoints the backend refuses, are errors.
    static std::unique_ptr<process_simulation>
    start(const scenario& s, std::shared_ptr<platform::hid::sim_backend> hid,
          std::uint16_t vendor_id, std::shared_ptr<platform::bt::sim_backend> bt,
          std::string& error);

private:
    process_simulation() = default;

    std::shared_ptr<platform::hid::sim_backend> hid_;
    std::shared_ptr<platform::bt::sim_backend> bt_;
    std::unique_ptr<simulation> models_;
    std::vector<std::unique_ptr<hid_plug>> plugs_;
    std::vector<std::string> radio_paths_;
};

struct simulation_start {
    // Null when no backend is the simulator's (nothing to run), or on error.
    std::unique_ptr<process_simulation> running;
    // Why the simulation could not start (a bad scenario file, a malformed deployment file);
    // empty when it started or was not chosen.
    std::string error;
    bool ok() const { return error.empty(); }
};

// What the program entry calls once, before the device library starts: the backends are
// chosen here (their first use), the scenario is loaded and plugged in when either is the
// simulator. A bad scenario is an error to report before anything else starts, never a crash.
[[nodiscard]] simulation_start start_simulation_if_chosen();

} // namespace ombi::sim
