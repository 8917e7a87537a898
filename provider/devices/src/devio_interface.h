#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "devio/core/receiver_interface.h"
#include "devio/event/producer.h"
#include "devio/features/ifeature_1000_battery_level_status.h"
#include "devio/features/ifeature_1004_unified_battery.h"
#include "devio/runtime/qt_executor.h"
#include "devio_base_interface.h"
#include "ombi/platform/clock.h"
#include "pairing_tracker.h"

namespace ombi::devices {

// The provider's interface object over one device of the device I/O library (a plain device,
// a device behind a receiver, or a receiver): its identity and state as interface data and
// status, and its receiver and battery events as records and signals. Its event handlers run
// on the thread that made it (the provider's), one at a time.
class devio_interface
    : public devio_base_interface,
      public devio::Subscriber<devio::IIReceiver::HalcynPairing>,
      public devio::Subscriber<devio::IIReceiver::HalcynDiscovery>,
      public devio::Subscriber<devio::IIReceiver::LockingChange>,
      public devio::Subscriber<devio::IIFeature1004UnifiedBattery::BatteryStatus>,
      public devio::Subscriber<devio::IIFeature1000BatteryUnifiedLevelStatus::Report> {
    Q_OBJECT
public:
    // Advertisements and recovery records remembered at most, per kind; the oldest goes first.
    static constexpr std::size_t max_remembered = 64;

    // `battery_at_arrival`: the battery status read when the library reported the device,
    // which the first look takes instead of reading it again.
    devio_interface(std::shared_ptr<devio::IDevice> device,
                    ombi::platform::clock& clock = ombi::platform::real_clock(),
                    std::optional<pd::Device::BatteryStatus> battery_at_arrival = std::nullopt);
    ~devio_interface() override;

    bool set_host_mode() override;
    bool set_onboard_mode() override;
    void reset_to_default_state() override;
    void start_dfu() override;
    void stop_dfu() override;
    std::map<std::string, ombi::protocol::profiles_v2::Card> get_feature_map() override;

    void register_routes() override;
    void unregister_routes() override;

    // devio events
    void onPairingStatusChange(std::shared_ptr<devio::IDevice> receiver, std::string address,
                               int slot, devio::IIReceiver::HalcynPairing::State state,
                               devio::IIReceiver::HalcynPairing::ErrorType error) override;
    void onPassKeyDisplay(std::shared_ptr<devio::IDevice> receiver, std::string address,
                          std::vector<devio::Byte> passkey) override;
    void onPassKeyEntry(std::shared_ptr<devio::IDevice> receiver, std::string address,
                        devio::IIReceiver::HalcynPairing::PassKeyCode code) override;
    void onDiscoveryDeviceAdvertise(std::shared_ptr<devio::IDevice> receiver,
                                    devio::ProtocolType protocol, devio::DeviceType kind, int pid,
                                    std::string address, int extra1, int psd,
                                    devio::HalcynPairing::AuthenticationMethod flags,
                                    std::string name) override;
    void onDiscoveryStatusChange(std::shared_ptr<devio::IDevice> receiver,
                                 devio::IIReceiver::HalcynDiscovery::State state,
                                 devio::IIReceiver::HalcynDiscovery::ErrorType error) override;
    void onDiscoveryDeviceRecovery(std::shared_ptr<devio::IDevice> receiver,
                                   devio::ProtocolType protocol, int pid, std::string address,
                                   int extra1, unsigned unit_id, std::string name) override;
    void onLockingChange(std::shared_ptr<devio::IDevice> receiver,
                         devio::IIReceiver::LockingChange::State state,
                         devio::IIReceiver::LockingChange::ErrorType error) override;
    void onBatteryStatus(std::uint32_t state_of_charge,
                         devio::IIFeature1004UnifiedBattery::BatteryLevel level,
                         devio::IIFeature1004UnifiedBattery::ChargingStatus charging,
                         devio::IIFeature1004UnifiedBattery::ExternalPowerStatus power) override;
    void onBatteryLevelStatus(std::int16_t level, std::int16_t next_level,
                              std::int16_t status) override;

protected:
    void _init_interface() override;
    void _check_connected_state() override;
    void _on_will_start() override;
    void _on_start() override;
    void _on_stop() override;
    void _prepare_dfu() override;

private:
    // A map of the last record emitted per device address, bounded, oldest out.
    template <class Record>
    struct bounded_map {
        std::map<std::string, std::shared_ptr<Record>> records;
        std::deque<std::string> order;
        void put(const std::string& key, std::shared_ptr<Record> record);
        void clear() {
            records.clear();
            order.clear();
        }
    };

    void log_step(const char* step, bool done) const;
    void check_mic_defaults_issue();

    ombi::platform::clock& clock_;
    std::optional<pd::Device::BatteryStatus> battery_at_arrival_;
    bool host_mode_ = false;
    devio::qt_executor executor_;
    bounded_map<pd::Receiver::Advertise> advertised_;
    bounded_map<pd::Receiver::Recovery> recovered_;
    pairing_tracker tracker_;
};

} // namespace ombi::devices
