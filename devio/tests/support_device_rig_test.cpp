// The device rig's end: it returns only once the device's destructor has ended, even when the
// last reference to the device goes on another thread and the destructor runs there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "devio/core/device.h"
#include "devio/runtime/devio_exception.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/platform/clock.h"
#include "support/sim_device.h"

namespace {

using devio::Byte;

TEST(DeviceRigEnd, WaitsForADestructorRunningOnAnotherThread) {
    ombi::platform::manual_clock clock;
    std::mutex mutex;
    std::condition_variable changed;
    bool rig_returned = false;
    std::atomic<bool> heard_removal{false};
    std::atomic<bool> rig_returned_meanwhile{false};

    auto rig = std::make_unique<devio::testing::sim_device_rig>(clock);
    rig->device->set_feature_protocol(devio::ProtocolVexil20);
    rig->model->set_silent(true);
    // A request in flight that the destructor ends; its continuation holds the destructor (the
    // write thread it runs on is joined there) for a while, or until the rig has returned.
    devio::future<std::vector<Byte>> pending = rig->device->send(
        {0x10, 0xFF, 0x00, 0x10, 0x00, 0x00, 0x5A}, devio::Cached::No, {}, nullptr, 0, 0);
    pending.set_executor(devio::immediate_executor());
    devio::future<void> held = pending.then(
        [&](devio::future<std::vector<Byte>> done) {
            try {
                done.get();
            } catch (const devio::DevioException&) {
                heard_removal = true;
            }
            std::unique_lock<std::mutex> lock(mutex);
            rig_returned_meanwhile = changed.wait_for(lock, std::chrono::milliseconds(300),
                                                      [&] { return rig_returned; });
        },
        "hold the destructor");
    ASSERT_TRUE(clock.wait_for_waiters(1)) << "the request's answer wait";

    // The other thread keeps a reference and lets it go only after the rig has let go of its
    // own, so that the destructor runs there.
    std::shared_ptr<devio::Device> other_reference = rig->device;
    std::thread other([&] {
        while (other_reference.use_count() > 1)
            std::this_thread::yield();
        other_reference.reset();
    });
    rig.reset();
    {
        std::lock_guard<std::mutex> lock(mutex);
        rig_returned = true;
    }
    changed.notify_all();
    other.join();
    held.get();
    EXPECT_TRUE(heard_removal);
    EXPECT_FALSE(rig_returned_meanwhile)
        << "the rig returned while the device's destructor was still running";
}

} // namespace
