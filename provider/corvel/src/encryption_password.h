#pragma once

#include <ombi/platform/kit/secure_allocator.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace ombi::platform::kit::persisted_key {
class key;
}

// The stored-data password: 2,048 random bytes made once per user, wrapped by a persisted key
// of this user and kept as one item of secure storage. Kept wrapped is
//   length (4 bytes, little-endian) | the password padded to whole 16-byte blocks, encrypted
// or, when no key could be had, the password itself; readers take both forms.

namespace ombi::corvel::encryption {

namespace crypto_persistent_key {

// A failure of the key provider: what() is "CODE:<status in hex>, MESSAGE:<message>,
// EXCEPTION:<what the status means>".
class crypto_exception : public std::exception {
public:
    crypto_exception(std::int32_t status, const std::string& message);
    const char* what() const noexcept override { return text_.c_str(); }
    std::int32_t status() const { return status_; }

private:
    std::int32_t status_;
    std::string text_;
};

class persistent_key {
public:
    persistent_key(std::unique_ptr<platform::kit::persisted_key::key> key, bool silent);
    virtual ~persistent_key();
    persistent_key(const persistent_key&) = delete;
    persistent_key& operator=(const persistent_key&) = delete;

    // The wrapped form of `plain`, whose length is given back unchanged after padding.
    platform::secure_bytes encrypt(platform::secure_bytes& plain) const;
    // The plain bytes of a wrapped form. Throws std::length_error for a value too short or
    // whose length field exceeds what it holds, crypto_exception when decryption fails.
    platform::secure_string decrypt(const platform::secure_string& raw) const;

private:
    std::unique_ptr<platform::kit::persisted_key::key> key_;
    bool silent_;
};

class key_storage_provider {
public:
    // Only the default provider (an empty name) exists here.
    key_storage_provider(const std::string& name, bool silent);
    virtual ~key_storage_provider() = default;
    std::unique_ptr<persistent_key> open_persistent_key(const std::string& name,
                                                        bool per_user) const;
    std::unique_ptr<persistent_key> create_persisted_key(const std::string& name, bool per_user,
                                                         const std::string& algorithm) const;

private:
    bool silent_;
};

} // namespace crypto_persistent_key

class corvel_encryption_password {
public:
    // With `initialize`, makes sure a password is stored (only the outcome is logged).
    explicit corvel_encryption_password(bool initialize);
    virtual ~corvel_encryption_password() = default;

    // The password, unwrapped; empty when none is stored.
    platform::secure_bytes get_password() const;

    // 2,048 random bytes, none of them zero (readers take the password to its first zero
    // byte); fewer, with a warning, when the random source falls short.
    static platform::secure_bytes generate_password();
    // Wraps and stores `password` unless an item exists and `overwrite` is false.
    static bool store_password(platform::secure_bytes& password, bool overwrite);

    static constexpr std::size_t password_size = 2048;
};

} // namespace ombi::corvel::encryption
