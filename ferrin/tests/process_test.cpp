/*
 * Covers how the start of a package is put together, from the argument text to the final argv. Two
 * tables compare argument vectors without starting anything: one for splitting a text, one for the
 * commands placed in front of the package path. The last test uses a real script that would leave
 * a marker file if it ran.
 */
#include "ombi/ferrin/process.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/ferrin/file_system.h"
#include "ombi/testing/test_root.h"

TEST(PackageCommand, ArgumentsSplitLikeACommandLine) {
    struct row {
        std::string text;
        std::vector<std::string> argv;
    };
    // Blanks and tabs separate arguments, and quotes join text without ending the argument around
    // them: a"b c"d is the one argument ab cd. An empty pair of quotes still yields an empty
    // argument, and shell characters stay plain text.
    const row rows[] = {
        {"", {}},
        {"   ", {}},
        {"/S", {"/S"}},
        {"/S  /quiet\t-x", {"/S", "/quiet", "-x"}},
        {"--name \"a b\" c", {"--name", "a b", "c"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"$HOME `id` ; rm *", {"$HOME", "`id`", ";", "rm", "*"}},
        {"\"unterminated quote", {"unterminated quote"}},
    };
    for (const row& r : rows)
        EXPECT_EQ(ferrin::split_arguments(r.text), r.argv) << r.text;
}

TEST(PackageCommand, PrefixesForFileTypesAndElevation) {
    ferrin::ProcessRules rules;
    rules.open_with["deb"] = {"/usr/bin/installer", "--file"};
    rules.elevation = {"pkexec"};
    struct row {
        std::string path;
        bool elevated;
        std::vector<std::string> argv;
    };
    // The elevation command comes first, then the command for the file type, then the path and its
    // parameters. The type is that of the last path component, so /d.deb/p gets no installer.
    const row rows[] = {
        {"/d/p.exe", false, {"/d/p.exe", "-q"}},
        {"/d/p.exe", true, {"pkexec", "/d/p.exe", "-q"}},
        {"/d/p.deb", false, {"/usr/bin/installer", "--file", "/d/p.deb", "-q"}},
        {"/d/p.deb", true, {"pkexec", "/usr/bin/installer", "--file", "/d/p.deb", "-q"}},
        {"/d.deb/p", false, {"/d.deb/p", "-q"}},
    };
    for (const row& r : rows) {
        ferrin::Process process(rules, r.elevated);
        process.setPath(r.path);
        process.setParameters("-q");
        EXPECT_EQ(process.command(), r.argv) << r.path << " " << r.elevated;
    }
}

// Only a package held as it was checked is started: a path alone names whatever is there by the
// time of the start, so it starts nothing.
TEST(PackageCommand, APathAloneStartsNothing) {
    ombi::testing::test_root root;
    const std::filesystem::path marker = root.temp() / "ran";
    const std::filesystem::path script = root.temp() / "package.sh";
    {
        // The stream closes at the end of this block, before the start is tried: a script still
        // open for writing could fail to start for that reason alone.
        std::ofstream out(script);
        out << "#!/bin/sh\necho ran > '" << marker.string() << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ferrin::Process process;
    process.setPath(script.string());
    EXPECT_FALSE(process.createProcess());
    EXPECT_FALSE(process.wait().has_value());
    EXPECT_FALSE(std::filesystem::exists(marker));
}
