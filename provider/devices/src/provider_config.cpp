/*
 * Supplies the provider's deployment values, read once and then shared. instance returns the
 * innermost live override if there is one, and otherwise a configuration built on first use, with
 * parse_id checking each id.
 */
#include "provider_config.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <utility>

#include "log.h"
#include "ombi/platform/deployment_config.h"

namespace ombi::devices {

namespace {
// The values of the innermost live override; read on the provider's threads while a test's
// thread sets it.
std::atomic<const provider_config*> provider_config_override{nullptr};
} // namespace

provider_config::scoped_override::scoped_override(provider_config values)
    : values_(std::move(values)), covered_(provider_config_override.exchange(&values_)) {}

// Puts back the override that this one covered, so nested overrides must end in reverse order. A
// reference that instance returned to these values dies with them.
provider_config::scoped_override::~scoped_override() {
    provider_config_override.store(covered_);
}

// Accepts "0x1F" as 31 and "010" as decimal 10, and refuses "70000" as too large. Empty text means
// no value and is not logged.
std::optional<std::uint16_t> provider_config::parse_id(const std::string& text, const char* key) {
    if (text.empty())
        return std::nullopt;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
    if (digits.empty() || *end != '\0' || value > 0xFFFF ||
        digits.find_first_of("+- \t") != std::string::npos) {
        PD_LOG_ERROR("The deployment value %s is not a 16-bit id: '%s'\n", key, text.c_str());
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

const provider_config& provider_config::instance() {
    if (const provider_config* values = provider_config_override.load())
        return *values;
    static const provider_config config = [] {
        provider_config c;
        try {
            const auto& file = platform::deployment_config::instance();
            if (file.has(firmware_change_exempt_key))
                c.firmware_change_exempt_pid_ = parse_id(
                    file.get_string(firmware_change_exempt_key, ""), firmware_change_exempt_key);
            for (const std::string& id : file.get_string_list(mic_defaults_fix_key))
                if (auto pid = parse_id(id, mic_defaults_fix_key))
                    c.mic_defaults_fix_.insert(*pid);
        } catch (const std::exception& e) {
            // Caught inside the initializer, so values parsed before the failure are kept and the
            // file is not read again.
            PD_LOG_ERROR("Cannot read the provider's deployment values: %s\n", e.what());
        }
        return c;
    }();
    return config;
}

} // namespace ombi::devices
