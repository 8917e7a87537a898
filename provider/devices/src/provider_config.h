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

    // The values in force: those of a live scoped_override, else the deployment file's.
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

    // Puts other values in force for as long as it lives (tests).
    class scoped_override;
};

// The deployment file's values are read once per process and cannot be changed under a running
// provider, so a test puts its own in force with one of these. Overrides nest; each one ends
// before the one it covers.
class provider_config::scoped_override {
public:
    explicit scoped_override(provider_config values);
    ~scoped_override();
    scoped_override(const scoped_override&) = delete;
    scoped_override& operator=(const scoped_override&) = delete;

private:
    const provider_config values_;
    const provider_config* const covered_;
};

} // namespace ombi::devices
