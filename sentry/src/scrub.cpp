#include "ombi/crash_reporting/scrub.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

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

// The text between the rules: each rule reads the current text and, only when it matches,
// writes its result into the other of two buffers, which then becomes the current text, so a
// rule that finds nothing copies nothing. The buffers are the thread's own and kept between
// calls (up to `kept_capacity` each): a long text fresh from the heap every time would cost a
// page fault per page written, and the heap's trimming after each call would give them back.
class scrub_pass {
public:
    explicit scrub_pass(std::string_view text) : current_(text), buffers_(thread_buffers()) {}
    ~scrub_pass() {
        for (auto& buffer : buffers_)
            if (buffer.capacity() > kept_capacity)
                std::string().swap(buffer);
    }
    scrub_pass(const scrub_pass&) = delete;
    scrub_pass& operator=(const scrub_pass&) = delete;

    std::string_view current() const { return current_; }

    // A cleared buffer not holding the current text, with room for it and some growth.
    std::string& output() {
        std::string& out = buffers_[holder_ == 0 ? 1 : 0];
        out.clear();
        out.reserve(current_.size() + current_.size() / 4 + 64);
        return out;
    }
    void commit(std::string& out) {
        holder_ = &out == &buffers_[0] ? 0 : 1;
        current_ = out;
    }

private:
    static constexpr std::size_t kept_capacity = 256 * 1024;
    static std::array<std::string, 2>& thread_buffers() {
        thread_local std::array<std::string, 2> buffers;
        return buffers;
    }

    std::string_view current_;
    std::array<std::string, 2>& buffers_;
    int holder_ = -1; // which buffer holds the current text; -1: the caller's text
};

// Replaces every non-overlapping match of `pattern` (with `groups` capture groups, at most
// one used by `emit`), scanning left to right over the current text. `emit(out, match,
// group1)` appends the replacement. The text before each match is searched with the whole
// text as context, so `\b` sees the byte before the search position.
template <typename Emit>
void replace_each(scrub_pass& pass, const RE2& pattern, int groups, Emit emit) {
    const std::string_view text = pass.current();
    const re2::StringPiece all(text.data(), text.size());
    re2::StringPiece found[2];
    const int wanted = groups + 1;
    if (!pattern.Match(all, 0, text.size(), RE2::UNANCHORED, found, wanted))
        return;
    std::string& out = pass.output();
    std::size_t pos = 0;
    do {
        const auto start = static_cast<std::size_t>(found[0].data() - text.data());
        out.append(text.data() + pos, start - pos);
        emit(out, std::string_view(found[0].data(), found[0].size()),
             std::string_view(found[1].data(), found[1].size()));
        pos = start + found[0].size();
        if (found[0].empty()) {
            // No rule matches an empty text; should one, step over a byte to go on.
            if (pos < text.size())
                out += text[pos];
            ++pos;
        }
    } while (pos < text.size() &&
             pattern.Match(all, pos, text.size(), RE2::UNANCHORED, found, wanted));
    if (pos < text.size())
        out.append(text.data() + pos, text.size() - pos);
    pass.commit(out);
}

// The length of the valid UTF-8 sequence at s[i], or 0 when the byte there cannot start
// one (stray bytes, overlongs, surrogates, beyond U+10FFFF, cut short).
std::size_t utf8_sequence(const unsigned char* s, std::size_t n, std::size_t i) {
    const unsigned char c = s[i];
    if (c < 0x80)
        return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    }
    if (len == 0 || i + len > n)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = s[i + k];
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF))
            return 0;
    }
    return len;
}

// Invalid UTF-8 becomes U+FFFD, one per byte that cannot start or continue a valid
// sequence. A valid text (the usual case) is left where it is.
void make_valid_utf8(std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::size_t len;
    while (i < n && (len = utf8_sequence(s, n, i)) != 0)
        i += len;
    if (i == n)
        return;
    std::string out;
    out.reserve(n + n / 8 + 8);
    out.append(text, 0, i);
    while (i < n) {
        len = utf8_sequence(s, n, i);
        if (len != 0) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    text.swap(out);
}

void append_hex(std::string& out, std::uint64_t value) {
    char hex[24];
    const int n = std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(value));
    out.append(hex, static_cast<std::size_t>(n));
}

} // namespace

std::string scrub_text(std::string_view text) {
    const rules& r = the_rules();
    scrub_pass pass(text);
    using sv = std::string_view;
    replace_each(pass, r.clip, 1, [](std::string& out, sv, sv word) {
        out += "[line clipped after '";
        out += word;
        out += "']";
    });
    replace_each(pass, r.header, 1, [](std::string& out, sv, sv prefix) {
        out += prefix;
        out += "[machine-name]";
    });
    replace_each(pass, r.tag, 0, [](std::string& out, sv, sv) { out += "<html_tag_removed>"; });
    // Every Windows path becomes "path#<hash>", in one pass from left to right: a token holds
    // neither ':' nor '\', so the text after it is searched as it stands.
    replace_each(pass, r.windows_path, 0, [](std::string& out, sv path, sv) {
        out += "path#";
        append_hex(out, fnv1a64(path));
    });
    replace_each(pass, r.home, 1, [](std::string& out, sv, sv folder) {
        out += '/';
        out += folder;
        out += "/<name>/";
    });
    replace_each(pass, r.email, 0, [](std::string& out, sv, sv) { out += scrubbed_email; });
    std::string result(pass.current());
    make_valid_utf8(result);
    return result;
}

} // namespace ombi::crash_reporting
