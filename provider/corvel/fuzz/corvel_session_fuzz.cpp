// "session.json" that the analytics store did not write. Opening never fails: the index is
// read, or the file is kept aside and the index rebuilt. Whatever was opened must be written
// back so that a second opening reads the same counts without setting anything aside.
#include <cstddef>
#include <cstdint>

#include <ombi/corvel/flags.h>
#include <ombi/fuzzing/scratch_dir.h>
#include <ombi/platform/wall_clock.h>

#include "session_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace agg = ombi::corvel::aggregator;
    const auto folder = ombi::fuzzing::scratch_root().path() / "corvel_session";
    ombi::fuzzing::empty_folder(folder);
    const auto file = folder / "session.json";
    ombi::fuzzing::write_file(file, data, size);
    ombi::platform::manual_wall_clock wall;
    std::size_t count = 0;
    {
        auto first = agg::serialized_session_data::create(file, wall);
        count = first->active_event_count();
    }
    ombi::fuzzing::empty_folder(folder / "ignored");
    auto second = agg::serialized_session_data::create(file, wall);
    OMBI_FUZZ_CHECK(second->active_event_count() == count, "the index did not survive a write");
    ombi::corvel::destroy_flag_stores();
    return 0;
}
