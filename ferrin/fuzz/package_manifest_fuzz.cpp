// The package manifest reader over any text: defaults for what is not a manifest, never a
// fault, and texts no longer than the manifest itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <ombi/fuzzing/scratch_dir.h>

#include "ombi/ferrin/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ferrin::PackageManifest manifest = ferrin::parse_package_manifest(text);
    // UTF-16 input may widen into more UTF-8 bytes: at most three per two input bytes.
    const std::size_t limit = size * 3 / 2 + 4;
    OMBI_FUZZ_CHECK(manifest.arguments.size() <= limit, "arguments longer than the input");
    OMBI_FUZZ_CHECK(manifest.name.size() <= limit, "name longer than the input");
    OMBI_FUZZ_CHECK(manifest.version.size() <= limit, "version longer than the input");
    return 0;
}
