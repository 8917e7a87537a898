/*
 * Decodes one-byte answers and joins a device name from chunks fetched through a caller's reader.
 */
#include "devio/features/feature_0005_decode.h"

#include <algorithm>

#include "devio/runtime/last_error.h"

namespace devio::fw0005 {

std::optional<std::uint32_t> decodeFirstByte(const std::vector<Byte>& payload) {
    if (payload.empty())
        return std::nullopt;
    return payload[0];
}

bool assembleDeviceName(std::uint32_t count, const NameChunkReader& read, std::string& name) {
    std::vector<Byte> buffer;
    std::uint32_t offset = 0;
    while (offset < count) {
        std::vector<Byte> chunk;
        if (!read(static_cast<Byte>(offset & 0xFF), chunk))
            return false;
        // An empty chunk would leave offset unchanged and the loop would never end.
        if (chunk.empty()) {
            set_last_error(ErrorCode::NameTruncated);
            return false;
        }
        buffer.insert(buffer.end(), chunk.begin(), chunk.end());
        offset += static_cast<std::uint32_t>(chunk.size());
    }
    // The last chunk may overrun: count 20 with 16-byte chunks gathers 32 bytes, which are cut to
    // 20.
    buffer.resize(count);
    const auto nul = std::find(buffer.begin(), buffer.end(), Byte{0});
    name.assign(buffer.begin(), nul);
    return true;
}

} // namespace devio::fw0005
