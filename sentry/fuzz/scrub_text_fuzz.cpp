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
    // Every tag is masked: once the placeholders are taken out, no '<' has a '>' after it.
    // (A lone '<' may come before the "<name>" the home-folder rule writes later.)
    std::string bare = once;
    for (const std::string placeholder : {"<html_tag_removed>", "<name>"})
        for (std::size_t at = bare.find(placeholder); at != std::string::npos;
             at = bare.find(placeholder, at))
            bare.erase(at, placeholder.size());
    const std::size_t open = bare.find('<');
    if (open != std::string::npos && bare.find('>', open) != std::string::npos)
        std::abort();
    return 0;
}
