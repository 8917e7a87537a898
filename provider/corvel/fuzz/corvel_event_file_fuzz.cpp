// One stored event file the store did not write: read with a password, then without one.
// A read either refuses the file and leaves it untouched, or takes it and writes it back in
// a form that reads again to the same event.
#include <cstddef>
#include <cstdint>

#include <ombi/corvel/flags.h>
#include <ombi/fuzzing/scratch_dir.h>
#include <ombi/testing/files.h>

#include "event_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace agg = ombi::corvel::aggregator;
    const auto batch = ombi::fuzzing::scratch_root().path() / "corvel_event" / "batch";
    const std::string group(64, 'f');
    const std::string id = "00000000-0000-4000-8000-000000000000";
    for (bool with_password : {true, false}) {
        ombi::corvel::destroy_flag_stores();
        if (with_password)
            ombi::corvel::option_flags().set_text(ombi::corvel::option_flag::password,
                                                  std::string("fuzz"));
        ombi::fuzzing::empty_folder(batch.parent_path());
        const auto file = agg::serialized_analytic_event_data::event_file_path(batch, group, id);
        ombi::fuzzing::write_file(file, data, size);
        agg::serialized_analytic_event_data stored(batch, group, id);
        if (!stored.load_result().first) {
            OMBI_FUZZ_CHECK(ombi::testing::read_file(file) ==
                                std::string(reinterpret_cast<const char*>(data), size),
                            "a refused file was changed");
            continue;
        }
        agg::serialized_analytic_event_data again(batch, group, id);
        OMBI_FUZZ_CHECK(again.load_result().first, "a written file did not read back");
        OMBI_FUZZ_CHECK(again.event().data == stored.event().data, "the event changed");
    }
    ombi::corvel::destroy_flag_stores();
    return 0;
}
