// Retries and quarantine of a device whose simulated hardware goes silent, in manual time:
// the request ends, the device is quarantined and announced unresponsive, and the quarantine
// ends by its timer or by a disconnect.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devio/core/device.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/device_event_recorder.h"
#include "support/sim_device.h"

namespace {

using namespace std::chrono_literals;
using devio::Byte;
using devio::Cached;
using devio::ErrorCode;
using Bytes = std::vector<Byte>;
using Events = std::vector<std::string>;
using ombi::testing::eventually;

const Bytes k_name_length = {0x10, 0xFF, 0x03, 0x00};

struct SilentDevice : ::testing::Test {
    ombi::platform::manual_clock clock;
    devio::testing::device_event_recorder heard;
    devio::testing::sim_device_rig rig{clock};

    void SetUp() override {
        heard.listen_to(rig.device);
        rig.settle();
        rig.device->set_feature_protocol(devio::ProtocolVexil20);
        rig.model->set_silent(true);
    }

    // Sends one request and steps time whenever something waits for it, until it ends.
    ErrorCode outcome() {
        devio::future<Bytes> f = rig.device->send(k_name_length, Cached::No, {}, nullptr, 0, 0);
        const bool done = eventually(
            [&] {
                if (clock.waiters() > 0 && !f.shared_state()->is_ready())
                    clock.advance(500ms);
                return f.shared_state()->is_ready();
            },
            20s);
        return done ? code_of(f) : ErrorCode::Exception;
    }

    // Sends one request to a device that answers, without moving time: the answer is on its
    // way on the simulator's thread, and time stepped meanwhile could end the wait for it
    // first. A request that needed time to pass would not end, and fail the test.
    ErrorCode answered() {
        devio::future<Bytes> f = rig.device->send(k_name_length, Cached::No, {}, nullptr, 0, 0);
        if (!eventually([&] { return f.shared_state()->is_ready(); }, 20s))
            return ErrorCode::Exception;
        return code_of(f);
    }

    // The code a finished request ended with.
    static ErrorCode code_of(devio::future<Bytes>& f) {
        try {
            f.get();
        } catch (const devio::DevioException& e) {
            return e.info().code();
        }
        return ErrorCode::Success;
    }
};

TEST_F(SilentDevice, IsQuarantinedAndAnnouncedUnresponsiveOnce) {
    EXPECT_EQ(outcome(), ErrorCode::NoResponse);
    // The command, a ping, and a ping after closing the handles; then the quarantine.
    EXPECT_EQ(rig.model->reports_received(), 3u);
    EXPECT_TRUE(rig.device->quarantined());
    ASSERT_TRUE(heard.wait_for(1));
    EXPECT_EQ(heard.events(), Events{"unresponsive"});
    const auto reports = rig.manager->sentry_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "device pid 0x6a82 after 2 no response, closing handles");

    // While quarantined nothing reaches the device.
    const std::size_t received = rig.model->reports_received();
    EXPECT_EQ(outcome(), ErrorCode::NoResponse);
    EXPECT_EQ(rig.model->reports_received(), received);
}

TEST_F(SilentDevice, TheQuarantineEndsWithItsPeriod) {
    rig.device->set_retries(9, 2, 60);
    ASSERT_EQ(outcome(), ErrorCode::NoResponse);
    ASSERT_TRUE(rig.device->quarantined());
    ASSERT_TRUE(clock.wait_for_waiters(1)); // the quarantine timer
    clock.advance(59s);
    ASSERT_TRUE(clock.wait_for_waiters(1));
    rig.settle();
    EXPECT_TRUE(rig.device->quarantined());
    clock.advance(1s);
    ASSERT_TRUE(heard.wait_for(2));
    EXPECT_EQ(heard.events(), (Events{"unresponsive", "unresponsive timeout"}));
    EXPECT_FALSE(rig.device->quarantined());
}

TEST_F(SilentDevice, ADisconnectEndsTheQuarantineAndItsTimer) {
    rig.device->set_retries(9, 2, 60);
    ASSERT_EQ(outcome(), ErrorCode::NoResponse);
    ASSERT_TRUE(rig.device->quarantined());
    rig.hardware_disconnects();
    ASSERT_TRUE(heard.wait_for(2));
    EXPECT_FALSE(rig.device->quarantined());
    clock.advance(1h);
    rig.settle();
    EXPECT_EQ(heard.events(), (Events{"unresponsive", "disconnect"}));
}

