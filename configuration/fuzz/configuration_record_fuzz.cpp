// A Configuration record from a client, applied to the settings store as SET "/configuration"
// applies it (not at all when the SET refuses it), then read back as GET reads it. The write
// may fail only as the store documents (an empty key); the read never fails, whatever the
// write left in the store; the lists a record without entries carries are what a read gives
// back, and so is a language or a brand it sets.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <ombi/fuzzing/scratch_dir.h>
#include <ombi/platform/clock.h>
#include <ombi/platform/deployment_config.h>
#include <ombi/protocol/application.pb.h>
#include <ombi/settings/settings.h>

#include "configuration_endpoint_impl.h"

namespace {

using ombi::configuration::configuration_endpoint_impl;
using ombi::protocol::application::Configuration;

// One store for the run; its writes wait for a clock that never moves. The clock is never
// destroyed: the store, gone at exit, reads it to the last.
ombi::settings& fuzz_store() {
    static ombi::platform::manual_clock& clock = *new ombi::platform::manual_clock;
    static bool made = [] {
        auto& root = ombi::fuzzing::scratch_root();
        // A brand service that refuses at once, for a record that empties the brand.
        ombi::fuzzing::write_file(root.deployment_file(),
                                  R"({"brand":{"service_url":"http://127.0.0.1:1/brand"}})");
        ombi::platform::deployment_config::reset();
        ombi::settings::options opts;
        opts.file = root.local_app_data() / "OmbiQuen" / "settings.json";
        opts.flush_delay = std::chrono::hours(1);
        opts.clock = clock;
        ombi::settings::install(std::make_unique<ombi::settings>(opts));
        return true;
    }();
    (void)made;
    return *ombi::settings::instance();
}

std::vector<std::string> fuzz_list(const google::protobuf::RepeatedPtrField<std::string>& f) {
    return {f.begin(), f.end()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Configuration record;
    if (!record.ParseFromArray(data, static_cast<int>(size)))
        return 0; // the router refuses what does not parse
    ombi::settings& store = fuzz_store();
    store.reset();
    store.set_string("brand", "Ombrisk");
    // What a SET refuses it does not write.
    if (!configuration_endpoint_impl::refusal(record).empty())
        return 0;
    bool written = true;
    try {
        configuration_endpoint_impl::write_configuration(record);
    } catch (const std::invalid_argument& e) {
        OMBI_FUZZ_CHECK(std::string(e.what()) == "key is empty", e.what());
        written = false;
    }
    Configuration read;
    try {
        read = configuration_endpoint_impl::read_configuration();
    } catch (const std::exception& e) {
        OMBI_FUZZ_CHECK(false, std::string("the read failed: ") + e.what());
    }
    OMBI_FUZZ_CHECK(read.key_value_size() == 0, "a read fills key_value");
    OMBI_FUZZ_CHECK(!read.aurelin_advanced_controls_enabled().value(),
                    "a read reports advanced controls");
    // A brand an entry sets, and a SET takes, is the one the read gives back (the last one set).
    if (written) {
        const std::string* brand = nullptr;
        for (const auto& entry : record.key_value())
            if (entry.key() == "brand" && entry.has_string_value())
                brand = &entry.string_value();
        if (brand)
            OMBI_FUZZ_CHECK(read.brand().value() == *brand, "the brand read back differs");
    }
    if (written && record.key_value_size() == 0) {
        OMBI_FUZZ_CHECK(fuzz_list(read.known_device_unitids()) ==
                            fuzz_list(record.known_device_unitids()),
                        "the unit ids read back differ");
        OMBI_FUZZ_CHECK(fuzz_list(read.seen_coach_marks()) == fuzz_list(record.seen_coach_marks()),
                        "the coach marks read back differ");
        // A language a SET takes is one the read keeps.
        if (record.has_language() && !record.language().value().empty() &&
            record.has_use_system_language() && !record.use_system_language().value())
            OMBI_FUZZ_CHECK(read.language().value() == record.language().value(),
                            "the language read back differs");
    }
    return 0;
}
