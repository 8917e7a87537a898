// "SilentUpdates.xml" as another program may have left it: the updater's three changes on any
// file content. A file it cannot take must stay byte for byte; one it changes must still be a
// record file that it reads back.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include <ombi/fuzzing/scratch_dir.h>

#include "ombi/ferrin/log.h"
#include "ombi/ferrin/request.h"
#include "ombi/ferrin/silent_updates.h"

namespace {

std::string silent_fuzz_read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ferrin::Enable(false);
    const auto folder = ombi::fuzzing::scratch_root().temp() / "silent";
    ombi::fuzzing::empty_folder(folder);
    const auto file = folder / "SilentUpdates.xml";
    ombi::fuzzing::write_file(file, data, size);
    ferrin::RequestOptions o;
    o.settingsDirectory = folder.string();
    o.prodName = "OmbiQuen";
    o.prodVersion = "1.3.0";
    o.prodExt = "exe";
    const ferrin::FerrinRequest request(o, "http://127.0.0.1:1");
    const std::string before = silent_fuzz_read(file);
    ferrin::record_install_result(request, ferrin::InstallResult::InProgress, 0);
    const std::string after = silent_fuzz_read(file);
    if (after != before) {
        // Changed only when it held our record; then it reads back and holds status 1.
        Ombrisk::ODeviceMgr::OUpdater::Records::SilentUpdates::SilentUpdates again(folder.string());
        bool found = false;
        OMBI_FUZZ_CHECK(
            again.Modify(
                [&](const Ombrisk::ODeviceMgr::OUpdater::Records::SilentUpdates::tagOfRecord& r) {
                    found = r.name == "OmbiQuen" && r.version == "1.3.0" && r.extension == "exe" &&
                            r.status == 1;
                    return found;
                },
                [](auto&) {}),
            "the changed file does not read back");
        OMBI_FUZZ_CHECK(found, "the record is not in status 1");
    }
    ferrin::record_install_result(request, ferrin::InstallResult::Failure, 1603);
    ferrin::record_install_result(request, ferrin::InstallResult::Success, 0);
    return 0;
}
