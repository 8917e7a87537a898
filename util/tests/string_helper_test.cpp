/*
 * Checks the conversions between UTF-16 and UTF-8 both ways, and how each treats broken input. The
 * two directions fail differently: to_string returns empty text and logs a line, while
 * to_u16string throws.
 */
#include <ombi/util/string_helper.h>

#include <gtest/gtest.h>

#include "ombi/testing/log_capture.h"
using ombi::testing::log_capture;

using ombi::util::string_helper::to_string;
using ombi::util::string_helper::to_u16string;

namespace {

TEST(StringHelper, Utf16ToUtf8) {
    // The last row gives its length explicitly, since a plain literal would end at the embedded
    // zero character.
    const struct {
        std::u16string in;
        std::string out;
    } rows[] = {
        {u"", ""},
        {u"OmbiQuen", "OmbiQuen"},
        {u"\u00e9\u4e2d", "\xc3\xa9\xe4\xb8\xad"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(to_string(row.in), row.out);
        EXPECT_EQ(to_u16string(row.out), row.in);
    }
}

// The inputs are a high surrogate alone, a low one without a high one before it, and a high one
// followed by an ordinary letter.
TEST(StringHelper, BrokenUtf16GivesEmptyTextAndADebugLine) {
    log_capture logs;
    for (std::u16string bad :
         {std::u16string(1, u'\xD800'), std::u16string(u"a") + char16_t(0xDC00),
          std::u16string(1, u'\xD800') + u"x"}) {
        // Makes each input produce its own log line.
        logs.clear();
        EXPECT_EQ(to_string(bad), "");
        EXPECT_TRUE(logs.has("util", 4, "cannot convert char16_t* to std::string"));
    }
}

TEST(StringHelper, BrokenUtf8Throws) {
    for (const char* bad :
         {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"})
        EXPECT_THROW(to_u16string(bad), std::range_error) << bad;
}

} // namespace
