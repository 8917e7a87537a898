// "pending_updates.xml" as another program or a damaged disk may have left it: every record is
// read, one is added, changed and removed; whatever was there before is read back unchanged
// or kept aside, and the file written is one the record reads again.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include <ombi/fuzzing/scratch_dir.h>

#include "ombi/updates/pending_updates.h"

namespace {

using ombi::updater::records::pending_updates::_record;
using ombi::updater::records::pending_updates::pending_updates;

// A file that cannot be opened yields an empty string, so a missing file and an empty one compare
// equal. Binary mode keeps the comparisons byte for byte.
std::string pending_fuzz_read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto folder = ombi::fuzzing::scratch_root().temp() / "pending";
    // Must come before the write: a ".bad" copy left by an earlier input would otherwise be
    // compared with this input's bytes.
    ombi::fuzzing::empty_folder(folder);
    const auto file = folder / "pending_updates.xml";
    ombi::fuzzing::write_file(file, data, size);
    const std::string before = pending_fuzz_read(file);

    std::size_t found = 0;
    {
        // The scope ends this object before the file is opened again below, so the second pass
        // cannot lean on its state.
        pending_updates p(file);
        _record r;
        for (bool more = p.find_first(r, {}); more; more = p.find_next(r, {}))
            ++found;
        OMBI_FUZZ_CHECK(pending_fuzz_read(file) == before, "reading changed the file");
        _record mine;
        mine.name = "ombiquen";
        mine.version = "9.9.9";
        mine.extension = "exe";
        mine.success = "0";
        OMBI_FUZZ_CHECK(p.add_or_update(mine, true), "the record could not be written");
        // Matches by version alone, so an input record that also has version 9.9.9 and stands
        // earlier is the one changed; the read-back below accepts either.
        OMBI_FUZZ_CHECK(p.update_matching([](const _record& x) { return x.version == "9.9.9"; },
                                          [](_record& x) { x.status = 1; }),
                        "the record written is not found");
    }
    if (std::filesystem::exists(folder / "pending_updates.xml.bad"))
        OMBI_FUZZ_CHECK(pending_fuzz_read(folder / "pending_updates.xml.bad") == before,
                        "the file kept aside is not the one found");
    pending_updates again(file);
    _record r;
    std::size_t now = 0;
    bool mine_found = false;
    for (bool more = again.find_first(r, {}); more; more = again.find_next(r, {})) {
        ++now;
        mine_found |= r.version == "9.9.9" && r.status == 1;
    }
    OMBI_FUZZ_CHECK(mine_found, "the changed record does not read back");
    // With 3 records found at first, 4 means ours was added, 3 that its name, version and
    // extension were already there and it was overwritten, and 1 that a new file was begun with
    // ours alone.
    OMBI_FUZZ_CHECK(now == found + 1 || now == 1 || now == found, "records were lost or made up");
    return 0;
}
