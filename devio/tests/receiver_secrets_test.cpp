/*
 * Checks that the text devio writes about a report hides session, password and passkey bytes as **
 * and leaves the other bytes readable. A table gives reports as hex strings next to the text
 * expected for them; one loop turns each string into bytes and back through loggable_hex. The
 * later tests take the same masking through a length limit, upper case and the text a
 * DeviceRequest gives of itself.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/device_request.h"
#include "devio/core/secret_mask.h"
#include "support/receiver_rig.h"

namespace {

using devio::Byte;
using devio::testing::hex_bytes;
using devio::vexil10::loggable_hex;

struct mask_case {
    const char* what;
    std::string report;
    std::string logged; // lower case, one blank between pairs
};

// For passkey display the fourth byte sets how many bytes are hidden: 06 hides six and leaves the
// address, 09 hides nine, and with only two bytes after the head just those two are hidden.
const mask_case k_cases[] = {
    {"password write: the whole value",
     "11 ff 82 f8 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10",
     "11 ff 82 f8 ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** **"},
    {"session write: the whole value",
     "11 ff 82 f7 aa bb cc 00 00 00 00 00 00 00 00 00 00 00 00 00",
     "11 ff 82 f7 ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** **"},
    {"what a receiver sends back for a session write", "10 ff 82 f7 01 00 00",
     "10 ff 82 f7 ** ** **"},
    {"passkey display: the digits, not the address",
     "11 ff 4d 06 31 32 33 34 35 36 11 22 33 44 55 66 00 00 00 00",
     "11 ff 4d 06 ** ** ** ** ** ** 11 22 33 44 55 66 00 00 00 00"},
    {"passkey display claiming more digits: as far as it claims",
     "11 ff 4d 09 31 32 33 34 35 36 37 38 39 44 55 66 00 00 00 00",
     "11 ff 4d 09 ** ** ** ** ** ** ** ** ** 44 55 66 00 00 00 00"},
    {"passkey display cut short: what is there", "11 ff 4d 06 31 32", "11 ff 4d 06 ** **"},
    {"passkey entry carries no digits", "11 ff 4e 01 11 22 33 44 55 66",
     "11 ff 4e 01 11 22 33 44 55 66"},
    {"a device's own report at the same index", "11 01 4d 06 31 32 33", "11 01 4d 06 31 32 33"},
    {"other register writes", "11 ff 82 c1 01 00 06 05 04 03 02 01",
     "11 ff 82 c1 01 00 06 05 04 03 02 01"},
    {"a read of the password register is no secret", "10 ff 83 f8 00 00 00",
     "10 ff 83 f8 00 00 00"},
    {"too short for a head", "11 ff 82", "11 ff 82"},
};

TEST(SecretMask, LogTextHidesSessionPasswordAndPasskeyBytes) {
    for (const mask_case& c : k_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(loggable_hex(hex_bytes(c.report), 64, false), c.logged);
    }
}

TEST(SecretMask, ShortenedAndUpperCaseLinesStayMasked) {
    const std::vector<Byte> write =
        hex_bytes("11 ff 82 f8 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10");
    // Six of twenty bytes are shown, four of the head and then two masks, so cutting the line must
    // not shift or drop the masking.
    EXPECT_EQ(loggable_hex(write, 6, true), "11 FF 82 F8 ** **");
    EXPECT_EQ(loggable_hex(write.data(), 5, 5, false, " ", true), "11 ff 82 f8 ** ");
}

// The request engine's and the request's own log lines show requests through this text.
TEST(SecretMask, ARequestShowsNoSecretInItsText) {
    const std::vector<Byte> write =
        hex_bytes("11 ff 82 f8 de ad be ef 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10");
    const auto request =
        devio::DeviceRequest::create(write, devio::Cached::No, {}, devio::ProtocolVexil10);
    const std::string text = request->to_string();
    // The text is upper case, so the search must be too; a lower-case search would pass even with
    // the bytes in plain view.
    EXPECT_EQ(text.find("DE AD"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("11 FF 82 F8 **", 0), 0u) << text;
}

} // namespace
