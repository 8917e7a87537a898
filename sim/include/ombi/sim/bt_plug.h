#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ombi/platform/bluetooth_sim.h"
#include "ombi/sim/endpoint.h"

// A simulated Vexil 2.0 device reachable as a Bluetooth device of the platform's sim backend.
// As an LE device it carries the Vexil GATT service with its variable-length I/O
// characteristic (notify, write with and without response, a CCCD), and answers it as the
// device end does: a written value is the report without its id and device index bytes, so
// the device takes it as a long report (0x11, 0xFF, the value cut or zero-padded to 18 bytes);
// each report the device sends goes back as one notification of its bytes from the third on.
// As a classic device it is a paired record only: its reports travel over the HID sim backend.
//
// The backend outlives the plug. Destroying the plug drops the device from its radio and takes
// the plug's sinks off the endpoint; not from the endpoint's delivery thread.

namespace ombi::sim {

class bt_plug {
public:
    struct options {
        std::string radio_path;
        platform::bt::address addr = 0;
        platform::bt::transport link = platform::bt::transport::le;
        std::string uuid_node;             // the deployment's GATT UUID node
        std::uint16_t appearance = 0x03C2; // a mouse
        bool paired = true;
        // A Device Information service with a PnP ID (USB vendor 0x7A50, the endpoint's
        // product id), which the host reads the product id from.
        bool pnp_id = false;
    };

    // Null (logged by the backend) when the device cannot be added to the radio.
    static std::unique_ptr<bt_plug> attach(platform::bt::sim_backend& backend,
                                           std::shared_ptr<endpoint> ep, options how);
    ~bt_plug();
    bt_plug(const bt_plug&) = delete;
    bt_plug& operator=(const bt_plug&) = delete;

    const platform::bt::device_info& device() const { return device_; }
    // Empty for a classic device.
    const std::string& characteristic_path() const { return characteristic_path_; }
    // Empty without the PnP ID.
    const std::string& pnp_id_path() const { return pnp_id_path_; }

    // The PnP ID value of a USB product: vendor id source 2 (USB), vendor, product, version,
    // each number little-endian.
    static platform::bt::bytes pnp_id_value(std::uint16_t vendor, std::uint16_t product,
                                            std::uint16_t version);

    // The report the device takes for a value written to its characteristic; empty when the
    // value is longer than a long report carries (the device drops it).
    static report report_of_value(const platform::bt::bytes& value);
    // The value notified for a report the device sends; empty for one shorter than its two
    // header bytes (nothing is sent).
    static platform::bt::bytes value_of_report(const report& bytes);

private:
    bt_plug(platform::bt::sim_backend& backend, std::shared_ptr<endpoint> ep);

    platform::bt::sim_backend& backend_;
    std::shared_ptr<endpoint> endpoint_;
    platform::bt::device_info device_;
    std::string characteristic_path_;
    std::string pnp_id_path_;
};

} // namespace ombi::sim
