// The deployment file as the program reads it: any text is either a configuration whose named
// values each give a value or a deployment_error, or refused with a deployment_error; nothing
// else escapes, nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <ombi/platform/bluetooth.h>
#include <ombi/platform/deployment_config.h>
#include <ombi/platform/hid.h>

namespace {

using ombi::platform::deployment_config;
using ombi::platform::deployment_error;

template <typename Read>
void read_or_refuse(Read read) {
    try {
        read();
    } catch (const deployment_error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    deployment_config config;
    try {
        config = deployment_config::parse(text, "fuzz");
    } catch (const deployment_error&) {
        return 0;
    }
    read_or_refuse([&] { (void)config.hardware(); });
    read_or_refuse([&] { (void)config.gatt_uuid_node(); });
    read_or_refuse([&] { (void)config.brand_service_url(); });
    read_or_refuse([&] { (void)config.get_string(ombi::platform::hid::backend_key, ""); });
    read_or_refuse([&] { (void)config.get_string(ombi::platform::bt::backend_key, ""); });
    read_or_refuse([&] { (void)config.get_string_list("hardware.brennic_product_ids"); });
    read_or_refuse([&] { (void)config.get_command_list("desktop.bluetooth_settings_commands"); });
    read_or_refuse([&] { (void)config.get_int("hardware.vendor_id", 0); });
    read_or_refuse([&] { (void)config.get_bool("hardware", false); });
    return 0;
}
