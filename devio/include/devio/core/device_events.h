#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "devio/core/byte.h"
#include "devio/core/device_request.h"
#include "devio/core/pairing_info.h"
#include "devio/core/protocol_type.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/future.h"

namespace devio {

class IDevice;
class IDeviceManager;
class IFeature;
class IReceiver;

// A device as its users see it: its operations in a fixed order, and the events it publishes.
// Most operations come in pairs: the _async form runs as one job on the device's job queue;
// the plain form waits for it and, on failure, returns false or an empty value with the error
// left in the calling thread's last error.
class IIDevice {
public:
    // What report dispatch made of an input report.
    enum ReportType : int {
        OtherDevice = 0,  // for another device index, and no answer of ours
        Response = 1,     // the answer to the command in progress (or a repeat of the last)
        Unexpected = 2,   // another program's answer, an unknown index, a stray Vexil 1.0 answer
        Notification = 3, // a Vexil 1.0 notification, or a feature's Vexil 2.0 notification
    };

    // The device's connection as its users follow it. The one-argument onConnect always comes
    // first; the two-argument one follows, after the settings check where there is one.
    class Connect {
    public:
        virtual void onConnect(std::shared_ptr<IDevice> device, bool settings_retained) {}
        virtual void onConnect(std::shared_ptr<IDevice> device) {}
        virtual void onDisconnect(std::shared_ptr<IDevice> device) {}
        virtual void onFirmwareChanged(std::shared_ptr<IDevice> device) {}
        virtual void onUnresponsive(std::shared_ptr<IDevice> device) {}
        virtual void onUnresponsiveTimeout(std::shared_ptr<IDevice> device) {}
        virtual void onAccessDenied(std::shared_ptr<IDevice> device) {}
        virtual void onAccessRestored(std::shared_ptr<IDevice> device) {}
        virtual ~Connect() = default;
    };

    // Every input report as read (not padded), with its kind; only while the manager is
    // active.
    class Report {
    public:
        virtual void onReport(const std::vector<Byte>& report, unsigned error, unsigned length,
                              ReportType type) = 0;
        virtual ~Report() = default;
    };

    // The hardware device's write traffic; the device listens to it only once someone
    // subscribes here.
    class WriteReport {
    public:
        virtual void onWriteReport(const std::vector<Byte>& data, ErrorCode code,
                                   unsigned system_error) {}
        virtual void onReadReport(const std::vector<Byte>& data, ErrorCode code,
                                  unsigned system_error) {}
        virtual ~WriteReport() = default;
    };

    // Follows every command: produced only while someone listens.
    class CommandMonitor {
    public:
        virtual void onCommandSent(const std::vector<Byte>& data) = 0;
        // value: the error's system value, or the software id for SwidConflict.
        virtual void onCommandFailed(ErrorCode code, unsigned value) = 0;
        virtual ~CommandMonitor() = default;
    };

    // The configuration this host keeps on the device changed.
    class ConfigChange {
    public:
        virtual void onConfigChange() {}
        virtual ~ConfigChange() = default;
    };

    using DuplicatePredicate = std::function<bool(const std::vector<Byte>& queuedParams,
                                                  const std::vector<Byte>& newParams)>;

    virtual void initDevice(std::shared_ptr<IDeviceManager> manager) = 0;
    virtual void uninitDevice() = 0;
    virtual ~IIDevice() = default;
    virtual bool connected() = 0;
    virtual future<bool> connected_async() = 0;
    virtual bool quarantined() = 0;
    virtual unsigned hardware_value() = 0;
    virtual void set_retries(int retries, int unresponsive_retries, int quarantine_period) = 0;
    virtual void set_command_timeout(int ms) = 0;
    virtual bool isRemoved() = 0;
    virtual unsigned transport_type() = 0;
    virtual unsigned connection_type() = 0;
    virtual unsigned device_index() = 0;
    virtual std::shared_ptr<IReceiver> receiver() = 0;
    virtual future<std::shared_ptr<IReceiver>> receiver_async() = 0;
    virtual std::string path() = 0;
    virtual std::vector<std::string> paths() = 0;
    virtual future<std::vector<std::string>> paths_async() = 0;
    virtual unsigned pid() = 0;
    virtual std::string name() = 0;
    virtual future<std::string> name_async() = 0;
    virtual unsigned swid() = 0;
    virtual unsigned activity() = 0;
    virtual future<unsigned> activity_async() = 0;
    virtual bool set_configured(std::shared_ptr<IFeature> feature) = 0;
    virtual future<void> set_configured_async(std::shared_ptr<IFeature> feature) = 0;
    virtual bool configured() = 0;
    virtual bool shutdown() = 0;
    virtual future<void> shutdown_async() = 0;
    virtual bool forget(const char* what) = 0;
    virtual future<void> forget_async(const char* what) = 0;
    virtual std::weak_ptr<IDeviceManager> manager() = 0;
    virtual future<std::shared_ptr<IFeature>> feature_by_id_async(int feature_id) = 0;
    virtual future<std::shared_ptr<IFeature>> feature_by_index_async(unsigned index) = 0;
    virtual future<std::shared_ptr<IFeature>> feature_by_type_async(const std::type_info& type) = 0;
    virtual future<unsigned> feature_count_async() = 0;
    virtual std::shared_ptr<IFeature> feature_by_id(int feature_id) = 0;
    virtual std::shared_ptr<IFeature> feature_by_index(unsigned index) = 0;
    virtual unsigned feature_count() = 0;
    virtual std::vector<std::shared_ptr<IFeature>> features() = 0;
    virtual future<std::vector<std::shared_ptr<IFeature>>> features_async() = 0;
    // The features discovery has made so far, without asking the device.
    virtual std::vector<std::shared_ptr<IFeature>> features_found() = 0;
    virtual future<std::vector<Byte>> send(std::vector<Byte> data, Cached cached,
                                           std::vector<unsigned> matchOffsets,
                                           DuplicatePredicate predicate, int priority,
                                           int options) = 0;
    virtual future<void> send_no_reply(std::vector<Byte> data) = 0;
    virtual future<void> unsequenced_write(std::vector<Byte> data, bool needRead) = 0;
    virtual bool send_sync(std::vector<Byte> data, std::vector<Byte>& response, Cached cached,
                           std::vector<unsigned> matchOffsets) = 0;
    virtual void abandon() = 0;
    virtual void* context() = 0;
    virtual future<void*> context_async() = 0;
    virtual void confirm_configuration() = 0;
    // Completes normally when the device still holds this program's configuration.
    virtual future<void> settings_retained() = 0;
    virtual future<HalcynPairing::Info> halcyn_pairing_info_async() = 0;
    virtual future<PairingInfo> pairing_info_async() = 0;
    virtual bool is_receiver() = 0;
    virtual bool has_receiver() = 0;
    virtual bool is_halcyn_receiver() = 0;
    virtual bool on_halcyn_receiver() = 0;
    virtual bool is_varrow_receiver() = 0;
    virtual bool on_varrow_receiver() = 0;
    virtual bool is_kind2_receiver() = 0;
    virtual bool on_kind2_receiver() = 0;
    virtual ProtocolType feature_protocol() = 0;
};

} // namespace devio
