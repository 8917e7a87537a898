/*
 * Feeds raw payloads to decodeWirelessStatus and compares the optional result with a table. The
 * codec is called directly, without a device or subscriber, so a failure here lies in the decoding
 * of the bytes.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/wireless_status_codec.h"

namespace {

using devio::Bytes;
namespace ws = devio::wireless_status;

struct row {
    const char* what;
    Bytes payload;
    bool decodes;
    // Compared only when decodes is true; in the rows that give no value they are filler.
    bool reconnect, configNeeded, powerswitch;
};

// Bytes(255, 1) needs its parentheses: they make 255 bytes of value 1, where braces would make the
// two bytes 255 and 1.
const row k_rows[] = {
    {"reconnect and config needed", {1, 1, 0}, true, true, true, false},
    {"power switch alone", {0, 0, 1}, true, false, false, true},
    {"only the value 1 is true", {2, 0xFF, 0x81}, true, false, false, false},
    {"bytes after the third change nothing", {1, 0, 1, 1, 1, 1}, true, true, false, true},
    {"a padded notification",
     {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     true,
     false,
     true,
     false},
    {"oversized", Bytes(255, 1), true, true, true, true},
    {"two bytes", {1, 1}, false, false, false, false},
    {"empty", {}, false, false, false, false},
};

TEST(WirelessStatusCodec, Notification) {
    for (const auto& r : k_rows) {
        SCOPED_TRACE(r.what);
        auto got = ws::decodeWirelessStatus(r.payload);
        ASSERT_EQ(got.has_value(), r.decodes);
        if (got) {
            EXPECT_EQ(got->reconnect, r.reconnect);
            EXPECT_EQ(got->configNeeded, r.configNeeded);
            EXPECT_EQ(got->powerswitch, r.powerswitch);
        }
    }
}

} // namespace
