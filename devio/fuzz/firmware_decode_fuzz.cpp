// Answers of the firmware information (0x0003) and name (0x0005) features as a device may
// send them: any length, any bytes. The first input byte picks the unit identifier's use and
// the name length; the rest is the payload. No decoder may read past the payload, and the
// texts must keep their fixed shapes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <devio/core/firmware_info_codec.h>
#include <devio/features/device_name_type_codec.h>
#include <devio/runtime/last_error.h>
#include <ombi/fuzzing/scratch_dir.h>

namespace fw = devio::firmware_info;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t control = data[0];
    // A copy of exactly the payload's length, so that the sanitizers see any read past it.
    const std::vector<devio::Byte> payload(data + 1, data + size);

    const auto counted = fw::decodeEntityCount(payload);
    OMBI_FUZZ_CHECK(counted.count >= 0 && counted.count <= 255, "count outside a byte");

    const auto info = fw::decodeFwInfo(1, payload);
    OMBI_FUZZ_CHECK(info.prefix.size() == 3 && info.version.size() == 4 && info.build.size() == 4,
                    "firmware fields of the wrong length");
    OMBI_FUZZ_CHECK(info.extra_data.size() == 7, "extra data of the wrong length");
    for (char c : info.prefix)
        OMBI_FUZZ_CHECK(fw::isPrintable(static_cast<devio::Byte>(c)), "unprintable prefix");

    const bool with_unit = (control & 1) != 0;
    const std::string text =
        fw::fwInfoStringFromPayload(payload, (control & 2) != 0, with_unit, counted.unitId);
    if (!text.empty() || (control & 2) == 0)
        OMBI_FUZZ_CHECK(text == fw::fwInfoText(info.type, info.prefix, info.bcdVersion,
                                               info.bcdBuild, with_unit, counted.unitId),
                        "the raw and the record path give different texts");
    else
        OMBI_FUZZ_CHECK(!info.active, "an active entity was refused");

    const auto serial = fw::decodeSerialNumber(payload);
    OMBI_FUZZ_CHECK(serial.serialNumberBytes.size() == 12, "serial bytes of the wrong length");
    OMBI_FUZZ_CHECK(serial.serialNumber.empty() || serial.serialNumber.size() == 12,
                    "serial text of the wrong length");

    const std::string version = fw::formattedVersion(info.prefix, info.bcdVersion, info.bcdBuild);
    OMBI_FUZZ_CHECK(!version.empty(), "no formatted version");

    // The payload cut into chunks at the bytes that are zero, as a device answering the name
    // feature's function 1 one chunk after the other.
    std::vector<std::vector<devio::Byte>> chunks(1);
    for (devio::Byte b : payload) {
        if (b == 0)
            chunks.emplace_back();
        else
            chunks.back().push_back(b);
    }
    std::size_t next = 0;
    std::uint32_t requests = 0;
    const std::uint32_t count = control >> 2;
    auto read = [&](devio::Byte, std::vector<devio::Byte>& chunk) {
        ++requests;
        if (next == chunks.size()) {
            devio::set_last_error(devio::ErrorCode::NoResponse);
            return false;
        }
        chunk = chunks[next++];
        return true;
    };
    std::string name;
    if (devio::device_name_type::assembleDeviceName(count, read, name))
        OMBI_FUZZ_CHECK(name.size() <= count, "a name longer than its count");
    OMBI_FUZZ_CHECK(requests <= count, "more requests than name bytes");
    return 0;
}
