#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The deployment file "ombiquen-deployment.json" beside the program: values that differ from one
// deployment to another (service addresses, hardware ids), read once per process.
// $OMBI_DEPLOYMENT_FILE names another file. A missing file gives every default; a file that is
// not a JSON object, or a value of the wrong type, is an error.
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

    // $OMBI_DEPLOYMENT_FILE, else the executable's folder joined with file_name.
    static std::filesystem::path default_file();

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

    // Named values.
    static constexpr const char* brand_service_url_key = "brand.service_url";
    static constexpr const char* default_brand_service_url = "http://127.0.0.1:19080/brand";
    std::string brand_service_url() const;

private:
    struct data;
    std::unique_ptr<data> data_;
    std::filesystem::path source_;
    bool loaded_ = false;
};

} // namespace ombi::platform
