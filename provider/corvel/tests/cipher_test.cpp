/*
 * Checks the cipher from both ends: what it writes for a fixed JSON document, and which bytes it
 * accepts or refuses when reading. The password travels through the global option flags, so a test
 * sets it first and then builds the cipher. One test pins the random source to compare against a
 * stored file; the others take a fresh IV and rely on reading back. Since the flag stores are
 * shared by the whole process, the fixture clears them around each test.
 */
#include "cipher.h"
#include "support/corvel_random.h"

#include <ombi/corvel/flags.h>
#include <ombi/testing/files.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using nlohmann::json;
using ombi::corvel::encryption::cipher;

class CorvelCipher : public ::testing::Test {
protected:
    void SetUp() override { ombi::corvel::destroy_flag_stores(); }
    void TearDown() override { ombi::corvel::destroy_flag_stores(); }
    static void use_password(const std::string& password) {
        ombi::corvel::option_flags().set_text(ombi::corvel::option_flag::password, password);
    }
    static std::vector<std::uint8_t> bytes_of(const std::string& s) {
        return std::vector<std::uint8_t>(s.begin(), s.end());
    }
    // Catches std::runtime_error and nothing wider. A JSON parse error, which derives from
    // std::exception alone, would escape and fail the test, so the rows also prove that the cipher
    // turns it into its own error.
    static std::string decrypt_error(const cipher& c, const std::vector<std::uint8_t>& bytes) {
        try {
            c.decrypt_bytes(bytes.data(), bytes.size());
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(no error)";
    }
};

// The default nlohmann object keeps its keys sorted, so dump() yields the same bytes on every run.
// The golden file and the size checks depend on that.
const json cipher_doc = json::parse(
    R"({"batch":{"app":"wemb","consent":true},"evt":{"cat":"app","id":"run","ts":"2021-12-14T08:28:19Z","typ":"analytic"}})");

TEST_F(CorvelCipher, GoldenFileWithAFixedIv) {
    use_password("golden-password");
    // Twelve known bytes take the place of random ones. Without them the output would differ on
    // every run and could not be compared with a file.
    corvel_test::scoped_random iv({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    cipher c;
    ASSERT_TRUE(c.is_initialized());
    const auto out = c.encrypt(cipher_doc);
    const std::string golden =
        ombi::testing::read_file(ombi::testing::test_data_path("cipher_golden.bin"));
    ASSERT_EQ(golden.size(), cipher_doc.dump().size() + 47);
    EXPECT_EQ(std::string(out.begin(), out.end()), golden);
    EXPECT_EQ(c.decrypt_bytes(out.data(), out.size()), cipher_doc);
}

TEST_F(CorvelCipher, FreshIvEveryTimeAndRoundTrip) {
    // The explicit length 10 (2 + 1 + 7) carries the zero byte into the string; built from the
    // literal alone, it would end after "pw".
    use_password(std::string("pw\0ignored", 10));
    cipher c;
    const auto a = c.encrypt(cipher_doc);
    const auto b = c.encrypt(cipher_doc);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), cipher_doc.dump().size() + 47);
    EXPECT_EQ(b.size(), a.size());
    std::istringstream in(std::string(a.begin(), a.end()));
    EXPECT_EQ(c.decrypt(in), cipher_doc);
    // The password reads to its first zero byte: "pw" alone opens the file.
    ombi::corvel::destroy_flag_stores();
    use_password("pw");
    cipher same;
    EXPECT_EQ(same.decrypt_bytes(a.data(), a.size()), cipher_doc);
}

TEST_F(CorvelCipher, ShortRandomSourceRefusesToEncrypt) {
    use_password("pw");
    corvel_test::scoped_random shortfall({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 5);
    cipher c;
    // An encryption must not go on with an incomplete IV, so the shortfall ends in an exception
    // and not in weaker output.
    EXPECT_THROW(c.encrypt(cipher_doc), std::runtime_error);
}

TEST_F(CorvelCipher, PlainJsonIsReadWithOrWithoutAKey) {
    const auto plain = bytes_of(cipher_doc.dump());
    cipher keyless;
    EXPECT_FALSE(keyless.is_initialized());
    EXPECT_EQ(keyless.decrypt_bytes(plain.data(), plain.size()), cipher_doc);
    EXPECT_THROW(keyless.encrypt(cipher_doc), std::runtime_error);
    use_password("pw");
    cipher keyed;
    EXPECT_EQ(keyed.decrypt_bytes(plain.data(), plain.size()), cipher_doc);
}

TEST_F(CorvelCipher, MalformedFilesGiveTheirErrors) {
    use_password("pw");
    cipher c;
    auto good = c.encrypt(cipher_doc);
    // The first 11 bytes are the header. Ten bytes are therefore too short to be judged, while
    // exactly 11 pass that check and fail later, at decryption.
    const std::vector<std::uint8_t> header(good.begin(), good.begin() + 11);
    auto wrong_header = good;
    wrong_header[4] = 0x08;
    auto wrong_tag = good;
    wrong_tag.back() ^= 1;
    auto long_length = good;
    long_length[11 + 2] = 0x7F; // ciphertext length far past the end
    auto cut = good;
    cut.resize(cut.size() - 1);
    const auto not_json_plain = bytes_of("{\"a\":\"truncated json");
    // Runs at once and puts "pw" back before it returns, so that only these bytes, not the rest of
    // the test, belong to the password "other".
    const auto other_password = [&] {
        ombi::corvel::destroy_flag_stores();
        use_password("other");
        cipher o;
        auto bytes = o.encrypt(cipher_doc);
        ombi::corvel::destroy_flag_stores();
        use_password("pw");
        return bytes;
    }();
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* error;
    } rows[] = {
        {"empty", {}, "cipher bytes probably not ciphertext"},
        {"ten bytes", std::vector<std::uint8_t>(10, 'x'), "cipher bytes probably not ciphertext"},
        {"header only", header, "cannot decrypt ciphertext."},
        {"wrong header", wrong_header, "invalid cipher bytes format"},
        {"wrong tag", wrong_tag, "cannot decrypt ciphertext."},
        {"lengths past the end", long_length, "cannot decrypt ciphertext."},
        {"cut short", cut, "cannot decrypt ciphertext."},
        {"another password", other_password, "cannot decrypt ciphertext."},
        {"broken json", not_json_plain, "invalid cipher bytes format"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decrypt_error(c, row.bytes), row.error);
    }
    ombi::corvel::destroy_flag_stores();
    cipher keyless;
    EXPECT_EQ(decrypt_error(keyless, good), "cipher not initialized");
}

} // namespace
