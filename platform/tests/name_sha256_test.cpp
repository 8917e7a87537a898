/*
 * These tests check name_sha256_hex from three sides: fixed digests, agreement with
 * digest::sha256_hex over many inputs, and its part in lock file names. The last test compares
 * named_mutex::file_for with the library digest, so a change of digest that would rename existing
 * lock files fails here.
 */
#include "name_sha256.h"

#include <string>

#include <gtest/gtest.h>

#include "ombi/platform/kit/digest.h"
#include "ombi/platform/named_mutex.h"
#include "ombi/testing/test_root.h"

namespace {

using ombi::platform::name_sha256_hex;

TEST(NameSha256, KnownDigests) {
    struct row {
        std::string text;
        const char* hex;
    };
    const row rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000, 'a'),
         "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(name_sha256_hex(r.text), r.hex) << r.text.size() << " bytes";
}

// Every length across the padding's edges (55, 56, 63, 64 bytes and their block multiples)
// and every byte value, against the crypto library's digest: the lock files keep their names.
TEST(NameSha256, EqualsTheLibraryDigestForEveryLengthAndByte) {
    std::string text;
    for (int length = 0; length <= 300; ++length) {
        EXPECT_EQ(name_sha256_hex(text), ombi::platform::digest::sha256_hex(text))
            << length << " bytes";
        // 151 is odd, so 256 steps in a row give 256 different bytes: 7, 158, 53 and so on. The
        // texts past 256 bytes therefore hold each byte value.
        text.push_back(static_cast<char>((length * 151 + 7) & 0xff));
    }
}

TEST(NameSha256, TheLockFileIsNamedByTheStandardDigest) {
    ombi::testing::test_root root;
    // A byte that is not UTF-8, a control byte, slashes and dots would each matter in a raw file
    // name.
    const std::string name = "instance-\xff\x01/../x";
    EXPECT_EQ(ombi::platform::named_mutex::file_for(name).filename().string(),
              ombi::platform::digest::sha256_hex(name) + ".lock");
}

} // namespace
