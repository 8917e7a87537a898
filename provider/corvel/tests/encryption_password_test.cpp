/*
 * Exercises the storage of a generated 2048-byte password: it is wrapped under a persisted key,
 * written to a secure storage item and read back by later instances. The tests look at that item
 * directly through two small helpers, so they can compare what lies in storage with what the class
 * returns. The random source and the fault hooks are global settings, replaced for a scope by
 * guard objects whose destructors undo the change. Tests that touch storage first set up a test
 * root, which has to exist before the password object is built.
 */
#include "../src/encryption_password.h"

#include <ombi/platform/kit/digest.h>
#include <ombi/platform/kit/persisted_key.h>
#include <ombi/platform/kit/symmetric_cipher.h>
#include <ombi/testing/child_process.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/app_config.h>
#include <ombi/util/secure_storage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

namespace enc = ombi::corvel::encryption;
namespace pk = ombi::platform::kit::persisted_key;
using ombi::platform::secure_bytes;
using ombi::platform::secure_string;

secure_string password_item_value() {
    ombi::util::secure_storage item(ombi::app_config::secure_storage_value_name());
    return item.get();
}

void password_item_set(const secure_string& value) {
    ombi::util::secure_storage item(ombi::app_config::secure_storage_value_name());
    item.set(value);
}

// Gives a binary password a printable form, so that two processes can compare it through ordinary
// text output.
std::string password_hash(const secure_bytes& b) {
    return ombi::platform::digest::to_hex(ombi::platform::digest::sha256(b.data(), b.size()));
}

// A source that counts through every byte value, zero included, and stops after `total` bytes.
class password_counting_source {
public:
    // The default total is in practice unlimited. The installed lambda holds `this`, so the object
    // must stay alive and in place until its destructor puts the previous source back.
    explicit password_counting_source(std::size_t total = SIZE_MAX) {
        previous_ = ombi::platform::kit::set_random_source(
            [this, total](std::uint8_t* out, std::size_t size) {
                // `given_` never passes `total`, so the subtraction cannot wrap. Once all bytes
                // are given, n is 0 and the caller is told that nothing was written.
                std::size_t n = std::min(size, total - given_);
                // The cast wraps at 256, so positions 0, 256, 512 and so on yield a zero byte,
                // even when they fall in different calls.
                for (std::size_t i = 0; i < n; ++i)
                    out[i] = static_cast<std::uint8_t>(given_ + i);
                given_ += n;
                return n;
            });
    }
    ~password_counting_source() { ombi::platform::kit::set_random_source(std::move(previous_)); }

private:
    std::size_t given_ = 0;
    ombi::platform::kit::random_source previous_;
};

struct password_hooks_guard {
    // The destructor clears the hooks instead of restoring earlier ones, so nesting two guards
    // would leave the outer one without effect.
    explicit password_hooks_guard(const pk::fault_hooks& h) { pk::set_fault_hooks(h); }
    ~password_hooks_guard() { pk::clear_fault_hooks(); }
};

TEST(CorvelPassword, FirstRunStoresItWrappedAndLaterRunsReadTheSameBytes) {
    ombi::testing::test_root root;
    ombi::testing::log_capture logs;
    enc::corvel_encryption_password first(true);
    EXPECT_EQ(logs.count("Initialization was successful.\n"), 1);
    // Neither a stored password nor its key exists yet: that is a first run, not a failure.
    for (const auto& l : logs.lines())
        EXPECT_GT(l.level, ombi::platform::kit::LOG_LEVEL_ERROR) << l.message;

    const auto stored = password_item_value();
    // Four bytes of length come before the ciphertext. 2048 is a multiple of 16, and the
    // ciphertext is no longer than the password. The assertion also protects the indexing below.
    ASSERT_EQ(stored.size(), 4u + 2048u);
    EXPECT_EQ(static_cast<std::uint8_t>(stored[0]), 0x00);
    EXPECT_EQ(static_cast<std::uint8_t>(stored[1]), 0x08); // 2048, little-endian
    EXPECT_EQ(stored[2], 0);
    EXPECT_EQ(stored[3], 0);

    const auto password = first.get_password();
    ASSERT_EQ(password.size(), 2048u);
    // Compares the part after the length field with the password, since a stored plain copy would
    // pass the size checks too.
    EXPECT_NE(secure_string(stored.begin() + 4, stored.end()),
              secure_string(password.begin(), password.end()));

    enc::corvel_encryption_password second(true); // finds it, changes nothing
    EXPECT_EQ(password_item_value(), stored);
    EXPECT_EQ(second.get_password(), password);

    // A separate process shares no memory with this one, so a matching hash shows that the
    // password came from storage.
    const auto child = ombi::testing::run_self("CorvelPasswordChild.PrintsThePasswordHash");
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exit_code, 0) << child.output;
    EXPECT_NE(child.output.find("password hash " + password_hash(password)), std::string::npos)
        << child.output;
}

