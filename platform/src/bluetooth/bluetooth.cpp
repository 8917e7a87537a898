/*
 * Holds what the Bluetooth backends share: log helpers, the text forms of addresses and UUIDs,
 * cleaning of text from devices, and the choice of backend. process_backend() makes the process's
 * one backend on its first call, from the environment or the deployment file, and hands the same
 * one to later callers. The simulator is made here, while the BlueZ backend comes from its own
 * factory.
 */
#include "ombi/platform/bluetooth.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "backend_source.h"
#include "bt_log.h"
#include "ombi/platform/bluetooth_sim.h"
#include "ombi/platform/kit/logger_mgr.h"

namespace ombi::platform::bt {

// bluez_backend.cpp; null, and false, where the build has no BlueZ backend.
std::shared_ptr<backend> make_bluez_backend();
bool make_bluez_backend_available();

namespace detail {

bool bt_would_log(std::uint32_t level) {
    return kit::global_logger_mgr::might_log(level);
}

void bt_log_line(std::uint32_t level, const char* function, int line, const std::string& message) {
    kit::global_logger_mgr::instance()->log(log_channel, level, __FILE__, function, line, "",
                                            message + "\n");
}

// The text is formatted into a fixed buffer, so a message is cut at 511 bytes.
void bt_logf(std::uint32_t level, const char* function, int line, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    bt_log_line(level, function, line, buffer);
}

} // namespace detail

std::string address_text(address value) {
    // Seventeen characters and the ending zero. The highest of the six bytes is written first, as
    // parse_address() reads it.
    char text[18];
    std::snprintf(
        text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X",
        static_cast<unsigned>((value >> 40) & 0xFF), static_cast<unsigned>((value >> 32) & 0xFF),
        static_cast<unsigned>((value >> 24) & 0xFF), static_cast<unsigned>((value >> 16) & 0xFF),
        static_cast<unsigned>((value >> 8) & 0xFF), static_cast<unsigned>(value & 0xFF));
    return text;
}

// Positions 2, 5, 8, 11 and 14 must be colons and the others hex digits of either case. Each digit
// shifts the value by four bits, so "00:00:00:00:01:2A" gives 0x12A.
std::optional<address> parse_address(std::string_view text) {
    if (text.size() != 17)
        return std::nullopt;
    address value = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i % 3 == 2) {
            if (c != ':')
                return std::nullopt;
            continue;
        }
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = (value << 4) | static_cast<address>(digit);
    }
    return value;
}

// Zero bytes are dropped, so the result can go through C strings whole. A sequence is kept only
// when it is complete, in its shortest form, not a surrogate and at most 0x10FFFF. The bytes E0 80
// 80 decode to 0, below the least value for three bytes, and so become three replacement
// characters, one for each byte.
std::string valid_utf8(std::string_view raw) {
    static const char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto b0 = static_cast<unsigned char>(raw[i]);
        if (b0 == 0) {
            ++i;
            continue;
        }
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t min = 0;
        std::uint32_t cp = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
            min = 0x80;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            min = 0x800;
            cp = b0 & 0x0F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            min = 0x10000;
            cp = b0 & 0x07;
        }
        bool good = length != 0 && i + length <= raw.size();
        for (std::size_t k = 1; good && k < length; ++k) {
            const auto b = static_cast<unsigned char>(raw[i + k]);
            if ((b & 0xC0) != 0x80)
                good = false;
            else
                cp = (cp << 6) | (b & 0x3F);
        }
        if (good && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            good = false;
        if (good) {
            out.append(raw.substr(i, length));
            i += length;
        } else {
            // One replacement per bad lead byte; its continuation bytes are taken one by one.
            out.append(replacement);
            ++i;
        }
    }
    return out;
}

std::string_view status_name(status code) {
    switch (code) {
    case status::ok: return "ok";
    case status::not_available: return "backend not available";
    case status::not_found: return "not found";
    case status::not_connected: return "not connected";
    case status::not_permitted: return "not permitted";
    case status::refused: return "refused";
    case status::failed: return "failed";
    }
    return "unknown";
}

const gatt_descriptor* gatt_characteristic::cccd() const {
    for (const gatt_descriptor& d : descriptors)
        if (d.uuid == cccd_uuid)
            return &d;
    return nullptr;
}

std::optional<backend_kind> parse_backend_kind(std::string_view name) {
    if (name == "bluez")
        return backend_kind::bluez;
    if (name == "sim")
        return backend_kind::sim;
    return std::nullopt;
}

std::string_view backend_kind_name(backend_kind kind) {
    return kind == backend_kind::bluez ? "bluez" : "sim";
}

backend_choice choose_backend(const char* env_value, const std::string* file_value) {
    return to_backend_choice<backend_choice>(
        choose_backend_source(backend_env, env_value, backend_key, file_value), parse_backend_kind);
}

bool bluez_available() {
    return make_bluez_backend_available();
}

// A null BlueZ backend has two causes. Where the build lacks it, the line is logged here; where
// the system library cannot be used, the factory has logged the reason itself.
std::shared_ptr<backend> make_backend(backend_kind kind) {
    if (kind == backend_kind::sim)
        return std::make_shared<sim_backend>();
    auto made = make_bluez_backend();
    if (!made && !make_bluez_backend_available())
        OMBI_BT_LOG(kit::LOG_LEVEL_ERROR, "the BlueZ Bluetooth backend is not in this build");
    return made;
}

namespace {

std::mutex process_mutex;
bool process_chosen = false;
std::shared_ptr<backend> process_instance;

} // namespace

std::shared_ptr<backend> process_backend() {
    std::lock_guard<std::mutex> lock(process_mutex);
    if (process_chosen)
        return process_instance;
    // Set before the attempt, so a failed choice is final as well: later calls return null without
    // reading the settings or logging again. The lock is held while the backend is made, so a
    // second caller waits for the first one's result.
    process_chosen = true;
    std::string error;
    std::optional<backend_source> source = process_backend_source(backend_env, backend_key, error);
    if (!source) {
        OMBI_BT_LOG(kit::LOG_LEVEL_ERROR, "no Bluetooth backend: %s", error.c_str());
        return nullptr;
    }
    const backend_choice choice =
        to_backend_choice<backend_choice>(std::move(*source), parse_backend_kind);
    if (!choice.kind) {
        OMBI_BT_LOG(kit::LOG_LEVEL_ERROR,
                    "no Bluetooth backend: %s names \"%s\", which is neither \"bluez\" nor \"sim\"",
                    choice.origin.c_str(), choice.text.c_str());
        return nullptr;
    }
    OMBI_BT_LOG(kit::LOG_LEVEL_INFO, "Bluetooth backend \"%s\" (from %s)", choice.text.c_str(),
                choice.origin.c_str());
    process_instance = make_backend(*choice.kind);
    return process_instance;
}

// Null when the process has no backend or uses the BlueZ one.
std::shared_ptr<sim_backend> process_sim_backend() {
    return std::dynamic_pointer_cast<sim_backend>(process_backend());
}

// Groups of eight and twelve hex digits give the usual 36-character form. It is put in lower case
// because the BlueZ backend stores UUIDs that way and compares them as plain text.
std::string vexil_uuid(std::string_view first_group, std::string_view node) {
    std::string uuid = std::string(first_group) + "-0000-1000-8000-" + std::string(node);
    for (char& c : uuid)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return uuid;
}

} // namespace ombi::platform::bt
