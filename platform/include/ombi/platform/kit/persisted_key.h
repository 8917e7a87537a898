#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <ombi/platform/kit/secure_allocator.h>

// A named AES-256 key kept for the current user, standing where the system's persisted keys of
// its key storage provider stand: the key is 32 random bytes in a 0600 file
// "<name>.key" beside protected storage's key file. It encrypts whole blocks of 16 bytes with
// AES-256-CBC under a zero IV and adds no padding (the caller pads). Every call answers a
// status in the provider's numbering (0 for success), so callers keep their error texts.

namespace ombi::platform::kit::persisted_key {

// Statuses (the provider's values).
constexpr std::int32_t STATUS_OK = 0;
constexpr std::int32_t STATUS_BAD_KEYSET = static_cast<std::int32_t>(0x80090016); // no such key
constexpr std::int32_t STATUS_EXISTS = static_cast<std::int32_t>(0x8009000F);
constexpr std::int32_t STATUS_BUFFER_TOO_SMALL = static_cast<std::int32_t>(0x80090028);
constexpr std::int32_t STATUS_INVALID_PARAMETER = static_cast<std::int32_t>(0x80090027);
constexpr std::int32_t STATUS_FAIL = static_cast<std::int32_t>(0x80090020);
constexpr std::int32_t STATUS_PERM = static_cast<std::int32_t>(0x80090010);

constexpr std::size_t block_length = 16;

// <folder of protected storage's key file>/<name>.key
std::filesystem::path key_file(const std::string& name);

class key {
public:
    explicit key(secure_bytes material) : material_(std::move(material)) {}

    // The cipher's block length in bytes (16).
    [[nodiscard]] std::int32_t get_block_length(std::uint32_t& out) const;
    // Encrypts `size` bytes (a multiple of the block length) into `out`. When `out_size` is less
    // than `size`, answers STATUS_BUFFER_TOO_SMALL; `written` is then the size needed.
    [[nodiscard]] std::int32_t encrypt(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                                       std::size_t out_size, std::size_t& written) const;
    [[nodiscard]] std::int32_t decrypt(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                                       std::size_t out_size, std::size_t& written) const;

private:
    [[nodiscard]] std::int32_t run(bool encrypting, const std::uint8_t* in, std::size_t size,
                                   std::uint8_t* out, std::size_t out_size,
                                   std::size_t& written) const;
    secure_bytes material_;
};

// Opens the key of that name (STATUS_BAD_KEYSET when there is none; STATUS_PERM for a key
// file that is not this user's private file).
[[nodiscard]] std::int32_t open(const std::string& name, std::unique_ptr<key>& out);
// Creates the key of that name (STATUS_EXISTS when it exists already).
[[nodiscard]] std::int32_t create(const std::string& name, std::unique_ptr<key>& out);

// Faults for tests, process-wide: a non-zero status makes that operation answer it untouched;
// `too_small_answers` makes the next that many encrypt or decrypt calls answer
// STATUS_BUFFER_TOO_SMALL with `written` = the size needed plus `too_small_extra`.
struct fault_hooks {
    std::int32_t open_status = 0;
    std::int32_t create_status = 0;
    std::int32_t encrypt_status = 0;
    std::int32_t decrypt_status = 0;
    std::int32_t block_length_status = 0;
    int too_small_answers = 0;
    std::size_t too_small_extra = 0;
};
void set_fault_hooks(const fault_hooks& hooks);
void clear_fault_hooks();

} // namespace ombi::platform::kit::persisted_key
