/*
 * Converts between UTF-8 and UTF-16 with strict checking in both directions. The two directions
 * fail differently: to_string logs and returns an empty string, while to_u16string throws
 * std::range_error.
 */
#include <ombi/util/string_helper.h>

#include <stdexcept>

#include <ombi/util/logging.h>

namespace ombi::util::string_helper {

namespace {

// Picks one to four bytes by the size of the code point. U+20AC takes the three-byte branch and
// becomes E2 82 AC. The caller must have ruled out surrogates and values above U+10FFFF.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

[[noreturn]] void bad() {
    throw std::range_error("invalid UTF-8 text");
}

} // namespace

std::string to_string(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The
                // extra increment then skips the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                // Marks an unpaired surrogate; a real pair reaches at most 0x10FFFF, so the marker
                // cannot collide with one.
                c = 0xFFFFFFFF;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = 0xFFFFFFFF;
        }
        if (c == 0xFFFFFFFF) {
            OMBI_LOG_DEBUG("util", "%s", "cannot convert char16_t* to std::string");
            // One bad unit drops the whole result, including what was already converted.
            return {};
        }
        append_utf8(out, c);
    }
    return out;
}

std::u16string to_u16string(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        char32_t c;
        std::size_t extra;
        char32_t min;
        if (b < 0x80) {
            c = b, extra = 0, min = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F, extra = 1, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F, extra = 2, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07, extra = 3, min = 0x10000;
        } else {
            bad();
        }
        // The sequence needs extra + 1 bytes. A lone C3 at the end has one left and extra is 1, so
        // it is refused before the loop reads past the text.
        if (text.size() - i <= extra)
            bad();
        for (std::size_t k = 1; k <= extra; ++k) {
            auto n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0) != 0x80)
                bad();
            c = (c << 6) | (n & 0x3F);
        }
        // min refuses overlong forms: C0 AF decodes to 0x2F, below the 0x80 a two-byte form must
        // reach.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            bad();
        if (c >= 0x10000) {
            c -= 0x10000;
            // Splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving D83D and DE00.
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += extra + 1;
    }
    return out;
}

} // namespace ombi::util::string_helper
