#pragma once

#include <map>
#include <memory>

#include "arrival_reads.h"
#include "device_enumerator.h"
#include "devio/core/device_interface.h"
#include "devio/core/device_manager_interface.h"
#include "devio/event/producer.h"
#include "devio/facade/cdevio.h"
#include "devio/runtime/qt_executor.h"
#include "devio_interface.h"
#include "ombi/platform/clock.h"

namespace ombi::devices {

// The provider's one link to the device I/O library: brings it up, keeps one interface per
// library device object, and turns the library's arrival, removal and connection events into
// signals. Everything but the first listing runs on the thread that made it.
class devio_enumerator : public device_enumerator,
                         public devio::Subscriber<devio::IIDeviceManager::ArrivalRemoval>,
                         public devio::Subscriber<devio::IIDevice::Connect> {
    Q_OBJECT
public:
    devio_enumerator(devio::CDevio& facade, ombi::platform::clock& clock);
    ~devio_enumerator() override;

    void start() override;
    void stop() override;

    std::shared_ptr<devio_interface> find_interface(const std::shared_ptr<devio::IDevice>& device);
    std::shared_ptr<devio_interface>
    do_interface_arrival(const std::shared_ptr<devio::IDevice>& device);

    void onDeviceArrival(std::shared_ptr<devio::IDevice> device) override;
    void onDeviceRemoval(std::shared_ptr<devio::IDevice> device) override;
    void onConnect(std::shared_ptr<devio::IDevice> device, bool settings_retained) override;
    using devio::Subscriber<devio::IIDevice::Connect>::onConnect;
    void onDisconnect(std::shared_ptr<devio::IDevice> device) override;
    void onFirmwareChanged(std::shared_ptr<devio::IDevice> device) override;
    void onUnresponsive(std::shared_ptr<devio::IDevice> device) override;
    void onUnresponsiveTimeout(std::shared_ptr<devio::IDevice> device) override;

public Q_SLOTS:
    void
    on_interface_rejected(const ombi::devices::device_interface::s_ptr& dev_interface) override;

private:
    void initialize_devio();

    devio::CDevio* facade_;
    ombi::platform::clock& clock_;
    devio::qt_executor executor_;
    arrival_reads arrival_reads_;
    std::map<std::shared_ptr<devio::IDevice>, std::shared_ptr<devio_interface>> interfaces_;
};

} // namespace ombi::devices
