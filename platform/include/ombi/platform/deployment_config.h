#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The deployment file "ombiquen-deployment.json" beside the program (installed: in the system's
// configuration folder): values that differ from one deployment to another (service addresses,
// hardware ids), read once per process.
// $OMBI_DEPLOYMENT_FILE names another file. A missing file gives every default; a file that is
// not a JSON object (or is a symbolic link, larger than max_store_file_size or nested deeper than
// max_json_depth), or a value of the wrong type, is an error. A key the program does not read is
// logged (channel "deployment") and otherwise left alone.
//
// Keys are dotted paths into nested objects: "brand.service_url" is {"brand":{"service_url":..}}.

namespace ombi::platform {

class deployment_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class deployment_config {
public:
    static constexpr const char* file_name = "ombiquen-deployment.json";

    // The process's configuration, read on first use. Throws deployment_error for a malformed file.
    static const deployment_config& instance();
    // Forgets the configuration read so the next instance() reads the file again (tests).
    static void reset();

    // $OMBI_DEPLOYMENT_FILE; else file_name in the executable's folder when anything is there;
    // else the installed file (installed_file) when anything is there; else the one beside the
    // executable (missing: every default).
    static std::filesystem::path default_file();
    // Where `cmake --install` puts the file, seen from the installed program's folder
    // (<sysconfdir>/ombiquen/ombiquen-deployment.json beside <libexecdir>/ombiquen/).
    static std::filesystem::path installed_file(const std::filesystem::path& program_dir);

    // Reads a file (missing: empty configuration). Throws deployment_error.
    static deployment_config load(const std::filesystem::path& file);
    static deployment_config parse(std::string_view json_text, const std::string& origin);

    deployment_config();
    ~deployment_config();
    deployment_config(deployment_config&&) noexcept;
    deployment_config& operator=(deployment_config&&) noexcept;

    bool loaded_from_file() const { return loaded_; }
    const std::filesystem::path& source() const { return source_; }

    bool has(std::string_view key) const;
    // The value, or the default when the key is missing; throws deployment_error when the key
    // holds a value of another type.
    std::string get_string(std::string_view key, const std::string& fallback) const;
    std::int64_t get_int(std::string_view key, std::int64_t fallback) const;
    bool get_bool(std::string_view key, bool fallback) const;
    std::vector<std::string> get_string_list(std::string_view key) const;
    // A list of commands, each a list of strings (the program, then its arguments), in the
    // file's order; empty when the key is missing.
    std::vector<std::vector<std::string>> get_command_list(std::string_view key) const;

    // Named values.
    static constexpr const char* brand_service_url_key = "brand.service_url";
    static constexpr const char* default_brand_service_url = "http://127.0.0.1:19080/brand";
    std::string brand_service_url() const;

    // The last group of the Vexil GATT UUIDs: 12 hexadecimal digits ending in the maker's
    // vendor id. Throws deployment_error for anything else.
    static constexpr const char* gatt_uuid_node_key = "hardware.gatt_uuid_node";
    static constexpr const char* default_gatt_uuid_node = "0a1b2c3d7a50";
    std::string gatt_uuid_node() const;

    // The three bytes that end every DFU-control write, shared with the devices' firmware:
    // six hexadecimal digits. The default is the simulator's. Throws deployment_error for
    // anything else.
    static constexpr const char* dfu_guard_key = "hardware.dfu_guard";
    static constexpr const char* default_dfu_guard = "d0f6a5";
    std::array<std::uint8_t, 3> dfu_guard() const;

    // The hardware the program looks for. Ids are 16-bit, written as a number or as a
    // hexadecimal text ("0x7a50"). The defaults (and the shipped file) describe the
    // simulator's hardware; a real deployment sets its maker's ids (README, "Real hardware").
    enum class receiver_kind { halcyn = 0, varrow = 1, varrow_ready = 2 };
    struct receiver_model {
        std::uint16_t product_id = 0;
        receiver_kind kind = receiver_kind::varrow;
        int slots = 0; // paired-device slots: 1, 2, 6 or 7
        bool operator==(const receiver_model& o) const {
            return product_id == o.product_id && kind == o.kind && slots == o.slots;
        }
    };
    struct hardware_ids {
        std::uint16_t vendor_id = 0;
        std::vector<receiver_model> receivers;
        // Product ids from first to last count as receivers (before their table is asked).
        std::uint16_t receiver_range_first = 0;
        std::uint16_t receiver_range_last = 0;
        // The product whose collections count as the second collection only; 0 for none.
        std::uint16_t second_collection_only_product_id = 0;
        std::vector<std::uint16_t> brennic_product_ids;
    };
    static constexpr const char* hardware_key = "hardware";
    static hardware_ids simulated_hardware();
    // Throws deployment_error for a malformed "hardware" object (a wrong type, an id out of
    // range, an unknown receiver kind, a slot count other than 1, 2, 6 or 7).
    hardware_ids hardware() const;

    // Product ids of particular device models that a feature treats apart, by role. A missing
    // key, null or empty text is none. Throws deployment_error for anything but a 16-bit id.
    static constexpr const char* per_key_info_flag_quirk_pid_key =
        "hardware.per_key_info_flag_quirk_pid";
    static constexpr const char* per_key_filter_pid_key = "hardware.per_key_filter_pid";
    std::optional<std::uint16_t> optional_product_id(std::string_view key) const;

private:
    struct data;
    std::unique_ptr<data> data_;
    std::filesystem::path source_;
    bool loaded_ = false;
};

} // namespace ombi::platform
