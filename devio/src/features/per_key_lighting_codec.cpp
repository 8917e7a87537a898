/*
 * Builds request parameters and zone blocks for per-key lighting and decodes the answers about
 * keys. Model ids from the deployment configuration are collected here, while filterKeys and
 * decodeInfo take the resulting model decision as a plain bool. Key requests vary in length, but
 * most zone blocks are zero-filled to blockSize, and too many zones give nullopt instead of a cut
 * list.
 */
#include "devio/features/per_key_lighting_codec.h"

#include <algorithm>
#include <exception>

#include "devio/core/byte_reader.h"
#include "devio/log/xlog.h"
#include "ombi/platform/deployment_config.h"

namespace devio::per_key_lighting {

namespace {

void push16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<Byte>(v >> 8));
    out.push_back(static_cast<Byte>(v & 0xFF));
}

} // namespace

ModelIds deploymentModelIds() {
    using ombi::platform::deployment_config;
    ModelIds ids;
    try {
        const deployment_config& config = deployment_config::instance();
        ids.infoFlagQuirk =
            config.optional_product_id(deployment_config::per_key_info_flag_quirk_pid_key);
        ids.keyFilter = config.optional_product_id(deployment_config::per_key_filter_pid_key);
    } catch (const std::exception& e) {
        // Without the ids every device is treated as the ordinary model.
        xlog_print("Feature8080PerKeyLighting", xlog_level_error,
                   "devio::per_key_lighting::deploymentModelIds",
                   "Feature8080PerKeyLighting: the deployment's model ids cannot be read: %s",
                   e.what());
        // The first id may already be set when the second lookup throws, so both are cleared
        // together.
        ids = {};
    }
    return ids;
}

// Works on its own copy of the colours. For the filtered model and key type, key ids 1 and 2 stay,
// in their original order; otherwise the list comes back unchanged.
std::vector<KeyColor> filterKeys(std::vector<KeyColor> colors, std::uint16_t keyType,
                                 bool filteredModel) {
    if (!filteredModel || keyType != filteredKeyType)
        return colors;
    colors.erase(std::remove_if(colors.begin(), colors.end(),
                                [](const KeyColor& c) { return c.keyId != 1 && c.keyId != 2; }),
                 colors.end());
    return colors;
}

Bytes keyColorsParams(std::uint16_t keyType, const KeyColor* first, std::size_t count) {
    // The clamp comes before the count is written, so the header matches the entries that follow.
    // Keys beyond keysPerRequest are left out, and the caller has to send them separately.
    count = std::min(count, keysPerRequest);
    Bytes out;
    push16(out, keyType);
    push16(out, static_cast<std::uint16_t>(count));
    // Four bytes per key follow the four-byte header, so 2 keys make 12 bytes.
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(first[i].keyId);
        out.push_back(first[i].red);
        out.push_back(first[i].green);
        out.push_back(first[i].blue);
    }
    return out;
}

Bytes allKeysParams(std::uint16_t keyType, Byte red, Byte green, Byte blue) {
    Bytes out;
    push16(out, keyType);
    out.push_back(red);
    out.push_back(green);
    out.push_back(blue);
    return out;
}

Bytes keyPageParams(std::uint16_t keyType, std::uint16_t offset, Byte selector) {
    Bytes out;
    push16(out, keyType);
    push16(out, offset);
    out.push_back(selector);
    return out;
}

std::optional<IFeature8080PerKeyLighting::PerKeyLightingInfo> decodeInfo(const Bytes& payload,
                                                                         bool quirkModel) {
    ByteReader r(payload);
    IFeature8080PerKeyLighting::PerKeyLightingInfo v;
    v.flags = r.u16(0);
    v.infoWordA = r.u16(3);
    v.infoWordB = r.u16(5);
    if (!r.ok())
        return std::nullopt;
    // The quirk model has bit 1 of the flags cleared: 0x0007 becomes 0x0005.
    if (quirkModel)
        v.flags = static_cast<std::uint16_t>(v.flags & ~0x0002u);
    return v;
}

