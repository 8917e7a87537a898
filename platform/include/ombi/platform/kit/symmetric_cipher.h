#pragma once

#include <ombi/platform/kit/secure_allocator.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The kit's symmetric cipher: keys derived with PBKDF2-HMAC-SHA-256 and AES-256-GCM sealing
// into the kit's frame
//   IV length (2 bytes) | ciphertext length (4) | tag length (2) | IV | ciphertext | tag
// (lengths big-endian; IV 12 bytes, tag 16, the ciphertext as long as the plaintext).

namespace ombi::platform::kit {

// Fills up to `size` bytes and returns how many it filled. The process's source is the
// system's cryptographic generator; tests replace it (fixed bytes for goldens, or a source
// that falls short).
using random_source = std::function<std::size_t(std::uint8_t* out, std::size_t size)>;
// Replaces the process's random source; an empty one restores the system's. Returns the
// previous one (empty for the system's).
random_source set_random_source(random_source source);
// Fills `size` bytes from the process's source; returns how many were filled.
std::size_t random_bytes(std::uint8_t* out, std::size_t size);

// PBKDF2 with HMAC-SHA-256. Empty on failure.
secure_bytes pbkdf2_hmac_sha256(const void* password, std::size_t password_size, const void* salt,
                                std::size_t salt_size, unsigned iterations, std::size_t key_size);

class aes256_gcm_cipher {
public:
    static constexpr std::size_t key_size = 32;
    static constexpr std::size_t iv_size = 12;
    static constexpr std::size_t tag_size = 16;
    static constexpr std::size_t frame_header_size = 8;

    // `key` must hold key_size bytes (std::invalid_argument otherwise).
    explicit aes256_gcm_cipher(const secure_bytes& key);
    ~aes256_gcm_cipher();
    aes256_gcm_cipher(const aes256_gcm_cipher&) = delete;
    aes256_gcm_cipher& operator=(const aes256_gcm_cipher&) = delete;

    // The frame for `size` bytes under a fresh IV; nullopt (with `error`) when the random
    // source falls short or the library fails. The frame starts after `front_room` zero bytes
    // left for the caller's own header.
    std::optional<std::vector<std::uint8_t>> seal(const void* data, std::size_t size,
                                                  std::string* error = nullptr,
                                                  std::size_t front_room = 0) const;
    // The plaintext of a frame; nullopt (with `error`) for a frame whose lengths do not fit
    // the bytes, a wrong key or changed bytes.
    std::optional<std::vector<std::uint8_t>> open(const std::uint8_t* frame, std::size_t size,
                                                  std::string* error = nullptr) const;

private:
    struct contexts;

    secure_bytes key_;
    // The library's contexts, set up once for this key and used one seal or open at a time.
    std::unique_ptr<contexts> contexts_;
};

} // namespace ombi::platform::kit
