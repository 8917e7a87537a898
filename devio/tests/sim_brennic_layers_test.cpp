/*
 * Sends Vexil requests down through devio's Brennic layers to a simulated device and checks what
 * comes back at the top. A write goes from the top layer through the hardware adapter to
 * brennic_device, which holds the model; answers and the fast disconnect climb the same stack to a
 * recorder. The fixture builds the stack from the model upwards and subscribes before opening it.
 * Answers arrive apart from the write, so the tests poll for them.
 */
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "devio/brennic/brennic_packet_layer.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/testing/brennic_hardware_device.h"
#include "ombi/sim/brennic_device.h"
#include "ombi/testing/eventually.h"
#include "sim_test_support.h"

// The simulator's Brennic device under devio's Brennic layers: what the layers cut and join
// must be what the device, written from the wire format alone, takes and sends.

namespace {

using ombi::sim::brennic_device;
using ombi::sim::brennic_framing;
using ombi::sim::brennic_hardware_device;
using ombi::sim::report;
using ombi::sim::simulated_device;
using ombi::testing::eventually;

// prefix 5A, length byte, packets of 8: the framing of the worked examples.
brennic_framing example_framing() {
    return brennic_framing{{0x5A}, true, 8, 20};
}

// Pads with zeros to the 20 bytes of a long report, so a 7-byte report gains 13 of them.
report filled(report r) {
    r.resize(20, 0);
    return r;
}

class read_and_disconnect_recorder
    : public devio::Subscriber<devio::IIHardwareDevice::Read>,
      public devio::Subscriber<devio::IIHardwareDevice::FastDisconnect> {
public:
    void onRead(std::vector<devio::Byte> data, unsigned, unsigned) override {
        std::lock_guard<std::mutex> lock(mutex_);
        reads_.push_back(std::move(data));
    }
    void onFastDisconnect() override { fast_ = true; }
    std::vector<report> reads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }
    // Atomic because a test polls it while the event may be set from another thread.
    std::atomic<bool> fast_{false};

private:
    mutable std::mutex mutex_;
    std::vector<report> reads_;
};

// Each member is built from the ones above it, so their order matters. The recorder comes last and
// is therefore destroyed first, while the layers it subscribes to still exist.
struct BrennicSimUnderLayers : ::testing::Test {
    std::shared_ptr<simulated_device> model =
        std::make_shared<simulated_device>(ombi::sim::testing::mouse(), "sim:layers");
    std::shared_ptr<brennic_hardware_device> hardware =
        brennic_hardware_device::create(std::make_shared<brennic_device>(model, example_framing()));
    std::shared_ptr<devio::BrennicPacketLayer> top =
        devio::makeBrennicLayers(hardware, devio::BrennicDeviceConfig{0xFF00, 1, {0x5A}, true, 8});
    read_and_disconnect_recorder above;

    void SetUp() override {
        ASSERT_TRUE(top);
        // Both bases have a subscribe, so the call must name the one it means. Subscribing before
        // open lets no early event slip past.
        above.devio::Subscriber<devio::IIHardwareDevice::Read>::subscribe(
            devio::IHardwareDevice::read_producer(top), devio::immediate_executor());
        above.devio::Subscriber<devio::IIHardwareDevice::FastDisconnect>::subscribe(
            devio::IHardwareDevice::fast_disconnect_producer(top), devio::immediate_executor());
        ASSERT_TRUE(top->open());
    }
};

TEST_F(BrennicSimUnderLayers, AVexilRequestComesBackAsOneVexilAnswer) {
    struct row {
        const char* what;
        report request;
    };
    const std::vector<row> rows = {
        {"a short ping in one packet", {0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A}},
        {"a long ping in four packets", filled({0x11, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5B})},
    };
    std::size_t answers = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        top->write(r.request, true).get();
        ASSERT_TRUE(eventually([&] { return above.reads().size() == answers + 1; }));
        // The last byte is the request's own, 5A in the first row and 5B in the second, so an
        // answer left over from the first ping cannot pass for the second.
        EXPECT_EQ(above.reads()[answers],
                  filled({0x12, 0xFF, 0x00, 0x1A, 0x04, 0x02, r.request[6]}))
            << "report id 12 and device index FF, as the transport rebuilds every packet";
        ++answers;
    }
}

TEST_F(BrennicSimUnderLayers, AFastDisconnectOfTheDeviceReachesTheTop) {
    // The event must reach the top before the write below, otherwise the write could still find
    // the device connected.
    model->disconnect_fast();
    EXPECT_TRUE(eventually([&] { return above.fast_.load(); }));
    EXPECT_THROW(top->write({0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A}, true).get(),
                 devio::DevioExceptionDeviceRemoved);
}

} // namespace
