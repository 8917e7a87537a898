#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The package manifest published next to each package: the root element "package" with the
// attributes "elevated" and "force" and the child elements "name", "version" and "arguments".

namespace ferrin {

struct PackageManifest {
    bool elevated = false;
    bool force = false;
    std::string name;
    std::string version;
    std::string arguments; // the complete parameter text for starting the package
};

// A manifest is a few hundred bytes; a larger file than this is not read.
inline constexpr std::size_t max_manifest_size = 1 << 20;

// Defaults for a text that is not XML or has no "package" root.
PackageManifest parse_package_manifest(std::string_view text);
// Defaults for a missing, unreadable, too large or malformed file (logged).
PackageManifest read_package_manifest(const std::string& path);

} // namespace ferrin
