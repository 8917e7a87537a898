/*
 * Checks message framing at three levels: the encoder against stored byte files, frame_reader fed
 * straight from memory, and a client reading one end of a local socket pair while the test holds
 * the other. The golden_rows table ties each stored file to the Message it encodes, so all three
 * levels are held to the same bytes. In the socket tests the client's callbacks record what they
 * receive under a mutex and signal a condition variable, and the test thread waits on that with a
 * deadline. Stored files are found through OMBI_TEST_SOURCE_DIR, or below the current directory
 * when it is unset.
 */
#include <ombi/util/client.h>
#include <ombi/util/frame.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <thread>

#include "ombi/testing/log_capture.h"
using ombi::testing::log_capture;

using namespace std::chrono_literals;
using ombi::platform::async_io_queue;
using ombi::platform::local_stream;
using ombi::util::client;
using ombi::util::frame_error;
using ombi::util::frame_reader;
using ombi::util::Message;

namespace {

// A file that cannot be opened also gives an empty string, so the one expectation covers both a
// missing and an empty file. It does not stop the test, which goes on with the empty string.
std::string golden(const std::string& name) {
    const char* source = std::getenv("OMBI_TEST_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") + "/tests/data/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_FALSE(s.str().empty()) << name;
    return s.str();
}

std::vector<std::uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

Message message(std::string protocol, std::string payload) {
    Message m;
    m.protocol = std::move(protocol);
    m.payload = std::move(payload);
    return m;
}

// Tests pick rows by index, so the order is fixed: 0 is the JSON request, 1 the protobuf bytes, 2
// the frame whose protocol and payload are both empty.
const struct golden_row {
    const char* file;
    Message frame;
} golden_rows[] = {
    {"frame_json_get_routes.bin", message("json", R"({"verb":"GET","path":"/routes"})")},
    {"frame_protobuf_small.bin", message("protobuf", std::string("\x08\x01\x10\x02", 4))},
    {"frame_empty.bin", message("", "")},
};

TEST(Frame, EncodesByteForByte) {
    for (const auto& row : golden_rows)
        EXPECT_EQ(ombi::util::encode_frame(row.frame), bytes(golden(row.file))) << row.file;
}

// Feeds the wire in slices of `piece` bytes, the last one cut to what is left, and collects the
// messages. The wire must end on a frame boundary, or the in_frame() check fails; `piece` must not
// be 0, since the loop would then never advance.
std::vector<Message> read_all(const std::string& wire, std::size_t piece) {
    frame_reader reader;
    std::vector<Message> out;
    for (std::size_t i = 0; i < wire.size(); i += piece)
        reader.feed(reinterpret_cast<const std::uint8_t*>(wire.data()) + i,
                    std::min(piece, wire.size() - i), [&](const Message& m) { out.push_back(m); });
    EXPECT_FALSE(reader.in_frame());
    return out;
}

TEST(FrameReader, AssemblesFramesFromAnyPieces) {
    std::string all;
    std::vector<Message> expected;
    for (const auto& row : golden_rows) {
        all += golden(row.file);
        expected.push_back(row.frame);
    }
    // Slices of 1, 3 and 7 bytes do not line up with the four-byte marker and length fields, so
    // boundaries fall inside them as well as inside the texts. The last size hands over all frames
    // in one call.
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(7), all.size()})
        EXPECT_EQ(read_all(all, piece), expected) << "pieces of " << piece;
}

