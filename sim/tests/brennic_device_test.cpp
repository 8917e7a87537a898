/*
 * Drives a Brennic device over a simulated mouse and checks both directions of its framing. A test
 * writes raw frames, the device strips and joins them into one request for the model, and the
 * model's answer comes back through the input sink as packets. Answers are awaited with
 * eventually, and the fixture's mutex guards the frames the sink collects. The remaining tests
 * cover frames that are dropped, the wire log and packet sizes that are refused.
 */
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/sim/brennic_device.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/test_root.h"
#include "sim_test_support.h"

namespace {

using ombi::sim::brennic_device;
using ombi::sim::brennic_framing;
using ombi::sim::report;
using ombi::sim::simulated_device;
using ombi::sim::testing::lines_of;
using ombi::testing::eventually;

// prefix 5A, length byte, packets of 8: the framing of the worked examples.
brennic_framing example_framing() {
    return brennic_framing{{0x5A}, true, 8, 20};
}

report filled(report r) {
    r.resize(20, 0);
    return r;
}

struct BrennicSimDevice : ::testing::Test {
    std::shared_ptr<simulated_device> model =
        std::make_shared<simulated_device>(ombi::sim::testing::mouse(), "sim:brennic");
    std::unique_ptr<brennic_device> device;
    std::mutex mutex;
    std::vector<report> frames;

    void SetUp() override { make(example_framing()); }
    void make(brennic_framing framing) {
        // The old device goes first, because its sink appends to frames and the clear below takes
        // no lock.
        device.reset();
        frames.clear();
        device = std::make_unique<brennic_device>(model, std::move(framing));
        device->set_input_sink([this](const report& r) {
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back(r);
        });
    }
    // Hands out a copy made under the lock, so a test can poll and compare while the sink may
    // still be adding frames.
    std::vector<report> received() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
};

// A root ping (10 FF 00 1A 00 00 5A) in one frame; its 20-byte answer 11 FF 00 1A 04 02 5A 00 ...
// in four packets of five payload bytes, each frame filled up to a 20-byte input report.
TEST_F(BrennicSimDevice, AnswersAFramedRequestInFramedPackets) {
    ASSERT_TRUE(device->write({0x10, 0x5A, 0x06, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x5A}));
    ASSERT_TRUE(eventually([&] { return received().size() == 4; }));
    // The 18 bytes after 11 FF split as 5+5+5+3. The length byte counts the control byte too,
    // hence 06 three times and then 04. The control bytes 01, 03, 05, 06 fit a packet number
    // shifted left by one, with the low bit set while more packets follow.
    EXPECT_EQ(received(),
              std::vector<report>({filled({0x11, 0x5A, 0x06, 0x01, 0x00, 0x1A, 0x04, 0x02, 0x5A}),
                                   filled({0x11, 0x5A, 0x06, 0x03, 0, 0, 0, 0, 0}),
                                   filled({0x11, 0x5A, 0x06, 0x05, 0, 0, 0, 0, 0}),
                                   filled({0x11, 0x5A, 0x04, 0x06, 0, 0, 0})}));
}

TEST_F(BrennicSimDevice, JoinsARequestOfSeveralPacketsBeforeAnswering) {
    // A long ping, 11 FF 00 1A 00 00 77 and 13 zeros, in four packets.
    const std::vector<report> request = {{0x11, 0x5A, 0x06, 0x01, 0x00, 0x1A, 0x00, 0x00, 0x77},
                                         {0x11, 0x5A, 0x06, 0x03, 0, 0, 0, 0, 0},
                                         {0x11, 0x5A, 0x06, 0x05, 0, 0, 0, 0, 0},
                                         {0x11, 0x5A, 0x04, 0x06, 0, 0, 0}};
    for (std::size_t i = 0; i < request.size(); ++i) {
        device->write(request[i]);
        if (i + 1 < request.size()) {
            EXPECT_EQ(model->reports_received(), 0u) << "nothing for the model before the last";
        }
    }
    // Checked without waiting: the write of the last packet hands the joined request to the model
    // before it returns.
    EXPECT_EQ(model->reports_received(), 1u);
    ASSERT_TRUE(eventually([&] { return received().size() == 4; }));
    EXPECT_EQ(received()[0], filled({0x11, 0x5A, 0x06, 0x01, 0x00, 0x1A, 0x04, 0x02, 0x77}));
}

TEST_F(BrennicSimDevice, DropsFramesThatDoNotParse) {
    struct row {
        const char* what;
        report frame;
    };
    // Each frame breaks one rule. Length 01 leaves nothing after the control byte, 09 promises
    // more than the three bytes that follow, and control 02 is packet number 1 with no message
    // open.
    const std::vector<row> rows = {
        {"empty", {}},
        {"no control byte", {0x10, 0x5A, 0x01}},
        {"another prefix", {0x10, 0x5B, 0x06, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x5A}},
        {"a length byte beyond the frame", {0x10, 0x5A, 0x09, 0x00, 0x00, 0x1A}},
        {"a length byte of zero", {0x10, 0x5A, 0x00, 0x00}},
        {"a packet that starts no message", {0x10, 0x5A, 0x06, 0x02, 0x00, 0x1A, 0x00, 0x00, 0x5A}},
    };
    std::size_t dropped = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A dropped frame still counts as written; only the counter, up by exactly one per row,
        // tells of it.
        EXPECT_TRUE(device->write(r.frame));
        EXPECT_EQ(device->frames_dropped(), ++dropped);
    }
    EXPECT_EQ(model->reports_received(), 0u);
    device->write({0x10, 0x5A, 0x06, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x5A});
    EXPECT_TRUE(eventually([&] { return received().size() == 4; })) << "still answers";
}

TEST_F(BrennicSimDevice, LogsItsFramesOnceAsKindBrennic) {
    ombi::testing::test_root root;
    const auto file = root.temp() / "wire.log";
    // The log's constructor reads this variable, so it has to be set before the device is built.
    root.set_env("OMBI_SIM_WIRE_LOG", file.string());
    {
        auto logged_model =
            std::make_shared<simulated_device>(ombi::sim::testing::mouse(), "sim:bl");
        brennic_device logged(logged_model, brennic_framing{{}, true, 21, 20});
        std::mutex m;
        int answers = 0;
        logged.set_input_sink([&](const report&) {
            std::lock_guard<std::mutex> lock(m);
            ++answers;
        });
        logged.write({0x10, 0x06, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x5A});
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(m);
            return answers == 1;
        }));
    }
    // With no prefix the length byte follows the report id directly. The answer's 0x13 is 19: one
    // control byte and 18 of payload, 21 bytes in all with the id and the length.
    EXPECT_EQ(lines_of(file),
              std::vector<std::string>({
                  "W brennic sim:bl 10 06 00 00 1a 00 00 5a",
                  "R brennic sim:bl 11 13 00 00 1a 04 02 5a 00 00 00 00 00 00 00 00 00 00 00 00 00",
              }))
        << "the 20-byte answer fits one packet of 21; the joined Vexil reports are not logged";
}

TEST(BrennicSimFraming, RefusesAPacketSizeWithoutRoomForPayload) {
    auto model = std::make_shared<simulated_device>(ombi::sim::testing::mouse(), "sim:bad");
    for (int size : {0, 3}) {
        SCOPED_TRACE(size);
        // The refusal comes from the constructor, so no device with such a framing ever exists.
        EXPECT_THROW(brennic_device(model, brennic_framing{{}, true, size, 20}),
                     std::invalid_argument);
    }
}

} // namespace
