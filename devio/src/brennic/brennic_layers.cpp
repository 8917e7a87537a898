/*
 * Stacks two adapters on a hardware device so that callers write and read whole messages while the
 * device sees framed packets. A write enters BrennicPacketLayer, is cut into packets, and each one
 * goes through BrennicTransport, which turns it into a frame for the wrapped device. Reads climb
 * the other way: the transport restores the packet form, and the packet layer holds packets back
 * until a message is complete. The partly joined message is the state shared between callbacks and
 * is guarded by a mutex. makeBrennicLayers checks the configuration and builds the stack in that
 * order.
 */
#include <cstdio>
#include <string>
#include <utility>

#include "devio/brennic/brennic_packet_layer.h"
#include "devio/brennic/brennic_transport.h"
#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/job_queue.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
using FastDisconnectEvent = IIHardwareDevice::FastDisconnect;
using ConnectEvent = IIHardwareDevice::Connect;
using ReadEvent = IIHardwareDevice::Read;
using WriteEvent = IIHardwareDevice::Write;
} // namespace

namespace {

constexpr const char* k_transport_tag = "BrennicTransport";
constexpr const char* k_packet_tag = "BrennicPacketLayer";

// Gives two upper-case digits per byte with single spaces between, so 0A and FF become "0A FF" and
// an empty vector gives an empty string. The reservation of three characters per byte covers
// digits and separators.
std::string hex_of(const std::vector<Byte>& bytes) {
    std::string text;
    text.reserve(bytes.size() * 3);
    char pair[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        if (i != 0)
            text += ' ';
        text += pair;
    }
    return text;
}

// The byte dumps are verbose lines; nothing is formatted unless one would be written.
#define BRENNIC_BYTES(tag, function, format, pid, bytes)                                           \
    do {                                                                                           \
        if (xlog_level_wanted(xlog_level_verbose))                                                 \
            xlog_print(tag, xlog_level_verbose, function, format, pid, hex_of(bytes).c_str());     \
    } while (0)

} // namespace

// ---- transport -------------------------------------------------------------------------------

BrennicTransport::BrennicTransport(std::shared_ptr<IHardwareDevice> wrapped,
                                   std::vector<Byte> prefix, bool lengthByte)
    : AdapterDevice(std::move(wrapped)), m_prefix(std::move(prefix)), m_length_byte(lengthByte) {}

// Needs at least two bytes, because toFrame removes the second one. A shorter packet reaches no
// device: the error is stored as the last error and also returned as a failed future, so the
// caller must look at the future rather than expect a throw.
future<void> BrennicTransport::write(std::vector<Byte> packet, bool replyExpected) {
    const int pid = product_id();
    BRENNIC_BYTES(k_transport_tag, __PRETTY_FUNCTION__, "0x%x original [W] was: %s", pid, packet);
    if (packet.size() < 2) {
        xlog_print(k_transport_tag, xlog_level_warning, __PRETTY_FUNCTION__,
                   "0x%x refusing a packet of %zu bytes (no device index)", pid, packet.size());
        set_last_error(ErrorCode::WriteTooShort, "Brennic packet without device index", 0);
        return make_exceptional_future<void>(exception_for_error(get_last_error()));
    }
    // The packet is moved away here, so its dump has to come before this line.
    std::vector<Byte> frame = brennic::toFrame(std::move(packet), m_prefix, m_length_byte);
    BRENNIC_BYTES(k_transport_tag, __PRETTY_FUNCTION__, "0x%x converted [W] to: %s", pid, frame);
    return wrapped()->write(std::move(frame), replyExpected);
}

