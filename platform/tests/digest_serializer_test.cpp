/*
 * Checks small platform helpers against fixed or independently obtained answers. Digests are
 * compared with known hex strings, and the serializer with a hand-written byte sequence that is
 * then read back, so writer and reader are each held to the same layout rather than only to each
 * other. Failed reads, containers for secrets and facts about the running system are covered too.
 * The tests share no state and can run in any order.
 */
#include <ombi/platform/kit/digest.h>
#include <ombi/platform/kit/secure_allocator.h>
#include <ombi/platform/kit/serializer.h>
#include <ombi/platform/kit/system_info.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <pwd.h>
#include <unistd.h>

namespace digest = ombi::platform::digest;
using ombi::platform::byte_reader;
using ombi::platform::byte_writer;
using ombi::platform::serializer_error;

namespace {

TEST(Digest, KnownVectorsInLowerCaseHex) {
    const struct {
        std::string text, md5, sha1, sha256;
    } rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"default", "c21f969b5f03d33d43e04f8f136e7682", "7505d64a54e061b7acd54ccd58b49dc43500b635",
         "37a8eec1ce19687d132fe29051dca629d164e2c4958ba141d5f4133a33f0688f"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(digest::md5_hex(r.text), r.md5) << r.text;
        EXPECT_EQ(digest::sha1_hex(r.text), r.sha1) << r.text;
        EXPECT_EQ(digest::sha256_hex(r.text), r.sha256) << r.text;
    }
    // 0x00 and 0x0f must keep their leading zero, giving two digits for each byte; 0xa0 and 0xff
    // cover values above 0x7f.
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(digest::to_hex(bytes, sizeof bytes), "000fa0ff");
}

TEST(Serializer, WritesBigEndian) {
    byte_writer w;
    // The values take 1 + 2 + 4 + 8 + 2 = 17 bytes, with no padding and no length before the text,
    // so a reader must know the length, as string(2) does below.
    w.u8(0x01).u16(0x0203).u32(0x46415253).u64(0x0102030405060708ull).bytes("ok");
    const std::vector<std::uint8_t> expected = {0x01, 0x02, 0x03, 0x46, 0x41, 0x52, 0x53, 1,  2,
                                                3,    4,    5,    6,    7,    8,    'o',  'k'};
    EXPECT_EQ(w.data(), expected);

    byte_reader r(expected.data(), expected.size());
    EXPECT_EQ(r.u8(), 0x01);
    EXPECT_EQ(r.u16(), 0x0203);
    EXPECT_EQ(r.u32(), 0x46415253u);
    EXPECT_EQ(r.u64(), 0x0102030405060708ull);
    EXPECT_EQ(r.string(2), "ok");
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(Serializer, ReadingPastTheEndThrowsAndConsumesNothing) {
    const std::uint8_t three[] = {1, 2, 3};
    const struct {
        const char* what;
        std::function<void(byte_reader&)> read;
    } rows[] = {
        {"u32", [](byte_reader& r) { r.u32(); }},
        {"u64", [](byte_reader& r) { r.u64(); }},
        {"string", [](byte_reader& r) { r.string(4); }},
        {"huge string", [](byte_reader& r) { r.string(SIZE_MAX); }},
    };
    for (const auto& row : rows) {
        // A fresh reader for each row starts with all three bytes, so a remaining count of 3 shows
        // that the failed read took nothing, not even the bytes that were there.
        byte_reader r(three, sizeof three);
        EXPECT_THROW(row.read(r), serializer_error) << row.what;
        EXPECT_EQ(r.remaining(), 3u) << row.what;
    }
}

TEST(SecureAllocator, HoldsSecretsLikeTheStandardContainers) {
    ombi::platform::secure_string s = "secret";
    // Six characters may fit inside the string object itself; growing to 1006 needs allocated
    // storage.
    s += std::string(1000, 'x');
    EXPECT_EQ(s.size(), 1006u);
    ombi::platform::secure_bytes b(s.begin(), s.end());
    EXPECT_EQ(b.size(), s.size());
}

TEST(SystemInfo, ProcessorsAndUser) {
    const auto& info = ombi::platform::system_info::instance();
    EXPECT_GE(info.processor_count(), 1u);
    passwd* pw = ::getpwuid(::geteuid());
    // A user id without a passwd entry gives null, so the test stops here before pw is
    // dereferenced.
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(info.user_name(), pw->pw_name);
    EXPECT_FALSE(info.host_name().empty());
}

} // namespace
