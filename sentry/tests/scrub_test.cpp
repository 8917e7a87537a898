/*
 * Checks the text scrubbing that runs before anything is reported, by calling scrub_text directly
 * with no router or kit. A table pins the exact output for each kind of match and for near misses,
 * one combined text shows that no planted data survives a single pass, and megabyte inputs bound
 * the running time. Expected path tokens are computed here by a separate copy of the hash, so a
 * change to the scrubber's hash or token format shows up as a failure.
 */
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "ombi/crash_reporting/scrub.h"

namespace {

using ombi::crash_reporting::scrub_text;
using ombi::crash_reporting::scrubbed_email;

// The 64-bit FNV-1a hash of the path bytes: XOR with the byte, then multiply, with the product
// wrapping modulo 2^64. The hex digits have no leading zeros, so tokens vary in length.
std::string path_token(const std::string& path) {
    std::uint64_t hash = 14695981039346656037ULL;
    // Unsigned, so that a byte above 0x7F is not sign-extended into the upper bits of the hash.
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    // Room for the 16 digits of the largest 64-bit value and the terminator.
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(hash));
    return std::string("path#") + hex;
}

// The texts are std::string and not char pointers, so that a row can hold a NUL byte.
struct scrub_case {
    const char* name;
    std::string in;
    std::string out;
};

TEST(ScrubText, Table) {
    const std::string email = scrubbed_email;
    const std::string program = "C:\\Program Files (x86)\\Ombrisk\\ombi.exe";
    // Several rows pin the order of the rules. "C:\Users\alice\x" must become one path token,
    // because the home rule running first would alter the text that is hashed. The lone '<' row
    // shows that tags are removed before "<name>" is inserted; otherwise the '<' could pair with
    // the placeholder's '>'.
    const scrub_case cases[] = {
        {"keyword keeps its case, next line stays", "Token expired\nretry",
         "[line clipped after 'Token']\nretry"},
        {"first keyword of the line only", "connect username=bob password=x",
         "connect [line clipped after 'username']"},
        {"each line clipped on its own", "a password=1\r\nb TOKEN=2\nc",
         "a [line clipped after 'password']\r\nb [line clipped after 'TOKEN']\nc"},
        {"machine name of a log header", "Mon Dec Tue 16 12 18:01:02.345 1.5 2.25 kestrel rest",
         "Mon Dec Tue 16 12 18:01:02.345 1.5 2.25 [machine-name] rest"},
        {"tags", "<b>x</b>", "<html_tag_removed>x<html_tag_removed>"},
        {"windows path, final period kept", "open " + program + ".",
         "open " + path_token(program) + "."},
        {"same path, same token, twice in a text", program + ", " + program,
         path_token(program) + ", " + path_token(program)},
        {"several backslashes", "D:\\\\share\\x", path_token("D:\\\\share\\x")},
        {"forward slashes are no windows path", "C:/tmp/x", "C:/tmp/x"},
        {"windows users folder hashed before the home rule", "C:\\Users\\alice\\x",
         path_token("C:\\Users\\alice\\x")},
        {"unix home", "/Users/alice/Documents", "/Users/<name>/Documents"},
        {"linux home", "/home/alice/x and /home/bob", "/home/<name>/x and /home/<name>/"},
        {"a lone '<' is no tag, the home rule's placeholder comes later", "a <b /home/alice/x",
         "a <b /home/<name>/x"},
        {"e-mail address", "mail bob.smith+x@mail.example.com now", "mail " + email + " now"},
        {"A to z range takes the characters between Z and a", "a_b^c@x.org", email},
        {"a two-letter top-level domain", "from jo@mail.example.de.", "from " + email + "."},
        {"one letter is no top-level domain", "see jo@host.x", "see jo@host.x"},
        {"no match comes back unchanged", "Receiver 046d:c52b paired 3 devices (ok)",
         "Receiver 046d:c52b paired 3 devices (ok)"},
        {"empty", "", ""},
        {"NUL bytes kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"invalid UTF-8 becomes U+FFFD",
         "x\xff"
         "y\xc3",
         "x\xEF\xBF\xBDy\xEF\xBF\xBD"},
        {"overlong and surrogate refused", "\xC0\xAF\xED\xA0\x80",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"valid UTF-8 kept", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scrub_text(c.in), c.out) << c.name;
}

// Planted personal data of every kind is gone after one pass.
TEST(ScrubText, PlantedDataLeavesNoTrace) {
    // The password has a line to itself because a keyword clips the rest of its line. On one line
    // the clip would remove the address and the paths too, and their own rules would go untested.
    const std::string out = scrub_text(
        "login password=hunter2\nfrom alice@example.com C:\\Users\\alice\\x /Users/alice/x "
        "/home/alice/x");
    EXPECT_EQ(out.find("alice"), std::string::npos) << out;
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
}

// Texts of a megabyte, the worst shapes for a backtracking engine: each must take a time in
// proportion to its length (a quadratic engine needs minutes here).
TEST(ScrubText, MegabyteTextsScrubInLinearTime) {
    const std::size_t mb = 1 << 20;
    // Long runs that nearly match: a keyword with a long tail, letters then spaces, the numbers of
    // a log header, unclosed tags, a drive prefix followed by blanks, and an address with nothing
    // after the '@'.
    const std::string shapes[] = {
        "x password" + std::string(mb, 'a'),
        std::string(mb / 2, 'a') + std::string(mb / 2, ' '),
        [&] {
            std::string s;
            // Whole phrases are appended, so the text may end slightly above one megabyte.
            while (s.size() < mb)
                s += "word word word 1 2 3:4:5.6 7.8 ";
            return s;
        }(),
        std::string(mb, '<'),
        "C:\\" + std::string(mb, ' '),
        std::string(mb, '.') + "@",
    };
    for (const auto& text : shapes) {
        const auto start = std::chrono::steady_clock::now();
        const std::string out = scrub_text(text);
        const auto took = std::chrono::steady_clock::now() - start;
        // The limit is far above what a linear pass needs, so a slow machine does not fail it.
        // Only the first 20 characters are printed, to keep a megabyte out of the log.
        EXPECT_LT(took, std::chrono::seconds(5)) << text.substr(0, 20);
        EXPECT_FALSE(out.empty());
    }
}

} // namespace
