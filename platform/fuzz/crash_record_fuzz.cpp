// The crash-report handler's reader of the crash record a dying process wrote. It must
// refuse anything but a whole sealed record, and what it accepts must hold counts in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <ombi/platform/crash_record.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace crash = ombi::platform::crash_kit;
    std::string why;
    const auto record = crash::parse_crash_record(data, size, &why);
    if (!record) {
        if (why.empty())
            std::abort();
        return 0;
    }
    if (size != sizeof(crash::crash_record) || record->frame_count > crash::record_max_frames ||
        record->register_count > crash::record_max_registers ||
        crash::caught_signal_name(record->signal) == nullptr ||
        record->checksum != crash::record_checksum(*record))
        std::abort();
    return 0;
}
