#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/bus/hardware_device.h"
#include "ombi/sim/endpoint.h"

// A simulated endpoint (device or receiver) as devio sees a raw report channel: writes go to
// the model, the model's input reports come back as Read events and its fast disconnect as
// FastDisconnect.
// A write goes out as the HID layer sends it: into the first of the model's collections whose
// report holds it, with that collection's report id in byte 0, padded to its length. A write
// longer than every collection is refused unsent.

namespace ombi::sim {

class sim_hardware_device : public devio::IHardwareDevice,
                            public std::enable_shared_from_this<sim_hardware_device> {
public:
    // Use create(): the model's callbacks need a weak reference to the adapter.
    static std::shared_ptr<sim_hardware_device> create(std::shared_ptr<endpoint> model,
                                                       std::weak_ptr<devio::IHardwareBus> bus = {});
    ~sim_hardware_device() override;

    const std::shared_ptr<endpoint>& model() const { return m_model; }

    bool connected() override;
    bool open() override;
    void close() override;
    devio::future<void> write(std::vector<devio::Byte> report, bool replyExpected) override;
    std::weak_ptr<devio::IHardwareBus> bus() override { return m_bus; }
    std::string path() override { return m_model->path(); }
    int product_id() override { return m_model->product_id(); }
    std::string product_name() override { return m_model->product_name(); }
    devio::future<std::string> product_name_async() override;
    unsigned activity() override { return 0; }
    int bus_type() override { return devio::BusTypeUsbHid; }
    int device_index() override { return 0; }

    // Makes `report` the HID report it travels in over `collections` (in usage order): the
    // first collection whose report length holds it gives byte 0 its report id and the length
    // it is padded to. WriteTooShort for an empty report, WriteExceedsCollectionSize for one
    // longer than every collection (left as it was then), Success otherwise.
    static devio::ErrorCode to_hid_report(const std::vector<hid_collection>& collections,
                                          std::vector<devio::Byte>& report);

private:
    sim_hardware_device(std::shared_ptr<endpoint> model, std::weak_ptr<devio::IHardwareBus> bus);
    void deliver(const std::vector<devio::Byte>& report);
    void lost();

    std::shared_ptr<endpoint> m_model;
    std::weak_ptr<devio::IHardwareBus> m_bus;
    std::mutex m_mutex;
    bool m_open = false;
    bool m_gone = false;
};

} // namespace ombi::sim
