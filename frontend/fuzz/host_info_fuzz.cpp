// /proc and sysfs contents the host information did not expect. The input holds the files'
// contents one after another, separated by the byte 0x1E; each field that comes back is valid
// UTF-8 without control characters (line breaks between values aside), each number field
// digits only, each value at most 256 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include <ombi/fuzzing/scratch_dir.h>

#include "host_info.h"

namespace {

// The order is part of the input format: the first piece of the input goes to the first path, the
// second to the next. Input "a", 0x1E, "b" gives cpuinfo "a" and loadavg "b". Reordering the list
// changes what saved inputs mean.
const char* const host_info_fuzz_files[] = {
    "proc/cpuinfo",
    "proc/loadavg",
    "sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq",
    "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq",
    "sys/class/drm/card0/device/vendor",
    "sys/class/drm/card0/device/uevent",
    "sys/class/drm/card0/device/mem_info_vram_total",
};

// Validity is tested by a round trip: decoding turns bad bytes into replacement characters, which
// encode to other bytes than those that came in. Empty text passes every check.
void host_info_fuzz_check_text(const std::string& value, bool digits_only, const char* field) {
    OMBI_FUZZ_CHECK(QString::fromStdString(value).toStdString() == value,
                    std::string(field) + " is not valid UTF-8");
    // Counts bytes since the last line break, so the limit holds for each value and not for the
    // whole field.
    std::size_t line = 0;
    for (char c : value) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the control test
        // below, though multi-byte characters consist of them.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            line = 0;
            continue;
        }
        ++line;
        OMBI_FUZZ_CHECK(line <= 256, std::string(field) + " holds a value longer than 256 bytes");
        OMBI_FUZZ_CHECK(u >= 0x20 && u != 0x7F, std::string(field) + " holds a control byte");
        if (digits_only)
            OMBI_FUZZ_CHECK(c >= '0' && c <= '9', std::string(field) + " is not digits");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& root = ombi::fuzzing::scratch_root();
    const auto base = root.temp() / "host";
    // An input with few separators writes only the first files, so leftovers of the previous input
    // would otherwise be read again.
    ombi::fuzzing::empty_folder(base);
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (const char* file : host_info_fuzz_files) {
        const auto end = rest.find('\x1e');
        ombi::fuzzing::write_file(base / file, std::string(rest.substr(0, end)));
        // Without a separator the piece was all that remained. Going on would add 1 to npos, which
        // wraps to 0, and write the same piece to every later file.
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    ombi::frontend::host_info_sources sources;
    sources.proc_root = base / "proc";
    sources.sys_root = base / "sys";
    const ombi::frontend::host_info info = ombi::frontend::host_info::collect(sources);
    host_info_fuzz_check_text(info.current_clock_speed, true, "current_clock_speed");
    host_info_fuzz_check_text(info.max_clock_speed, true, "max_clock_speed");
    host_info_fuzz_check_text(info.load_percentage, true, "load_percentage");
    host_info_fuzz_check_text(info.number_of_cores, false, "number_of_cores");
    host_info_fuzz_check_text(info.adapter_ram, true, "adapter_ram");
    host_info_fuzz_check_text(info.family, false, "family");
    host_info_fuzz_check_text(info.manufacturer, false, "manufacturer");
    host_info_fuzz_check_text(info.name, false, "name");
    host_info_fuzz_check_text(info.adapter_compatibility, false, "adapter_compatibility");
    host_info_fuzz_check_text(info.video_name, false, "video_name");
    host_info_fuzz_check_text(info.video_processor, false, "video_processor");
    // std::stoi throws on empty text, and an empty load is an allowed answer.
    if (!info.load_percentage.empty())
        OMBI_FUZZ_CHECK(std::stoi(info.load_percentage) <= 100, "a load above 100 %");
    return 0;
}