// A period of weeks: longer than a signed 32-bit count of milliseconds holds, shorter than
// the "until it reconnects" limit. It must last, not end at once.
TEST_F(SilentDevice, AQuarantineOfWeeksLastsItsWholePeriod) {
    const int thirty_days = 30 * 24 * 3600;
    rig.device->set_retries(9, 2, thirty_days);
    ASSERT_EQ(outcome(), ErrorCode::NoResponse);
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(24h);
    ASSERT_TRUE(clock.wait_for_waiters(1));
    rig.settle();
    EXPECT_TRUE(rig.device->quarantined());
    EXPECT_EQ(heard.events(), Events{"unresponsive"});
    clock.advance(std::chrono::seconds(thirty_days) - 24h);
    ASSERT_TRUE(heard.wait_for(2));
    EXPECT_FALSE(rig.device->quarantined());
}

TEST_F(SilentDevice, WithoutAQuarantinePeriodTheDeviceStaysUsable) {
    rig.device->set_retries(9, 2, 0);
    EXPECT_EQ(outcome(), ErrorCode::NoResponse);
    EXPECT_FALSE(rig.device->quarantined());
    rig.settle();
    EXPECT_EQ(heard.events(), Events{});
    rig.model->set_silent(false);
    EXPECT_EQ(answered(), ErrorCode::Success);
}

TEST_F(SilentDevice, ADeviceThatAnswersAgainRecoversAndIsReported) {
    rig.device->set_retries(9, 5, 3600);
    // Silent through the command, the first ping and the ping after closing the handles;
    // the ping after the next closing is answered. Time moves only while the device is
    // silent, so no answer can be overtaken by its own time-out.
    devio::future<Bytes> f = rig.device->send(k_name_length, Cached::No, {}, nullptr, 0, 0);
    ASSERT_TRUE(eventually([&] {
        if (rig.model->reports_received() < 3 && clock.waiters() > 0)
            clock.advance(500ms);
        return rig.model->reports_received() >= 3;
    }));
    ASSERT_TRUE(clock.wait_for_waiters(1)); // the third answer wait, on a dropped ping
    rig.model->set_silent(false);
    clock.advance(3s);
    ASSERT_TRUE(eventually([&] { return f.shared_state()->is_ready(); }));
    EXPECT_NO_THROW(f.get());
    EXPECT_FALSE(rig.device->quarantined());
    rig.settle(); // the report is made on the job queue
    const auto reports = rig.manager->sentry_reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().text, "device pid 0x6a82 after 3 no response, recovered");
}

// Holds the only reference to a device and drops it on the first event it hears, on the thread
// that delivers it, as a listener that forgets an unresponsive device does.
class letting_go : public devio::Subscriber<devio::IIDevice::Connect> {
public:
    void hold(std::shared_ptr<devio::Device> device) {
        std::lock_guard<std::mutex> lock(mutex_);
        owner_ = std::move(device);
    }
    std::thread::id heard_on() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_on_;
    }
    void onUnresponsive(std::shared_ptr<devio::IDevice> d) override { let_go(std::move(d)); }
    void onUnresponsiveTimeout(std::shared_ptr<devio::IDevice> d) override { let_go(std::move(d)); }

private:
    void let_go(std::shared_ptr<devio::IDevice> d) {
        std::shared_ptr<devio::Device> last;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            heard_on_ = std::this_thread::get_id();
            last = std::move(owner_);
        }
        // The event's own reference and then ours: whichever goes last ends the device.
        d.reset();
        last.reset();
    }

    mutable std::mutex mutex_;
    std::shared_ptr<devio::Device> owner_;
    std::thread::id heard_on_{};
};

// The retry policy announces the quarantine and goes on with the request on the write thread.
// A listener on the immediate executor that lets go of the device there must not end the
// device under the policy's feet (the address sanitizer sees such a use), so the listeners,
// and the manager with its sentry report, hear it on the job queue.
TEST_F(SilentDevice, AListenerThatLetsGoOnHearingItIsToldOnTheJobQueue) {
    const std::thread::id queue =
        rig.manager->jobs.async([] { return std::this_thread::get_id(); }, "queue thread").get();
    letting_go listener;
    listener.subscribe(devio::IDevice::connect_producer(rig.device), devio::immediate_executor());
    devio::future<Bytes> f = rig.device->send(k_name_length, Cached::No, {}, nullptr, 0, 0);
    listener.hold(std::move(rig.device));
    ASSERT_TRUE(eventually(
        [&] {
            if (clock.waiters() > 0 && !f.shared_state()->is_ready())
                clock.advance(500ms);
            return f.shared_state()->is_ready();
        },
        20s));
    EXPECT_THROW(f.get(), devio::DevioException);
    // The listener let go on some thread, which runs the destructor: waited for to its end.
    devio::testing::release_and_wait(rig.device, *rig.device_ended);
    rig.settle();
    EXPECT_EQ(listener.heard_on(), queue);
    EXPECT_EQ(heard.events(), Events{"unresponsive"});
    const auto reports = rig.manager->sentry_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].thread, queue);
}

} // namespace
