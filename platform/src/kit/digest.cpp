/*
 * Computes MD5, SHA-1 and SHA-256 digests over a block of memory through OpenSSL and turns bytes
 * into lowercase hex text. The three hash functions differ only in the algorithm and the array
 * size they hand to one shared template. The text variants hash the characters of the view and
 * pass the resulting array to the hex writer.
 */
#include <ombi/platform/kit/digest.h>

#include <openssl/evp.h>
#include <stdexcept>

namespace ombi::platform::digest {

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> compute(const EVP_MD* md, const void* data, std::size_t size) {
    std::array<std::uint8_t, N> out{};
    unsigned int length = 0;
    // The length check ties N to the algorithm: a size that doesn't match the digest throws
    // instead of returning a padded result.
    if (EVP_Digest(data, size, out.data(), &length, md, nullptr) != 1 || length != N)
        throw std::runtime_error("digest computation failed");
    return out;
}

} // namespace

std::array<std::uint8_t, 16> md5(const void* data, std::size_t size) {
    return compute<16>(EVP_md5(), data, size);
}
std::array<std::uint8_t, 20> sha1(const void* data, std::size_t size) {
    return compute<20>(EVP_sha1(), data, size);
}
std::array<std::uint8_t, 32> sha256(const void* data, std::size_t size) {
    return compute<32>(EVP_sha256(), data, size);
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string to_hex(const void* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first, and always two characters per byte, so 0x0a gives "0a".
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 0x0f]);
    }
    return out;
}

std::string md5_hex(std::string_view text) {
    return to_hex(md5(text.data(), text.size()));
}
std::string sha1_hex(std::string_view text) {
    return to_hex(sha1(text.data(), text.size()));
}
std::string sha256_hex(std::string_view text) {
    return to_hex(sha256(text.data(), text.size()));
}

} // namespace ombi::platform::digest
