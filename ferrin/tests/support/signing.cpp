/*
 * Makes throwaway key pairs and signs test data with them through OpenSSL, giving the tests
 * packages and signature files the updater can check. signature_text() is sign() passed through
 * base64(), and write_signed() stores that text beside the data. A signing_key owns its EVP_PKEY
 * from constructor to destructor, and failure to make a key or signature throws.
 */
#include "support/signing.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace ferrin_testing {

signing_key::signing_key(key_kind kind) {
    key_ = kind == key_kind::rsa2048 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                                     : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!key_)
        throw std::runtime_error("cannot make a test key");
}

signing_key::~signing_key() {
    EVP_PKEY_free(key_);
}

std::string signing_key::public_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_);
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied before BIO_free.
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

std::string signing_key::sign(const std::string& data, const std::string& digest) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t size = 0;
    std::string out;
    // The call with a null output asks for the largest size; the second call signs and sets the
    // real one. An ECDSA signature over P-256 varies, at most 72 bytes and often 70 or 71, hence
    // the second resize.
    if (EVP_DigestSignInit_ex(ctx, nullptr, digest.c_str(), nullptr, nullptr, key_, nullptr) == 1 &&
        EVP_DigestSign(ctx, nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) == 1) {
        out.resize(size);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(out.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
        out.resize(size);
    }
    EVP_MD_CTX_free(ctx);
    if (out.empty())
        throw std::runtime_error("cannot sign");
    return out;
}

std::string signing_key::signature_text(const std::string& data, const std::string& digest) const {
    return base64(sign(data, digest));
}

void signing_key::write_public_key(const std::filesystem::path& file) const {
    write_file(file, public_pem());
    ::chmod(file.c_str(), 0644);
}

std::string base64(const std::string& bytes) {
    // Three bytes become four characters, rounded up, plus one for the NUL that EVP_EncodeBlock
    // writes: 72 bytes need 4 * 24 + 1 = 97, and the resize to n = 96 drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

void write_file(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_signed(const signing_key& key, const std::filesystem::path& file,
                  const std::string& data) {
    write_file(file, data);
    write_file(file.string() + ".sigx", key.signature_text(data));
}

} // namespace ferrin_testing
