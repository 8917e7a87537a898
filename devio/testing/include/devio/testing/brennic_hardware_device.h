/*
 * Presents a simulated Brennic device to devio as an ordinary hardware device. Questions of
 * identity go straight to the model or get fixed answers, writes pass down to the model as whole
 * frames, and the model's input frames and its loss come back up as devio events. Frames flow only
 * between open() and close(), and only until the model reports its loss. The adapter shares
 * ownership of the device, while the device's callbacks hold only a weak reference back.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/bus/hardware_device.h"
#include "ombi/sim/brennic_device.h"

namespace ombi::sim {

// The Brennic device as devio sees the HID collection it is reached through: a complete
// collection (bit and mask 1) speaking Brennic++; writes are frames, input reports are frames.
class brennic_hardware_device : public devio::IHardwareDevice,
                                public std::enable_shared_from_this<brennic_hardware_device> {
public:
    // The private constructor makes this the only way in, so no adapter exists without its
    // callbacks wired.
    static std::shared_ptr<brennic_hardware_device> create(std::shared_ptr<brennic_device> device);
    ~brennic_hardware_device() override;

    bool connected() override;
    bool open() override;
    void close() override;
    devio::future<void> write(std::vector<devio::Byte> frame, bool replyExpected) override;
    std::weak_ptr<devio::IHardwareBus> bus() override { return {}; }
    std::string path() override { return m_device->path(); }
    int product_id() override { return m_device->model()->product_id(); }
    std::string product_name() override { return m_device->model()->name(); }
    devio::future<std::string> product_name_async() override;
    unsigned activity() override { return 0; }
    int bus_type() override { return devio::BusTypeUsbHid; }
    int device_index() override { return 0; }
    int collection_bit() override { return 1; }
    int collection_mask() override { return 1; }
    int report_length() override { return static_cast<int>(m_device->framing().report_length); }
    devio::ProtocolType feature_protocol() override { return devio::ProtocolBrennicPlusPlus; }

private:
    explicit brennic_hardware_device(std::shared_ptr<brennic_device> device);
    void deliver(const report& frame);
    void lost();

    std::shared_ptr<brennic_device> m_device;
    // Guards the two flags below, which the model's callbacks and devio's calls both use.
    std::mutex m_mutex;
    bool m_open = false;
    // Set by lost() and never cleared, so after one loss open() keeps failing, even for a model
    // that is connected again.
    bool m_gone = false;
};

} // namespace ombi::sim
