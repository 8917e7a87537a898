/*
 * Turns JSON documents into sealed file bytes and reads them back, and also reads files that hold
 * plain JSON. The key is derived once, in the constructor; without a password the object can still
 * read plain JSON, but sealing or opening throws.
 */
#include "cipher.h"

#include <ombi/corvel/flags.h>
#include <ombi/platform/kit/symmetric_cipher.h>

#include <cstring>
#include <iterator>
#include <stdexcept>

namespace ombi::corvel::encryption {

namespace {

// The 4 + 4 + 3 bytes make up header_size, which is also the offset at which the sealed frame
// begins.
constexpr std::uint8_t cipher_file_header[cipher::header_size] = {'S',  'E',  'F', 'H', 0x07, 0x07,
                                                                  0x00, 0x00, 'S', 'V', 'C'};

} // namespace

cipher::cipher() {
    platform::secure_string password;
    if (!option_flags().get_secure_text(option_flag::password, password) || password.empty())
        return;
    // The inputs are fixed, so a password gives the same key in each run. Changing any of them
    // would make files already sealed unreadable.
    const auto key =
        platform::kit::pbkdf2_hmac_sha256(password.data(), password.size(), nullptr, 0, 1,
                                          platform::kit::aes256_gcm_cipher::key_size);
    if (key.empty())
        throw std::runtime_error("cannot derive the stored-data key");
    kit_ = std::make_unique<platform::kit::aes256_gcm_cipher>(key);
}

cipher::~cipher() = default;

// The size is tested first, so that the comparison never reads past a shorter buffer.
bool cipher::is_sealed(const std::uint8_t* bytes, std::size_t size) {
    return size >= header_size &&
           std::equal(cipher_file_header, cipher_file_header + header_size, bytes);
}

std::vector<std::uint8_t> cipher::encrypt(const nlohmann::json& document) const {
    if (!kit_)
        throw std::runtime_error("cipher not initialized");
    return encrypt_text(document.dump());
}

std::vector<std::uint8_t> cipher::encrypt_text(const std::string& text) const {
    if (!kit_)
        throw std::runtime_error("cipher not initialized");
    std::string error;
    // The last argument has the kit leave 11 bytes free in front of the frame, which the copy
    // below fills with the header.
    auto out = kit_->seal(text.data(), text.size(), &error, header_size);
    if (!out)
        throw std::runtime_error("cannot encrypt: " + error);
    std::memcpy(out->data(), cipher_file_header, header_size);
    return std::move(*out);
}

nlohmann::json cipher::decrypt(std::istream& in) const {
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    return decrypt_bytes(bytes.data(), bytes.size());
}

nlohmann::json cipher::decrypt_bytes(const std::uint8_t* bytes, std::size_t size) const {
    // Bytes that begin with the sealed header cannot be JSON text (no JSON text begins with
    // "S"): the plain reading, whose failure builds an error text, is left out for them.
    if (size > 0 && !is_sealed(bytes, size)) {
        // With exceptions off, a failed parse gives a discarded value, and the bytes go on to the
        // checks for the sealed form.
        nlohmann::json plain = nlohmann::json::parse(bytes, bytes + size, nullptr, false);
        if (!plain.is_discarded())
            return plain;
    }
    if (!kit_)
        throw std::runtime_error("cipher not initialized");
    if (size < header_size)
        throw std::runtime_error("cipher bytes probably not ciphertext");
    if (!is_sealed(bytes, size))
        throw std::runtime_error("invalid cipher bytes format");
    // GCM authenticates the frame, so a wrong key and altered bytes both end in the error below
    // instead of yielding wrong text.
    auto text = kit_->open(bytes + header_size, size - header_size);
    if (!text)
        throw std::runtime_error("cannot decrypt ciphertext.");
    return nlohmann::json::parse(text->begin(), text->end());
}

} // namespace ombi::corvel::encryption
