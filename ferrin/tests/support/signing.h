#pragma once

#include <filesystem>
#include <memory>
#include <string>

// Keys and signatures as the publisher makes them, through the OpenSSL API.

typedef struct evp_pkey_st EVP_PKEY;

namespace ferrin_testing {

enum class key_kind { rsa2048, p256 };

class signing_key {
public:
    explicit signing_key(key_kind kind);
    ~signing_key();
    signing_key(const signing_key&) = delete;
    signing_key& operator=(const signing_key&) = delete;

    // The public half as PEM (SubjectPublicKeyInfo).
    std::string public_pem() const;
    // The raw signature over `data` with the digest named `digest` ("SHA256", "SHA1").
    std::string sign(const std::string& data, const std::string& digest = "SHA256") const;
    // The signature file's text: Base64 of sign(), on one line, nothing after it.
    std::string signature_text(const std::string& data, const std::string& digest = "SHA256") const;

    // Writes the public key file (0644).
    void write_public_key(const std::filesystem::path& file) const;

private:
    EVP_PKEY* key_ = nullptr;
};

std::string base64(const std::string& bytes);

void write_file(const std::filesystem::path& file, const std::string& content);
std::string read_file(const std::filesystem::path& file);

// Writes `data` to `file` and its signature text to `file` + ".sigx".
void write_signed(const signing_key& key, const std::filesystem::path& file,
                  const std::string& data);

} // namespace ferrin_testing
