// The LE device over the sim Bluetooth backend: what a failed GATT write reports, what `close`
// does to writes still queued and to the platform's callbacks, and a device that goes while
// the platform still holds its callbacks.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bluetooth_le_support.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/shared_promise.h"

namespace {

namespace bt = ombi::platform::bt;
using devio::ErrorCode;
using devio::testing::le_rig;
using ombi::testing::eventually;

const std::vector<devio::Byte> k_le_ping = {0x10, 0xFF, 0x00, 0x1D, 0x00, 0x00, 0x5A};

// A gate a callback waits at until the test opens it.
class latch {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct io_recorder : devio::Subscriber<devio::IIHardwareDevice::Read>,
                     devio::Subscriber<devio::IIHardwareDevice::Write> {
    std::mutex mutex;
    std::vector<std::vector<devio::Byte>> reads;
    std::vector<ErrorCode> write_codes;
    // Runs inside onRead, on the thread that produced the event.
    std::function<void()> in_read;

    void onRead(std::vector<devio::Byte> data, unsigned, unsigned) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            reads.push_back(std::move(data));
        }
        if (in_read)
            in_read();
    }
    void onWrite(std::vector<devio::Byte>, ErrorCode code, unsigned) override {
        std::lock_guard<std::mutex> lock(mutex);
        write_codes.push_back(code);
    }
    void onTrafficRead(std::vector<devio::Byte>, ErrorCode, unsigned) override {}
    std::size_t read_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return reads.size();
    }
    std::vector<ErrorCode> codes() {
        std::lock_guard<std::mutex> lock(mutex);
        return write_codes;
    }
    void listen_to(const std::shared_ptr<devio::IHardwareDevice>& d) {
        devio::Subscriber<devio::IIHardwareDevice::Read>::subscribe(
            devio::IHardwareDevice::read_producer(d), devio::immediate_executor());
        devio::Subscriber<devio::IIHardwareDevice::Write>::subscribe(
            devio::IHardwareDevice::write_producer(d), devio::immediate_executor());
    }
};

// One plugged, open device on the rig, its characteristic and the device's side of it.
struct LeDevice : ::testing::Test {
    void SetUp() override {
        path = rig.add(0x0A1B2C3D4E01, true, true, "SN-1");
        const auto list = rig.bus->devices();
        ASSERT_EQ(list.size(), 1u);
        device = std::dynamic_pointer_cast<devio::BluetoothLeDevice>(list[0]);
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->open());
        characteristic = device->characteristic();
        ASSERT_FALSE(characteristic.empty());
        io.listen_to(device);
    }
    void TearDown() override {
        if (device)
            device->close();
        device.reset();
    }

    // Before the rig: a Read or Write event on its way still finds it.
    io_recorder io;
    le_rig rig;
    std::string path;
    std::shared_ptr<devio::BluetoothLeDevice> device;
    std::string characteristic;
};

TEST_F(LeDevice, AGattWriteTheDeviceDoesNotTakeFailsWithWriteError) {
    struct row {
        const char* what;
        bool taken;
        ErrorCode code;
    };
    const row rows[] = {
        {"taken", true, ErrorCode::Success},
        {"refused by the device", false, ErrorCode::WriteError},
        {"taken again", true, ErrorCode::Success},
    };
    std::size_t events = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        rig.on_write = [&r](const bt::bytes&) { return r.taken; };
        const bool ok = devio::wait_for_completion(device->write(k_le_ping, false));
        EXPECT_EQ(ok, r.taken);
        if (!r.taken) {
            EXPECT_EQ(devio::get_last_error().code(), ErrorCode::WriteError);
        }
        ++events;
        ASSERT_TRUE(eventually([&] { return io.codes().size() == events; }));
        EXPECT_EQ(io.codes().back(), r.code) << "the Write event carries the outcome";
    }
}

