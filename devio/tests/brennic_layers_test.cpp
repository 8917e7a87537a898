/*
 * Exercises the two Brennic layers against a fake collection, from whole messages at the top down
 * to the frames the hardware sees, and back. A write is cut into numbered packets, and the device
 * index of each is replaced by the prefix and a length byte; a read undoes this and joins the
 * packets before a recorder sees the result. The layers keep state between reads, namely the
 * message begun but not yet complete, so the order of the arriving frames matters. Refused input
 * is checked both through the returned future and through the last error.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/brennic/brennic_packet_layer.h"
#include "devio/brennic/brennic_transport.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "filter_test_support.h"
#include "support/byte_parts.h"

namespace {

using devio::testing::cat;
using namespace devio;
using namespace devio::filter_testing;

// Consecutive byte values make a lost, repeated or misplaced byte visible at a cut: counting(2, 5)
// gives 02 03 04 05 06.
Bytes counting(int first, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<Byte>(first + i));
    return out;
}
// The stack the device manager builds over a Brennic collection: prefix 5A, length byte on,
// packets of 8 bytes, with a listener on top as the device would be.
struct BrennicStack : ::testing::Test {
    std::shared_ptr<fake_collection> hardware = std::make_shared<fake_collection>(
        collection_shape{"/dev/hidraw-brennic", "", 1, 1, 20, 0x6b23, ProtocolBrennicPlusPlus});
    // The 8 counts a packet before it is framed: report id, device index, control byte and 5 bytes
    // of payload. On the wire it is 9 bytes, since the prefix and the length byte take the place
    // of the one index byte.
    BrennicDeviceConfig config{0xFF00, 0x0001, {0x5A}, true, 8};
    // Built from the two members above, so it has to stay declared after them.
    std::shared_ptr<BrennicPacketLayer> top = makeBrennicLayers(hardware, config);
    device_recorder above;

    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test goes on to use a null
        // stack.
        ASSERT_TRUE(top);
        // The immediate executor delivers events during the call that causes them, which is why
        // the tests look at the recorder without waiting.
        above.listen_all(top, immediate_executor());
    }
    // What the hardware delivers: a frame in its 20-byte input report.
    void arrive(Bytes frame) {
        // The zeros added here are not payload; the length byte in the frame tells the layers
        // where the packet really ends.
        frame.resize(20, 0);
        hardware->read(frame);
    }
};

// The control byte holds the packet number shifted left by one, and its lowest bit says that more
// follow. Eighteen payload bytes make 5 + 5 + 5 + 3, numbered 0 to 3, so the control bytes are 01,
// 03, 05 and, for the last, 3 * 2 = 06. The length byte counts the control byte too: 06 for five
// bytes, 04 for three.
TEST_F(BrennicStack, CutsAndFramesAMessageAsTheWorkedExampleShows) {
    const Bytes message = cat({{0x11, 0xFF}, counting(2, 18)});
    top->write(message, true).get();
    EXPECT_EQ(hardware->writes(),
              std::vector<Bytes>({cat({{0x11, 0x5A, 0x06, 0x01}, counting(2, 5)}),
                                  cat({{0x11, 0x5A, 0x06, 0x03}, counting(7, 5)}),
                                  cat({{0x11, 0x5A, 0x06, 0x05}, counting(12, 5)}),
                                  cat({{0x11, 0x5A, 0x04, 0x06}, counting(17, 3)})}));
    EXPECT_EQ(hardware->reply_flags(), std::vector<bool>(4, true)) << "every packet carries it";

    // Five payload bytes just fill one packet: number 0 with nothing to follow gives control byte
    // 00.
    top->write(cat({{0x10, 0xFF}, counting(2, 5)}), false).get();
    EXPECT_EQ(hardware->writes().back(), cat({{0x10, 0x5A, 0x06, 0x00}, counting(2, 5)}));
}

TEST_F(BrennicStack, JoinsTheFramesOfTheHardwareIntoOneMessage) {
    arrive(cat({{0x11, 0x5A, 0x06, 0x01}, counting(2, 5)}));
    arrive(cat({{0x11, 0x5A, 0x06, 0x03}, counting(7, 5)}));
    arrive(cat({{0x11, 0x5A, 0x06, 0x05}, counting(12, 5)}));
    EXPECT_TRUE(above.events().empty()) << "nothing before the last packet";
    arrive(cat({{0x11, 0x5A, 0x04, 0x06}, counting(17, 3)}));
    // The joined message comes up under report id 12 with device index FF, and its count is that
    // of the whole message, 2 + 18 = 20, not of one frame.
    EXPECT_EQ(
        above.events(),
        std::vector<std::string>(
            {"read " + device_recorder::hex(cat({{0x12, 0xFF}, counting(2, 18)})) + " e0 n20"}));
}

TEST_F(BrennicStack, AFastDisconnectInTheMiddleOfAMessageDiscardsIt) {
    arrive(cat({{0x11, 0x5A, 0x06, 0x01}, counting(2, 5)}));
    hardware->fast_disconnect();
    // Control byte 02 is packet 1, the last one. With its beginning discarded it belongs to no
    // message and is dropped, while the single packet after it passes, so the layers have
    // recovered.
    arrive(cat({{0x11, 0x5A, 0x04, 0x02}, counting(7, 3)}));
    arrive({0x11, 0x5A, 0x02, 0x00, 0x42});
    EXPECT_EQ(above.events(), std::vector<std::string>({"fast", "read 12 ff 42 e0 n3"}));
}

TEST_F(BrennicStack, PassesUpAReadFailureUnchanged) {
    hardware->read({}, 31);
    // The two spaces after "read" surround the empty hex text of a report without bytes.
    EXPECT_EQ(above.events(), std::vector<std::string>({"read  e31 n0"}));
}

TEST_F(BrennicStack, AFailedPacketFailsTheMessageAndNothingAfterItIsSent) {
    // One write succeeds and the second fails. The fake records the failed one as well, hence two
    // writes out of the four packets this message needs.
    hardware->fail_after = 1;
    EXPECT_THROW(top->write(cat({{0x11, 0xFF}, counting(2, 18)}), false).get(),
                 DevioExceptionWriteError);
    EXPECT_EQ(hardware->writes().size(), 2u);
}

TEST_F(BrennicStack, RefusesMessagesItCannotCarry) {
    struct row {
        const char* what;
        std::size_t size;
        ErrorCode code;
    };
    // 128 numbered packets of 5 payload bytes each carry at most 2 + 640 bytes.
    const std::vector<row> rows = {
        {"empty", 0, ErrorCode::WriteTooShort},
        {"shorter than its header", 1, ErrorCode::WriteTooShort},
        {"one byte longer than 128 packets hold", 643, ErrorCode::WriteExceedsCollectionSize},
        {"far too long", 5000, ErrorCode::WriteExceedsCollectionSize},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        Bytes message(r.size, 0x11);
        // The refusal sets the last error during the call itself, before anyone asks the future,
        // and the future then throws the same code.
        future<void> f = top->write(message, false);
        EXPECT_EQ(get_last_error().code(), r.code);
        try {
            f.get();
            ADD_FAILURE() << "accepted";
        } catch (const DevioException& e) {
            EXPECT_EQ(e.info().code(), r.code);
        }
        EXPECT_TRUE(hardware->writes().empty()) << "not cut, not sent in part";
    }
    // 642 = 2 + 128 * 5. The last packet has number 127 and nothing after it, so its control byte
    // is 127 * 2 = FE, the highest that seven bits of number allow.
    top->write(Bytes(642, 0x11), false).get();
    EXPECT_EQ(hardware->writes().size(), 128u) << "the longest message that is numbered";
    EXPECT_EQ(hardware->writes().back()[3], 0xFE);
}

TEST_F(BrennicStack, LooksLikeTheCollectionBelowIt) {
    EXPECT_EQ(top->path(), "/dev/hidraw-brennic");
    EXPECT_EQ(top->product_id(), 0x6b23);
    EXPECT_EQ(top->feature_protocol(), ProtocolBrennicPlusPlus);
    EXPECT_EQ(top->collection_bit(), top->collection_mask());
    EXPECT_TRUE(top->open());
    EXPECT_EQ(hardware->open_calls, 1) << "opening the top opens the hardware";
    // The event is raised with the hardware as its device; the layer has to put itself in that
    // place, or listeners would bypass the stack.
    hardware->connect_event(&ConnectEvent::onConnect, hardware);
    ASSERT_EQ(above.named().size(), 1u);
    EXPECT_EQ(above.named()[0].get(), static_cast<IHardwareDevice*>(top.get()))
        << "Connect events name the layer they come from";
}

TEST(BrennicStackConfig, RefusesAConfigurationWithoutRoomForPayload) {
    auto hardware = std::make_shared<fake_collection>();
    // A packet needs two header bytes, a control byte and at least one byte of payload, so 3 is
    // the largest size refused and 4, tried at the end, the smallest accepted.
    for (int size : {-5, 0, 2, 3}) {
        SCOPED_TRACE("max_packet_size " + std::to_string(size));
        // Reset for each size, so that an error left by the previous one cannot satisfy the check.
        set_last_error(ErrorCode::Success);
        BrennicDeviceConfig config{0xFF00, 1, {}, false, size};
        EXPECT_EQ(makeBrennicLayers(hardware, config), nullptr);
        EXPECT_EQ(get_last_error().code(), ErrorCode::InvalidConfigItem);
        EXPECT_THROW(std::make_shared<BrennicPacketLayer>(hardware, size, 2),
                     DevioExceptionInvalidConfigItem);
    }
    EXPECT_THROW(std::make_shared<BrennicPacketLayer>(hardware, 8, 0),
                 DevioExceptionInvalidConfigItem)
        << "a header without report id and device index";
    EXPECT_NE(makeBrennicLayers(hardware, {0xFF00, 1, {}, false, 4}), nullptr);
}

TEST(BrennicTransportAlone, RefusesAPacketWithoutDeviceIndex) {
    auto hardware = std::make_shared<fake_collection>();
    auto transport = std::make_shared<BrennicTransport>(hardware, Bytes{0x5A}, true);
    EXPECT_THROW(transport->write({0x11}, false).get(), DevioExceptionWriteTooShort);
    EXPECT_TRUE(hardware->writes().empty());
    // The length byte is 01 because only the control byte follows the header; the device index FF
    // does not reach the wire.
    transport->write({0x11, 0xFF, 0x00}, false).get();
    EXPECT_EQ(hardware->writes(), std::vector<Bytes>({{0x11, 0x5A, 0x01, 0x00}}));
}

// Input reports come from the device: whatever they hold, the layers neither read past their end
// nor stall, and what cannot be a packet is passed up as it came or dropped.
TEST(BrennicStackInput, HandlesMalformedInputReports) {
    struct row {
        const char* what;
        Bytes report;
        unsigned error;
        std::vector<std::string> above;
    };
    Bytes long_claim = {0x11, 0x5A, 0xFF, 0x00, 0xAA};
    // The length byte counts 255 bytes: the control byte 00 and 254 of payload, AA and zeros.
    Bytes filled = {0x12, 0xFF, 0xAA};
    filled.resize(2 + 254, 0);
    // Reports too short to be unframed come up unchanged. With a length byte of zero the header is
    // rewritten to 12 ff, yet the count stays at the 3 bytes that arrived. Control byte 0A is
    // packet 5 with no message begun, and 01 is a first packet still waiting for its successor, so
    // neither produces an event.
    const std::vector<row> rows = {
        {"a read failure", {}, 31, {"read  e31 n0"}},
        {"only a report id", {0x11}, 0, {"read 11 e0 n1"}},
        {"no room for the length byte", {0x11, 0x5A}, 0, {"read 11 5a e0 n2"}},
        {"a length byte of zero: no control byte", {0x11, 0x5A, 0x00}, 0, {"read 12 ff e0 n3"}},
        {"a length byte beyond the report fills up with zeros",
         long_claim,
         0,
         {"read " + device_recorder::hex(filled) + " e0 n256"}},
        {"a packet that does not start a message", {0x11, 0x5A, 0x02, 0x0A, 0x01}, 0, {}},
        {"a first packet announcing more that never come", {0x11, 0x5A, 0x02, 0x01, 0x01}, 0, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row gets a stack of its own, because a message left half joined would affect the
        // next report.
        auto hardware = std::make_shared<fake_collection>();
        auto top = makeBrennicLayers(hardware, {0xFF00, 1, {0x5A}, true, 8});
        device_recorder above;
        above.listen_all(top, immediate_executor());
        hardware->read(r.report, r.error);
        EXPECT_EQ(above.events(), r.above);
    }
}

} // namespace
