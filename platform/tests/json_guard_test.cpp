/*
 * Pins two checks of raw text, each through a table: one bounds how deeply brackets nest, the
 * other accepts only well-formed UTF-8. The depth check needs no valid JSON: an empty text and
 * stray closers have a definite answer too.
 */
#include <ombi/platform/json_guard.h>

#include <gtest/gtest.h>

#include <string>

using ombi::platform::is_valid_utf8;
using ombi::platform::json_depth_within;

namespace {

TEST(JsonDepth, CountsBracketsOutsideStringsOnly) {
    struct row {
        std::string text;
        std::size_t limit;
        bool within;
    };
    // The limit itself is still within: {"a":{"b":[1]}} opens three levels, so it passes at 3 and
    // fails at 2.
    const row rows[] = {
        {"", 0, true},
        {"1", 0, true},
        {"{}", 0, false},
        {"{}", 1, true},
        {"[[[]]]", 3, true},
        {"[[[]]]", 2, false},
        {"[[],[],[]]", 2, true}, // siblings do not add up
        {R"({"a":{"b":[1]}})", 3, true},
        {R"({"a":{"b":[1]}})", 2, false},
        {R"(["[[[[", "{{{{"])", 1, true},
        {R"(["\"[[[["])", 1, true},    // an escaped quote does not end the string
        {R"(["\\", [[]]])", 2, false}, // an escaped backslash does
        {"]]]][[", 1, false},          // stray closers do not hide later openers
        {std::string(100000, '[') + std::string(100000, ']'), 32, false},
        {std::string(32, '[') + std::string(32, ']'), 32, true},
    };
    for (const auto& r : rows) {
        // The label is cut to 40 characters, or the 200,000-character row would flood the output
        // of a failure.
        SCOPED_TRACE(r.text.substr(0, 40) + " limit " + std::to_string(r.limit));
        EXPECT_EQ(json_depth_within(r.text, r.limit), r.within);
    }
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
    struct row {
        const char* what;
        std::string text;
        bool valid;
    };
    // Some invalid rows lie just past a valid edge: F4 8F BF BF is U+10FFFF and passes, F4 90 80
    // 80 would be U+110000. ED A0 80 would be U+D800, a surrogate. The row with a nul gives its
    // length, as a plain literal would end at the nul.
    const row rows[] = {
        {"empty", "", true},
        {"ascii", "plain text", true},
        {"two bytes", "caf\xc3\xa9", true},
        {"three bytes", "\xe6\x9d\xb1\xe4\xba\xac", true},
        {"four bytes", "\xf0\x9f\x98\x80", true},
        {"largest code point", "\xf4\x8f\xbf\xbf", true},
        {"nul inside", std::string("a\0b", 3), true},
        {"latin-1 byte", "caf\xe9", false},
        {"stray continuation", "\x80", false},
        {"overlong two bytes", "\xc0\xaf", false},
        {"overlong three bytes", "\xe0\x80\xaf", false},
        {"overlong four bytes", "\xf0\x80\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"lead byte F5", "\xf5\x80\x80\x80", false},
        {"cut short at the end", "ab\xe6\x9d", false},
        {"continuation missing", "\xc3(", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(is_valid_utf8(r.text), r.valid);
    }
}

} // namespace
