/*
 * Derives keys from passwords, seals text into frames with AES-256-GCM and opens them again,
 * whole, altered and cut short. Each test makes its own key and cipher, but the random source is
 * shared between them, so the test that replaces it must put the former one back before sealing
 * works again.
 */
#include <ombi/platform/kit/symmetric_cipher.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

namespace kit = ombi::platform::kit;

// RFC 7914's PBKDF2-HMAC-SHA-256 vector ("passwd", "salt", 1 iteration, 64 bytes).
TEST(KitCipher, Pbkdf2MatchesTheKnownVector) {
    const auto key = kit::pbkdf2_hmac_sha256("passwd", 6, "salt", 4, 1, 64);
    const std::uint8_t expected[8] = {0x55, 0xac, 0x04, 0x6e, 0x56, 0xe3, 0x08, 0x9f};
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(std::memcmp(key.data(), expected, sizeof expected), 0);
    // Zero iterations give an empty key, not an exception. The null salt of length 0 is not the
    // cause: the tests below derive with it.
    EXPECT_TRUE(kit::pbkdf2_hmac_sha256("p", 1, nullptr, 0, 0, 32).empty());
}

TEST(KitCipher, FrameRoundTripsAndRefusesBadFrames) {
    const auto key = kit::pbkdf2_hmac_sha256("k", 1, nullptr, 0, 1, 32);
    kit::aes256_gcm_cipher c(key);
    const std::string text = "hello frame";
    const auto frame = c.seal(text.data(), text.size());
    ASSERT_TRUE(frame);
    // The lengths, the IV, the text and the tag: 8 + 12 + 11 + 16 = 47 bytes.
    ASSERT_EQ(frame->size(), 8 + 12 + text.size() + 16);
    EXPECT_EQ((*frame)[0], 0);
    EXPECT_EQ((*frame)[1], 12);
    EXPECT_EQ((*frame)[5], text.size());
    EXPECT_EQ((*frame)[7], 16);
    const auto back = c.open(frame->data(), frame->size());
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), text);

    const auto empty = c.seal("", 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(c.open(empty->data(), empty->size()));

    auto flipped = *frame;
    // The first byte of encrypted text. The lengths stay right, so the refusal has to come from
    // the tag.
    flipped[8 + 12] ^= 0x80;
    std::string error;
    EXPECT_FALSE(c.open(flipped.data(), flipped.size(), &error));
    EXPECT_EQ(error, "authentication failed");
    EXPECT_FALSE(c.open(frame->data(), 7, &error));
    // The lengths still add up to 47 while 46 bytes are given.
    EXPECT_FALSE(c.open(frame->data(), frame->size() - 1, &error));
    EXPECT_EQ(error, "frame lengths run past its end");
    EXPECT_THROW(kit::aes256_gcm_cipher(ombi::platform::secure_bytes(16)), std::invalid_argument);
}

TEST(KitCipher, AShortRandomSourceGivesNoIv) {
    auto previous = kit::set_random_source([](std::uint8_t*, std::size_t) { return 3u; });
    const auto key = kit::pbkdf2_hmac_sha256("k", 1, nullptr, 0, 1, 32);
    std::string error;
    EXPECT_FALSE(kit::aes256_gcm_cipher(key).seal("x", 1, &error));
    EXPECT_NE(error.find("too few bytes"), std::string::npos);
    kit::set_random_source(std::move(previous));
    EXPECT_TRUE(kit::aes256_gcm_cipher(key).seal("x", 1));
}

} // namespace
