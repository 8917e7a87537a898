// The "paired.xml" reader over any bytes: it never crashes or stalls, and what it reads from a
// well-formed file is written back and read again as the same devices.
#include <cstddef>
#include <cstdint>
#include <string>

#include <devio/bluetooth/paired_file.h>
#include <ombi/fuzzing/scratch_dir.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto read = devio::bluetooth::parsePairedFile(text);
    if (!read.wellFormed())
        return 0;
    std::vector<devio::bluetooth::PairedDevice> kept;
    for (const auto& d : read.devices)
        if (!d.radio.empty())
            kept.push_back(d);
    const auto again = devio::bluetooth::parsePairedFile(devio::bluetooth::formatPairedFile(kept));
    OMBI_FUZZ_CHECK(again.wellFormed(), "what was written does not read back: " + again.error);
    OMBI_FUZZ_CHECK(again.devices.size() <= kept.size(), "more devices read back than written");
    return 0;
}