TEST(CorvelPasswordChild, PrintsThePasswordHash) {
    // Does its work just when started by the first-run test. It makes no test root of its own, and
    // in an ordinary run there is no parent to read its output.
    if (!ombi::testing::is_child())
        GTEST_SKIP();
    enc::corvel_encryption_password password(true);
    // The parent searches for this exact prefix followed by the hash, so both texts must change
    // together.
    std::printf("password hash %s\n", password_hash(password.get_password()).c_str());
}

// A zero byte ends the password for its readers: one user in 256 would keep events as plain
// JSON, and most get a shorter key than meant.
TEST(CorvelPassword, HoldsNoZeroByteWhateverTheSourceGives) {
    ombi::testing::test_root root;
    password_counting_source source;
    const auto password = enc::corvel_encryption_password::generate_password();
    // The first 2048 bytes of this source hold 8 zeros. With zeros dropped, 2057 bytes must be
    // drawn to fill the password, so a single draw of 2048 would fail here.
    ASSERT_EQ(password.size(), 2048u);
    EXPECT_EQ(std::count(password.begin(), password.end(), 0), 0);
}

TEST(CorvelPassword, ASourceThatFallsShortGivesAShorterPasswordWithAWarning) {
    ombi::testing::test_root root;
    ombi::testing::log_capture logs;
    // 1000 bytes contain zeros at positions 0, 256, 512 and 768, which leaves 996 usable ones.
    password_counting_source source(1000);
    enc::corvel_encryption_password password(true);
    EXPECT_EQ(logs.count("Unable to generate with specified length.\n"), 1);
    const auto bytes = password.get_password();
    EXPECT_GT(bytes.size(), 900u);
    EXPECT_LT(bytes.size(), 1000u); // the zero bytes drawn were left out
    // 996 bytes are padded to the next multiple of 16, which is 1008, and the length field adds 4.
    EXPECT_EQ(password_item_value().size(), 4u + 1008u);
}

