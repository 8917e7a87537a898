/*
 * Reads a one-byte value and joins a device name from chunks, cutting it at the first NUL.
 */
#include "devio/features/device_name_type_codec.h"

#include <algorithm>

#include "devio/core/byte_reader.h"
#include "devio/runtime/last_error.h"

namespace devio::device_name_type {

std::optional<std::uint32_t> decodeFirstByte(const std::vector<Byte>& payload) {
    ByteReader in(payload);
    const std::uint32_t value = in.u8(0);
    if (!in.ok())
        return std::nullopt;
    return value;
}

bool assembleDeviceName(std::uint32_t count, const NameChunkReader& read, std::string& name) {
    std::vector<Byte> buffer;
    std::uint32_t offset = 0;
    while (offset < count) {
        std::vector<Byte> chunk;
        if (!read(static_cast<Byte>(offset & 0xFF), chunk))
            return false;
        // An empty chunk would leave the offset where it is and loop forever, so it ends the read
        // as a truncated name.
        if (chunk.empty()) {
            set_last_error(ErrorCode::NameTruncated);
            return false;
        }
        buffer.insert(buffer.end(), chunk.begin(), chunk.end());
        offset += static_cast<std::uint32_t>(chunk.size());
    }
    // The loop ends with at least count bytes, so this can only trim the surplus of the last
    // chunk. The caller's name is not touched before this point.
    buffer.resize(count);
    const auto nul = std::find(buffer.begin(), buffer.end(), Byte{0});
    name.assign(buffer.begin(), nul);
    return true;
}

} // namespace devio::device_name_type
