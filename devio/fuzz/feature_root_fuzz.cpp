// The root's and the feature set's decoders over whatever a device may answer. The first input
// byte picks the decoder (low two bits) and the protocol (bit 2: Brennic++); the rest is the
// answer's payload. Every decoder must take any length without reading past it, and what it
// returns must come from the bytes it was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <devio/features/feature_0000_root.h>
#include <devio/features/feature_0001_feature_set.h>
#include <ombi/fuzzing/scratch_dir.h>

namespace {

using devio::Byte;

// Reads a byte that may be absent as 0. The checks below use it to state what a decoder must
// return for a short payload: missing bytes count as zero.
Byte at(const std::vector<Byte>& p, std::size_t i) {
    return i < p.size() ? p[i] : 0;
}

void check_feature_id(const std::vector<Byte>& payload, devio::ProtocolType protocol) {
    const auto records = devio::Feature0001FeatureSet::DecodeGetFeatureId(payload, protocol);
    const bool brennic = protocol == devio::ProtocolBrennicPlusPlus;
    // In a Brennic++ answer byte 0 is the number of records, so the first record starts at byte 1;
    // otherwise it starts at byte 0.
    const std::size_t first = brennic ? 1 : 0;
    OMBI_FUZZ_CHECK(records.first.featureId == static_cast<std::uint32_t>(at(payload, first) << 8 |
                                                                          at(payload, first + 1)),
                    "the first record's id is not its first two bytes");
    // A record is four bytes with its id in the first two and its version in the last. The payload
    // 01 00 05 00 02 under Brennic++ gives id 5 and version 2.
    OMBI_FUZZ_CHECK(records.first.version == at(payload, first + 3), "the first record's version");
    if (!brennic) {
        OMBI_FUZZ_CHECK(records.following.empty(), "a Vexil 2.0 answer holds one record only");
        return;
    }
    // The first record is returned even when the count is 0 or the payload is empty, hence the
    // lower limit of 1 in the check.
    const std::size_t announced = payload.empty() ? 0 : payload[0];
    // Counts the complete records after the first one. Thirteen bytes give (13 - 1) / 4 - 1 = 2.
    // Below five bytes the unsigned subtraction would wrap, so that case is set to 0.
    const std::size_t whole = payload.size() < 5 ? 0 : (payload.size() - 1) / 4 - 1;
    OMBI_FUZZ_CHECK(records.following.size() + 1 <= std::max<std::size_t>(announced, 1),
                    "more records than the answer announced");
    OMBI_FUZZ_CHECK(records.following.size() <= whole,
                    "a record taken that the payload does not hold whole: " +
                        std::to_string(records.following.size()));
    for (std::size_t i = 0; i < records.following.size(); ++i) {
        // Skips the count byte and the first record: i = 0 gives 5, i = 1 gives 9. Direct indexing
        // is within bounds because the check against whole came first.
        const std::size_t base = 1 + 4 * (i + 1);
        OMBI_FUZZ_CHECK(records.following[i].featureId ==
                            static_cast<std::uint32_t>(payload[base] << 8 | payload[base + 1]),
                        "a following record's id is not where its record stands");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The two fields are independent, so 0x07 selects decoder 3 with Brennic++ and 0x03 the same
    // decoder with Vexil 2.0. The upper five bits are ignored.
    const int decoder = data[0] & 0x03;
    const devio::ProtocolType protocol =
        (data[0] & 0x04) != 0 ? devio::ProtocolBrennicPlusPlus : devio::ProtocolVexil20;
    // An input of one byte gives an empty payload, which the decoders have to accept.
    const std::vector<Byte> payload(data + 1, data + size);

    switch (decoder) {
    case 0: {
        const auto r = devio::Feature0000Root::DecodeGetFeature(payload);
        OMBI_FUZZ_CHECK(r.index == at(payload, 0), "the index is not byte 0");
        OMBI_FUZZ_CHECK(r.version == at(payload, 2), "the version is not byte 2");
        OMBI_FUZZ_CHECK(r.obsolete == ((at(payload, 1) & 0x80) != 0), "obsolete is not bit 7");
        break;
    }
    case 1: {
        const auto r = devio::Feature0000Root::DecodeTargetSw(payload);
        OMBI_FUZZ_CHECK(r.protocol == at(payload, 0) && r.targetsw == at(payload, 1),
                        "protocol and target are not bytes 0 and 1");
        break;
    }
    case 2: {
        const int count = devio::Feature0001FeatureSet::DecodeGetCount(payload, protocol).count;
        OMBI_FUZZ_CHECK(count >= 0 && count <= 255, "a count outside one byte");
        break;
    }
    // The mask leaves 0 to 3, so only 3 arrives here.
    default: check_feature_id(payload, protocol); break;
    }
    return 0;
}
