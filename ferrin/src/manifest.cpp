/*
 * Turns the XML text of a package manifest into a PackageManifest. Parsing itself reports nothing,
 * so a bad document comes back as a manifest with default fields; reading from disk adds the size
 * limit and the log lines around it.
 */
#include "ombi/ferrin/manifest.h"

#include <cerrno>
#include <cstring>

#include <pugixml.hpp>

#include <ombi/platform/file_io.h>

#include "ombi/ferrin/file_system.h"
#include "ombi/ferrin/log.h"

namespace ferrin {

PackageManifest parse_package_manifest(std::string_view text) {
    PackageManifest manifest;
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto))
        return manifest;
    const pugi::xml_node package = doc.child("package");
    if (!package)
        return manifest;
    // True when the text begins with 1, t, T, y or Y.
    manifest.elevated = package.attribute("elevated").as_bool(false);
    manifest.force = package.attribute("force").as_bool(false);
    // A missing element gives an empty node whose text is "", so no null check is needed here.
    manifest.name = package.child("name").text().get();
    manifest.version = package.child("version").text().get();
    manifest.arguments = package.child("arguments").text().get();
    return manifest;
}

PackageManifest read_package_manifest(const std::string& path) {
    std::string text;
    // Within the download folder the run opened first, as the manifest was verified there.
    const int error = fileSystem::readFile(path, text, max_manifest_size);
    // A missing file gives the defaults without a log line; other read errors give the same
    // defaults but are logged.
    if (error == ENOENT)
        return {};
    if (error != 0) {
        FERRIN_LOG_ERROR << "Cannot read the manifest " << path << ": " << std::strerror(error);
        return {};
    }
    // Parsed here only to log a bad document; parse_package_manifest parses the text again.
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto) ||
        !doc.child("package"))
        FERRIN_LOG_ERROR << "The manifest " << path << " is no package manifest: defaults used";
    return parse_package_manifest(text);
}

} // namespace ferrin
