/*
 * Checks how manifest text and manifest files become a PackageManifest. Each expectation flattens
 * the parsed result into one line through a local helper, so a single comparison covers both flags
 * and the three texts. Input that cannot be used has one outcome: text that is not a whole package
 * document, a missing file and an oversized one give the manifest with both flags off and the
 * texts empty.
 */
#include "ombi/ferrin/manifest.h"

#include <string>

#include <gtest/gtest.h>

#include "ombi/testing/test_root.h"
#include "support/signing.h"

namespace {

// A flag is printed only when it is set, while the three texts are printed even when empty, so a
// flag set by mistake shows up as an extra leading word.
std::string manifest_summary(const ferrin::PackageManifest& m) {
    return std::string(m.elevated ? "elevated " : "") + (m.force ? "force " : "") +
           "name=" + m.name + " version=" + m.version + " arguments=" + m.arguments;
}

// Little-endian UTF-16 with its byte order mark, of an ASCII text.
std::string manifest_utf16(const std::string& ascii) {
    std::string out = "\xff\xfe";
    for (const char c : ascii) {
        out.push_back(c);
        // The high byte of an ASCII code unit is zero and comes second in little-endian order: '<'
        // becomes 3C 00.
        out.push_back('\0');
    }
    return out;
}

} // namespace

TEST(PackageManifestReader, Texts) {
    struct row {
        const char* what;
        // A std::string, because the binary row holds zero bytes that would end a C string early;
        // its length is passed as 6 for the same reason.
        std::string text;
        std::string summary;
    };
    const row rows[] = {
        {"typical",
         "<?xml version=\"1.0\"?><package elevated=\"false\" force=\"false\"><name>OmbiQuen</name>"
         "<version>1.3.0</version><arguments>/S /quiet \"a b\"</arguments></package>",
         "name=OmbiQuen version=1.3.0 arguments=/S /quiet \"a b\""},
        {"no declaration, booleans by first letter", "<package elevated=\"Yes\" force=\"1\"/>",
         "elevated force name= version= arguments="},
        {"t and T", "<package elevated=\"t\" force=\"TRUE\"/>",
         "elevated force name= version= arguments="},
        {"other texts are false", "<package elevated=\"on\" force=\"0\"/>",
         "name= version= arguments="},
        {"first element of each name counts",
         "<package><name>a</name><name>b</name><other/></package>", "name=a version= arguments="},
        {"another root", "<pkg elevated=\"1\"><name>a</name></pkg>", "name= version= arguments="},
        {"not XML", "<package elevated=\"1\"", "name= version= arguments="},
        {"empty", "", "name= version= arguments="},
        {"binary", std::string("\xff\xfe\0<\0p", 6), "name= version= arguments="},
        {"UTF-16 with its mark", manifest_utf16("<package force=\"y\"/>"),
         "force name= version= arguments="},
    };
    for (const row& r : rows)
        EXPECT_EQ(manifest_summary(ferrin::parse_package_manifest(r.text)), r.summary) << r.what;
}

TEST(PackageManifestReader, Files) {
    ombi::testing::test_root root;
    const auto file = root.temp() / "p.manifest";
    EXPECT_EQ(manifest_summary(ferrin::read_package_manifest(file.string())),
              "name= version= arguments=")
        << "missing";
    ferrin_testing::write_file(file, "<package force=\"y\"><arguments>-x</arguments></package>");
    EXPECT_EQ(manifest_summary(ferrin::read_package_manifest(file.string())),
              "force name= version= arguments=-x");
    // The blanks alone reach max_manifest_size, so the tags around them push the file past the
    // limit. Were it read after all, "force" would show in the summary.
    ferrin_testing::write_file(
        file, "<package force=\"y\">" + std::string(ferrin::max_manifest_size, ' ') + "</package>");
    EXPECT_EQ(manifest_summary(ferrin::read_package_manifest(file.string())),
              "name= version= arguments=")
        << "too large to be read";
}
