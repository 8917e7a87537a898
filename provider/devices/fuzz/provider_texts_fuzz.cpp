// What the provider makes of bytes a receiver or device sends: a receiver's unique identifier
// read as its unit id, a passkey turned into clicks, and a name made fit for a record. The
// first byte picks the passkey's click count; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <ombi/fuzzing/scratch_dir.h>

#include "devio_helper.h"
#include "ombi/devices/passkey_helper.h"

namespace {

// Strict: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t min = 0, code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c >> 5) == 0x6) {
            n = 2, min = 0x80, code = c & 0x1F;
        } else if ((c >> 4) == 0xE) {
            n = 3, min = 0x800, code = c & 0x0F;
        } else if ((c >> 3) == 0x1E) {
            n = 4, min = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        if (i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (b & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    namespace h = ombi::devices::devio_helper;
    const int clicks = data[0] % 32;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    bool valid = true;
    const std::uint32_t unit = h::decode_unit_id(text, &valid);
    OMBI_FUZZ_CHECK(valid || unit == 0, "a refused identifier gave a unit id");

    ombi::devices::passkey_helper passkey(std::vector<std::uint8_t>(text.begin(), text.end()),
                                          clicks);
    OMBI_FUZZ_CHECK(passkey.value() <= 0xFFFFF, "the passkey value is wider than 20 bits");
    passkey.rewind();
    for (int step = 0; step < 40 && !passkey.at_end(); ++step) {
        try {
            (void)passkey.current_bit();
        } catch (const std::out_of_range&) {
            OMBI_FUZZ_CHECK(passkey.cursor() > 19, "a bit inside the value was refused");
        }
        passkey.step_back();
    }

    const std::string clean = h::to_valid_utf8(text);
    OMBI_FUZZ_CHECK(valid_utf8(clean), "the cleaned text is not UTF-8");
    OMBI_FUZZ_CHECK(h::to_valid_utf8(clean) == clean, "cleaning changed a clean text");
    if (valid_utf8(text))
        OMBI_FUZZ_CHECK(clean == text, "a valid text was changed");
    return 0;
}
