/*
 * Turns a decimal passkey into bits and walks a cursor over them, from the highest step down to
 * bit 0. Call rewind to begin, then alternate current_bit and step_back until at_end.
 */
#include "ombi/devices/passkey_helper.h"

#include <stdexcept>

namespace ombi::devices {

namespace {

constexpr std::uint32_t low_20_bits = 0xFFFFF;

// The number the digits spell, modulo 2^20 (the same low bits as the whole number).
std::uint32_t low_bits_of_decimal(const std::vector<std::uint8_t>& digits) {
    if (digits.empty())
        return 0;
    std::uint32_t value = 0;
    for (std::uint8_t c : digits) {
        if (c < '0' || c > '9')
            return 0;
        // Masking each round keeps the product within 32 bits. Six digits never lose anything:
        // 999999 is 0xF423F.
        value = (value * 10u + static_cast<std::uint32_t>(c - '0')) & low_20_bits;
    }
    return value;
}

} // namespace

passkey_helper::passkey_helper(const std::vector<std::uint8_t>& passkey, int click_count)
    : digits_(passkey), value_(low_bits_of_decimal(passkey)), click_count_(click_count) {}

bool passkey_helper::at_end() const {
    return cursor_ < 0;
}

// Throws once the cursor is below 0, so check at_end first.
bool passkey_helper::current_bit() const {
    if (cursor_ < 0 || static_cast<std::size_t>(cursor_) >= value_.size())
        throw std::out_of_range("invalid bitset position");
    return value_.test(static_cast<std::size_t>(cursor_));
}

int passkey_helper::rewind() {
    cursor_ = click_count_ - 1;
    return cursor_;
}

bool passkey_helper::step_back() {
    --cursor_;
    return cursor_ >= 0;
}

bool passkey_helper::step_forward() {
    ++cursor_;
    return cursor_ < static_cast<int>(digits_.size());
}

} // namespace ombi::devices
