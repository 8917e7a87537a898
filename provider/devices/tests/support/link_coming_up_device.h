/*
 * Stands in for a library device to put a connect event in the middle of a caller's own query. The
 * state is one flag, link_up: the first feature count flips it, announces the connection and still
 * answers as disconnected, and later counts and connected() follow the flag. Everything else gives
 * fixed answers that do not depend on the link: plain calls return false, zero or nothing, and
 * asynchronous ones return a future that is already complete, with either a value or an exception.
 */
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "devio/core/device_interface.h"
#include "devio/core/pairing_info.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/future.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"

namespace ombi::devices::testing {

// A library device whose link comes up while the provider first looks at it, as a newly
// paired device's does: its feature count is asked while the link is still down (it fails
// with NotConnected), the link comes up at that moment and the device tells its subscribers,
// and from then on it is connected with its features readable.
class link_coming_up_device : public devio::IDevice,
                              public std::enable_shared_from_this<link_coming_up_device> {
public:
    link_coming_up_device() { set_executor(devio::immediate_executor()); }

    // Public and atomic, so a test can read it from another thread, or set it to true beforehand
    // to get a device that is connected from the start and announces nothing.
    std::atomic<bool> link_up{false};
    // Counts calls through feature_count_async() too, since that goes through feature_count().
    std::atomic<int> feature_count_calls{0};

    // The first call returns 0 with NotConnected as the last error, although link_up is already
    // true by then; the second and later calls return 4.
    unsigned feature_count() override {
        ++feature_count_calls;
        // The exchange sets the flag and reads the old value in one step, so exactly one caller
        // announces the link, even if two ask at once. The flag is already true when subscribers
        // hear of it: one that asks connected() or feature_count() from its handler gets true and
        // 4 instead of starting a second announcement.
        if (!link_up.exchange(true)) {
            // The device must be owned by a shared_ptr, or shared_from_this() throws. The lambda
            // below captures this pointer by value, so the device lives at least as long as the
            // lambda does.
            std::shared_ptr<devio::IDevice> me = shared_from_this();
            devio::IDevice::connect_producer(me)->produce(
                [me](devio::IIDevice::Connect* s) { s->onConnect(me, true); }, "link up");
            // Set after the announcement and right before the return, so that an error left by a
            // handler that ran meanwhile does not replace the one the caller is to see.
            devio::set_last_error(devio::ErrorCode::NotConnected);
            return 0;
        }
        return 4;
    }
    bool connected() override { return link_up; }
    // The flag is read when the call is made; the future does not follow a later change.
    devio::future<bool> connected_async() override { return devio::make_ready_future(connected()); }
    unsigned pid() override { return 0x6A75; }
    std::string path() override { return "test:link"; }
    std::string name() override { return "link coming up"; }

    // The rest answers as a plain device without those features.
    void initDevice(std::shared_ptr<devio::IDeviceManager>) override {}
    void uninitDevice() override {}
    bool quarantined() override { return false; }
    unsigned hardware_value() override { return 0; }
    void set_retries(int, int, int) override {}
    void set_command_timeout(int) override {}
    bool isRemoved() override { return false; }
    unsigned transport_type() override { return 0; }
    unsigned connection_type() override { return 0; }
    unsigned device_index() override { return 0; }
    // No receiver, in step with has_receiver() and the on_..._receiver() answers below. These have
    // to change together if the device is ever put behind one.
    std::shared_ptr<devio::IReceiver> receiver() override { return nullptr; }
    devio::future<std::shared_ptr<devio::IReceiver>> receiver_async() override {
        return devio::make_ready_future(std::shared_ptr<devio::IReceiver>());
    }
    std::vector<std::string> paths() override { return {path()}; }
    devio::future<std::vector<std::string>> paths_async() override {
        return devio::make_ready_future(paths());
    }
    devio::future<std::string> name_async() override { return devio::make_ready_future(name()); }
    unsigned swid() override { return 1; }
    unsigned activity() override { return 0; }
    devio::future<unsigned> activity_async() override { return devio::make_ready_future(0u); }
    bool configured() override { return false; }
    // The pattern for operations this device does not carry out: the plain form returns false, the
    // asynchronous form returns a future that throws NotConnected.
    bool set_configured(std::shared_ptr<devio::IFeature>) override { return false; }
    devio::future<void> set_configured_async(std::shared_ptr<devio::IFeature>) override {
        return failed<void>();
    }
    bool shutdown() override { return false; }
    devio::future<void> shutdown_async() override { return failed<void>(); }
    bool forget(const char*) override { return false; }
    devio::future<void> forget_async(const char*) override { return failed<void>(); }
    std::weak_ptr<devio::IDeviceManager> manager() override { return {}; }
    // Lookups fail differently from operations: the future throws FeatureNotPresent, where the
    // plain lookups further down return a null pointer.
    devio::future<std::shared_ptr<devio::IFeature>> feature_by_id_async(int) override {
        return absent();
    }
    devio::future<std::shared_ptr<devio::IFeature>> feature_by_index_async(unsigned) override {
        return absent();
    }
    devio::future<std::shared_ptr<devio::IFeature>>
    feature_by_type_async(const std::type_info&) override {
        return absent();
    }
    // This can be the call that brings the link up. The caller then gets a ready future holding 0,
    // not an exception; the failure shows in the last error alone.
    devio::future<unsigned> feature_count_async() override {
        return devio::make_ready_future(feature_count());
    }
    std::shared_ptr<devio::IFeature> feature_by_id(int) override { return nullptr; }
    std::shared_ptr<devio::IFeature> feature_by_index(unsigned) override { return nullptr; }
    // Stays empty even while feature_count() answers 4: the count shows that the link is up, and
    // no feature object stands behind it.
    std::vector<std::shared_ptr<devio::IFeature>> features() override { return {}; }
    devio::future<std::vector<std::shared_ptr<devio::IFeature>>> features_async() override {
        return devio::make_ready_future(std::vector<std::shared_ptr<devio::IFeature>>());
    }
    std::vector<std::shared_ptr<devio::IFeature>> features_found() override { return {}; }
    // Fails with NotConnected even after the link has come up, so a caller cannot get replies from
    // this device at any time.
    devio::future<std::vector<devio::Byte>> send(std::vector<devio::Byte>, devio::Cached,
                                                 std::vector<unsigned>, DuplicatePredicate, int,
                                                 int) override {
        return failed<std::vector<devio::Byte>>();
    }
    devio::future<void> send_no_reply(std::vector<devio::Byte>) override { return failed<void>(); }
    bool send_sync(std::vector<devio::Byte>, std::vector<devio::Byte>&, devio::Cached,
                   std::vector<unsigned>) override {
        return false;
    }
    devio::future<void> unsequenced_write(std::vector<devio::Byte>, bool) override {
        return failed<void>();
    }
    void abandon() override {}
    void* context() override { return nullptr; }
    devio::future<void*> context_async() override {
        return devio::make_ready_future<void*>(nullptr);
    }
    void confirm_configuration() override {}
    devio::future<void> settings_retained() override { return failed<void>(); }
    devio::future<devio::HalcynPairing::Info> halcyn_pairing_info_async() override {
        return failed<devio::HalcynPairing::Info>();
    }
    devio::future<devio::PairingInfo> pairing_info_async() override {
        return failed<devio::PairingInfo>();
    }
    bool is_receiver() override { return false; }
    bool has_receiver() override { return false; }
    bool is_halcyn_receiver() override { return false; }
    bool on_halcyn_receiver() override { return false; }
    bool is_varrow_receiver() override { return false; }
    bool on_varrow_receiver() override { return false; }
    bool is_kind2_receiver() override { return false; }
    bool on_kind2_receiver() override { return false; }
    devio::ProtocolType feature_protocol() override { return devio::ProtocolVexil20; }

private:
    // Builds a future that has already failed, so a caller waiting on it gets the exception at
    // once. T is named at each call because nothing in the arguments could tell it, and it may be
    // void.
    template <class T>
    static devio::future<T> failed() {
        return devio::make_exceptional_future<T>(
            std::make_exception_ptr(devio::DevioExceptionNotConnected()));
    }
    // Not a template like failed(), since each asynchronous lookup returns the same feature
    // pointer type.
    static devio::future<std::shared_ptr<devio::IFeature>> absent() {
        return devio::make_exceptional_future<std::shared_ptr<devio::IFeature>>(
            std::make_exception_ptr(devio::DevioExceptionFeatureNotPresent()));
    }
};

} // namespace ombi::devices::testing
