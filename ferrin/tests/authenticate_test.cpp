/*
 * Checks signature verification against real keys and real files. The table tests write a
 * correctly signed set of files, disturb it, and compare the verdict: Mismatch where the
 * signature, its text or the content bound does not fit, ApiFailure where an input cannot be read
 * or is not accepted as a file. Other tests cover the strict Base64 decoder, signatures made by
 * the openssl command, and the two forms of Authenticate that hand back the checked bytes, as a
 * string or as a held package. The signing keys are shared by the tests; files live under a test
 * root made by each test.
 */
#include "ombi/ferrin/authenticate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/testing/test_root.h"
#include "support/signing.h"

using ferrin::AuthenticateFile;
using ferrin::AuthenticateResult;
using ferrin_testing::key_kind;
using ferrin_testing::signing_key;
namespace fs = std::filesystem;

namespace {

// One key of each kind for the whole file: making RSA keys is slow.
const signing_key& auth_test_key(key_kind kind) {
    // Both keys are made on the first call, whichever kind is asked for, and live until the
    // program ends, so the returned reference can be kept.
    static const signing_key rsa(key_kind::rsa2048);
    static const signing_key ec(key_kind::p256);
    return kind == key_kind::rsa2048 ? rsa : ec;
}

struct auth_case_files {
    fs::path data, signature, key;
};

} // namespace

