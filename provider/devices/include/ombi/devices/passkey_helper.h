#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

namespace ombi::devices {

// Walks the low 20 bits of a Halcyn passkey, one mouse click per bit, as a device without
// keys enters it: the cursor starts at the last click and steps down on every digit typed.
class passkey_helper {
public:
    // `passkey` holds the digits as ASCII bytes. Anything that is not a run of decimal digits
    // (a byte that is no digit, an empty passkey) gives the value 0: the receiver's bytes are
    // outside input, and a partly read number would show a click sequence the device refuses.
    passkey_helper(const std::vector<std::uint8_t>& passkey, int click_count);
    virtual ~passkey_helper() = default;

    virtual bool at_end() const;
    // Throws std::out_of_range "invalid bitset position" outside bits 0 to 19.
    virtual bool current_bit() const;
    virtual int rewind();
    virtual bool step_back();
    virtual bool step_forward();

    std::uint32_t value() const { return static_cast<std::uint32_t>(value_.to_ulong()); }
    int cursor() const { return cursor_; }

private:
    std::vector<std::uint8_t> digits_;
    std::bitset<20> value_;
    int cursor_ = 0;
    int click_count_ = 0;
};

} // namespace ombi::devices
