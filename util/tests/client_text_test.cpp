// The texts of a client's bytes that refusals and log lines show.
#include <ombi/util/client_text.h>

#include <gtest/gtest.h>

namespace ombi::util {
namespace {

// U+FFFD, the Unicode replacement character, written as its three UTF-8 bytes.
const std::string replacement_char = "\xEF\xBF\xBD";

// The rows expect one replacement for each invalid byte, not for each broken sequence: E2 82
// followed by z gives two and then z, and the four bytes above U+10FFFF give four. The NUL row
// passes its length explicitly, since a plain literal would end at the NUL.
TEST(ValidUtf8, ReplacesEachInvalidSequence) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } rows[] = {
        {"ascii", "plain", "plain"},
        {"valid multi-byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a stray continuation byte", "a\x80z", "a" + replacement_char + "z"},
        {"a lead byte at the end", "ab\xC3", "ab" + replacement_char},
        {"a cut three-byte sequence", "\xE2\x82z", replacement_char + replacement_char + "z"},
        {"an overlong form", "\xC0\xAF", replacement_char + replacement_char},
        {"a surrogate", "\xED\xA0\x80", replacement_char + replacement_char + replacement_char},
        {"above U+10FFFF", "\xF4\x90\x80\x80",
         replacement_char + replacement_char + replacement_char + replacement_char},
        {"a NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(valid_utf8(row.in), row.out);
    }
}

// The limit counts characters, not bytes. Three two-byte characters cut at 2 keep four bytes, and
// a letter followed by a four-byte character keeps five.
TEST(CutCharacters, NeverSplitsACharacter) {
    const struct {
        std::string in;
        std::size_t limit;
        std::string out;
    } rows[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
        {"a\xF0\x9F\x98\x80z", 2, "a\xF0\x9F\x98\x80"},
        {"abc", 0, ""},
    };
    for (const auto& row : rows) {
        // These rows have no name, so the input itself identifies a failing one.
        SCOPED_TRACE(row.in);
        EXPECT_EQ(cut_characters(row.in, row.limit), row.out);
    }
}

// Repeats a whole piece, which the fill constructor of std::string cannot do for multi-byte
// characters. A count of zero gives an empty string.
std::string repeated_text(const std::string& piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

TEST(EchoOf, EchoesAtMostTheLimitAndSaysWhereItCut) {
    // Taken from the header, so the rows around the boundary follow a changed limit. The last two
    // rows still need it to stay below 3000 characters.
    const std::size_t limit = MAX_ECHOED_CHARACTERS;
    const std::string e_acute = "\xC3\xA9";
    // The note gives the byte size of the whole input, not of the part shown: limit + 1 two-byte
    // characters report 2 * limit + 2, and 3000 four-byte ones report 12000. Text of exactly the
    // limit gets no note.
    const auto cut = [](std::size_t size) {
        return "... (cut: " + std::to_string(size) + " bytes in all)";
    };
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } rows[] = {
        {"short text as it stands", "{oops", "{oops"},
        {"short invalid bytes replaced", "a\xFF", "a" + replacement_char},
        {"exactly the limit", std::string(limit, 'x'), std::string(limit, 'x')},
        {"one over the limit", std::string(limit + 1, 'x'),
         std::string(limit, 'x') + cut(limit + 1)},
        {"two-byte characters up to the limit", repeated_text(e_acute, limit),
         repeated_text(e_acute, limit)},
        {"two-byte characters over it", repeated_text(e_acute, limit + 1),
         repeated_text(e_acute, limit) + cut(2 * limit + 2)},
        // Each invalid byte is one character of three bytes; only the head is looked at.
        {"a long run of invalid bytes", std::string(1u << 20, '\xFF'),
         repeated_text(replacement_char, limit) + cut(1u << 20)},
        // Four-byte characters end the looked-at head in the middle of one: no replacement
        // character comes from that cut.
        {"four-byte characters far over the limit", repeated_text("\xF0\x9F\x98\x80", 3000),
         repeated_text("\xF0\x9F\x98\x80", limit) + cut(12000)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(echo_of(row.in), row.out);
    }
}

} // namespace
} // namespace ombi::util
