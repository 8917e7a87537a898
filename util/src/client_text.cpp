#include <ombi/util/client_text.h>

#include <cstdint>
#include <string>

namespace ombi::util {

namespace {

constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `i`, or 0.
std::size_t valid_sequence_length(const std::string& s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    std::uint32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (s.size() - i < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (c & 0x3F);
    }
    if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::string valid_utf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t n = valid_sequence_length(bytes, i);
        if (n == 0) {
            out += REPLACEMENT;
            ++i;
        } else {
            out.append(bytes, i, n);
            i += n;
        }
    }
    return out;
}

std::string cut_characters(const std::string& text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue; // inside a character
        if (characters == limit)
            return text.substr(0, i);
        ++characters;
    }
    return text;
}

std::string echo_of(const std::string& bytes) {
    // Each character of the result takes at most four bytes of the input, and a sequence cut
    // by this head yields at most three replacement characters at its very end: they fall
    // beyond the limit and go with the cut.
    constexpr std::size_t head = 4 * MAX_ECHOED_CHARACTERS + 16;
    const std::string clean = valid_utf8(bytes.size() > head ? bytes.substr(0, head) : bytes);
    std::string kept = cut_characters(clean, MAX_ECHOED_CHARACTERS);
    if (kept.size() == clean.size() && bytes.size() <= head)
        return kept;
    return kept + "... (cut: " + std::to_string(bytes.size()) + " bytes in all)";
}

} // namespace ombi::util
