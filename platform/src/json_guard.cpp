/*
 * Checks raw text in a single pass without building anything: one function bounds how deeply
 * brackets nest, the other accepts only well-formed UTF-8. They share no state. Neither checks
 * JSON grammar, so unclosed brackets still pass the depth check.
 */
#include <ombi/platform/json_guard.h>

namespace ombi::platform {

bool json_depth_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            // A backslash shields just the next character, so an escaped quote does not end the
            // string and brackets after it stay uncounted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '[':
        case '{':
            // Raised before the test: with a limit of 2, "[[" passes and a third "[" makes 3 and
            // fails.
            if (++depth > limit)
                return false;
            break;
        case ']':
        case '}':
            // Unbalanced closers are the parser's to refuse; they must not hide later openers.
            if (depth > 0)
                --depth;
            break;
        default: break;
        }
    }
    return true;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char lo = 0x80, hi = 0xbf; // the allowed range of the second byte
        if (b0 >= 0xc2 && b0 <= 0xdf) {
            length = 2;
        } else if (b0 >= 0xe0 && b0 <= 0xef) {
            length = 3;
            if (b0 == 0xe0)
                lo = 0xa0; // overlong
            else if (b0 == 0xed)
                hi = 0x9f; // surrogates
        } else if (b0 >= 0xf0 && b0 <= 0xf4) {
            length = 4;
            if (b0 == 0xf0)
                lo = 0x90; // overlong
            else if (b0 == 0xf4)
                hi = 0x8f; // above U+10FFFF
        } else {
            // Stray continuation bytes, 0xc0 and 0xc1 (overlong forms only) and 0xf5 upwards end
            // here.
            return false;
        }
        // Must come before the reads below, which a cut-off sequence would carry past the end; i <
        // n keeps the subtraction from wrapping.
        if (n - i < length)
            return false;
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        if (b1 < lo || b1 > hi)
            return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if (b < 0x80 || b > 0xbf)
                return false;
        }
        i += length;
    }
    return true;
}

} // namespace ombi::platform
