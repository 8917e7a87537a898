#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ombi/ferrin/results.h"

// Verification of a file against its detached signature: the signature file holds the Base64
// text (standard alphabet, "=" padding, nothing else) of a signature over the SHA-256 digest of
// the whole file, made with the private half of the PEM public key (SubjectPublicKeyInfo) in
// the key file: RSASSA-PKCS1-v1_5 for an RSA key, DER-encoded ECDSA for an EC key.

namespace ferrin {

inline constexpr std::size_t max_signature_file_size = 2048;

// A package whose signature checked out, held for its run: a sealed copy in memory of the very
// bytes the signature was checked over. Nobody can change it, this user and root included (no
// write, no growing, no shrinking), whatever becomes of the file or the folder it was read from;
// it is executable by this user only and open read-only here. Another process reaches it through
// name() as long as this object lives.
class VerifiedPackage {
public:
    VerifiedPackage() = default;
    ~VerifiedPackage();
    VerifiedPackage(VerifiedPackage&& other) noexcept;
    VerifiedPackage& operator=(VerifiedPackage&& other) noexcept;
    VerifiedPackage(const VerifiedPackage&) = delete;
    VerifiedPackage& operator=(const VerifiedPackage&) = delete;

    bool held() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The file it was read from, as the run named it (for the log and its file type).
    const std::string& path() const { return path_; }
    // "/proc/<this process's id>/fd/<descriptor>": what a child is started by.
    std::string name() const;

private:
    friend class AuthenticateData;
    int fd_ = -1;
    std::string path_;
};

class IAuthenticate {
public:
    virtual AuthenticateResult Authenticate() = 0;
    virtual ~IAuthenticate() = default;
};

class AuthenticateData : public IAuthenticate {
public:
    AuthenticateData(std::string data_path, std::string signature_path,
                     std::string public_key_path);
    AuthenticateResult Authenticate() override;
    // The same, keeping in `verified` the bytes the signature was checked over, so that a caller
    // uses them and not whatever is at the file's name by then; a file of more than
    // `max_verified` bytes is refused (Mismatch).
    AuthenticateResult Authenticate(std::string& verified, std::size_t max_verified);
    // The same for a package to be run: the file is opened once as fileSystem::openPackage opens
    // it (a refusal is logged and is ApiFailure), and what is read of it to be checked is copied
    // into `package` (see VerifiedPackage), which holds it on Success and nothing otherwise. A
    // file of more than `max_size` bytes is refused (Mismatch).
    AuthenticateResult Authenticate(VerifiedPackage& package, std::uint64_t max_size);

protected:
    // What is done with each piece read, in order; anything but Success ends the check with it.
    using piece_sink = std::function<AuthenticateResult(const char* data, std::size_t size)>;
    // Checks the file open at `data_fd`, read from its start to its end.
    AuthenticateResult verify(int data_fd, const piece_sink& sink);
    AuthenticateResult hold(VerifiedPackage& package, std::uint64_t max_size);

    std::string data_path_;
    std::string signature_path_;
    std::string public_key_path_;
};

class AuthenticateFile : public AuthenticateData {
public:
    AuthenticateFile(const std::string& data_file, const std::string& signature_file,
                     const std::string& key_file);
};

namespace Verifier {

enum class signature_text { decoded, too_long, not_base64 };

// Decodes a signature file's text: at most max_signature_file_size bytes of Base64, a length
// that is a multiple of 4 and "=" only as the padding of the last group.
signature_text DecodeSignature(std::string_view text, std::vector<std::uint8_t>& signature);

} // namespace Verifier

} // namespace ferrin