TEST_F(LeDevice, WritesStillQueuedAtCloseFail) {
    latch release;
    std::atomic<int> in_sink{0};
    rig.on_write = [&](const bt::bytes&) {
        if (in_sink++ == 0)
            release.wait();
        return true;
    };
    // The first write holds the device's write queue in the sink; the next two wait behind it.
    auto first = device->write(k_le_ping, false);
    ASSERT_TRUE(eventually([&] { return in_sink.load() == 1; }));
    auto second = device->write(k_le_ping, false);
    auto third = device->write(k_le_ping, true);
    std::thread closing([&] { device->close(); });
    // `close` has let go of the characteristic (and taken the queue away) before it waits
    // for the queue's worker, which is still in the sink.
    ASSERT_TRUE(eventually([&] { return device->characteristic().empty(); }));
    release.open();
    closing.join();
    for (auto* f : {&second, &third}) {
        EXPECT_FALSE(devio::wait_for_completion(std::move(*f)));
        EXPECT_EQ(devio::get_last_error().code(), ErrorCode::JobQueueStopped);
    }
    (void)devio::wait_for_completion(std::move(first));
    EXPECT_EQ(rig.write_count(), 1u) << "nothing queued reached the device";
    EXPECT_EQ(in_sink.load(), 1);
    // The third write had asked for notifications before it was queued.
    EXPECT_EQ(rig.backend->cccd_writes(characteristic), 2) << "turned on, and off by close";
    EXPECT_FALSE(rig.backend->notify(characteristic, {0x00, 0x1D, 0x00}));
}

TEST_F(LeDevice, NotificationsReachListenersOnlyWhileOpen) {
    ASSERT_TRUE(devio::wait_for_completion(device->write(k_le_ping, true)));
    ASSERT_TRUE(rig.backend->notify(characteristic, {0x00, 0x1D, 0x00}));
    ASSERT_TRUE(eventually([&] { return io.read_count() == 1; }));
    {
        std::lock_guard<std::mutex> lock(io.mutex);
        std::vector<devio::Byte> expected{0x10, 0xFF, 0x00, 0x1D, 0x00};
        expected.resize(20, 0);
        EXPECT_EQ(io.reads[0], expected);
    }
    device->close();
    EXPECT_FALSE(rig.backend->notify(characteristic, {0x00, 0x1D, 0x01}))
        << "close turns the notifications off";
    EXPECT_EQ(rig.backend->cccd_writes(characteristic), 2) << "on once, off once";
}

// Best effort by nature: without the wait, `close` returns while the callback is held, which
// the callback sees when it is let go right after `close` was called.
TEST_F(LeDevice, CloseWaitsForANotificationBeingDelivered) {
    ASSERT_TRUE(devio::wait_for_completion(device->write(k_le_ping, true)));
    latch release, entered;
    std::atomic<bool> closing_started{false}, closed{false}, closed_while_inside{false};
    io.in_read = [&] {
        entered.open();
        release.wait();
        closed_while_inside = closed.load();
    };
    ASSERT_TRUE(rig.backend->notify(characteristic, {0x00, 0x1D, 0x00}));
    entered.wait();
    std::thread closing([&] {
        closing_started = true;
        device->close();
        closed = true;
    });
    ASSERT_TRUE(eventually([&] { return closing_started.load(); }));
    release.open();
    closing.join();
    io.in_read = nullptr;
    EXPECT_FALSE(closed_while_inside.load());
    EXPECT_TRUE(device->characteristic().empty());
}

TEST_F(LeDevice, ADeviceThatGoesLeavesNoCallbackBehind) {
    ASSERT_TRUE(devio::wait_for_completion(device->write(k_le_ping, true)));
    std::weak_ptr<devio::BluetoothLeDevice> gone = device;
    rig.bus->stop();
    device.reset();
    ASSERT_TRUE(gone.expired());
    // The link and the characteristic change after the device went: nothing may reach it.
    (void)rig.backend->notify(characteristic, {0x00, 0x1D, 0x00});
    ASSERT_TRUE(rig.backend->set_connected(path, false));
    ASSERT_TRUE(rig.backend->set_connected(path, true));
    // The backend's callback thread has run everything posted before this answer.
    ombi::testing::shared_promise<bt::result> answered;
    rig.backend->disconnect(path, [&answered](const bt::result& r) { answered.set_value(r); });
    EXPECT_TRUE(answered.get_future().get().ok());
    EXPECT_EQ(io.read_count(), 0u);
}

} // namespace
