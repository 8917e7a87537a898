#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ombi/platform/clock.h"
#include "ombi/sim/device_description.h"
#include "ombi/sim/endpoint.h"
#include "ombi/sim/receiver_description.h"

// A whole simulated setup: the receivers (with the devices paired on them and the devices
// nearby) and the devices plugged in by cable. Read from a JSON file (the format is in
// sim/README.md); every field is checked on load, and a bad one is refused with its path.

namespace ombi::sim {

class simulated_device;
class simulated_receiver;

class scenario_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct scenario {
    struct receiver {
        std::string path;
        receiver_description description;
    };
    struct device {
        std::string path;
        device_description description;
    };
    // A radio of the sim Bluetooth backend: what the computer's own Bluetooth adapter is.
    struct bluetooth_radio {
        std::string path; // "sim/hci<position>" unless given
        std::uint64_t address = 0;
        std::string name;
        bool powered = true;
    };
    std::vector<receiver> receivers;
    std::vector<device> devices;
    std::vector<bluetooth_radio> bluetooth_radios;
};

// `base` is the folder that device file names in the scenario are relative to; without it,
// only inline device descriptions are accepted.
scenario parse_scenario(std::string_view json, const std::filesystem::path& base = {});
scenario load_scenario(const std::filesystem::path& file);
// One Halcyn receiver with a paired mouse and a keyboard nearby; one Varrow receiver with a
// paired keyboard; one powered Bluetooth radio.
scenario default_scenario();
// The file that OMBI_SIM_SCENARIO names, or the default scenario without it. A file that
// cannot be read is logged and raises scenario_error: a test instrument must not quietly run
// another setup than the one asked for.
scenario scenario_from_environment();

// The endpoints of a scenario, made and owned together, all on one clock.
class simulation {
public:
    explicit simulation(const scenario& s, platform::clock& time = platform::real_clock());
    ~simulation();
    simulation(const simulation&) = delete;
    simulation& operator=(const simulation&) = delete;

    // Receivers first, in scenario order, then the devices.
    const std::vector<std::shared_ptr<endpoint>>& endpoints() const { return endpoints_; }
    std::shared_ptr<endpoint> find(const std::string& path) const;
    std::shared_ptr<simulated_receiver> receiver(const std::string& path) const;
    std::shared_ptr<simulated_device> device(const std::string& path) const;

private:
    std::vector<std::shared_ptr<endpoint>> endpoints_;
    std::vector<std::shared_ptr<simulated_receiver>> receivers_;
    std::vector<std::shared_ptr<simulated_device>> devices_;
};

} // namespace ombi::sim
