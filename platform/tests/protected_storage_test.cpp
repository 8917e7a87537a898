#include <ombi/platform/protected_storage.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

#include <ombi/testing/test_root.h>

#include "support/file_mode.h"

namespace fs = std::filesystem;
using ombi::platform::test_support::mode_of;
namespace ps = ombi::platform::protected_storage;

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

std::optional<std::vector<std::uint8_t>>
seal(const std::vector<std::uint8_t>& data,
     const std::string& description = "OmbiQuen Secure Storage") {
    std::string error;
    auto blob = ps::protect(data.data(), data.size(), description, &error);
    EXPECT_TRUE(blob) << error;
    return blob;
}

std::optional<ps::unprotected_data> open(const std::vector<std::uint8_t>& blob,
                                         std::string* error = nullptr) {
    return ps::unprotect(blob.data(), blob.size(), error);
}

TEST(ProtectedStorage, RoundTripsAnyBytesWithTheirDescription) {
    ombi::testing::test_root root;
    std::vector<std::uint8_t> large(100000);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<std::uint8_t>(i * 7);
    const std::vector<std::vector<std::uint8_t>> rows = {
        {}, {0}, bytes_of("0A0BFF"), {0, 255, 0, 1}, large};
    for (const auto& data : rows) {
        auto blob = seal(data);
        ASSERT_TRUE(blob);
        EXPECT_EQ(blob->size(), 1 + 2 + 23 + 12 + data.size() + 16);
        auto plain = open(*blob);
        ASSERT_TRUE(plain) << data.size();
        EXPECT_EQ(std::vector<std::uint8_t>(plain->data.begin(), plain->data.end()), data);
        EXPECT_EQ(plain->description, "OmbiQuen Secure Storage");
    }
}

TEST(ProtectedStorage, KeyFileIsCreatedPrivateOnFirstUse) {
    ombi::testing::test_root root;
    const fs::path key = ps::default_key_file();
    EXPECT_EQ(key, root.local_app_data() / "ombi-protect" / "user.key");
    EXPECT_FALSE(fs::exists(key));
    std::string error;
    auto data = bytes_of("x");
    EXPECT_FALSE(ps::unprotect(data.data(), data.size(), &error)); // no key is ever made here
    EXPECT_FALSE(fs::exists(key));
    ASSERT_TRUE(seal(data));
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_EQ(mode_of(key.parent_path()), 0700u);
    // The same key serves later calls: two blobs of the same text differ (fresh nonce) and both
    // open.
    auto a = seal(data), b = seal(data);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(open(*a));
    EXPECT_TRUE(open(*b));
}

TEST(ProtectedStorage, AnyChangedByteFailsToUnprotect) {
    ombi::testing::test_root root;
    auto blob = *seal(bytes_of("secret"), "desc");
    // version, description length, description, nonce, ciphertext, tag
    const std::size_t places[] = {0, 1, 2, 3, 3 + 4, 3 + 4 + 12, blob.size() - 1};
    for (std::size_t at : places) {
        auto damaged = blob;
        damaged[at] ^= 0x01;
        std::string error;
        EXPECT_FALSE(open(damaged, &error)) << "byte " << at;
        EXPECT_FALSE(error.empty());
    }
    for (std::size_t length : {std::size_t(0), std::size_t(2), std::size_t(10), blob.size() - 1}) {
        std::vector<std::uint8_t> cut(blob.begin(), blob.begin() + static_cast<long>(length));
        EXPECT_FALSE(open(cut)) << "length " << length;
    }
}

TEST(ProtectedStorage, BlobOfAnotherKeyFails) {
    ombi::testing::test_root root;
    auto blob = *seal(bytes_of("secret"));
    fs::remove(ps::default_key_file());
    ASSERT_TRUE(seal(bytes_of("other"))); // a new key
    std::string error;
    EXPECT_FALSE(open(blob, &error));
    EXPECT_NE(error.find("authentication"), std::string::npos) << error;
}

