// The settings store loading a "settings.json" it did not write, beside a good backup copy.
// Loading never fails a caller: the store takes the file when it holds an object (or null),
// else the backup, and reports that. Whatever it took must survive a change and a write:
// a second store over the written file sees the same values.
#include "ombi/platform/json_guard.h"
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include <ombi/fuzzing/scratch_dir.h>
#include <ombi/protocol/corvel.pb.h>
#include <ombi/protocol/settings.pb.h>
#include <ombi/settings/settings.h>

namespace {

constexpr const char* backup_text = R"({"language":"fr","autostart":true,"app_uid":"b"})";
constexpr const char* probe_key = "fuzz_probe";

ombi::settings::options store_options(const std::filesystem::path& file) {
    ombi::settings::options opts;
    opts.file = file;
    // Closing the store waits for a pending flush to come due, so the delay is kept short;
    // the reads change nothing, so the only write is of the one change below.
    opts.flush_delay = std::chrono::milliseconds(1);
    return opts;
}

// Every read of a key; the reads may refuse a value of the wrong type only in the ways
// the store documents.
void read_every_way(const ombi::settings& store, const std::string& key) {
    (void)store.get_bool(key, false);
    (void)store.get_int64(key, 0);
    (void)store.get_string(key, "");
    (void)store.get_json(key);
    (void)store.get_key_value(key, ombi::protocol::settings::KeyValue());
    // A stored consent record is parsed strictly and never throws.
    ombi::protocol::corvel::Settings consent;
    (void)store.get_message(key, consent);
    try {
        (void)store.get_string_list(key, {});
    } catch (const nlohmann::json::type_error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& root = ombi::fuzzing::scratch_root();
    const auto folder = root.local_app_data() / "OmbiQuen";
    ombi::fuzzing::empty_folder(folder);
    const auto file = folder / "settings.json";
    ombi::fuzzing::write_file(file, data, size);
    ombi::fuzzing::write_file(folder / "settings.backup", backup_text);

    const std::string text(reinterpret_cast<const char*>(data), size);
    // The store refuses what is nested deeper or is larger than any real file, as damaged.
    // Moved, never copied: a copy of a deeply nested value would recurse here rather than
    // in the store.
    const bool within_limits =
        ombi::platform::json_depth_within(text) && size <= ombi::platform::max_store_file_size;
    nlohmann::json given(nlohmann::json::value_t::discarded);
    if (within_limits)
        given = nlohmann::json::parse(text, nullptr, false);
    const bool usable = !given.is_discarded() && (given.is_object() || given.is_null());
    nlohmann::json expected = usable ? std::move(given) : nlohmann::json::parse(backup_text);

    {
        ombi::settings store(store_options(file));
        OMBI_FUZZ_CHECK(store.loaded_from_backup() == !usable,
                        usable ? "a usable file was passed over for the backup"
                               : "an unusable file was taken");
        if (expected.is_object())
            for (auto it = expected.begin(); it != expected.end(); ++it)
                if (!it.key().empty()) {
                    read_every_way(store, it.key());
                    OMBI_FUZZ_CHECK(store.get_json(it.key()) == it.value(),
                                    "value of " + it.key() + " not as in the file");
                }
        store.set_bool(probe_key, true);
    } // written by the flush or on closing, whichever comes first

    expected[probe_key] = true;
    ombi::settings reread(store_options(file));
    OMBI_FUZZ_CHECK(!reread.loaded_from_backup(), "the written file did not load");
    for (auto it = expected.begin(); it != expected.end(); ++it)
        if (!it.key().empty())
            OMBI_FUZZ_CHECK(reread.get_json(it.key()) == it.value(),
                            "value of " + it.key() +
                                " changed by writing: " + reread.get_json(it.key()).dump() +
                                " instead of " + it.value().dump());
    return 0;
}
