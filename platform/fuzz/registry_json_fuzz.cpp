// The per-user registry store reading a "registry.json" it did not write. Reads may refuse a
// damaged store but never crash; a change to a damaged store sets the damaged file aside
// and succeeds; a change to a readable store keeps every value it does not touch.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include <ombi/fuzzing/scratch_dir.h>
#include <ombi/platform/registry_store.h>

namespace {

using ombi::platform::registry_root;
using ombi::platform::registry_store;
using ombi::platform::registry_value;

constexpr registry_root all_roots[] = {registry_root::local_machine, registry_root::current_user,
                                       registry_root::classes_root, registry_root::users};

// The probe value the target writes; its key and name never clash with a stored one
// because comparisons below skip exactly this place.
constexpr const char* probe_key = "Software\\OmbiFuzzProbe";
constexpr const char* probe_name = "probe";

std::string fold(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Splits a stored key into its root and the path below it, when it starts with a root name.
std::optional<std::pair<registry_root, std::string>> split_key(const std::string& key) {
    const std::size_t cut = key.find('\\');
    const std::string head = fold(key.substr(0, cut));
    for (registry_root root : all_roots)
        if (head == fold(ombi::platform::registry_root_name(root)))
            return std::make_pair(root, cut == std::string::npos ? std::string() : key.substr(cut));
    return std::nullopt;
}

using place = std::tuple<registry_root, std::string, std::string>;

struct snapshot {
    std::map<place, std::optional<registry_value>> values;
    std::map<std::pair<registry_root, std::string>, bool> keys;
};

bool same(const std::optional<registry_value>& a, const std::optional<registry_value>& b) {
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->type == b->type && a->data == b->data);
}

// Everything the store answers about the keys and names the text mentions.
snapshot look(const registry_store& store, const nlohmann::json& doc) {
    snapshot out;
    if (!doc.is_object() || !doc.contains("keys") || !doc["keys"].is_object())
        return out;
    for (auto it = doc["keys"].begin(); it != doc["keys"].end(); ++it) {
        const auto split = split_key(it.key());
        if (!split)
            continue;
        const auto& [root, sub] = *split;
        out.keys[{root, sub}] = store.key_exists(root, sub);
        for (const std::string& name : store.value_names(root, sub))
            out.values[{root, sub, name}] = store.query_value(root, sub, name);
        if (it->is_object())
            for (auto v = it->begin(); v != it->end(); ++v)
                out.values[{root, sub, v.key()}] = store.query_value(root, sub, v.key());
    }
    return out;
}

bool is_probe(const place& p) {
    // The store joins and folds paths its own way; any spelling of the probe's place counts.
    std::string sub;
    for (char c : std::get<1>(p))
        if (!(c == '\\' && (sub.empty() || sub.back() == '\\')))
            sub.push_back(c);
    while (!sub.empty() && sub.back() == '\\')
        sub.pop_back();
    return std::get<0>(p) == registry_root::current_user && fold(sub) == fold(probe_key) &&
           fold(std::get<2>(p)) == probe_name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& root = ombi::fuzzing::scratch_root();
    ombi::fuzzing::empty_folder(root.config());
    const auto file = root.config() / "registry.json";
    ombi::fuzzing::write_file(file, data, size, 0600);

    const std::string text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);

    registry_store store(file);
    const snapshot before = look(store, doc);

    const bool wrote = store.set_value(registry_root::current_user, probe_key, probe_name,
                                       registry_value::from_dword(0x5eed));
    OMBI_FUZZ_CHECK(wrote, "a change to the store failed: " + store.last_error());
    const auto probe = store.query_value(registry_root::current_user, probe_key, probe_name);
    OMBI_FUZZ_CHECK(probe && probe->as_dword() == 0x5eedu,
                    "the value just written does not read back: " + store.last_error());

    std::error_code ec;
    const bool set_aside =
        std::filesystem::exists(std::filesystem::path(file.string() + ".damaged"), ec);
    if (set_aside)
        return 0; // what the damaged store held is gone from view, as it should be

    const snapshot after = look(store, doc);
    for (const auto& [where, value] : before.values) {
        // A value that could not be read may read otherwise once rewritten ("-0" becomes 0);
        // one that could must read the same.
        if (!value || is_probe(where))
            continue;
        auto found = after.values.find(where);
        OMBI_FUZZ_CHECK(found != after.values.end() && same(value, found->second),
                        "a change altered the untouched value " + std::get<2>(where) + " of " +
                            std::get<1>(where));
    }
    for (const auto& [where, existed] : before.keys)
        if (existed)
            OMBI_FUZZ_CHECK(after.keys.at(where), "a change lost the key " + where.second);
    return 0;
}