TEST(ProtectedStorage, KeyFileThatIsNotPrivateIsRefused) {
    ombi::testing::test_root root;
    auto blob = *seal(bytes_of("secret"));
    const fs::path key = ps::default_key_file();

    ::chmod(key.c_str(), 0644);
    EXPECT_FALSE(open(blob));
    EXPECT_FALSE(ps::protect(blob.data(), 1, "d"));
    ::chmod(key.c_str(), 0600);
    EXPECT_TRUE(open(blob));

    // A link in place of the key is not followed, even to the right key.
    const fs::path moved = root.path() / "moved.key";
    fs::rename(key, moved);
    fs::create_symlink(moved, key);
    EXPECT_FALSE(open(blob));
}

namespace {

// A private folder of the user's (in `root`) holding a key someone else knows.
fs::path known_key_folder(const ombi::testing::test_root& root) {
    const fs::path known = root.path() / "known";
    fs::create_directories(known);
    EXPECT_EQ(::chmod(known.c_str(), 0700), 0);
    { std::ofstream(known / "user.key", std::ios::binary) << std::string(32, 'k'); }
    EXPECT_EQ(::chmod((known / "user.key").c_str(), 0600), 0);
    return known;
}

} // namespace

// The key folder as a link (to a folder holding a key someone else knows, or an empty one) is
// not followed: that key is neither read nor used, and no key is made where the link points.
TEST(ProtectedStorage, AKeyFolderThatIsALinkIsNotFollowed) {
    ombi::testing::test_root root;
    const fs::path folder = ps::default_key_file().parent_path();
    const fs::path known = known_key_folder(root);
    fs::create_directory_symlink(known, folder);
    std::string error;
    const auto data = bytes_of("secret");
    EXPECT_FALSE(ps::protect(data.data(), data.size(), "d", &error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_EQ(std::distance(fs::directory_iterator(known), fs::directory_iterator()), 1);

    const fs::path empty = root.path() / "empty";
    fs::create_directories(empty);
    fs::remove(folder);
    fs::create_directory_symlink(empty, folder);
    EXPECT_FALSE(ps::protect(data.data(), data.size(), "d", &error));
    EXPECT_TRUE(fs::is_empty(empty));
}

// The key folder exchanged, after its first use, with another folder of the user's holding a key
// someone else knows: the key of the folder first opened is still the one used, and nothing is
// read or made in the other.
TEST(ProtectedStorage, AKeyFolderSwappedAfterItsFirstUseIsNotGoneThrough) {
    ombi::testing::test_root root;
    const auto blob = *seal(bytes_of("secret"));
    const fs::path folder = ps::default_key_file().parent_path();
    const fs::path known = known_key_folder(root);
    ASSERT_EQ(::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, known.c_str(), RENAME_EXCHANGE), 0)
        << std::strerror(errno);

    std::string error;
    const auto plain = open(blob, &error);
    ASSERT_TRUE(plain) << error;
    EXPECT_EQ(std::vector<std::uint8_t>(plain->data.begin(), plain->data.end()),
              bytes_of("secret"));
    const auto later = seal(bytes_of("later"));
    ASSERT_TRUE(later);
    EXPECT_TRUE(open(*later));
    // At the key folder's name now: the other folder, as it was.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    std::ifstream planted(folder / "user.key", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(planted), {}), std::string(32, 'k'));
}

// The key folder removed while the program runs is made again, with a new key, by the next use.
TEST(ProtectedStorage, AKeyFolderRemovedWhileRunningIsMadeAgain) {
    ombi::testing::test_root root;
    ASSERT_TRUE(seal(bytes_of("before")));
    fs::remove_all(ps::default_key_file().parent_path());
    const auto blob = seal(bytes_of("after"));
    ASSERT_TRUE(blob);
    EXPECT_TRUE(open(*blob));
    EXPECT_EQ(fs::file_size(ps::default_key_file()), 32u);
}

} // namespace
