#pragma once

#include <cstddef>
#include <cstdint>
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

protected:
    AuthenticateResult verify(std::string* verified, std::size_t max_verified);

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
