#include "ombi/ferrin/process.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/ferrin/file_system.h"

TEST(PackageCommand, ArgumentsSplitLikeACommandLine) {
    struct row {
        std::string text;
        std::vector<std::string> argv;
    };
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
