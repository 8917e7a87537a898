/*
 * Creates named keys that live in files, reopens them, and checks both the encrypted bytes and the
 * status code given for each kind of refusal. Calls meant to succeed go through persisted_crypt(),
 * while refusals call the key directly so that the status and the reported size can be examined.
 * Fault hooks are set through a free function and act on keys that are already open, so the test
 * that sets them clears them at its end.
 */
#include <ombi/platform/kit/persisted_key.h>
#include <ombi/platform/protected_storage.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <vector>

#include <ombi/testing/test_root.h>

#include "support/file_mode.h"

namespace {

namespace pk = ombi::platform::kit::persisted_key;
using ombi::platform::test_support::mode_of;

const std::string persisted_test_name(128, 'a');

// The output buffer is as long as the input, which suffices because no padding is added; the input
// must therefore be whole 16-byte blocks. A failure is recorded but does not end the calling test.
std::vector<std::uint8_t> persisted_crypt(const pk::key& k, bool encrypting,
                                          const std::vector<std::uint8_t>& in) {
    std::vector<std::uint8_t> out(in.size());
    std::size_t written = 0;
    const auto status = encrypting
                            ? k.encrypt(in.data(), in.size(), out.data(), out.size(), written)
                            : k.decrypt(in.data(), in.size(), out.data(), out.size(), written);
    EXPECT_EQ(status, pk::STATUS_OK);
    out.resize(written);
    return out;
}

TEST(KitPersistedKey, CreatedOnceAsAPrivateFileAndOpenedAgain) {
    ombi::testing::test_root root;
    std::unique_ptr<pk::key> k;
    // Opening a name that has no key reports it and creates nothing, so the create that follows
    // succeeds.
    EXPECT_EQ(pk::open(persisted_test_name, k), pk::STATUS_BAD_KEYSET);
    ASSERT_EQ(pk::create(persisted_test_name, k), pk::STATUS_OK);
    const auto file = pk::key_file(persisted_test_name);
    EXPECT_EQ(file.parent_path(),
              ombi::platform::protected_storage::default_key_file().parent_path());
    // The file is the bare 256-bit key, with no header around it.
    EXPECT_EQ(std::filesystem::file_size(file), 32u);
    EXPECT_EQ(mode_of(file), 0600u);
    std::unique_ptr<pk::key> again;
    // A second create must not replace the key, or data sealed under the first would be lost.
    EXPECT_EQ(pk::create(persisted_test_name, again), pk::STATUS_EXISTS);
    ASSERT_EQ(pk::open(persisted_test_name, again), pk::STATUS_OK);

    std::uint32_t block = 0;
    ASSERT_EQ(k->get_block_length(block), pk::STATUS_OK);
    EXPECT_EQ(block, 16u);
    std::vector<std::uint8_t> plain(48);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<std::uint8_t>(i);
    const auto sealed = persisted_crypt(*k, true, plain);
    EXPECT_EQ(sealed.size(), plain.size()); // no padding added
    EXPECT_NE(sealed, plain);
    // Sealed through one object and opened through the other, so the file alone has to carry the
    // key.
    EXPECT_EQ(persisted_crypt(*again, false, sealed), plain);
}

// The stored form must stay readable by any AES-256-CBC with a zero IV: check against EVP.
TEST(KitPersistedKey, IsAes256CbcUnderAZeroIv) {
    ombi::testing::test_root root;
    std::unique_ptr<pk::key> k;
    ASSERT_EQ(pk::create(persisted_test_name, k), pk::STATUS_OK);
    std::ifstream in(pk::key_file(persisted_test_name), std::ios::binary);
    std::vector<unsigned char> key_bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(key_bytes.size(), 32u);
    const std::vector<std::uint8_t> plain(32, 0x5a);
    const auto sealed = persisted_crypt(*k, true, plain);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[16] = {};
    std::vector<unsigned char> expected(32);
    int n = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key_bytes.data(), iv), 1);
    // With padding off and 32 bytes being two whole blocks, the update call yields the entire
    // ciphertext and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, expected.data(), &n, plain.data(), 32), 1);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(std::vector<std::uint8_t>(expected.begin(), expected.end()), sealed);
}

