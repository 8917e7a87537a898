/*
 * Converts strings and bytes to the text they take inside JSON, and base64 text back to bytes.
 * append_escaped copies plain ASCII runs whole, and checks and decodes what lies above ASCII
 * through decode_utf8 to decide between copying and escaping. The two append functions add to what
 * `out` already holds, while read_base64 replaces it once the length has passed. The surrounding
 * quotes of a JSON string are left to the caller.
 */
#include "json_text.h"

#include <cstdint>

namespace ombi::router::json {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_u_escape(std::uint32_t unit, std::string& out) {
    out.append("\\u");
    out.push_back(hex_digits[(unit >> 12) & 0xf]);
    out.push_back(hex_digits[(unit >> 8) & 0xf]);
    out.push_back(hex_digits[(unit >> 4) & 0xf]);
    out.push_back(hex_digits[unit & 0xf]);
}

// Code points above ASCII that the library writes as escapes: format characters that would
// be invisible or reorder text in a viewer.
bool escaped_above_ascii(std::uint32_t cp) {
    // The code points from 0xe0001 on are the only ones here above 0xffff, and so the only ones
    // written as a surrogate pair.
    return (cp >= 0x80 && cp <= 0x9f) || cp == 0xad || (cp >= 0x600 && cp <= 0x603) ||
           cp == 0x6dd || cp == 0x70f || cp == 0x17b4 || cp == 0x17b5 ||
           (cp >= 0x200b && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202e) ||
           (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x206a && cp <= 0x206f) || cp == 0xfeff ||
           (cp >= 0xfff9 && cp <= 0xfffb) || cp == 0xe0001 || (cp >= 0xe0020 && cp <= 0xe007f);
}

// Length of the UTF-8 sequence at `p` and its code point; 0 when it is not well formed
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decode_utf8(const unsigned char* p, std::size_t left, std::uint32_t& cp) {
    const unsigned char b = p[0];
    std::size_t length;
    std::uint32_t min;
    if (b < 0xc2)
        return 0; // continuation byte or overlong two-byte lead
    if (b < 0xe0) {
        length = 2;
        cp = b & 0x1f;
        min = 0x80;
    } else if (b < 0xf0) {
        length = 3;
        cp = b & 0x0f;
        min = 0x800;
    } else if (b < 0xf5) {
        length = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end of the text
    // is not read past its end.
    if (left < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
        cp = (cp << 6) | (p[i] & 0x3f);
    }
    // `min` catches overlong forms that the lead byte does not reveal: e0 80 af decodes to 0x2f,
    // below the 0x800 that three bytes require.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return length;
}

} // namespace

bool append_escaped(std::string_view text, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        // Copy the longest run that needs no escape in one go.
        std::size_t run = i;
        while (run < size && p[run] >= 0x20 && p[run] < 0x7f && p[run] != '"' && p[run] != '\\' &&
               p[run] != '<' && p[run] != '>')
            ++run;
        out.append(text.data() + i, run - i);
        i = run;
        if (i == size)
            break;
        const unsigned char c = p[i];
        // Only bytes that ended the run get here, so the default case covers '<', '>', DEL and the
        // control characters without a short escape.
        if (c < 0x80) {
            switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default: append_u_escape(c, out); break;
            }
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t length = decode_utf8(p + i, size - i, cp);
        if (length == 0)
            return false;
        if (!escaped_above_ascii(cp)) {
            out.append(text.data() + i, length);
        } else if (cp < 0x10000) {
            append_u_escape(cp, out);
        } else {
            const std::uint32_t v = cp - 0x10000;
            append_u_escape(0xd800 + (v >> 10), out);
            append_u_escape(0xdc00 + (v & 0x3ff), out);
        }
        i += length;
    }
    return true;
}

void append_base64(std::string_view bytes, std::string& out) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    // Three bytes form 24 bits, cut into four groups of six: "Man" becomes "TWFu". Writing the
    // test as i + 3 <= size avoids the unsigned wrap of size - 3 on short input.
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out.push_back(alphabet[v >> 18]);
        out.push_back(alphabet[(v >> 12) & 0x3f]);
        out.push_back(alphabet[(v >> 6) & 0x3f]);
        out.push_back(alphabet[v & 0x3f]);
    }
    // The missing bytes count as zero bits, and padding fills the group to four characters: "M"
    // gives "TQ==" and "Ma" gives "TWE=". Nothing is added when the size is a multiple of three.
    if (size - i == 1) {
        const std::uint32_t v = p[i] << 16;
        out.push_back(alphabet[v >> 18]);
        out.push_back(alphabet[(v >> 12) & 0x3f]);
        out.append("==");
    } else if (size - i == 2) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        out.push_back(alphabet[v >> 18]);
        out.push_back(alphabet[(v >> 12) & 0x3f]);
        out.push_back(alphabet[(v >> 6) & 0x3f]);
        out.push_back('=');
    }
}

bool read_base64(std::string_view text, std::string& out) {
    // '=' gives -1 too, so padding is refused wherever the checks for the last group do not pick
    // it up.
    auto sextet = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    // Empty text passes and gives empty bytes.
    if (text.size() % 4 != 0)
        return false;
    // `text` must not be a view of `out`, which is cleared before the text is read. A later
    // failure leaves the groups decoded so far in `out`.
    out.clear();
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int a = sextet(text[i]), b = sextet(text[i + 1]);
        if (a < 0 || b < 0)
            return false;
        if (last && text[i + 2] == '=' && text[i + 3] == '=') {
            // One byte uses just the top two bits of the second character. "TQ==" has 16 there,
            // whose low four bits are zero, and gives "M"; "TR==" has 17 and is refused, so each
            // byte string has a single accepted spelling.
            if (b & 0xf)
                return false; // bits that the padding says are not there
            out.push_back(static_cast<char>((a << 2) | (b >> 4)));
            return true;
        }
        const int c = sextet(text[i + 2]);
        if (c < 0)
            return false;
        if (last && text[i + 3] == '=') {
            // Two bytes leave the low two bits of the third character unused: "TWE=" passes with
            // 4, "TWF=" fails with 5.
            if (c & 0x3)
                return false;
            out.push_back(static_cast<char>((a << 2) | (b >> 4)));
            out.push_back(static_cast<char>(((b & 0xf) << 4) | (c >> 2)));
            return true;
        }
        const int d = sextet(text[i + 3]);
        if (d < 0)
            return false;
        out.push_back(static_cast<char>((a << 2) | (b >> 4)));
        out.push_back(static_cast<char>(((b & 0xf) << 4) | (c >> 2)));
        out.push_back(static_cast<char>(((c & 0x3) << 6) | d));
    }
    return true;
}

} // namespace ombi::router::json