// Each row begins with a good data file, signature and key, so its expected result comes from what
// spoil does and nothing else.
TEST(SignatureCheck, Cases) {
    const std::string payload = "#!/bin/sh\necho the package\n";
    struct row {
        const char* what;
        key_kind kind;
        std::function<void(const auth_case_files&, const signing_key&)> spoil;
        AuthenticateResult expected;
    };
    const auto nothing = [](const auth_case_files&, const signing_key&) {};
    const row rows[] = {
        {"RSA-2048", key_kind::rsa2048, nothing, AuthenticateResult::Success},
        {"P-256", key_kind::p256, nothing, AuthenticateResult::Success},
        {"an empty file signed as such", key_kind::p256,
         [](const auth_case_files& f, const signing_key& k) {
             // Signs again over empty content, replacing the data and its signature together;
             // emptiness alone is no reason to refuse.
             ferrin_testing::write_signed(k, f.data, "");
         },
         AuthenticateResult::Success},
        {"one payload byte flipped", key_kind::rsa2048,
         [&](const auth_case_files& f, const signing_key&) {
             std::string changed = payload;
             // Turns the "b" of "/bin" into "c" (0x62 to 0x63), so the length stays the same and
             // only the digest can reveal the change.
             changed[3] ^= 0x01;
             ferrin_testing::write_file(f.data, changed);
         },
         AuthenticateResult::Mismatch},
        {"signed with another key", key_kind::rsa2048,
         [&](const auth_case_files& f, const signing_key&) {
             // The other key is also of another kind, so an EC signature meets an RSA public key;
             // that must come out as Mismatch, not as an API failure.
             const signing_key other(key_kind::p256);
             ferrin_testing::write_file(f.signature, other.signature_text(payload));
         },
         AuthenticateResult::Mismatch},
        {"SHA-1 in place of SHA-256", key_kind::rsa2048,
         [&](const auth_case_files& f, const signing_key& k) {
             // The key and the payload are right and only the digest differs, so the verifier must
             // insist on SHA-256.
             ferrin_testing::write_file(f.signature, k.signature_text(payload, "SHA1"));
         },
         AuthenticateResult::Mismatch},
        {"a trailing line feed", key_kind::rsa2048,
         [&](const auth_case_files& f, const signing_key& k) {
             ferrin_testing::write_file(f.signature, k.signature_text(payload) + "\n");
         },
         AuthenticateResult::Mismatch},
        {"a line break inside", key_kind::p256,
         [&](const auth_case_files& f, const signing_key& k) {
             std::string text = k.signature_text(payload);
             // Position 8 lies between two complete groups of four characters, so even a break at
             // a group boundary is refused.
             text.insert(8, "\n");
             ferrin_testing::write_file(f.signature, text);
         },
         AuthenticateResult::Mismatch},
        {"not Base64", key_kind::rsa2048,
         [](const auth_case_files& f, const signing_key&) {
             // The text is 24 characters long, a multiple of four, so it is the spaces and
             // exclamation marks that get it refused, not its length.
             ferrin_testing::write_file(f.signature, "this is no signature!!!!");
         },
         AuthenticateResult::Mismatch},
        {"2048 bytes are decoded", key_kind::rsa2048,
         [](const auth_case_files& f, const signing_key&) {
             // The longest text accepted for decoding: 2048 characters become 1536 zero bytes,
             // which then fail as a signature. The 2049 case below gives ApiFailure instead.
             ferrin_testing::write_file(f.signature, std::string(2048, 'A'));
         },
         AuthenticateResult::Mismatch},
        // OpenSSL's verify answers -1, not 0, for an EC signature that is no DER: a refusal
        // all the same.
        {"P-256, a signature that is no DER", key_kind::p256,
         [](const auth_case_files& f, const signing_key&) {
             // Sixty-four bytes is the size of a raw P-256 signature, two 32-byte numbers without
             // the DER wrapping. DER would start with 0x30, not 0x01.
             ferrin_testing::write_file(f.signature,
                                        ferrin_testing::base64(std::string(64, '\x01')));
         },
         AuthenticateResult::Mismatch},
        {"P-256, 2048 bytes of zeros", key_kind::p256,
         [](const auth_case_files& f, const signing_key&) {
             ferrin_testing::write_file(f.signature, std::string(2048, 'A'));
         },
         AuthenticateResult::Mismatch},
        {"P-256, its signature cut short", key_kind::p256,
         [&](const auth_case_files& f, const signing_key& k) {
             // The cut is made before encoding, so the Base64 is well formed and the damage
             // reaches the verifier: the DER length now promises one byte more than is there.
             const std::string whole = k.sign(payload);
             ferrin_testing::write_file(f.signature,
                                        ferrin_testing::base64(whole.substr(0, whole.size() - 1)));
         },
         AuthenticateResult::Mismatch},
        {"2049 bytes are not", key_kind::rsa2048,
         [](const auth_case_files& f, const signing_key&) {
             // One character over the limit. Text that is merely bad Base64 gives Mismatch in the
             // rows above, so ApiFailure here shows that the size decided.
             ferrin_testing::write_file(f.signature, std::string(2049, 'A'));
         },
         AuthenticateResult::ApiFailure},
        {"no signature file", key_kind::rsa2048,
         [](const auth_case_files& f, const signing_key&) { fs::remove(f.signature); },
         AuthenticateResult::ApiFailure},
        {"no data file", key_kind::rsa2048,
         [](const auth_case_files& f, const signing_key&) { fs::remove(f.data); },
         AuthenticateResult::ApiFailure},
        {"no key file", key_kind::rsa2048,
         [](const auth_case_files& f, const signing_key&) { fs::remove(f.key); },
         AuthenticateResult::ApiFailure},
        {"a key file without a PEM key", key_kind::rsa2048,
         [](const auth_case_files& f, const signing_key&) {
             // The file can be read but holds no key. The two rows after this one keep a good key
             // and only add a write bit, 0002 for others and 0020 for the group.
             ferrin_testing::write_file(f.key, "-----BEGIN NOTHING-----\n");
         },
         AuthenticateResult::ApiFailure},
        {"a key file others may write", key_kind::rsa2048,
         [](const auth_case_files& f, const signing_key&) { ::chmod(f.key.c_str(), 0646); },
         AuthenticateResult::ApiFailure},
        {"a key file its group may write", key_kind::rsa2048,
         [](const auth_case_files& f, const signing_key&) { ::chmod(f.key.c_str(), 0664); },
         AuthenticateResult::ApiFailure},
    };
    // One root serves all rows, since the three files are written anew before each spoil. The rows
    // that change the key file's mode stand last, so a mode they leave behind cannot decide
    // another row's result.
    ombi::testing::test_root root;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const signing_key& key = auth_test_key(r.kind);
        // The signature's name must be the data file's name plus ".sigx", because write_signed is
        // given only the data path.
        const auth_case_files f{root.temp() / "pkg.sh", root.temp() / "pkg.sh.sigx",
                                root.temp() / "key.pem"};
        ferrin_testing::write_signed(key, f.data, payload);
        key.write_public_key(f.key);
        r.spoil(f, key);
        EXPECT_EQ(AuthenticateFile(f.data, f.signature, f.key).Authenticate(), r.expected);
    }
}

