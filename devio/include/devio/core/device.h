#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "devio/bus/hardware_device.h"
#include "devio/core/byte.h"
#include "devio/core/configuration.h"
#include "devio/core/data_folder.h"
#include "devio/core/device_events.h"
#include "devio/core/device_interface.h"
#include "devio/core/device_manager_interface.h"
#include "devio/core/device_request.h"
#include "devio/core/feature_cache.h"
#include "devio/core/feature_interface.h"
#include "devio/core/firmware_check.h"
#include "devio/core/firmware_info.h"
#include "devio/core/ifeature_0003_firmware_info.h"
#include "devio/core/protocol_type.h"
#include "devio/core/report_dispatch.h"
#include "devio/core/request_engine.h"
#include "devio/core/request_retry.h"
#include "devio/core/timer.h"
#include "devio/core/wireless_status_events.h"
#include "devio/event/producer.h"
#include "devio/runtime/executor.h"
#include "devio/runtime/future.h"
#include "ombi/platform/clock.h"

namespace devio {

// One peripheral that speaks Vexil 2.0 (or Brennic++) over one hardware report channel. It
// owns the request engine that carries every command, classifies every input report, follows
// the channel's connection and the manager's active state, and publishes what it learns as
// events. Always owned through shared references: make it with create().
//
// Threads: the manager's job queue runs the connection handlers, the timer handler and every
// _async operation; the hardware device's read thread runs report dispatch; the engine's write
// thread runs the requests.
class Device : public IDevice,
               public Subscriber<IIHardwareDevice::Read>,
               public Subscriber<IIHardwareDevice::Write>,
               public Subscriber<IIHardwareDevice::Connect>,
               public Subscriber<IIHardwareDevice::FastDisconnect>,
               public Subscriber<IIDeviceManager::ActiveChanged>,
               public Subscriber<IIFeature1D4BWirelessStatus::Report>,
               public Subscriber<IITimer::TimerEvent>,
               public std::enable_shared_from_this<Device> {
public:
    // Ids of the device's timers.
    enum TimerId : int {
        DeactivateTimerId = 0,
        CacheTimerId = 1,
        ConnectTimerId = 2,
        QuarantineTimerId = 3,
    };

    // `time` times the command time-outs, back-off, report times and the timers; it must
    // outlive the device.
    static std::shared_ptr<Device>
    create(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareDevice> hwdev,
           std::shared_ptr<Configuration> configuration,
           ombi::platform::clock& time = ombi::platform::real_clock());
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // IIDevice, in its order.
    void initDevice(std::shared_ptr<IDeviceManager> manager) override;
    void uninitDevice() override;
    bool connected() override;
    future<bool> connected_async() override;
    bool quarantined() override;
    unsigned hardware_value() override;
    void set_retries(int retries, int unresponsive_retries, int quarantine_period) override;
    void set_command_timeout(int ms) override;
    bool isRemoved() override;
    unsigned transport_type() override;
    unsigned connection_type() override;
    unsigned device_index() override;
    std::shared_ptr<IReceiver> receiver() override;
    future<std::shared_ptr<IReceiver>> receiver_async() override;
    std::string path() override;
    std::vector<std::string> paths() override;
    future<std::vector<std::string>> paths_async() override;
    unsigned pid() override;
    std::string name() override;
    future<std::string> name_async() override;
    unsigned swid() override;
    unsigned activity() override;
    future<unsigned> activity_async() override;
    bool set_configured(std::shared_ptr<IFeature> feature) override;
    future<void> set_configured_async(std::shared_ptr<IFeature> feature) override;
    bool configured() override;
    bool shutdown() override;
    future<void> shutdown_async() override;
    bool forget(const char* what) override;
    future<void> forget_async(const char* what) override;
    std::weak_ptr<IDeviceManager> manager() override;
    future<std::shared_ptr<IFeature>> feature_by_id_async(int feature_id) override;
    future<std::shared_ptr<IFeature>> feature_by_index_async(unsigned index) override;
    future<std::shared_ptr<IFeature>> feature_by_type_async(const std::type_info& type) override;
    future<unsigned> feature_count_async() override;
    std::shared_ptr<IFeature> feature_by_id(int feature_id) override;
    std::shared_ptr<IFeature> feature_by_index(unsigned index) override;
    unsigned feature_count() override;
    std::vector<std::shared_ptr<IFeature>> features() override;
    future<std::vector<std::shared_ptr<IFeature>>> features_async() override;
    std::vector<std::shared_ptr<IFeature>> features_found() override;
    future<std::vector<Byte>> send(std::vector<Byte> data, Cached cached,
                                   std::vector<unsigned> matchOffsets, DuplicatePredicate predicate,
                                   int priority, int options) override;
    future<void> send_no_reply(std::vector<Byte> data) override;
    future<void> unsequenced_write(std::vector<Byte> data, bool needRead) override;
    bool send_sync(std::vector<Byte> data, std::vector<Byte>& response, Cached cached,
                   std::vector<unsigned> matchOffsets) override;
    void abandon() override;
    void* context() override;
    future<void*> context_async() override;
    void confirm_configuration() override;
    future<void> settings_retained() override;
    future<HalcynPairing::Info> halcyn_pairing_info_async() override;
    future<PairingInfo> pairing_info_async() override;
    bool is_receiver() override;
    bool has_receiver() override;
    bool is_halcyn_receiver() override;
    bool on_halcyn_receiver() override;
    bool is_varrow_receiver() override;
    bool on_varrow_receiver() override;
    bool is_kind2_receiver() override;
    bool on_kind2_receiver() override;
    ProtocolType feature_protocol() override;
    // min + rand() % (max - min + 1).
    virtual int random_in_range(int min, int max);

    // Subscribes to the hardware device's Connect and FastDisconnect events (once per
    // connection); reads start when the channel is connected.
    bool start_connecting();
    // Subscribes to the hardware device's Read events, once.
    bool start_reading();

    // The hardware device's events.
    void onRead(std::vector<Byte> report, unsigned error, unsigned length) override;
    void onWrite(std::vector<Byte> data, ErrorCode code, unsigned system_error) override;
    void onTrafficRead(std::vector<Byte> data, ErrorCode code, unsigned system_error) override;
    void onConnect(std::shared_ptr<IHardwareDevice> hwdev) override;
    void onDisconnect(std::shared_ptr<IHardwareDevice> hwdev) override;
    void onAccessDenied(std::shared_ptr<IHardwareDevice> hwdev) override;
    void onAccessRestored(std::shared_ptr<IHardwareDevice> hwdev) override;
    void onFastDisconnect() override;
    // The manager's, the wireless-status feature's and the timers' events.
    void onActiveChanged(bool active) override;
    void onWirelessStatusEvent(bool reconnect, bool config_needed, bool powerswitch) override;
    void onTimerEvent(int id) override;

    // Classifies one report (a copy; padded here) and hands it where it belongs.
    IIDevice::ReportType onReadHandler(std::vector<Byte> report, unsigned error);
    // CommandMonitor's onCommandFailed, while anyone monitors; the form without arguments
    // reads the thread's last error.
    void report_command_failed(ErrorCode code, unsigned system_error);
    void report_command_failed();

    // Set by feature discovery once it knows what the device speaks.
    void set_feature_protocol(ProtocolType protocol);
    // Discovery calls it for a device behind a receiver once it has found feature 0x1D4B.
    void subscribe_wireless_status(
        const std::shared_ptr<Producer<IIFeature1D4BWirelessStatus::Report>>& feature);

    // The state other parts of the device read.
    std::shared_ptr<IHardwareDevice> hardware_device() const { return m_hwdev; }
    ombi::platform::clock& clock() const { return m_clock; }
    devio::executor job_executor() const { return m_job_executor; }
    devio::executor inline_executor() const { return m_immediate_executor; }
    unsigned reported_state() const { return m_reported_state; }
    bool active() const { return m_active; }
    bool fast_disconnected() const;
    RequestEngine& engine() const { return *m_engine; }
    const ReportDispatch& report_dispatch() const { return *m_dispatch; }

protected:
    Device(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareDevice> hwdev,
           std::shared_ptr<Configuration> configuration, ombi::platform::clock& time);
    // What needs the device's own shared reference: its executors, the engine and dispatch.
    // Run once, right after the shared allocation.
    void finish_construction();

    // The three producer hooks that start work lazily.
    void on_subscribe(Subscriber<IIDevice::Connect>* subscriber) override;
    void on_subscribe(Subscriber<IIDevice::WriteReport>* subscriber) override;
    void on_subscribe(Subscriber<IIDevice::CommandMonitor>* subscriber) override;
    // The hooks of the other producers stay visible beside these (a derived bus names
    // them all through Device).
    using Producer<IIDevice::Report>::on_subscribe;
    using Producer<IIDevice::ConfigChange>::on_subscribe;
    using Producer<IIDevice::Report>::on_unsubscribe;
    using Producer<IIDevice::WriteReport>::on_unsubscribe;
    using Producer<IIDevice::CommandMonitor>::on_unsubscribe;
    using Producer<IIDevice::Connect>::on_unsubscribe;
    using Producer<IIDevice::ConfigChange>::on_unsubscribe;

    void produce_connect(const char* label, std::function<void(IIDevice::Connect*)> call);
    void produce_config_change();
    void produce_firmware_changed();

    // ---- Device object, connection, dispatch and events ---------------------------------
    std::weak_ptr<IDeviceManager> m_manager;
    std::shared_ptr<Configuration> m_configuration;
    std::shared_ptr<IHardwareDevice> m_hwdev;
    ombi::platform::clock& m_clock;
    devio::executor m_job_executor;
    devio::executor m_immediate_executor;

    unsigned m_pid = 0;
    std::string m_path;
    unsigned m_connection_type = 0;
    unsigned m_device_index = 0;
    bool m_generic_cache = false;
    bool m_reset_policy2 = false;

    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_active{true};
    std::atomic<bool> m_removed{false};
    std::atomic<bool> m_abandoned{false};
    std::atomic<bool> m_need_fwcheck{false};
    std::atomic<unsigned> m_reported_state{0};
    // Guards the two subscription flags: writes that need a reply subscribe from the job
    // queue, connected_async and the first Connect subscriber from wherever they run.
    std::mutex m_subscription_mutex;
    bool m_connect_subscribed = false;
    bool m_read_subscribed = false;
    bool m_write_subscribed = false;

    std::shared_ptr<RequestEngine> m_engine;
    std::unique_ptr<ReportDispatch> m_dispatch;
    std::unique_ptr<RequestRetry> m_retry;

    std::shared_ptr<ITimer> m_deactivate_timer;
    std::shared_ptr<ITimer> m_cache_timer;
    std::shared_ptr<ITimer> m_connect_timer;
    std::shared_ptr<ITimer> m_quarantine_timer;

private:
    class CommandForwarder;
    std::shared_ptr<CommandForwarder> m_command_forwarder;

    // ---- Feature discovery ------------------------------------------------------------
public:
    // Table lookups, no request: null when the feature is not loaded (or known absent).
    std::shared_ptr<IFeature> find_feature_by_index(unsigned index);
    std::shared_ptr<IFeature> find_feature_by_id(int feature_id);
    // The protocol is known to be feature-based (Vexil 2.0 or Brennic++).
    bool has_feature_protocol();
    // Empties both feature tables and forgets the count and the protocol, so that discovery
    // starts again from the root (after a firmware change, or when the device is forgotten).
    void reset_feature_tables();

protected:
    // The feature at a feature index for report dispatch (null when there is none). Runs on
    // the read thread.
    std::shared_ptr<IFeatureReportSink> report_sink_at(Byte index);

    // Makes sure the root is loaded and the protocol known. Throws NotVxl20 at once once the
    // device is known to speak Vexil 1.0.
    future<void> load_feature_root();
    // Reads the firmware information and, behind a receiver, subscribes to 0x1D4B; always
    // succeeds (a failure arms m_retry_fwinfo_1d4b).
    future<void> load_fwinfo_then_1D4B();
    future<std::shared_ptr<IFeature>> load_feature(int feature_id);
    future<std::shared_ptr<IFeature>> load_feature_at_index(unsigned index);
    // Stores a new feature in both tables, or returns the one already stored at the index.
    std::shared_ptr<IFeature> add_feature(unsigned index, int feature_id,
                                          std::shared_ptr<IFeature> feature);
    void update_all_features_loaded_locked();

    std::mutex m_features_mutex;
    std::map<unsigned, std::shared_ptr<IFeature>> m_features_by_index;
    // An empty reference records a feature the device has said it lacks.
    std::map<int, std::shared_ptr<IFeature>> m_features_by_id;
    // The features including the root; 0 until the count has been read.
    std::atomic<unsigned> m_feature_count{0};
    std::atomic<bool> m_all_features_loaded{false};
    std::atomic<bool> m_retry_fwinfo_1d4b{false};

    // ---- Firmware information and check -----------------------------------------------
protected:
    // The firmware check before a command, on the write thread: true when it passed or had
    // nothing to do, false with the reason in the thread's last error.
    bool wt_do_fwcheck();
    // The device's firmware information text ("" while unknown). It ends in the unit
    // identifier: log it in full at debug level only (fwInfoForLog otherwise).
    std::string firmware_info_text();
    // Discovery's step: reads the text through feature 0x0003 and keeps it when none is
    // known; with a known text it arms the check instead (the text may have come from a
    // cache file or cached answers of older firmware). Fails only when no text is known and
    // none could be read.
    future<void> load_fwinfo();
    // Forgetting everything learned: the text and its hints go, and with them the check's
    // reference (the caller clears m_need_fwcheck).
    void forget_firmware_info();
    // The text, its hints and the need-check flag (m_need_fwcheck).
    FirmwareInfoState m_firmware{&m_need_fwcheck};

private:
    FirmwareCheck::Hooks firmware_check_hooks();
    // One attempt of a direct request on the write thread (no retry, ping, check or cache).
    bool wt_send_direct(const std::vector<Byte>& request, std::vector<Byte>& response);
    void process_fwinfo(future<IFeature0003FirmwareInfo::GetFwInfoStringResponse> read,
                        bool wasEmpty);
    void report_firmware_changed();
    FirmwareCheck m_firmware_check{m_firmware, firmware_check_hooks()};

    // ---- Response cache and its file --------------------------------------------------
public:
    // Called by the manager after initDevice and when its folder changes; a non-empty folder
    // (held open: the files are reached through it) reads the feature cache from it.
    void persistent_data_directory(DataFolder dir);

protected:
    void perform_cache_read();
    // False when a file could not be written (the table stays dirty for the next chance).
    bool perform_cache_write();
    std::string cache_file_name();
    std::string generic_cache_file_name();
    // Forgetting the answers: the table is emptied and marked dirty, so that the file is
    // rewritten without them.
    void forget_response_cache();

private:
    FeatureCache::Table feature_cache_table();
    FeatureCache m_feature_cache{m_firmware, feature_cache_table()};

    // ---- Configuration cookie and configured state ------------------------------------
public:
    // What the device object knows of the cookie, for diagnostics and tests.
    std::uint16_t cookie() const { return m_cookie; }
    std::uint16_t seen_cookie() const { return m_seen_cookie; }
    bool unowned_but_dirty() const { return m_device_unowned_but_dirty; }
    bool shutting_down() const { return m_shutting_down; }

protected:
    // Forgets the cookie this host holds for the device, so that the next settings check
    // fails and the device is configured again.
    void clear_cookie();
    // The configuration is lost: onConfigChange when the device was configured, and every
    // feature that configured it is told. Leaves the calling thread's last error as it was.
    void invalidate_configuration();

    // The features that configured the device, in the order their chains completed.
    std::mutex m_configured_mutex;
    std::vector<std::shared_ptr<IFeature>> m_configured_features;
    // The cookie this host last chose and wrote (0: none), and the last non-zero cookie read
    // from the device, which a new cookie must differ from.
    std::atomic<std::uint16_t> m_cookie{0};
    std::atomic<std::uint16_t> m_seen_cookie{0};
    // The device may hold settings although this host lost track of its cookie (no feature
    // 0x0020, or a failed cookie read).
    std::atomic<bool> m_device_unowned_but_dirty{false};
    // The receiver was asked to set its software-present bit for this slot; never cleared.
    std::atomic<bool> m_receiver_sp_set{false};
    // From shutdown on, set_configured_async does nothing; never cleared.
    std::atomic<bool> m_shutting_down{false};

private:
    // The steps of the cookie chains, defined beside them.
    struct CookieSteps;

    // ---- Deactivation, shutdown and forget --------------------------------------------
protected:
    void perform_deactivate();

private:
    // The steps of the shutdown chain, defined beside it.
    struct ShutdownSteps;
};

} // namespace devio