TEST(FrameReader, BadFramesFailBeforeAnythingIsSized) {
    // The four-byte fields are read big-endian: "SRAF" is 0x53524146, which is 1397899590, and 02
    // 00 00 01 is 33554433, one more than the payload limit of 33554432. The wires stop at the
    // offending field, so the error has to come from the header alone.
    const struct {
        const char* what;
        std::string wire;
        std::string error_start;
    } rows[] = {
        {"little-endian marker", std::string("SRAF\0\0\0\0\0\0\0\0", 12),
         "client::HandleStreamRead invalid message:\nstartMarker: 1397899590\nprotocol: "
         "\npayload:\n"},
        {"marker then a huge length", std::string("XXXX\xff\xff\xff\xff", 8),
         "client::HandleStreamRead invalid message:\nstartMarker: 1482184792\n"},
        {"protocol length over the limit", std::string("FARS\x02\x00\x00\x01", 8),
         "client::HandleStreamRead invalid message: protocol length 33554433 exceeds the limit"},
        {"protocol name one byte over its limit", std::string("FARS\0\0\0\x41", 8),
         "client::HandleStreamRead invalid message: protocol length 65 exceeds the limit of 64 "
         "bytes\n"},
        {"protocol name as long as a payload may be", std::string("FARS\x02\x00\x00\x00", 8),
         "client::HandleStreamRead invalid message: protocol length 33554432 exceeds the limit"},
        {"payload length over the limit", std::string("FARS\0\0\0\0\xff\xff\xff\xff", 12),
         "client::HandleStreamRead invalid message: payload length 4294967295 exceeds the limit"},
        {"payload one byte over its limit", std::string("FARS\0\0\0\0\x02\x00\x00\x01", 12),
         "client::HandleStreamRead invalid message: payload length 33554433 exceeds the limit of "
         "33554432 bytes\n"},
    };
    for (const auto& row : rows) {
        frame_reader reader;
        int delivered = 0;
        try {
            reader.feed(reinterpret_cast<const std::uint8_t*>(row.wire.data()), row.wire.size(),
                        [&](const Message&) { ++delivered; });
            ADD_FAILURE() << row.what;
        } catch (const frame_error& e) {
            // Searching backwards from position 0 can only match at the very start, so this is a
            // prefix test; the rest of the message may vary.
            EXPECT_EQ(std::string(e.what()).rfind(row.error_start, 0), 0u)
                << row.what << ": " << e.what();
        }
        // The reader remembers the failure after the exception has left feed().
        EXPECT_TRUE(reader.failed());
        EXPECT_EQ(delivered, 0);
    }
    // Each limit itself is allowed: a protocol name of 64 bytes, then a payload of 32 MiB.
    const struct {
        const char* what;
        // Both wires stop inside a frame, the first before its payload length and the second
        // before its payload, so in_frame() must stay true after feeding.
        std::string wire;
    } allowed[] = {
        {"protocol name at its limit", std::string("FARS\0\0\0\x40", 8) + std::string(64, 'p')},
        {"payload at its limit", std::string("FARS\0\0\0\0\x02\x00\x00\x00", 12)},
    };
    for (const auto& row : allowed) {
        frame_reader reader;
        // No frame is completed here, so the empty callback is not needed for a delivery.
        EXPECT_NO_THROW(reader.feed(reinterpret_cast<const std::uint8_t*>(row.wire.data()),
                                    row.wire.size(), {}))
            << row.what;
        EXPECT_TRUE(reader.in_frame()) << row.what;
    }
}

// The wrong marker arrives in the same feed() call as a complete frame. The callback has to run
// for the first frame before the throw, and four bytes are enough to reject the second one without
// its lengths.
TEST(FrameReader, FramesBeforeABadOneAreDelivered) {
    const std::string wire = golden("frame_empty.bin") + "SRAF";
    frame_reader reader;
    int delivered = 0;
    EXPECT_THROW(reader.feed(reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size(),
                             [&](const Message&) { ++delivered; }),
                 frame_error);
    EXPECT_EQ(delivered, 1);
}

// A client on one end of a socket pair; the test writes raw bytes into the other end.
class ClientOverSocket : public ::testing::Test {
protected:
    // Only the far end is kept; the near end goes to the client. The callbacks are passed in the
    // order message, disconnect, error, and each takes the mutex before it notifies, so that a
    // waiting test cannot miss a change.
    void SetUp() override {
        auto [near, far] = local_stream::pair();
        peer = far;
        subject = std::make_shared<client>(
            near,
            [this](client&, const Message& m) {
                std::lock_guard<std::mutex> lock(mutex);
                messages.push_back(m);
                changed.notify_all();
            },
            [this](client&) {
                std::lock_guard<std::mutex> lock(mutex);
                ++disconnects;
                changed.notify_all();
            },
            [this](client&, const std::exception& e) {
                std::lock_guard<std::mutex> lock(mutex);
                errors.push_back(e.what());
                changed.notify_all();
            },
            &queue);
    }
    // The callbacks capture this fixture, and the vectors and the mutex are declared after the
    // client and so destroyed before it. Dropping the client here ends its use of them in time.
    void TearDown() override { subject.reset(); }

    // A `piece` of SIZE_MAX sends everything in one write: the slice is cut to the size of the
    // wire, and the index then jumps past its end. A failed write leaves only this helper, not the
    // calling test.
    void send_raw(const std::string& wire, std::size_t piece) {
        for (std::size_t i = 0; i < wire.size(); i += piece) {
            ASSERT_TRUE(peer->write(wire.data() + i, std::min(piece, wire.size() - i)));
            if (piece < wire.size())
                std::this_thread::sleep_for(1ms); // separate reads on the other side
        }
    }
    // The predicate runs with the mutex held, so it may read the recorded events without locking,
    // and must not lock the mutex itself. The result is false if it still does not hold after five
    // seconds.
    template <typename Pred>
    bool wait(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, pred);
    }
    // The owner hears of the end before the client lets go of its stream.
    bool wait_released() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // Polling is needed because the last notification comes before the release, so the
        // condition variable cannot signal it.
        while (subject->is_connected() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return !subject->is_connected();
    }
    // Non-blocking reads keep the deadline effective when nothing arrives. The result can be
    // shorter than `n` at the deadline, or longer when more bytes are waiting, so a comparison
    // with the expected bytes also catches surplus output.
    std::string read_peer(std::size_t n) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            char buffer[4096];
            ssize_t r = ::recv(peer->native_handle(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (r > 0)
                got.append(buffer, static_cast<std::size_t>(r));
            else
                std::this_thread::sleep_for(1ms);
        }
        return got;
    }

    log_capture logs;
    // Declared before the client, so it outlives the client that holds its address.
    async_io_queue queue;
    std::shared_ptr<local_stream> peer;
    std::shared_ptr<client> subject;
    std::mutex mutex;
    std::condition_variable changed;
    // This list, the disconnect count and the error list are filled by the callbacks under the
    // mutex.
    std::vector<Message> messages;
    int disconnects = 0;
    std::vector<std::string> errors;
};

