/*
 * Reads an optional JSON settings file and hands out typed values by dotted path, such as
 * "hardware.vendor_id". instance() asks default_file() for a path, load() fetches the text through
 * read_private_file, and parse() turns it into the tree that the getters search; the result is
 * shared until reset(). A missing file gives an empty configuration, but one that is unreadable or
 * malformed throws deployment_error. Keys nobody reads are only logged. The form of a value is
 * checked when a getter asks for it, not at load: absent means the fallback or an empty result,
 * the wrong form throws.
 */
#include <ombi/platform/deployment_config.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include <ombi/platform/file_io.h>
#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/platform/known_folders.h>
#include <sys/stat.h>

#include "install_layout.h"

namespace ombi::platform {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The root is an object in every configuration handed out: it starts as one, and parse() throws on
// anything else. The pointers that find() returns lead into this tree, so they live no longer than
// it does.
struct deployment_config::data {
    json root = json::object();

    // The value at a dotted path, or null when any step is missing.
    const json* find(std::string_view key) const {
        const json* node = &root;
        std::size_t start = 0;
        while (true) {
            std::size_t dot = key.find('.', start);
            // For "hardware.vendor_id" the first turn takes "hardware" (dot at 8), the second
            // starts at 9 and takes "vendor_id", where no further dot ends the walk.
            std::string part(
                key.substr(start, dot == std::string_view::npos ? key.npos : dot - start));
            // A number, text or list in the middle of the path counts as a missing key, so the
            // getters answer with their fallback here instead of throwing.
            if (!node->is_object())
                return nullptr;
            auto it = node->find(part);
            if (it == node->end())
                return nullptr;
            node = &*it;
            if (dot == std::string_view::npos)
                return node;
            start = dot + 1;
        }
    }
};

namespace {

constexpr const char* log_channel = "deployment";

// Guards `current`, both while it is first filled and while it is dropped.
std::mutex instance_mutex;
std::unique_ptr<deployment_config> current;

// Does not return, so a getter can go on to convert the value right after its type check.
[[noreturn]] void wrong_type(const fs::path& source, std::string_view key, const char* expected) {
    throw deployment_error("deployment file " + source.string() + ": \"" + std::string(key) +
                           "\" must be " + expected);
}

// Every value the program reads, by its dotted path. A key that is not here is read by nothing:
// most likely a misspelling, which would otherwise leave its default in force without a word.
constexpr const char* known_keys[] = {
    "api.trusted_client_folders",
    "brand.service_url",
    "corvel.host",
    "crash_reporting.dsn",
    "desktop.bluetooth_settings_commands",
    "hardware.hid_backend",
    "hardware.bt_backend",
    "hardware.gatt_uuid_node",
    "hardware.vendor_id",
    "hardware.dfu_guard",
    "hardware.receivers",
    "hardware.receiver_product_id_range",
    "hardware.second_collection_only_product_id",
    "hardware.brennic_product_ids",
    "hardware.firmware_change_exempt_product_id",
    "hardware.mic_defaults_fix_product_ids",
    "hardware.per_key_info_flag_quirk_pid",
    "hardware.per_key_filter_pid",
    "updates.server_host",
    "updates.open_with",
    "updates.elevation_command",
};

// True when `path` is a known key or lies above one.
bool known_or_above(const std::string& path, bool& exact) {
    // Cleared first because a path above a known key also returns true; `exact` is what tells the
    // caller whether to look further down.
    exact = false;
    for (const char* key : known_keys) {
        const std::string_view k = key;
        if (k == path) {
            exact = true;
            return true;
        }
        // The dot must follow directly: "hardware" lies above "hardware.vendor_id", but "hard"
        // does not, since the next character is "w". The size test comes first so that
        // k[path.size()] stays within the key.
        if (k.size() > path.size() && k.compare(0, path.size(), path) == 0 && k[path.size()] == '.')
            return true;
    }
    return false;
}

// Walks the tree with a stack of its own instead of recursion, carrying the dotted path of each
// object along. It only warns; an unknown key does not stop the file from loading.
void log_unknown_keys(const json& root, const std::string& origin) {
    if (!kit::global_logger_mgr::might_log(kit::LOG_LEVEL_WARNING))
        return;
    // Only as deep as the known keys go: what lies below a known key is that value's own.
    std::vector<std::pair<const json*, std::string>> pending{{&root, ""}};
    while (!pending.empty()) {
        // Copies the entry, since a reference to back() would dangle after the pop_back() below.
        const auto [node, prefix] = pending.back();
        pending.pop_back();
        for (auto it = node->begin(); it != node->end(); ++it) {
            const std::string path = prefix.empty() ? it.key() : prefix + "." + it.key();
            bool exact = false;
            if (!known_or_above(path, exact)) {
                kit::global_logger_mgr::instance()->log(
                    log_channel, kit::LOG_LEVEL_WARNING, __FILE__, __func__, __LINE__, "",
                    "deployment file " + origin + ": unknown key \"" + path + "\" is not used\n");
            } else if (!exact && it->is_object()) {
                // Only an object above known keys is searched further. The stored pointer stays
                // good because the tree is not changed during the walk.
                pending.emplace_back(&*it, path);
            }
        }
    }
}

} // namespace

// This and the three members below are defined here because `data` is a complete type only in this
// file. Moving hands the tree over, so the getters must not be called on a moved-from
// configuration.
deployment_config::deployment_config() : data_(std::make_unique<data>()) {}
deployment_config::~deployment_config() = default;
deployment_config::deployment_config(deployment_config&&) noexcept = default;
deployment_config& deployment_config::operator=(deployment_config&&) noexcept = default;

// The lock is held through the whole load, logging included, so nothing reached from load() may
// call instance() again: the mutex is not recursive.
const deployment_config& deployment_config::instance() {
    std::lock_guard<std::mutex> lock(instance_mutex);
    // If load() throws, `current` stays empty, and the next call chooses the path and reads the
    // file afresh.
    if (!current)
        current = std::make_unique<deployment_config>(load(default_file()));
    return *current;
}

// Destroys the shared object, so a reference obtained from instance() earlier must not be used
// afterwards. The next instance() call loads again.
void deployment_config::reset() {
    std::lock_guard<std::mutex> lock(instance_mutex);
    current.reset();
}

// The path is normalized as text alone, without touching the disk: with a relative part of
// "../etc", "/opt/x/bin" would lead into "/opt/x/etc".
fs::path deployment_config::installed_file(const fs::path& program_dir) {
    return (program_dir / OMBI_INSTALLED_CONFIG_DIR_FROM_PROGRAM / file_name).lexically_normal();
}

fs::path deployment_config::default_file() {
    // A path given here wins without a check that it exists; if it does not, load() returns the
    // defaults. An empty variable counts as unset.
    const char* file = std::getenv("OMBI_DEPLOYMENT_FILE");
    if (file && *file)
        return file;
    // A build (or a program unpacked into one folder) keeps the file beside the program. Any
    // entry there counts, so that a link or a FIFO in its place is refused rather than passed
    // over; only where there is none does an installed program look in its configuration
    // folder.
    const fs::path program_dir = executable_dir();
    const fs::path beside = program_dir / file_name;
    struct stat st {};
    // An error other than ENOENT, such as a folder that may not be searched, also selects this
    // path, so that load() reports the problem instead of another file being used silently.
    if (::lstat(beside.c_str(), &st) == 0 || errno != ENOENT)
        return beside;
    const fs::path installed = installed_file(program_dir);
    if (::lstat(installed.c_str(), &st) == 0 || errno != ENOENT)
        return installed;
    // With no file in either place, load() meets ENOENT on this path and records it as the source
    // of an empty configuration.
    return beside;
}

deployment_config deployment_config::load(const fs::path& file) {
    // The program's own file: a link planted in its place is not read through, and a FIFO is
    // refused without waiting for a writer. It is installed with the program, so root may own it.
    std::string text;
    const int err = read_private_file(file, text, max_store_file_size, file_owner::anyone);
    // No file is a normal state: every getter then gives its fallback, and loaded_ is not set as
    // it is for a file that was read.
    if (err == ENOENT) {
        deployment_config empty;
        empty.source_ = file;
        return empty;
    }
    // read_private_file turns the ELOOP of a link into EPERM and gives the same for anything but a
    // regular file. Ownership is no cause here, as file_owner::anyone skips that check.
    if (err == EPERM)
        throw deployment_error("deployment file " + file.string() +
                               " is a symbolic link or not a regular file");
    // A file of exactly max_store_file_size bytes still passes; one byte more is refused.
    if (err == EFBIG)
        throw deployment_error("deployment file " + file.string() + " is larger than " +
                               std::to_string(max_store_file_size) + " bytes");
    if (err != 0)
        throw deployment_error("cannot read deployment file " + file.string() + ": " +
                               std::strerror(err));
    deployment_config config = parse(text, file.string());
    config.source_ = file;
    // Set only after parse() has succeeded; parse() does not set it, so text parsed directly is
    // not marked as loaded from a file.
    config.loaded_ = true;
    return config;
}

deployment_config deployment_config::parse(std::string_view json_text, const std::string& origin) {
    deployment_config config;
    // Far deeper than any deployment file; what is read from it is never written back, but a
    // value that deep is no configuration either.
    if (!json_depth_within(json_text))
        throw deployment_error("deployment file " + origin + " is nested deeper than " +
                               std::to_string(max_json_depth) + " levels");
    try {
        config.data_->root = json::parse(json_text.begin(), json_text.end());
    } catch (const json::exception& e) {
        // Not only syntax: a number beyond a double (1e400) fails the parse as out of range.
        throw deployment_error("deployment file " + origin + " is not valid JSON: " + e.what());
    }
    // Valid JSON such as a bare list or number is refused here, which keeps the rule that the root
    // is an object.
    if (!config.data_->root.is_object())
        throw deployment_error("deployment file " + origin + " must hold a JSON object");
    config.source_ = origin;
    // Comes last, because the walk iterates the root as an object and uses it.key(), which needs
    // the check above.
    log_unknown_keys(config.data_->root, origin);
    return config;
}

// True for a key whose value is null as well, although get_string() and the other typed getters
// throw on such a value.
bool deployment_config::has(std::string_view key) const {
    return data_->find(key) != nullptr;
}

// The fallback stands in for an absent key only. Text that is present but empty is returned as it
// is.
std::string deployment_config::get_string(std::string_view key, const std::string& fallback) const {
    const json* v = data_->find(key);
    if (!v)
        return fallback;
    if (!v->is_string())
        wrong_type(source_, key, "a string");
    return v->get<std::string>();
}

std::int64_t deployment_config::get_int(std::string_view key, std::int64_t fallback) const {
    const json* v = data_->find(key);
    if (!v)
        return fallback;
    // Refuses a number written with a fraction, even 3.0, because the parser stores it as floating
    // point.
    if (!v->is_number_integer())
        wrong_type(source_, key, "an integer");
    return v->get<std::int64_t>();
}

bool deployment_config::get_bool(std::string_view key, bool fallback) const {
    const json* v = data_->find(key);
    if (!v)
        return fallback;
    if (!v->is_boolean())
        wrong_type(source_, key, "true or false");
    return v->get<bool>();
}

// An absent key and an empty list give the same result; has() tells them apart.
std::vector<std::string> deployment_config::get_string_list(std::string_view key) const {
    const json* v = data_->find(key);
    if (!v)
        return {};
    if (!v->is_array())
        wrong_type(source_, key, "a list of strings");
    std::vector<std::string> out;
    for (const auto& item : *v) {
        // One item of another type refuses the whole list, so a caller does not get a partial one.
        if (!item.is_string())
            wrong_type(source_, key, "a list of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Keeps each command as separate words: [["a", "b"], ["c"]] gives two commands, of two words and
// one. An empty inner list is accepted, so a caller must be ready for a command without words.
std::vector<std::vector<std::string>>
deployment_config::get_command_list(std::string_view key) const {
    const json* v = data_->find(key);
    if (!v)
        return {};
    if (!v->is_array())
        wrong_type(source_, key, "a list of commands, each a list of strings");
    std::vector<std::vector<std::string>> out;
    for (const auto& command : *v) {
        if (!command.is_array())
            wrong_type(source_, key, "a list of commands, each a list of strings");
        // This reference holds only until the next emplace_back() on `out`, which may move the
        // elements; it is used within this turn alone.
        std::vector<std::string>& words = out.emplace_back();
        for (const auto& word : command) {
            if (!word.is_string())
                wrong_type(source_, key, "a list of commands, each a list of strings");
            words.push_back(word.get<std::string>());
        }
    }
    return out;
}

std::string deployment_config::brand_service_url() const {
    return get_string(brand_service_url_key, default_brand_service_url);
}

// Returns the digits in lower case, so "0A1B2C3D4E5F" becomes "0a1b2c3d4e5f". The default goes
// through the same check as a configured value.
std::string deployment_config::gatt_uuid_node() const {
    std::string node = get_string(gatt_uuid_node_key, default_gatt_uuid_node);
    bool hex = node.size() == 12;
    for (char& c : node) {
        // The cast matters: a negative char, as a byte of non-ASCII text can be, is undefined
        // behaviour for the <cctype> functions.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            hex = false;
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (!hex)
        throw deployment_error(std::string(gatt_uuid_node_key) +
                               " must be 12 hexadecimal digits, not \"" + node + "\"");
    return node;
}

// Turns six digits into three bytes in the order written: "1a2b3c" gives 0x1a, 0x2b, 0x3c.
std::array<std::uint8_t, 3> deployment_config::dfu_guard() const {
    const std::string text = get_string(dfu_guard_key, default_dfu_guard);
    bool hex = text.size() == 6;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            hex = false;
    if (!hex)
        throw deployment_error(std::string(dfu_guard_key) +
                               " must be 6 hexadecimal digits, not \"" + text + "\"");
    std::array<std::uint8_t, 3> guard{};
    // Pair i starts at 2 * i. std::stoul cannot throw here, since the length and every digit were
    // checked above.
    for (std::size_t i = 0; i < guard.size(); ++i)
        guard[i] = static_cast<std::uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    return guard;
}

namespace {

// Accepts a JSON integer or text: 6699, "6699" and "0x1a2b" all give the same id.
std::uint16_t id_value(const fs::path& source, const std::string& key, const json& v) {
    // Stays -1 when the value has another type or its text does not parse, so the single range
    // check at the end refuses these cases too.
    std::int64_t number = -1;
    if (v.is_number_integer()) {
        number = v.get<std::int64_t>();
    } else if (v.is_string()) {
        const std::string text = v.get<std::string>();
        char* end = nullptr;
        // strtoll reports overflow through errno and does not clear it on success, so an older
        // error would otherwise refuse a good value.
        errno = 0;
        // Hexadecimal with "0x", else decimal: a leading zero is not octal here.
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const char* digits = text.c_str() + (hex ? 2 : 0);
        const long long parsed = std::strtoll(digits, &end, hex ? 16 : 10);
        // The first character must be a digit because strtoll itself would skip blanks and take a
        // sign. The end test refuses trailing text, as in "12ab".
        if (*digits != '\0' && std::isxdigit(static_cast<unsigned char>(*digits)) && errno == 0 &&
            end != nullptr && *end == '\0')
            number = parsed;
    }
    // "65535" is the highest decimal text that passes; "65536" would be cut to 0 by the cast
    // below.
    if (number < 0 || number > 0xFFFF)
        wrong_type(source, key, "a 16-bit id (a number, or hexadecimal text such as \"0x1a2b\")");
    return static_cast<std::uint16_t>(number);
}

} // namespace

deployment_config::hardware_ids deployment_config::simulated_hardware() {
    // What the simulator presents; nothing real has these ids.
    hardware_ids ids;
    ids.vendor_id = 0x7A50;
    ids.receivers = {{0x5A01, receiver_kind::varrow, 6},
                     {0x5A02, receiver_kind::halcyn, 6},
                     {0x5A03, receiver_kind::varrow_ready, 6},
                     {0x5A04, receiver_kind::varrow, 1}};
    ids.receiver_range_first = 0x5A00;
    ids.receiver_range_last = 0x5AFF;
    ids.second_collection_only_product_id = 0x5B10;
    ids.brennic_product_ids = {0x5C01};
    return ids;
}

// Null and empty text mean "no id" here, like an absent key, whereas id_value() refuses both.
std::optional<std::uint16_t> deployment_config::optional_product_id(std::string_view key) const {
    const json* v = data_->find(key);
    if (!v || v->is_null() || (v->is_string() && v->get<std::string>().empty()))
        return std::nullopt;
    return id_value(source_, std::string(key), *v);
}

// Builds the ids anew on each call, laying the file's values over the simulated ones. A key that
// is absent keeps its simulated value, so a file that sets only vendor_id still gets the simulated
// receivers.
deployment_config::hardware_ids deployment_config::hardware() const {
    hardware_ids ids = simulated_hardware();
    const json* hw = data_->find(hardware_key);
    if (!hw)
        return ids;
    // Without this check, find() on a value that is no object would match nothing, and the
    // simulated ids would be returned without an error.
    if (!hw->is_object())
        wrong_type(source_, hardware_key, "an object");
    const std::string prefix = std::string(hardware_key) + ".";
    if (auto it = hw->find("vendor_id"); it != hw->end())
        ids.vendor_id = id_value(source_, prefix + "vendor_id", *it);
    if (auto it = hw->find("second_collection_only_product_id"); it != hw->end())
        ids.second_collection_only_product_id =
            id_value(source_, prefix + "second_collection_only_product_id", *it);
    if (auto it = hw->find("receiver_product_id_range"); it != hw->end()) {
        const std::string key = prefix + "receiver_product_id_range";
        if (!it->is_array() || it->size() != 2)
            wrong_type(source_, key, "a list of the first and the last id");
        ids.receiver_range_first = id_value(source_, key, (*it)[0]);
        ids.receiver_range_last = id_value(source_, key, (*it)[1]);
        // Both ends may be the same id, which makes a range of one.
        if (ids.receiver_range_first > ids.receiver_range_last)
            wrong_type(source_, key, "a range whose first id is not above its last");
    }
    if (auto it = hw->find("receivers"); it != hw->end()) {
        const std::string key = prefix + "receivers";
        if (!it->is_array())
            wrong_type(source_, key, "a list of receiver models");
        // A configured list replaces the simulated one as a whole; an empty list leaves no
        // receivers.
        ids.receivers.clear();
        for (const json& entry : *it) {
            // All three members must be present before they are read: operator[] on a const json
            // object requires the key to exist.
            if (!entry.is_object() || !entry.contains("product_id") || !entry.contains("kind") ||
                !entry.contains("slots"))
                wrong_type(source_, key, "a list of {\"product_id\", \"kind\", \"slots\"}");
            receiver_model model;
            model.product_id = id_value(source_, key + ".product_id", entry["product_id"]);
            const json& kind = entry["kind"];
            // A kind that is not text takes a value matching none of the names, and so ends in the
            // same refusal as an unknown name.
            const std::string name = kind.is_string() ? kind.get<std::string>() : "";
            if (name == "halcyn")
                model.kind = receiver_kind::halcyn;
            else if (name == "varrow")
                model.kind = receiver_kind::varrow;
            else if (name == "varrow_ready")
                model.kind = receiver_kind::varrow_ready;
            else
                wrong_type(source_, key + ".kind", "\"halcyn\", \"varrow\" or \"varrow_ready\"");
            const json& slots = entry["slots"];
            // A value that is no integer becomes 0, which is outside the accepted set and is
            // refused by the next check.
            const std::int64_t n = slots.is_number_integer() ? slots.get<std::int64_t>() : 0;
            if (n != 1 && n != 2 && n != 6 && n != 7)
                wrong_type(source_, key + ".slots", "1, 2, 6 or 7");
            model.slots = static_cast<int>(n);
            // Compares converted ids, so 16 and "0x10" count as the same product. The model is
            // added only after this loop and is not compared with itself.
            for (const auto& known : ids.receivers)
                if (known.product_id == model.product_id)
                    wrong_type(source_, key, "a list that names each product id once");
            ids.receivers.push_back(model);
        }
    }
    if (auto it = hw->find("brennic_product_ids"); it != hw->end()) {
        const std::string key = prefix + "brennic_product_ids";
        if (!it->is_array())
            wrong_type(source_, key, "a list of product ids");
        // Replaced as a whole, like the receivers, but repeated ids are kept.
        ids.brennic_product_ids.clear();
        for (const json& entry : *it)
            ids.brennic_product_ids.push_back(id_value(source_, key, entry));
    }
    return ids;
}

} // namespace ombi::platform
