/*
 * Compares SHA-256 digests with known ones, written as 64 lower-case hex digits.
 */
#include <gtest/gtest.h>

#include <ombi/util/sha256.h>

TEST(Sha256Hex, KnownDigests) {
    struct row {
        // A std::string, because a plain C string would end at the zero byte and turn the
        // three-byte row into "a".
        std::string text;
        const char* hex;
    };
    const row rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Embedded zero bytes are part of the text.
        {std::string("a\0b", 3),
         "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ombi::util::sha256_hex(r.text), r.hex);
}
