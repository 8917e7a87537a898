// Scrubbing over any bytes: it must return valid UTF-8 with no tag left in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ombi/crash_reporting/scrub.h"

namespace {

bool scrub_fuzz_valid_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (len == 0 || i + len > s.size())
            return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string once = ombi::crash_reporting::scrub_text(text);
    if (!scrub_fuzz_valid_utf8(once))
        std::abort();
    // Every tag is masked: no '<' is left but the placeholders' own.
    for (std::size_t at = once.find('<'); at != std::string::npos; at = once.find('<', at + 1)) {
        const std::string_view rest = std::string_view(once).substr(at);
        if (rest.rfind("<html_tag_removed>", 0) != 0 && rest.rfind("<name>/", 0) != 0 &&
            rest.find('>') != std::string_view::npos)
            std::abort();
    }
    return 0;
}