void BrennicTransport::onRead(std::vector<Byte> data, unsigned error, unsigned length) {
    // The same minimum that fromFrame tests (first byte, prefix and optional length byte), so a
    // frame that gets in here is really converted and the second dump shows packet form. With a
    // 2-byte prefix and a length byte the minimum is 4.
    if (data.size() >= m_prefix.size() + (m_length_byte ? 1 : 0) + 1) {
        const int pid = product_id();
        BRENNIC_BYTES(k_transport_tag, __PRETTY_FUNCTION__, "0x%x original [R] was: %s", pid, data);
        data = brennic::fromFrame(std::move(data), m_prefix.size(), m_length_byte);
        BRENNIC_BYTES(k_transport_tag, __PRETTY_FUNCTION__, "0x%x converted [R] to: %s", pid, data);
    } else if (!data.empty()) {
        // Passed on as it came (a read failure's empty data must keep its error), but a device
        // that sends such frames is worth a line.
        xlog_print(k_transport_tag, xlog_level_warning, __PRETTY_FUNCTION__,
                   "0x%x frame of %zu bytes too short for its prefix and length byte, passed on "
                   "unconverted",
                   product_id(), data.size());
    }
    Producer<ReadEvent>::produce(
        [data, error, length](ReadEvent* s) { s->onRead(data, error, length); },
        "BrennicTransport::Read::onRead");
}

// ---- packet layer ----------------------------------------------------------------------------

namespace {

// Lets the constructor validate inside its initializer list: a bad size throws before the layer
// exists, and a good one is returned unchanged to initialise the member. Just the packet size and
// header length come from the caller; the other settings keep their defaults.
int checked_packet_size(int maxPacketSize, int headerLength) {
    BrennicDeviceConfig config;
    config.max_packet_size = maxPacketSize;
    if (const char* problem = brennicConfigProblem(config, headerLength))
        throw DevioExceptionInvalidConfigItem(problem, static_cast<std::uint32_t>(maxPacketSize));
    return maxPacketSize;
}

} // namespace

BrennicPacketLayer::BrennicPacketLayer(std::shared_ptr<IHardwareDevice> wrapped, int maxPacketSize,
                                       int headerLength)
    : AdapterDevice(std::move(wrapped)),
      m_max_packet_size(checked_packet_size(maxPacketSize, headerLength)),
      m_header_length(headerLength), m_reassembly(headerLength) {}

// Cuts the message and sends the packets strictly one after another. The returned future completes
// once the last packet is written, or carries the first failure. A message that is too short or
// needs too many packets is refused before anything is sent.
future<void> BrennicPacketLayer::write(std::vector<Byte> message, bool replyExpected) {
    const int pid = product_id();
    BRENNIC_BYTES(k_packet_tag, __PRETTY_FUNCTION__, "0x%x original [W] was: %s", pid, message);
    if (message.size() < static_cast<std::size_t>(m_header_length)) {
        xlog_print(k_packet_tag, xlog_level_warning, __PRETTY_FUNCTION__,
                   "0x%x dropping a message of %zu bytes, shorter than its %d-byte header", pid,
                   message.size(), m_header_length);
        set_last_error(ErrorCode::WriteTooShort, "Brennic message shorter than its header", 0);
        return make_exceptional_future<void>(exception_for_error(get_last_error()));
    }
    const std::size_t count =
        brennic::packetCount(message.size(), m_max_packet_size, m_header_length);
    if (count > brennic::max_packets_per_message) {
        // Cutting it anyway would restart the numbering, and the device would keep only the
        // tail of the message.
        xlog_print(k_packet_tag, xlog_level_warning, __PRETTY_FUNCTION__,
                   "0x%x refusing a message of %zu bytes: %zu packets, at most %zu are numbered",
                   pid, message.size(), count, brennic::max_packets_per_message);
        set_last_error(ErrorCode::WriteExceedsCollectionSize,
                       "Brennic message longer than the packet numbering allows", 0);
        return make_exceptional_future<void>(exception_for_error(get_last_error()));
    }

    std::vector<Bytes> packets = brennic::cutMessage(message, m_max_packet_size, m_header_length);
    // The continuations hold this pointer instead of the layer itself, so the device below stays
    // alive until they have run, even if the layer is destroyed first.
    std::shared_ptr<IHardwareDevice> below = wrapped();
    // An already completed future gives the first packet something to follow, so it takes the same
    // path through the pool as the rest.
    future<void> chain = make_ready_future();
    for (Bytes& packet : packets) {
        BRENNIC_BYTES(k_packet_tag, __PRETTY_FUNCTION__, "0x%x converted [W] to: %s", pid, packet);
        // Each packet is sent from the pool once the one before it is written, never on the
        // thread that completed that write.
        chain.set_executor(default_thread_pool());
        // The continuation yields the future of the write below, and chain takes on that result,
        // so the next packet waits for the write to finish and not merely to start.
        chain = chain.then(
            [below, packet = std::move(packet), replyExpected](future<void> previous) {
                // An earlier packet that failed fails this one, and nothing more is sent.
                previous.get();
                return below->write(packet, replyExpected);
            },
            "");
    }
    return chain;
}

