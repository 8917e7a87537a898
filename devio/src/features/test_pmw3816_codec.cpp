/*
 * Handles sensor test payloads: a single value, a word to write, tracking reports and raw frame
 * captures. Tracking reports are screened by trackingFault first, which lets a caller learn why
 * decodeTracking returned nothing.
 */
#include "devio/features/test_pmw3816_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::test_pmw3816 {

namespace {
// Joins bytes stored low first, so 0x34 0x12 gives 0x1234; setWordParams writes the opposite
// order.
std::uint16_t test_pmw3816_low_first(ByteReader& r, std::size_t offset) {
    const std::uint16_t low = r.u8(offset);
    const std::uint16_t high = r.u8(offset + 1);
    return static_cast<std::uint16_t>(high << 8 | low);
}
} // namespace

std::optional<std::uint8_t> decodeValue(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint8_t value = r.u8(0);
    if (!r.ok())
        return std::nullopt;
    return value;
}

Bytes setWordParams(std::uint16_t value) {
    return {static_cast<Byte>(value >> 8), static_cast<Byte>(value & 0xFF)};
}

TrackingFault trackingFault(const Bytes& payload) {
    // The length is tested before the marker, so a short payload is reported as tooShort and its
    // marker is not looked at.
    if (payload.size() < eventLength)
        return TrackingFault::tooShort;
    ByteReader r(payload);
    return r.u8(trackingMarkerOffset) != 0 ? TrackingFault::markerSet : TrackingFault::none;
}

std::optional<TrackingReport> decodeTracking(const Bytes& payload) {
    if (trackingFault(payload) != TrackingFault::none)
        return std::nullopt;
    ByteReader r(payload);
    TrackingReport t;
    // One report mixes two word readers: word0 and word2 are low byte first, the later words use
    // u16.
    t.word0 = test_pmw3816_low_first(r, 0);
    t.word2 = test_pmw3816_low_first(r, 2);
    t.byte4 = r.u8(4);
    t.byte5 = r.u8(5);
    t.byte6 = r.u8(6);
    t.byte7 = r.u8(7);
    t.word8 = r.u16(8);
    t.word10 = r.u16(10);
    t.byte13 = r.u8(13);
    t.word14 = r.u16(14);
    if (!r.ok())
        return std::nullopt;
    return t;
}

// Returns the payload whole, including any bytes beyond eventLength.
std::optional<Bytes> decodeFrameCapture(const Bytes& payload) {
    if (payload.size() < eventLength)
        return std::nullopt;
    return payload;
}

} // namespace devio::test_pmw3816
