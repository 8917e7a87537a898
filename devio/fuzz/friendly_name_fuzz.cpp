// The friendly name feature's reading and cutting over whatever a device may answer. The
// first input byte is the name length the device reports, the second the room it claims; the
// rest is cut at its 0xFF bytes into the chunks the device answers one after the other (and
// is the name cut to the room, too). A read may neither ask for more chunks than the length
// needs nor give more bytes than the length; a cut must never split a character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <devio/features/device_friendly_name_codec.h>
#include <devio/runtime/last_error.h>
#include <ombi/fuzzing/scratch_dir.h>

namespace fw = devio::device_friendly_name;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint16_t length = data[0];
    const std::uint16_t room = data[1];
    const std::string rest(data + 2, data + size);

    std::vector<std::vector<devio::Byte>> chunks(1);
    for (unsigned char b : rest) {
        if (b == 0xFF)
            chunks.emplace_back();
        else
            chunks.back().push_back(b);
    }
    std::size_t next = 0;
    std::size_t asked = 0;
    auto read = [&](std::uint16_t charIndex, std::vector<devio::Byte>& chunk) {
        OMBI_FUZZ_CHECK(charIndex < length, "a chunk asked for at or past the length");
        ++asked;
        if (next == chunks.size()) {
            devio::set_last_error(devio::ErrorCode::NoResponse);
            return false;
        }
        chunk = chunks[next++];
        return true;
    };
    std::string name;
    const bool ok = fw::assembleName(length, read, name);
    OMBI_FUZZ_CHECK(asked <= length, "more chunk requests than name bytes");
    if (ok) {
        OMBI_FUZZ_CHECK(name.size() <= length, "a name longer than its length");
        OMBI_FUZZ_CHECK(name.find('\0') == std::string::npos, "a NUL inside the name");
    }

    const std::size_t count = fw::writableLength(rest, room);
    OMBI_FUZZ_CHECK(count <= room && count <= rest.size(), "a cut beyond the room or the name");
    // Shorter than both only to keep a character whole: the cut stands before a lead byte.
    if (count < room && count < rest.size())
        OMBI_FUZZ_CHECK((static_cast<unsigned char>(rest[count]) & 0xC0) == 0xC0,
                        "a cut that is not before a lead byte");
    for (std::size_t offset = 0; offset < count; offset += fw::chunk_length) {
        const auto chunk = fw::writeChunk(rest, offset, count);
        OMBI_FUZZ_CHECK(chunk.size() == fw::chunk_length, "a chunk of the wrong length");
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            const std::size_t at = offset + i;
            OMBI_FUZZ_CHECK(chunk[i] == (at < count ? static_cast<devio::Byte>(rest[at]) : 0),
                            "a chunk byte that is not the name's or padding");
        }
    }
    return 0;
}