// Collects packets and passes a message up when its last packet arrives; until then subscribers
// hear nothing. Data too short to hold a header and control byte, including the empty data of a
// failed read, discards the partial message and is forwarded unchanged so that its error still
// gets through.
void BrennicPacketLayer::onRead(std::vector<Byte> data, unsigned error, unsigned length) {
    if (data.size() < static_cast<std::size_t>(m_header_length) + 1) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reassembly.reset();
        }
        Producer<ReadEvent>::produce(
            [data, error, length](ReadEvent* s) { s->onRead(data, error, length); },
            "BrennicPacketLayer::Read::onRead");
        return;
    }
    std::optional<Bytes> message;
    {
        // The lock covers just the reassembly and is released before produce, so no subscriber is
        // called by this thread while it holds the non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        message = m_reassembly.add(data);
    }
    if (!message)
        return;
    BRENNIC_BYTES(k_packet_tag, __PRETTY_FUNCTION__, "0x%x converted [R] to: %s", product_id(),
                  *message);
    // Taken before the message is moved into the lambda. It replaces the reported length, which
    // came with the final packet and not with the joined message; the error passed on is that
    // packet's too.
    const unsigned size = static_cast<unsigned>(message->size());
    Producer<ReadEvent>::produce([joined = std::move(*message), error,
                                  size](ReadEvent* s) { s->onRead(joined, error, size); },
                                 "BrennicPacketLayer::Read::onRead");
}

// Forgets the partial message before telling subscribers, so packets arriving after a reconnect
// cannot be appended to one begun earlier. Reassembly then ignores packets until one numbered 0
// arrives.
void BrennicPacketLayer::onFastDisconnect() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reassembly.reset();
    }
    Producer<FastDisconnectEvent>::produce([](FastDisconnectEvent* s) { s->onFastDisconnect(); },
                                           "BrennicPacketLayer::FastDisconnect::onFastDisconnect");
}

// Checks the configuration first, so a bad one is reported by a null result and the last error
// instead of an exception from the packet layer's constructor. Callers must test the returned
// pointer.
std::shared_ptr<BrennicPacketLayer> makeBrennicLayers(std::shared_ptr<IHardwareDevice> hardware,
                                                      const BrennicDeviceConfig& config) {
    if (const char* problem = brennicConfigProblem(config)) {
        xlog_print(k_packet_tag, xlog_level_warning, __PRETTY_FUNCTION__,
                   "0x%x Brennic configuration refused: %s (max_packet_size %d)",
                   hardware ? hardware->product_id() : 0, problem, config.max_packet_size);
        set_last_error(ErrorCode::InvalidConfigItem, problem,
                       static_cast<std::uint32_t>(config.max_packet_size));
        return nullptr;
    }
    // The transport sits next to the hardware because framing applies to single packets; the
    // packet layer owns it and is the end callers use.
    auto transport =
        std::make_shared<BrennicTransport>(std::move(hardware), config.prefix, config.length_byte);
    return std::make_shared<BrennicPacketLayer>(std::move(transport), config.max_packet_size,
                                                brennic_header_length);
}

} // namespace devio
