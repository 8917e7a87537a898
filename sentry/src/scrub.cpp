#include "ombi/crash_reporting/scrub.h"

#include <cstdint>
#include <cstdio>

#include <re2/re2.h>

namespace ombi::crash_reporting {
namespace {

// The rules are matched byte by byte (Latin-1), as the program's texts may hold any bytes;
// every pattern is written so that it means on bytes what it would mean on ASCII text. RE2
// runs in time linear in the text, which outside texts (device names, exception texts) need.
RE2::Options byte_options(bool case_sensitive) {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_case_sensitive(case_sensitive);
    options.set_log_errors(false);
    return options;
}

struct rules {
    // A '.' excludes only the line breaks.
    RE2 clip{"((?:password)|(?:token)|(?:username))[^\\n\\r]*", byte_options(false)};
    RE2 header{"(\\w+ \\w+ \\w+ \\d+ \\d+ \\d+:\\d+:\\d+\\.\\d+ \\d+\\.\\d+ \\d+\\.\\d+ )"
               "([^\\t\\n\\v\\f\\r ]+)",
               byte_options(true)};
    RE2 tag{"<[^>]*>", byte_options(true)};
    RE2 windows_path{"[a-zA-Z]:\\\\+[\\\\\\w .()]+\\w", byte_options(true)};
    RE2 home{"/(Users|home)/[^/]+/?", byte_options(true)};
    RE2 email{"\\b[A-z0-9._%+\\-]+@[A-z0-9.\\-]+\\.[A-z]{2,}\\b", byte_options(true)};
};

const rules& the_rules() {
    static const rules compiled;
    return compiled;
}

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Every Windows path becomes "path#<hash>", in one pass from left to right: a token holds
// neither ':' nor '\', so the text after it is searched as it stands.
std::string replace_windows_paths(const RE2& pattern, const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const re2::StringPiece all(text);
    std::size_t pos = 0;
    re2::StringPiece match;
    while (pos < text.size() &&
           pattern.Match(all, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
        const auto start = static_cast<std::size_t>(match.data() - text.data());
        out.append(text, pos, start - pos);
        char hex[24];
        std::snprintf(hex, sizeof hex, "%llx",
                      static_cast<unsigned long long>(
                          fnv1a64(std::string_view(match.data(), match.size()))));
        out += "path#";
        out += hex;
        pos = start + match.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// Invalid UTF-8 sequences (stray bytes, overlongs, surrogates, beyond U+10FFFF, cut short)
// become U+FFFD, one per byte that cannot start or continue a valid sequence.
std::string valid_utf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        bool good = len != 0 && i + len <= n;
        for (std::size_t k = 1; good && k < len; ++k) {
            const unsigned char b = s[i + k];
            good = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        }
        if (good) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

} // namespace

std::string scrub_text(std::string_view text) {
    const rules& r = the_rules();
    std::string work(text);
    RE2::GlobalReplace(&work, r.clip, "[line clipped after '\\1']");
    RE2::GlobalReplace(&work, r.header, "\\1[machine-name]");
    RE2::GlobalReplace(&work, r.tag, "<html_tag_removed>");
    work = replace_windows_paths(r.windows_path, work);
    RE2::GlobalReplace(&work, r.home, "/\\1/<name>/");
    RE2::GlobalReplace(&work, r.email, scrubbed_email);
    return valid_utf8(work);
}

} // namespace ombi::crash_reporting