std::optional<IFeature8080PerKeyLighting::KeyTypeInfo> decodeKeyTypeInfo(const Bytes& payload) {
    ByteReader r(payload);
    IFeature8080PerKeyLighting::KeyTypeInfo v;
    v.keyCount = r.u16(0);
    v.infoByte2 = r.u8(2);
    v.infoByte3 = r.u8(3);
    v.infoByte4 = r.u8(4);
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<std::vector<KeyEntry>> decodeKeyPage(const Bytes& payload, std::size_t page) {
    // Here page is a number of entries, not a page index: 3 entries need 4 + 12 = 16 bytes.
    if (payload.size() < 4 + 4 * page)
        return std::nullopt;
    std::vector<KeyEntry> out;
    // Runs to the end of the payload, even past page entries, and ignores a tail shorter than four
    // bytes.
    for (std::size_t at = 4; at + 4 <= payload.size(); at += 4) {
        // Key id 0 marks an empty slot, so the result can hold fewer entries than page.
        if (payload[at] == 0)
            continue;
        KeyEntry e;
        e.keyId = payload[at];
        // The three bytes after the key id are kept as they came.
        std::copy(payload.begin() + static_cast<std::ptrdiff_t>(at + 1),
                  payload.begin() + static_cast<std::ptrdiff_t>(at + 4), e.data);
        out.push_back(e);
    }
    return out;
}

// Four bytes per zone, with zone i at 4 * i. The writes have no other bounds check, so
// maxIndividualZones times 4 must not exceed blockSize.
std::optional<Bytes> individualBlock(const std::vector<Zones::RgbZone>& zones) {
    if (zones.size() > maxIndividualZones)
        return std::nullopt;
    Bytes out(blockSize, 0);
    for (std::size_t i = 0; i < zones.size(); ++i) {
        out[4 * i] = zones[i].zoneId;
        out[4 * i + 1] = zones[i].red;
        out[4 * i + 2] = zones[i].green;
        out[4 * i + 3] = zones[i].blue;
    }
    return out;
}

// The start zone id is stored once in byte 0 and the groups follow without ids; group 2 starts at
// byte 7. The step of 3 requires groups of three bytes, or neighbours would overlap or leave gaps.
std::optional<Bytes> consecutiveBlock(const Zones::ConsecutiveRgbZones& zones) {
    if (zones.groups.size() > maxConsecutiveGroups)
        return std::nullopt;
    Bytes out(blockSize, 0);
    out[0] = zones.startZoneId;
    for (std::size_t i = 0; i < zones.groups.size(); ++i)
        std::copy(zones.groups[i].begin(), zones.groups[i].end(),
                  out.begin() + static_cast<std::ptrdiff_t>(1 + 3 * i));
    return out;
}

// Copied as it is, so the length comes from the block type and nothing is padded.
Bytes delta5Block(const Zones::DeltaBlock5bit& block) {
    return Bytes(block.begin(), block.end());
}

// One colour covers a first and last zone id, five bytes per range; range 2 starts at byte 10. A
// change to maxRanges must keep 5 * maxRanges within blockSize.
std::optional<Bytes> rangeBlock(const std::vector<Zones::RgbZoneRange>& ranges) {
    if (ranges.size() > maxRanges)
        return std::nullopt;
    Bytes out(blockSize, 0);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        out[5 * i] = ranges[i].firstZoneId;
        out[5 * i + 1] = ranges[i].lastZoneId;
        out[5 * i + 2] = ranges[i].red;
        out[5 * i + 3] = ranges[i].green;
        out[5 * i + 4] = ranges[i].blue;
    }
    return out;
}

// The shared colour takes bytes 0 to 2 and the zone ids follow from byte 3, so maxSingleValueZones
// must leave room for those three bytes.
std::optional<Bytes> singleValueBlock(const Zones::RgbZonesSingleValue& zones) {
    if (zones.zoneIds.size() > maxSingleValueZones)
        return std::nullopt;
    Bytes out(blockSize, 0);
    out[0] = zones.color.red;
    out[1] = zones.color.green;
    out[2] = zones.color.blue;
    std::copy(zones.zoneIds.begin(), zones.zoneIds.end(), out.begin() + 3);
    return out;
}

Bytes frameEndParams(Byte frameFlags, std::uint16_t frameValueA, std::uint16_t frameValueB) {
    Bytes out{frameFlags};
    push16(out, frameValueA);
    push16(out, frameValueB);
    return out;
}

} // namespace devio::per_key_lighting
