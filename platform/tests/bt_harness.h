#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ombi/platform/bluetooth.h"

// What the Bluetooth behaviour suite needs from each backend's test rig: the backend under
// test, and a way to make radios and devices appear, go, and speak on the other side.

namespace ombi::testing::bt {

namespace pbt = ombi::platform::bt;

// The test's own GATT service: one characteristic that reads, takes both kinds of writes and
// notifies through its CCCD.
constexpr const char* test_service_uuid = "0a1b0000-0000-1000-8000-00000000beef";
constexpr const char* test_characteristic_uuid = "0a1b0001-0000-1000-8000-00000000beef";

class harness {
public:
    virtual ~harness() = default;
    // Empty when the rig can run here; else why not (the test is skipped with it).
    virtual std::string unavailable_reason() const { return {}; }
    virtual pbt::backend& backend() = 0;

    virtual std::string add_radio(pbt::address addr, const std::string& name) = 0;
    // An LE device with the test service, paired and connected.
    virtual std::string add_le_device(const std::string& radio_path, pbt::address addr,
                                      const std::string& name) = 0;
    virtual void remove_device(const std::string& device_path) = 0;
    // The device notifies a value of the test characteristic.
    virtual void notify(const std::string& characteristic_path, const pbt::bytes& value) = 0;
    // The value the device holds for reads.
    virtual void set_value(const std::string& characteristic_path, const pbt::bytes& value) = 0;
    // The writes the device has received on that characteristic, in order.
    virtual std::vector<pbt::bytes> writes(const std::string& characteristic_path) = 0;
};

// Waits for an asynchronous result with a generous limit (a failing test, not a passing one,
// waits for it).
inline pbt::result wait_done(const std::function<void(pbt::done_callback)>& call) {
    auto promise = std::make_shared<std::promise<pbt::result>>();
    auto future = promise->get_future();
    call([promise](const pbt::result& r) { promise->set_value(r); });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return pbt::result::failure(pbt::status::failed, "no answer within the limit");
    return future.get();
}

inline std::pair<pbt::result, pbt::bytes> wait_read(pbt::backend& b, const std::string& path) {
    auto promise = std::make_shared<std::promise<std::pair<pbt::result, pbt::bytes>>>();
    auto future = promise->get_future();
    b.read_value(path, [promise](const pbt::result& r, const pbt::bytes& v) {
        promise->set_value({r, v});
    });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return {pbt::result::failure(pbt::status::failed, "no answer within the limit"), {}};
    return future.get();
}

inline std::pair<pbt::result, std::vector<pbt::gatt_service>>
wait_services(pbt::backend& b, const std::string& device_path) {
    using answer = std::pair<pbt::result, std::vector<pbt::gatt_service>>;
    auto promise = std::make_shared<std::promise<answer>>();
    auto future = promise->get_future();
    b.gatt_services(device_path,
                    [promise](const pbt::result& r, const std::vector<pbt::gatt_service>& s) {
                        promise->set_value({r, s});
                    });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return {pbt::result::failure(pbt::status::failed, "no answer within the limit"), {}};
    return future.get();
}

// Collects events from a backend for later inspection.
class event_log {
public:
    explicit event_log(pbt::backend& b) : backend_(b) {
        id_ = b.subscribe([this](const pbt::event& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(e);
        });
    }
    ~event_log() { backend_.unsubscribe(id_); }
    std::vector<pbt::event> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    bool has(pbt::event::kind what, const std::string& path) const {
        for (const auto& e : events()) {
            if (e.what != what)
                continue;
            const std::string& p =
                (what == pbt::event::kind::radio_added || what == pbt::event::kind::radio_removed ||
                 what == pbt::event::kind::radio_changed)
                    ? e.radio.path
                    : e.device.path;
            if (p == path)
                return true;
        }
        return false;
    }

private:
    pbt::backend& backend_;
    std::uint64_t id_ = 0;
    mutable std::mutex mutex_;
    std::vector<pbt::event> events_;
};

std::unique_ptr<harness> make_sim_harness();

} // namespace ombi::testing::bt
