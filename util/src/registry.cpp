/*
 * Reads and writes registry values addressed by one full path string. Each call first splits the
 * path into a root and a sub key, then works on a registry_store created for that call. Readers
 * report any failure as false or an empty string, while a failed write is logged.
 */
#include <ombi/util/registry.h>

#include <ombi/util/logging.h>
#include <ombi/util/string_helper.h>

namespace ombi::util::registry {

using ombi::platform::registry_store;
using ombi::platform::registry_value;

namespace {

// Room for 259 UTF-16 units and the terminator, as the callers' fixed buffers have.
constexpr std::size_t string_buffer_units = 260;

} // namespace

// Matches the prefix case-sensitively and with its backslash, so a bare root name is not
// recognised. HKEY_CURRENT_USER\Software\X gives current_user and Software\X; without a match
// sub_key is left untouched.
std::optional<root_key> root_key_from_path(const std::string& key_path, std::string& sub_key) {
    static const std::pair<const char*, root_key> roots[] = {
        {"HKEY_LOCAL_MACHINE\\", root_key::local_machine},
        {"HKEY_CURRENT_USER\\", root_key::current_user},
        {"HKEY_CLASSES_ROOT\\", root_key::classes_root},
        {"HKEY_USERS\\", root_key::users},
    };
    for (const auto& [prefix, root] : roots) {
        if (key_path.rfind(prefix, 0) == 0) {
            sub_key = key_path.substr(key_path.find('\\') + 1);
            return root;
        }
    }
    return std::nullopt;
}

bool read_dword(const std::string& key_path, const std::string& value_name, std::uint32_t& value,
                std::uint32_t /*extra_access*/) {
    std::string sub_key;
    auto root = root_key_from_path(key_path, sub_key);
    if (!root)
        return false;
    auto stored = registry_store().query_value(*root, sub_key, value_name);
    if (!stored)
        return false;
    auto number = stored->as_dword();
    if (!number)
        return false;
    // Assigned only after every check has passed, so on failure the caller's variable keeps its
    // earlier value.
    value = *number;
    return true;
}

std::string read_string(const std::string& key_path, const std::string& value_name,
                        std::uint32_t /*extra_access*/) {
    std::string sub_key;
    auto root = root_key_from_path(key_path, sub_key);
    if (!root)
        return {};
    auto stored = registry_store().query_value(*root, sub_key, value_name);
    if (!stored)
        return {};
    auto text = stored->as_string();
    if (!text)
        return {};
    try {
        // The length is counted in UTF-16 units, not bytes: 259 units pass and 260 give an empty
        // result. A character above U+FFFF counts as two.
        if (string_helper::to_u16string(*text).size() >= string_buffer_units)
            return {};
    } catch (const std::range_error&) {
        return {};
    }
    return *text;
}

void write_string(const std::string& key_path, const std::string& value_name,
                  const std::string& data, bool create) {
    std::string sub_key;
    auto root = root_key_from_path(key_path, sub_key);
    if (!root)
        return;
    // Named rather than temporary, because last_error must be read from the same store that
    // refused the write.
    registry_store store;
    if (!store.set_value(*root, sub_key, value_name, registry_value::from_string(data), create))
        OMBI_LOG_WARNING("util", "Cannot write the registry value %s of %s: %s\n",
                         value_name.c_str(), key_path.c_str(), store.last_error().c_str());
}

} // namespace ombi::util::registry