TEST(CorvelPassword, KeyFailuresStoreItUnwrappedAndItIsStillRead) {
    struct row {
        const char* name;
        pk::fault_hooks hooks;
        // Tells whether the item is expected in wrapped form, 4 + 2048 = 2052 bytes, or as the
        // bare 2048 bytes.
        bool wrapped;
        int caught;
    };
    pk::fault_hooks open_and_create, encrypt, too_small, too_small_twice, block_length;
    open_and_create.open_status = pk::STATUS_FAIL;
    open_and_create.create_status = pk::STATUS_PERM;
    encrypt.encrypt_status = pk::STATUS_INVALID_PARAMETER;
    // One such answer is recovered from and the value is still wrapped; a second in a row, as in
    // the next case, makes the wrap fail.
    too_small.too_small_answers = 1;
    too_small.too_small_extra = 16;
    too_small_twice.too_small_answers = 2;
    block_length.block_length_status = pk::STATUS_FAIL;
    const row rows[] = {
        {"open and create fail", open_and_create, false, 2},
        {"encryption fails", encrypt, false, 2},
        {"one too-small answer", too_small, true, 0},
        {"two too-small answers", too_small_twice, false, 2},
        {"no block length", block_length, false, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Renewed for each row, so that no row finds the item stored by the one before and each
        // starts as a first run.
        ombi::testing::test_root root;
        ombi::testing::log_capture logs;
        secure_bytes password;
        {
            // Lives in an inner scope so that the hooks are gone before the last read of the row,
            // which needs a working key.
            password_hooks_guard hooks(r.hooks);
            enc::corvel_encryption_password p(true);
            password = p.get_password();
        }
        // Nothing for the empty item, which is not unwrapped; with a failed wrap, one line for
        // it and one for the read of the unwrapped item.
        int caught = 0;
        // `rfind` with position 0 matches at the start of the message alone, and the comparison
        // adds 0 or 1. The count is taken before the last read, which may log lines of its own.
        for (const auto& l : logs.lines())
            caught += l.message.rfind("Caught exception: ", 0) == 0;
        EXPECT_EQ(caught, r.caught) << r.name;
        EXPECT_EQ(logs.count("Initialization was successful.\n"), 1);
        ASSERT_EQ(password.size(), 2048u);
        const auto stored = password_item_value();
        EXPECT_EQ(stored.size(), r.wrapped ? 2052u : 2048u);
        // Read again with the key working: an unwrapped item is taken as it stands.
        EXPECT_EQ(enc::corvel_encryption_password(false).get_password(), password);
    }
}

TEST(CorvelPassword, StoredValuesThatDoNotUnwrapAreTakenAsTheyStand) {
    ombi::testing::test_root root;
    ombi::testing::log_capture logs;
    // The key is created beforehand, so that unwrapping fails because of the value and not for
    // want of a key.
    enc::crypto_persistent_key::key_storage_provider({}, true).create_persisted_key(
        ombi::app_config::persisted_key_name(), true, "AES");
    // Three bytes cannot even hold the four-byte length field.
    password_item_set(secure_string("abc", 3));
    enc::corvel_encryption_password p(true);
    EXPECT_EQ(password_item_value(), secure_string("abc", 3)); // not rewritten
    const auto bytes = p.get_password();
    EXPECT_EQ(secure_string(bytes.begin(), bytes.end()), secure_string("abc", 3));
    bool length_error = false;
    for (const auto& l : logs.lines())
        length_error |= l.message.find("raw_bytes does not meet the minimum byte length "
                                       "requirement") != std::string::npos;
    EXPECT_TRUE(length_error);
}

TEST(CorvelPassword, TheLengthFieldCutsTheUnwrappedBytes) {
    ombi::testing::test_root root;
    enc::crypto_persistent_key::key_storage_provider provider({}, true);
    auto key = provider.create_persisted_key(ombi::app_config::persisted_key_name(), true, "AES");
    // 32 bytes fill two 16-byte blocks exactly, hence the 36 bytes expected after wrapping.
    secure_bytes plain(32);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<std::uint8_t>('a' + i % 26);
    auto wrapped = key->encrypt(plain);
    ASSERT_EQ(wrapped.size(), 36u);
    // Encrypting must leave the caller's buffer at its size.
    EXPECT_EQ(plain.size(), 32u);

    // Changes the low byte of the little-endian length from 32 to 10. The ciphertext is untouched,
    // so it still decrypts to 32 bytes, of which the first ten, a to j, are kept.
    wrapped[0] = 10;
    password_item_set(secure_string(wrapped.begin(), wrapped.end()));
    auto bytes = enc::corvel_encryption_password(false).get_password();
    EXPECT_EQ(secure_string(bytes.begin(), bytes.end()), secure_string("abcdefghij"));

    // A length past the bytes is no value of ours: taken as it stands.
    wrapped[0] = 33;
    password_item_set(secure_string(wrapped.begin(), wrapped.end()));
    bytes = enc::corvel_encryption_password(false).get_password();
    // All 36 bytes come back, length field included, because 33 exceeds the 32 unwrapped bytes.
    EXPECT_EQ(bytes.size(), 36u);

    // A wrapped empty password: nothing to use, and the item is not overwritten.
    wrapped[0] = 0;
    password_item_set(secure_string(wrapped.begin(), wrapped.end()));
    ombi::testing::log_capture logs;
    enc::corvel_encryption_password p(true);
    EXPECT_EQ(logs.count("Initialization failed.\n"), 1);
    // Zero is a valid length, so unlike 33 it does not fall back to the raw 36 bytes.
    EXPECT_TRUE(p.get_password().empty());
}

TEST(CorvelPassword, ExceptionTextNamesCodeMessageAndMeaning) {
    // The code is held as a signed 32-bit value, negative here, yet must print as eight hex digits
    // without a sign.
    const enc::crypto_persistent_key::crypto_exception e(static_cast<std::int32_t>(0x80090027u),
                                                         "failed to encrypt plain text");
    EXPECT_STREQ(e.what(), "CODE:80090027, MESSAGE:failed to encrypt plain text, "
                           "EXCEPTION:One or more parameters are not valid.");
}

} // namespace