// Takes the signature from an independent program, so an error shared by the test's own signer and
// the verifier would still show.
TEST(SignatureCheck, TheOpensslCommandsSignatures) {
    if (std::system("openssl version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no openssl command";
    ombi::testing::test_root root;
    const fs::path dir = root.temp();
    // At 100003 bytes with a distinct tail, the payload catches a digest that stops before the end
    // of the file.
    ferrin_testing::write_file(dir / "payload.bin", std::string(100000, 'x') + "end");
    const std::string d = "'" + dir.string() + "'";
    // Joined with && so that a failing step gives a non-zero status. The -A option keeps the
    // Base64 on one line, which matters because a line break is refused.
    const std::string script =
        "cd " + d +
        " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out priv.pem"
        " 2>/dev/null && openssl pkey -in priv.pem -pubout -out pub.pem && openssl dgst -sha256"
        " -sign priv.pem -out sig.bin payload.bin && openssl base64 -A -in sig.bin"
        " -out payload.bin.sigx";
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(AuthenticateFile(dir / "payload.bin", dir / "payload.bin.sigx", dir / "pub.pem")
                  .Authenticate(),
              AuthenticateResult::Success);
}

TEST(SignatureText, Base64Table) {
    struct row {
        std::string text;
        ferrin::Verifier::signature_text verdict;
        std::vector<std::uint8_t> bytes;
    };
    using v = ferrin::Verifier::signature_text;
    // "+/+/" covers the last two characters of the alphabet: 62, 63, 62, 63 pack into fb ff bf.
    // "T===" fails because one character carries six bits, less than a byte. The text with a NUL
    // is given its length, as the literal would otherwise end there. The last row has 2052
    // characters, a multiple of four, so its length is the only thing wrong with it.
    const row rows[] = {
        {"", v::decoded, {}},
        {"TWFu", v::decoded, {'M', 'a', 'n'}},
        {"TWE=", v::decoded, {'M', 'a'}},
        {"TQ==", v::decoded, {'M'}},
        {"+/+/", v::decoded, {0xfb, 0xff, 0xbf}},
        {"TWF", v::not_base64, {}},
        {"TWFuT", v::not_base64, {}},
        {"T===", v::not_base64, {}},
        {"TQ=a", v::not_base64, {}},
        {"TQ==TWFu", v::not_base64, {}},
        {"TW-u", v::not_base64, {}},
        {"TW u", v::not_base64, {}},
        {"TWFu\n", v::not_base64, {}},
        {std::string("TW\0u", 4), v::not_base64, {}},
        {"TW\xc3\xa9", v::not_base64, {}},
        {std::string(2052, 'A'), v::too_long, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text.substr(0, 16));
        // Filled beforehand so that a decoder that leaves old bytes in place on refusal is caught;
        // each refused row expects an empty vector.
        std::vector<std::uint8_t> out{1, 2, 3};
        EXPECT_EQ(ferrin::Verifier::DecodeSignature(r.text, out), r.verdict);
        EXPECT_EQ(out, r.bytes);
    }
}

// The bytes the signature was checked over are handed back, so that what is used is what was
// checked: the whole file when it verifies, nothing when it does not or when it is past the
// bound asked for.
TEST(SignatureCheck, TheBytesCheckedAreKept) {
    ombi::testing::test_root root;
    const signing_key& key = auth_test_key(key_kind::p256);
    const fs::path data = root.temp() / "pkg.manifest";
    const fs::path signature = root.temp() / "pkg.manifest.sigx";
    const fs::path key_file = root.temp() / "key.pem";
    key.write_public_key(key_file);
    const std::string manifest = "<package><name>ombiquen</name></package>";
    // Signed once for all rows. The row that overwrites the data must stay last, because nothing
    // restores the signed content after it.
    ferrin_testing::write_signed(key, data, manifest);
    const struct {
        const char* what;
        std::string content; // written over the signed file; empty: left as signed
        // The manifest is 40 bytes, so the bounds tried are 1024, 40 and 39: a size equal to the
        // bound passes, and one byte over is a Mismatch although the signature is good.
        std::size_t bound;
        AuthenticateResult expected;
        std::string kept;
    } rows[] = {
        {"signed, within the bound", "", 1024, AuthenticateResult::Success, manifest},
        {"signed, the bound exactly", "", manifest.size(), AuthenticateResult::Success, manifest},
        {"signed, past the bound", "", manifest.size() - 1, AuthenticateResult::Mismatch, ""},
        {"changed since it was signed", "<package force=\"1\"/>", 1024,
         AuthenticateResult::Mismatch, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.content.empty())
            ferrin_testing::write_file(data, row.content);
        // Old content must be replaced even on refusal, or a caller could take it for checked
        // bytes.
        std::string kept = "left from before";
        EXPECT_EQ(AuthenticateFile(data.string(), signature.string(), key_file.string())
                      .Authenticate(kept, row.bound),
                  row.expected);
        EXPECT_EQ(kept, row.kept);
    }
}

namespace {

// Reads with pread from an offset of its own, so it neither depends on nor moves the descriptor's
// position and can be used on it at any time. A read error ends the loop like the end of the file,
// and the short text then fails the caller's comparison.
std::string auth_read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0)
            return out;
        out.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

} // namespace

// A package to be run is held as it was checked: a sealed copy of the bytes the signature was
// checked over, which neither a later change of the file nor a write through the copy's own name
// changes; a file that is not this user's plain file with one name, in a folder only this user
// may write, is refused before anything of it is read.
TEST(SignatureCheck, APackageIsHeldAsItWasChecked) {
    const std::string payload = "#!/bin/sh\necho the package\n";
    struct row {
        const char* what;
        std::function<void(const fs::path& folder, const fs::path& file)> spoil;
        std::uint64_t max_size;
        AuthenticateResult expected;
    };
    const auto nothing = [](const fs::path&, const fs::path&) {};
    const row rows[] = {
        {"signed", nothing, 1024, AuthenticateResult::Success},
        {"signed, the bound exactly", nothing, payload.size(), AuthenticateResult::Success},
        {"signed, past the bound", nothing, payload.size() - 1, AuthenticateResult::Mismatch},
        {"one byte changed",
         [&](const fs::path&, const fs::path& file) {
             // Only the case of one letter differs, so the size is still 27 bytes and the bound
             // plays no part.
             ferrin_testing::write_file(file, "#!/bin/sh\necho the Package\n");
         },
         1024, AuthenticateResult::Mismatch},
        {"missing", [](const fs::path&, const fs::path& file) { fs::remove(file); }, 1024,
         AuthenticateResult::ApiFailure},
        {"a link to the signed file",
         [](const fs::path& folder, const fs::path& file) {
             // The link leads to the untouched, correctly signed bytes and the signature keeps its
             // place, so the link itself is the reason for refusal.
             fs::rename(file, folder / "real");
             fs::create_symlink(folder / "real", file);
         },
         1024, AuthenticateResult::ApiFailure},
        {"a second name of the file",
         [](const fs::path& folder, const fs::path& file) {
             // Content and signature stay valid; the file's link count of 2 is what is refused.
             fs::create_hard_link(file, folder / "second");
         },
         1024, AuthenticateResult::ApiFailure},
        {"a FIFO", // refused, not waited on
         [](const fs::path&, const fs::path& file) {
             // Opening a FIFO for reading normally blocks until a writer comes, so a check that
             // opened it that way would hang the test here.
             fs::remove(file);
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         },
         1024, AuthenticateResult::ApiFailure},
        {"a folder others may write",
         [](const fs::path& folder, const fs::path&) { ::chmod(folder.c_str(), 0777); }, 1024,
         AuthenticateResult::ApiFailure},
    };
    const signing_key& key = auth_test_key(key_kind::p256);
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        // A folder of its own each time: the run holds a folder from its first opening on.
        const fs::path folder = root.temp() / ("held" + std::to_string(n++));
        // create_directories takes its mode from the umask, which may leave the group a write bit,
        // so the mode is then set outright to keep the folder itself from causing a refusal.
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        const fs::path file = folder / "pkg.exe";
        const fs::path key_file = root.temp() / "key.pem";
        ferrin_testing::write_signed(key, file, payload);
        key.write_public_key(key_file);
        r.spoil(folder, file);
        ferrin::VerifiedPackage package;
        EXPECT_EQ(AuthenticateFile(file, file.string() + ".sigx", key_file)
                      .Authenticate(package, r.max_size),
                  r.expected);
        // The package is held exactly when the result is Success; after a refusal there is no
        // descriptor to examine, so the row ends there.
        EXPECT_EQ(package.held(), r.expected == AuthenticateResult::Success);
        if (!package.held())
            continue;
        EXPECT_EQ(package.path(), file.string());
        // The name goes through this process's number rather than /proc/self, so another process
        // that opens it reaches the same copy. It works only while this process keeps the
        // descriptor open.
        EXPECT_EQ(package.name(),
                  "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(package.fd()));
        EXPECT_EQ(::fcntl(package.fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
        struct stat st {};
        ASSERT_EQ(::fstat(package.fd(), &st), 0);
        // The owner's execute bit has to be set on the copy for it to be run by its name.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        // The file changed afterwards, and the copy written to through its name.
        ferrin_testing::write_file(file, "#!/bin/sh\necho planted\n");
        const int writer = ::open(package.name().c_str(), O_WRONLY | O_CLOEXEC);
        // Opening for writing may be refused or may succeed. If it succeeds, both writing and
        // truncating must fail, which is what the seal promises.
        if (writer >= 0) {
            EXPECT_LT(::write(writer, "x", 1), 0);
            EXPECT_NE(::ftruncate(writer, 0), 0);
            ::close(writer);
        }
        EXPECT_EQ(auth_read_all(package.fd()), payload);
        // A fresh open through the name must give the same bytes, since that is how a program
        // started from the name would read them.
        const int reader = ::open(package.name().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        EXPECT_EQ(auth_read_all(reader), payload);
        ::close(reader);
        ferrin::VerifiedPackage moved = std::move(package);
        // The moved-from object is read on purpose: it must have given up the descriptor, or two
        // owners would close the same one.
        EXPECT_FALSE(package.held());
        EXPECT_TRUE(moved.held());
    }
}
