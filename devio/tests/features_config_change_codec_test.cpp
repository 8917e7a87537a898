/*
 * Checks the pure functions that turn cookie bytes into numbers and back, using tables and no
 * device. The read decoder comes in two forms: one fills missing bytes with zero, the other yields
 * no value when fewer than two bytes are there. Encoding is checked against fixed bytes and by a
 * round trip through the decoder. The last table covers answers meant for other programs, where
 * only a cookie write long enough to hold a cookie yields a result.
 */
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/config_change_codec.h"

namespace {

using devio::Bytes;
namespace cc = devio::config_change;

// The two result columns differ only where the payload is shorter than two bytes: for {0xAB} the
// padded read gives 0xAB00 and the strict one nothing.
struct cookie_row {
    const char* what;
    Bytes payload;
    std::uint16_t padded;                // the asynchronous read
    std::optional<std::uint16_t> strict; // the synchronous read
};

const cookie_row k_cookie_rows[] = {
    {"two bytes, high first", {0x12, 0x34}, 0x1234, 0x1234},
    {"a padded answer", {0xBE, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0xBEEF, 0xBEEF},
    {"bytes after the cookie are not part of it", {0x00, 0x01, 0xFF, 0xFF}, 0x0001, 0x0001},
    {"one byte is the high byte", {0xAB}, 0xAB00, std::nullopt},
    {"empty", {}, 0, std::nullopt},
    {"cookie 0: no host holds the device", {0x00, 0x00}, 0, 0},
    {"oversized", Bytes(64, 0xFF), 0xFFFF, 0xFFFF},
};

TEST(ConfigChangeCodec, CookieFromAnswer) {
    for (const auto& row : k_cookie_rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(cc::decodeCookie(row.payload), row.padded);
        EXPECT_EQ(cc::decodeCookieStrict(row.payload), row.strict);
    }
}

TEST(ConfigChangeCodec, CookieParametersHighByteFirst) {
    const struct {
        std::uint16_t cookie;
        Bytes params;
    } rows[] = {{0, {0, 0}}, {0xBEEF, {0xBE, 0xEF}}, {0x00FF, {0x00, 0xFF}}, {0xFF00, {0xFF, 0}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cookie);
        EXPECT_EQ(cc::cookieParams(row.cookie), row.params);
        // The round trip fails if the encoder and the decoder ever disagree about byte order.
        EXPECT_EQ(cc::decodeCookie(cc::cookieParams(row.cookie)), row.cookie);
    }
}

// When tells is false no result is expected, and the row's cookie is not looked at.
struct foreign_row {
    const char* what;
    unsigned function;
    unsigned swid;
    Bytes payload;
    bool tells;
    std::uint16_t cookie;
};

const foreign_row k_foreign_rows[] = {
    {"another program's cookie write", 1, 3, {0xAB, 0xCD}, true, 0xABCD},
    {"a padded write answer", 1, 15, Bytes{0x00, 0x07, 0x00, 0x00, 0x00, 0x00}, true, 0x0007},
    {"a cookie read tells nothing", 0, 3, {0xAB, 0xCD}, false, 0},
    {"an unknown function tells nothing", 2, 3, {0xAB, 0xCD}, false, 0},
    {"a write answer too short for a cookie", 1, 3, {0xAB}, false, 0},
    {"an empty write answer", 1, 3, {}, false, 0},
    {"oversized", 1, 9, Bytes(300, 0x11), true, 0x1111},
};

TEST(ConfigChangeCodec, ForeignAnswers) {
    for (const auto& row : k_foreign_rows) {
        SCOPED_TRACE(row.what);
        auto set = cc::decodeForeignAnswer(row.function, row.swid, row.payload);
        // Stops at the first mismatch, so the checks below run only when both the row and the
        // decoder have a result.
        ASSERT_EQ(set.has_value(), row.tells);
        if (set) {
            EXPECT_EQ(set->swid, row.swid);
            EXPECT_EQ(set->cookie, row.cookie);
        }
    }
}

} // namespace