TEST(KitPersistedKey, RefusesBadInputAndKeyFilesNotPrivate) {
    ombi::testing::test_root root;
    std::unique_ptr<pk::key> k;
    // A name becomes part of a file path, so one that would climb out of the key directory is
    // refused.
    EXPECT_EQ(pk::create("../escape", k), pk::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(pk::open("", k), pk::STATUS_INVALID_PARAMETER);
    ASSERT_EQ(pk::create(persisted_test_name, k), pk::STATUS_OK);

    // 15 bytes are not a whole block, and nothing pads them.
    std::vector<std::uint8_t> odd(15), out(16);
    std::size_t written = 0;
    EXPECT_EQ(k->encrypt(odd.data(), odd.size(), out.data(), out.size(), written),
              pk::STATUS_INVALID_PARAMETER);
    std::vector<std::uint8_t> block(32);
    EXPECT_EQ(k->encrypt(block.data(), block.size(), out.data(), out.size(), written),
              pk::STATUS_BUFFER_TOO_SMALL);
    // On a short buffer `written` holds the size needed, so a caller can allocate it and try
    // again.
    EXPECT_EQ(written, 32u);

    const auto file = pk::key_file(persisted_test_name);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(pk::open(persisted_test_name, k), pk::STATUS_PERM);
    // Restores the private mode, so the next refusal can only come from the length: 5 bytes
    // instead of 32.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << "short"; }
    EXPECT_EQ(pk::open(persisted_test_name, k), pk::STATUS_PERM);
    // The file has to go first, as a link cannot be created over an existing path. A link in the
    // key's place is refused.
    std::filesystem::remove(file);
    std::filesystem::create_symlink("/dev/null", file);
    EXPECT_EQ(pk::open(persisted_test_name, k), pk::STATUS_PERM);
}

TEST(KitPersistedKey, HooksFailEachOperationOrAnswerTooSmall) {
    ombi::testing::test_root root;
    std::unique_ptr<pk::key> k;
    ASSERT_EQ(pk::create(persisted_test_name, k), pk::STATUS_OK);
    std::vector<std::uint8_t> in(16), out(16);
    std::size_t written = 0;

    // The arguments below are valid in themselves, so each status can only come from its hook.
    pk::fault_hooks hooks;
    hooks.open_status = pk::STATUS_FAIL;
    hooks.create_status = pk::STATUS_PERM;
    hooks.encrypt_status = pk::STATUS_INVALID_PARAMETER;
    hooks.decrypt_status = pk::STATUS_FAIL;
    hooks.block_length_status = pk::STATUS_FAIL;
    pk::set_fault_hooks(hooks);
    std::unique_ptr<pk::key> other;
    EXPECT_EQ(pk::open(persisted_test_name, other), pk::STATUS_FAIL);
    EXPECT_EQ(pk::create("another", other), pk::STATUS_PERM);
    EXPECT_EQ(k->encrypt(in.data(), 16, out.data(), 16, written), pk::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(k->decrypt(in.data(), 16, out.data(), 16, written), pk::STATUS_FAIL);
    std::uint32_t block = 0;
    EXPECT_EQ(k->get_block_length(block), pk::STATUS_FAIL);

    // Resetting drops the forced statuses; otherwise encrypt() would go on failing with the
    // earlier one.
    hooks = {};
    hooks.too_small_answers = 1;
    // The one false answer asks for 16 + 16 = 32 bytes although 16 are enough. The next call, with
    // the same buffer, succeeds.
    hooks.too_small_extra = 16;
    pk::set_fault_hooks(hooks);
    EXPECT_EQ(k->encrypt(in.data(), 16, out.data(), 16, written), pk::STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, 32u);
    EXPECT_EQ(k->encrypt(in.data(), 16, out.data(), 16, written), pk::STATUS_OK);
    pk::clear_fault_hooks();
}

} // namespace