TEST_F(ClientOverSocket, OneBytePerReadIsDeliveredOnce) {
    send_raw(golden("frame_json_get_routes.bin"), 1);
    ASSERT_TRUE(wait([&] { return !messages.empty(); }));
    // A second delivery of the same frame would come after the first, so it gets a moment to show
    // up before the count is checked.
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], golden_rows[0].frame);
}

TEST_F(ClientOverSocket, SeveralFramesInOneReadArriveInOrder) {
    send_raw(golden("frame_protobuf_small.bin") + golden("frame_empty.bin") +
                 golden("frame_json_get_routes.bin"),
             SIZE_MAX);
    ASSERT_TRUE(wait([&] { return messages.size() == 3; }));
    EXPECT_EQ(messages[0], golden_rows[1].frame);
    EXPECT_EQ(messages[1], golden_rows[2].frame);
    EXPECT_EQ(messages[2], golden_rows[0].frame);
}

TEST_F(ClientOverSocket, SendWritesTheFrameBytes) {
    ASSERT_TRUE(subject->send(golden_rows[0].frame));
    const std::string expected = golden("frame_json_get_routes.bin");
    EXPECT_EQ(read_peer(expected.size()), expected);
}

// A valid frame follows the wrong marker in the same write. It must not be delivered: the reader
// does not look for the next marker, the connection ends instead.
TEST_F(ClientOverSocket, WrongMarkerFailsTheConnection) {
    send_raw(std::string("SRAF\0\0\0\0\0\0\0\0", 12) + golden("frame_empty.bin"), SIZE_MAX);
    ASSERT_TRUE(wait([&] { return !errors.empty(); }));
    EXPECT_EQ(
        errors[0].rfind("client::HandleStreamRead invalid message:\nstartMarker: 1397899590\n", 0),
        0u);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(wait_released());
    // Sending is tried only after the release, when it has to report failure.
    EXPECT_FALSE(subject->send(golden_rows[2].frame));
    bool logged = false;
    for (const auto& line : logs.lines())
        logged |= line.channel == "global" && line.level == 1 && line.message == errors[0] + "\n";
    EXPECT_TRUE(logged);
    // The socket is closed: the peer sees the end.
    char c;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Starts at -1 so that the loop is entered. A result of -1 means nothing to read yet, while 0
    // is the end of the stream.
    ssize_t r = -1;
    while (r != 0 && std::chrono::steady_clock::now() < deadline) {
        r = ::recv(peer->native_handle(), &c, 1, MSG_DONTWAIT);
        if (r < 0)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(r, 0);
}

TEST_F(ClientOverSocket, OversizedLengthFailsWithoutAllocating) {
    // The protocol length is 0x7fffffff, or 2147483647, and no byte of the name follows, so the
    // error cannot depend on the announced bytes arriving.
    send_raw(std::string("FARS\x7f\xff\xff\xff", 8), SIZE_MAX);
    ASSERT_TRUE(wait([&] { return !errors.empty(); }));
    EXPECT_NE(errors[0].find("exceeds the limit"), std::string::npos);
    EXPECT_TRUE(wait_released());
}

TEST_F(ClientOverSocket, TruncatedFrameEndsAsADisconnect) {
    const std::string frame = golden("frame_json_get_routes.bin");
    // The last five payload bytes are held back, so the peer closes in the middle of a frame. That
    // counts as a disconnect: no partial message and no error is reported.
    send_raw(frame.substr(0, frame.size() - 5), SIZE_MAX);
    peer->close();
    ASSERT_TRUE(wait([&] { return disconnects == 1; }));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(wait_released());
    EXPECT_FALSE(subject->send(golden_rows[0].frame));
    EXPECT_TRUE(logs.has("global", 4, "Client disconnected.\n"));
}

TEST(Client, NeedsAStream) {
    EXPECT_THROW(client(nullptr, {}, {}, {}), std::invalid_argument);
}

TEST(Client, GoingAwayStopsItsEvents) {
    async_io_queue queue;
    auto [near, far] = local_stream::pair();
    int calls = 0;
    {
        client c(
            near, [&](client&, const Message&) { ++calls; }, {}, {}, &queue);
        EXPECT_TRUE(near->is_attached());
    }
    // The client detaches its stream on destruction, although the test still holds that stream.
    // Bytes written afterwards find no callback to run, which matters because the callback refers
    // to a local of this test.
    EXPECT_FALSE(near->is_attached());
    const std::string frame = golden("frame_empty.bin");
    far->write(frame.data(), frame.size());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls, 0);
}

} // namespace
