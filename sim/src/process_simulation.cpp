/*
 * Plugs a scenario's simulated hardware into whichever of the process's HID and Bluetooth backends
 * are the simulator's, and takes it out again on destruction. start_simulation_if_chosen fetches
 * the two backends, loads the scenario and hands them to process_simulation::start, which owns the
 * models, attaches one plug per endpoint and adds the radios. When a backend is null, its part of
 * the scenario is left out with a log line. Failures come back as text in the result's error.
 */
#include "ombi/sim/process_simulation.h"

#include <cstdlib>
#include <exception>

#include "ombi/platform/bluetooth_sim.h"
#include "ombi/platform/deployment_config.h"
#include "ombi/platform/hid_sim.h"
#include "ombi/sim/hid_plug.h"
#include "ombi/util/logging.h"

namespace ombi::sim {

namespace {

constexpr const char* k_channel = "sim";

} // namespace

process_simulation::~process_simulation() {
    // The endpoints go before their models, the radios with the backend's other state.
    plugs_.clear();
    // Just the radios this run added are removed: a path enters radio_paths_ after add_radio
    // succeeds, so when a start fails on a path already taken, the radio that held it stays.
    if (bt_)
        for (const std::string& path : radio_paths_)
            bt_->remove_radio(path);
}

std::unique_ptr<process_simulation>
process_simulation::start(const scenario& s, std::shared_ptr<platform::hid::sim_backend> hid,
                          std::uint16_t vendor_id, std::shared_ptr<platform::bt::sim_backend> bt,
                          std::string& error) {
    std::unique_ptr<process_simulation> run(new process_simulation);
    run->hid_ = std::move(hid);
    run->bt_ = std::move(bt);
    run->models_ = std::make_unique<simulation>(s);
    if (run->hid_) {
        for (const auto& ep : run->models_->endpoints()) {
            auto plug = hid_plug::attach(*run->hid_, ep, vendor_id);
            if (!plug) {
                error = "the sim HID backend refused the endpoint " + ep->path();
                // Dropping run here executes the destructor, which releases the plugs attached so
                // far, so a refused start does not leave half a scenario plugged in.
                return nullptr;
            }
            run->plugs_.push_back(std::move(plug));
        }
    } else if (!run->models_->endpoints().empty()) {
        OMBI_LOG_INFO(k_channel,
                      "the HID backend is not the simulator's: the scenario's %zu receivers and "
                      "devices are left out\n",
                      run->models_->endpoints().size());
    }
    if (run->bt_) {
        for (const auto& r : s.bluetooth_radios) {
            platform::bt::radio_info info;
            info.path = r.path;
            info.addr = r.address;
            info.name = r.name;
            info.powered = r.powered;
            const auto added = run->bt_->add_radio(info);
            if (!added) {
                error = "the sim Bluetooth backend has a radio " + r.path + " already";
                return nullptr;
            }
            run->radio_paths_.push_back(added->path);
        }
    } else if (!s.bluetooth_radios.empty()) {
        OMBI_LOG_INFO(k_channel,
                      "the Bluetooth backend is not the simulator's: the scenario's %zu radios are "
                      "left out\n",
                      s.bluetooth_radios.size());
    }
    OMBI_LOG_INFO(k_channel, "simulation running: %zu endpoints plugged in, %zu Bluetooth radios\n",
                  run->plugs_.size(), run->radio_paths_.size());
    return run;
}

simulation_start start_simulation_if_chosen() {
    simulation_start out;
    auto hid = platform::hid::process_sim_backend();
    auto bt = platform::bt::process_sim_backend();
    if (!hid && !bt) {
        OMBI_LOG_INFO(k_channel, "no backend is the simulator's: no simulation\n");
        return out;
    }
    try {
        // The deployment's own vendor id is read just when the HID backend is the simulator's.
        // Without that backend the id goes unused, since start attaches no plugs.
        std::uint16_t vendor_id = platform::deployment_config::simulated_hardware().vendor_id;
        if (hid)
            vendor_id = platform::deployment_config::instance().hardware().vendor_id;
        // A std::exception thrown while loading ends up in out.error, the same place where start
        // reports a refused endpoint or radio.
        const scenario s = scenario_from_environment();
        out.running =
            process_simulation::start(s, std::move(hid), vendor_id, std::move(bt), out.error);
    } catch (const std::exception& e) {
        out.running.reset();
        out.error = e.what();
    }
    if (!out.error.empty())
        OMBI_LOG_ERROR(k_channel, "the simulation cannot start: %s\n", out.error.c_str());
    return out;
}

} // namespace ombi::sim
