/*
 * Serialises the request structures of an RF test feature into byte payloads and reads back one
 * numeric answer. The encoders append fields in wire order, with the two helpers writing
 * multi-byte values high byte first, so the order of the statements is the layout.
 */
#include "devio/features/rf_test_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::rf_test {

namespace {

// For 0x1234 this appends 0x12, then 0x34; the narrowing cast drops the upper bits.
void rf_test_put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<Byte>(v >> 8));
    out.push_back(static_cast<Byte>(v));
}

void rf_test_put32(Bytes& out, std::uint32_t v) {
    rf_test_put16(out, static_cast<std::uint16_t>(v >> 16));
    rf_test_put16(out, static_cast<std::uint16_t>(v));
}

} // namespace

// Yields 13 bytes: 4 + 5 + 2 + 2.
Bytes encodePeriodicMsg(const PeriodicMsg& m) {
    Bytes out;
    rf_test_put32(out, m.value0);
    out.insert(out.end(), {m.value1, m.channel, m.power, m.value4, m.value5});
    rf_test_put16(out, m.value6);
    out.insert(out.end(), {m.value7, m.value8});
    return out;
}

Bytes encodeContinuous(const Continuous& c) {
    Bytes out{c.channel, c.power};
    rf_test_put16(out, c.value2);
    out.insert(out.end(), {c.value3, c.value4});
    return out;
}

Bytes encodeSweep(const Sweep& s) {
    Bytes out{s.channelMin, s.channelMax, s.power, s.value3, s.value4, s.value5};
    rf_test_put16(out, s.value6);
    return out;
}

// Yields 11 bytes: 4 + 4 + 2 + 1. It ends in a single byte after value5, unlike the periodic
// message above.
Bytes encodeReceivePeriodicMsg(const ReceivePeriodicMsg& m) {
    Bytes out;
    rf_test_put32(out, m.value0);
    out.insert(out.end(), {m.value1, m.channel, m.power, m.value4});
    rf_test_put16(out, m.value5);
    out.push_back(m.value6);
    return out;
}

// The answer is 16 bits on the wire and is only widened to 32 here.
std::optional<std::uint32_t> decodePeriodicMsgAnswer(const Bytes& payload) {
    ByteReader in(payload);
    const std::uint32_t answer = in.u16(0);
    if (!in.ok())
        return std::nullopt;
    return answer;
}

} // namespace devio::rf_test
