#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace ombi::platform::kit {
class aes256_gcm_cipher;
}

// The stored event files' cipher. A file is "SEFH" 07 07 00 00 "SVC" followed by the kit's
// AES-256-GCM frame of the compact JSON text, under a key derived from the stored-data
// password (PBKDF2-HMAC-SHA-256, no salt, one iteration). Plain JSON files are read as they are.

namespace ombi::corvel::encryption {

class cipher {
public:
    static constexpr std::size_t header_size = 11;

    // Takes the password from option flag 24; without one the cipher is not initialized.
    cipher();
    virtual ~cipher();
    cipher(const cipher&) = delete;
    cipher& operator=(const cipher&) = delete;

    bool is_initialized() const { return kit_ != nullptr; }
    // Whether `bytes` begin with the encrypted layout's header.
    static bool is_sealed(const std::uint8_t* bytes, std::size_t size);

    // Throws std::runtime_error "cipher not initialized" without a key; serialization errors
    // (a text that is not UTF-8) propagate.
    std::vector<std::uint8_t> encrypt(const nlohmann::json& document) const;
    // The file bytes of a text already serialized (encrypt's second half).
    std::vector<std::uint8_t> encrypt_text(const std::string& text) const;
    // Plain JSON first, then the encrypted layout. Throws std::runtime_error with
    // "cipher not initialized", "cipher bytes probably not ciphertext",
    // "invalid cipher bytes format" or "cannot decrypt ciphertext.", or the parser's error.
    nlohmann::json decrypt(std::istream& in) const;
    nlohmann::json decrypt_bytes(const std::uint8_t* bytes, std::size_t size) const;

private:
    std::unique_ptr<platform::kit::aes256_gcm_cipher> kit_;
};

} // namespace ombi::corvel::encryption
