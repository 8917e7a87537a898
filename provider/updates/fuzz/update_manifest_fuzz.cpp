// A package manifest as the download folder may hold it: read without a crash, every text
// taken from inside the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include <ombi/fuzzing/scratch_dir.h>

#include "ombi/updates/ferrin_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ombi::updater::package_manifest manifest =
        ombi::updater::parse_package_manifest_text(text);
    OMBI_FUZZ_CHECK(manifest.name.size() <= size && manifest.version.size() <= size &&
                        manifest.arguments.size() <= size,
                    "a manifest text longer than its file");
    return 0;
}
