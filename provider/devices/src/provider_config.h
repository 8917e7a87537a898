#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ombi::devices {

// The provider's values of the deployment file (under "hardware"), read once.
class provider_config {
public:
    static constexpr const char* firmware_change_exempt_key =
        "hardware.firmware_change_exempt_product_id";
    static constexpr const char* mic_defaults_fix_key = "hardware.mic_defaults_fix_product_ids";

    static const provider_config& instance();

    // Parses an id as the deployment file writes one ("0x1a2b" or decimal); none for empty or
    // malformed text (logged).
    static std::optional<std::uint16_t> parse_id(const std::string& text, const char* key);

    bool firmware_change_exempt(unsigned pid) const {
        return firmware_change_exempt_pid_ && *firmware_change_exempt_pid_ == pid;
    }
    bool needs_mic_defaults_fix(unsigned pid) const { return mic_defaults_fix_.count(pid) != 0; }

    std::optional<std::uint16_t> firmware_change_exempt_pid_;
    std::set<unsigned> mic_defaults_fix_;
};

} // namespace ombi::devices
