/*
 * Decodes and builds the payloads for axis response curves, in two namespaces that share some
 * names but not their byte layouts. Curve points travel as pairs of 16-bit words: decodePage reads
 * them after a four-byte head, and writePackets splits a list into packets that each start with a
 * count byte. The decoders read first and test ok() afterwards, so a short payload ends in
 * nullopt.
 */
#include "devio/features/axis_response_curve_codec.h"

#include <algorithm>

#include "devio/core/byte_reader.h"

namespace devio::axis_response_curve {

namespace {
constexpr std::size_t pageHead = 4;
constexpr std::size_t pointBytes = 4;

// High byte first: 0x1234 is appended as 0x12, 0x34.
void appendWord(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<Byte>(v >> 8));
    out.push_back(static_cast<Byte>(v & 0xFF));
}
} // namespace

std::optional<Info> decodeInfo(const Bytes& payload) {
    ByteReader r(payload);
    const Info info{r.u8(0), r.u8(1), r.u8(2)};
    if (!r.ok())
        return std::nullopt;
    return info;
}

std::optional<AxisInfo> decodeAxisInfo(const Bytes& payload) {
    ByteReader r(payload);
    // The fields are packed without padding, so words may start at odd offsets; the last one is
    // byte 10, which makes 11 bytes the minimum.
    const AxisInfo info{r.u8(0), r.u16(1), r.u16(3), r.u8(5), r.u16(6), r.u16(8), r.u8(10)};
    if (!r.ok())
        return std::nullopt;
    return info;
}

Bytes pageParams(std::uint8_t axis, std::uint16_t start, std::uint8_t count) {
    Bytes out{axis};
    appendWord(out, start);
    out.push_back(count);
    return out;
}

std::optional<Page> decodePage(const Bytes& payload) {
    ByteReader r(payload);
    // Bytes 1 and 2 belong to the head but are not read.
    Page page{r.u8(0), r.u8(3), std::nullopt};
    if (!r.ok())
        return std::nullopt;
    // Fewer points than announced is not a failure: the page comes back with its count but with
    // points unset. A count of 3 needs 4 + 12 = 16 bytes.
    if (!r.has(pageHead, pointBytes * page.count))
        return page;
    std::vector<Point> points;
    points.reserve(page.count);
    // These reads stay inside the range just checked, so ok() is not tested again.
    for (std::size_t i = 0; i < page.count; ++i) {
        const std::size_t at = pageHead + pointBytes * i;
        points.push_back(Point{r.u16(at), r.u16(at + 2)});
    }
    page.points = std::move(points);
    return page;
}

// Keeps the points in order and fills each packet before starting the next: 5 points with
// perPacket 2 give packets of 2, 2 and 1. No points give no packets.
std::vector<Bytes> writePackets(const std::vector<Point>& points, std::size_t perPacket) {
    std::vector<Bytes> packets;
    // With zero, n would stay zero and the loop below would never advance.
    if (perPacket == 0)
        return packets;
    for (std::size_t done = 0; done < points.size();) {
        const std::size_t n = std::min(points.size() - done, perPacket);
        // The count has to fit one byte, so perPacket must be at most 255.
        Bytes packet{static_cast<Byte>(n)};
        packet.reserve(1 + pointBytes * n);
        for (std::size_t i = done; i < done + n; ++i) {
            appendWord(packet, points[i].x);
            appendWord(packet, points[i].y);
        }
        packets.push_back(std::move(packet));
        done += n;
    }
    return packets;
}

std::optional<EndStatus> decodeEndStatus(const Bytes& payload) {
    ByteReader r(payload);
    const EndStatus s{r.u8(0), r.u16(1)};
    if (!r.ok())
        return std::nullopt;
    return s;
}

Bytes valueParams(std::uint8_t axis, std::uint16_t value) {
    Bytes out{axis};
    appendWord(out, value);
    return out;
}

std::optional<Value> decodeValue(const Bytes& payload) {
    ByteReader r(payload);
    const Value v{r.u8(0), r.u16(1), r.u16(3)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

} // namespace devio::axis_response_curve

namespace devio::legacy_axis_response_curve {

std::optional<std::uint8_t> decodeInfo(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint8_t v = r.u8(0);
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<AxisInfo> decodeAxisInfo(const Bytes& payload) {
    ByteReader r(payload);
    // Six bytes with both words in front, unlike the other decodeAxisInfo, which starts with a
    // single byte.
    const AxisInfo info{r.u16(0), r.u16(2), r.u8(4), r.u8(5)};
    if (!r.ok())
        return std::nullopt;
    return info;
}

std::optional<Curve> decodeCurve(const Bytes& payload) {
    ByteReader r(payload);
    // Only bit 0 of byte 3 is used, but the byte must be present.
    const Curve c{r.u8(0), r.u8(1), r.u8(2), r.bit(3, 0)};
    if (!r.ok())
        return std::nullopt;
    return c;
}

// Each setting is cut to its low byte, so 300 is sent as 44.
Bytes curveParams(std::uint8_t axis, int settingA, int settingB, int settingC, bool flag) {
    return {axis, static_cast<Byte>(settingA & 0xFF), static_cast<Byte>(settingB & 0xFF),
            static_cast<Byte>(settingC & 0xFF), static_cast<Byte>(flag ? 1 : 0)};
}

Bytes valueParams(std::uint8_t axis, std::uint16_t value) {
    return {axis, static_cast<Byte>(value >> 8), static_cast<Byte>(value & 0xFF)};
}

std::optional<std::uint16_t> decodeValue(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint16_t v = r.u16(0);
    if (!r.ok())
        return std::nullopt;
    return v;
}

} // namespace devio::legacy_axis_response_curve
