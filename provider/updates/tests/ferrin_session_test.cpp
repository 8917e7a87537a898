// The updater's switches for each action, their order and quoting, the system code, the
// package manifest and starting the program.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombi/platform/file_io.h>

#include <ombi/testing/eventually.h>
#include <ombi/testing/files.h>
#include <ombi/testing/golden.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/test_root.h>

#include "ombi/updates/ferrin_session.h"

namespace {

namespace fs = std::filesystem;
using namespace ombi::updater;

// Replaces every occurrence; the search goes on after the inserted text, so a replacement that
// contains the pattern is not replaced again. The pattern must not be empty, or the loop finds a
// match at each place without end.
std::string session_replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct FerrinSession : ::testing::Test {
    ombi::testing::test_root root;

    // A session as the manager fills it for the application's package.
    std::shared_ptr<ferrin_session> app_session(std::uint32_t id) {
        // The last argument of set_argument says whether an empty value is skipped, so cancel and
        // uid add no switch here while success and failure do.
        std::shared_ptr<ferrin_session> s = ferrin_session::create(id);
        s->set_argument("appName", "ombiquen", false);
        s->set_argument("appVersion", "1.2.6024", false);
        s->set_argument("brand", "ombrisk", false);
        s->set_argument("bu", "peripharo", false);
        s->set_product("ombiquen", "1.2.6024", "exe");
        s->set_argument("success", "0", true);
        s->set_argument("cancel", "", true);
        s->set_argument("failure", ">0", true);
        s->set_argument("window", "4660", false);
        s->set_argument("uid", "", true);
        // Two values under one name, where a second set_argument would replace the first.
        s->add_argument("queryString", "qrd1=1a");
        s->add_argument("queryString", "qrd2=b");
        return s;
    }
    // The root differs between runs, so it is replaced by a fixed word before text is compared
    // with the golden file.
    std::string without_root(const std::string& text) const {
        return session_replace_all(text, root.path().string(), "<root>");
    }
};

// Each action's argument vector and logged line, with the program missing (nothing starts,
// the switches are the same).
TEST_F(FerrinSession, EachActionsSwitches) {
    struct row {
        const char* action;
        bool (external_software_updater::*call)();
    } rows[] = {
        {"check_update", &external_software_updater::check_update},
        {"download_update", &external_software_updater::download_update},
        {"install_update", &external_software_updater::install_update},
        {"download_install_update", &external_software_updater::download_install_update},
    };
    std::string all;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        // A new session per action keeps switches set by one call out of the next row's output.
        auto session = app_session(7);
        if (std::string(row.action) == "download_install_update")
            session->set_argument("skipElevated", "1", false);
        external_software_updater updater(session);
        ombi::testing::log_capture log;
        EXPECT_FALSE((updater.*row.call)()) << "there is no updater program in the test";
        all += std::string("== ") + row.action + "\n";
        for (const auto& a : session->to_arguments())
            all += without_root(a) + "\n";
        // The closing bar makes blanks at the end of the line visible in the golden text.
        all += "-- " + without_root(session->to_command_line()) + "|\n";
        EXPECT_TRUE(
            log.has("provider_updates", 4, "-- arguments: " + session->to_command_line() + "\n"));
        EXPECT_TRUE(
            log.has("provider_updates", 4,
                    "-- updater_path: " + (root.exe_dir() / "OmbiQuenUpdater").string() + "\n"));
    }
    ombi::testing::expect_matches_golden("updater_switches.txt", all);
}

TEST_F(FerrinSession, ValuesAndTheirQuoting) {
    auto s = ferrin_session::create(1);
    s->set_argument("uid", "first", false);
    // With true an empty value leaves the earlier one alone; with false, below, it overwrites it.
    s->set_argument("uid", "", true);
    EXPECT_EQ(s->arguments().at("uid"), "first") << "skipped when empty";
    s->set_argument("uid", "", false);
    EXPECT_EQ(s->arguments().at("uid"), "");
    // A value with a blank, < or > is put in quotes on the line; a backslash before the closing
    // quote and quotes inside the value are written unchanged. A backslash alone, as in C:\dir\,
    // calls for no quotes.
    struct row {
        const char* value;
        const char* written;
    } rows[] = {
        {"a>b", "/Z \"a>b\" "},
        {"a<b", "/Z \"a<b\" "},
        {"C:\\dir\\", "/Z C:\\dir\\ "},
        {"my dir\\", "/Z \"my dir\\\" "},
        {"say \"hi\"", "/Z \"say \"hi\"\" "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        auto one = ferrin_session::create(1);
        one->set_argument("Z", row.value, false);
        const std::string line = one->to_command_line();
        // Only the start is compared, because a session may write further switches after this one.
        EXPECT_EQ(line.substr(0, std::string(row.written).size()), row.written)
            << "upper-case names sort first: " << line;
        const auto args = one->to_arguments();
        ASSERT_GE(args.size(), 2u);
        EXPECT_EQ(args[1], row.value) << "the argument itself is never quoted";
    }
    auto empty = ferrin_session::create(1);
    empty->add_argument("queryString", "");
    const std::string line = empty->to_command_line();
    // The tail is 14 characters: 12 for /queryString, a blank after the name and one after the
    // empty value.
    EXPECT_EQ(line.substr(line.size() - 14), "/queryString  ");
    const auto args = empty->to_arguments();
    // As arguments the empty value keeps an element of its own, so names and values stay in pairs.
    EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()),
              (std::vector<std::string>{"/queryString", ""}));
    EXPECT_EQ(line.find("/uid"), std::string::npos);
}

TEST(FerrinSessionPlain, SystemCodes) {
    // 7.0 matches as a whole text, so 7.0.1 is unknown, while 10.0. is matched as a beginning and
    // needs its last dot: 10.0 alone is unknown.
    const std::pair<const char*, const char*> rows[] = {
        {"7.0", "_w7"},
        {"8.0", "_w8"},
        {"8.1", "w81"},
        {"10.0.19045.1", "w10"},
        {"10.0.", "w10"},
        {"10.0", "unk"},
        {"", "unk"},
        {"7.0.1", "unk"},
        {"Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64", "unk"},
    };
    for (const auto& [text, code] : rows)
        EXPECT_EQ(os_flag_of(text), code) << text;
    // The code of the machine running the test is not known, only that it has three characters
    // like those above.
    EXPECT_EQ(os_flag().size(), 3u);
}

TEST(FerrinSessionPlain, Manifests) {
    struct row {
        const char* what;
        const char* text;
        // In order: elevated, force, name, version, arguments. An empty pair of braces stands for
        // a default manifest, which is also what unreadable XML gives.
        package_manifest want;
    } rows[] = {
        {"every field",
         "<package elevated=\"true\" force=\"0\"><name>ombiquen</name><version>1.3</version>"
         "<arguments>/quiet /norestart</arguments></package>",
         {true, false, "ombiquen", "1.3", "/quiet /norestart"}},
        {"Yes and no", "<package elevated=\"Yes\" force=\"no\"/>", {true, false, "", "", ""}},
        {"CDATA text",
         "<package force=\"1\"><arguments><![CDATA[a<b]]></arguments></package>",
         {false, true, "", "", "a<b"}},
        {"no package element", "<other elevated=\"1\"/>", {}},
        {"not XML", "<package", {}},
        {"empty", "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const package_manifest got = parse_package_manifest_text(row.text);
        EXPECT_EQ(got.elevated, row.want.elevated);
        EXPECT_EQ(got.force, row.want.force);
        EXPECT_EQ(got.name, row.want.name);
        EXPECT_EQ(got.version, row.want.version);
        EXPECT_EQ(got.arguments, row.want.arguments);
    }
}

TEST_F(FerrinSession, AManifestFileOverTheLimitOrMissingIsNone) {
    const fs::path file = root.temp() / "a.manifest";
    ombi::platform::open_folder folder;
    ASSERT_EQ(ombi::platform::open_root_folder(root.temp(), true, folder), 0);
    const auto read = [&] { return read_package_manifest(folder, "a.manifest", root.temp()); };
    EXPECT_FALSE(read());
    ombi::testing::write_file(file, "<package force=\"1\"/>");
    ASSERT_TRUE(read());
    EXPECT_TRUE(read()->force);
    // The element is still valid XML, but the added blanks alone reach the limit, so the size
    // decides.
    ombi::testing::write_file(file, "<package force=\"1\"/>" + std::string(max_manifest_size, ' '));
    EXPECT_FALSE(read());
}

TEST(FerrinSessionPlain, StatusMessages) {
    struct row {
        std::uint32_t id;
        // The low 16 bits of wparam are the context and the next 16 the progress; lparam holds
        // result and error code likewise. 16 | (2u << 16) gives result 16 and error 2. The row
        // with 0xFFFFFFFF in the upper halves shows that bits above 31 are ignored.
        std::uint64_t wparam, lparam;
        bool decoded;
        updater_status want;
    } rows[] = {
        {0x8001, 7 | (50u << 16), 5, true, {updater_action::download_update, 7, 5, 0, 50}},
        {0x8003,
         7 | (100u << 16),
         1,
         true,
         {updater_action::download_install_update, 7, 1, 0, 100}},
        {0x8004,
         3 | (77u << 16),
         16 | (2u << 16),
         true,
         {updater_action::check_update, 3, 16, 2, 0}},
        {0x8002,
         0xFFFF | (9u << 16),
         4 | (0xFFFFu << 16),
         true,
         {updater_action::install_update, 0xFFFF, 4, 0xFFFF, 0}},
        {0x8001,
         0xFFFFFFFF00000001ull,
         0xFFFFFFFF00000003ull,
         true,
         {updater_action::download_update, 1, 3, 0, 0}},
        {0x8005, 1, 1, false, {}},
        {0x8000, 1, 1, false, {}},
        {0x0400, 1, 1, false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const auto got = decode_updater_message(row.id, row.wparam, row.lparam);
        ASSERT_EQ(got.has_value(), row.decoded);
        if (!got)
            continue;
        EXPECT_EQ(got->action, row.want.action);
        EXPECT_EQ(got->context_id, row.want.context_id);
        EXPECT_EQ(got->result, row.want.result);
        EXPECT_EQ(got->error_code, row.want.error_code);
        EXPECT_EQ(got->progress, row.want.progress);
    }
    EXPECT_EQ(ferrin_result_name(0), "FerrinResult::NoUpdateAvailable");
    EXPECT_EQ(ferrin_result_name(14), "FerrinResult::InstallRequiresElevation");
    // 21 is the last name in the table and 22 the first number past it.
    EXPECT_EQ(ferrin_result_name(21), "FerrinResult::PayloadAlreadyExists");
    EXPECT_EQ(ferrin_result_name(22), "Unknown");
    EXPECT_EQ(ferrin_result_name(65535), "Unknown");
}

TEST_F(FerrinSession, ASecondStartWaitsForTheFirstProgramToEnd) {
    const fs::path gate = root.temp() / "gate";
    process p;
    p.path = "/bin/sh";
    // sh takes the argument after the script as $0, so the gate path needs no quoting into the
    // script. The program runs until that file exists, which lets the test decide when it ends.
    p.arguments = {"-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done", gate.string()};
    ombi::testing::log_capture log;
    ASSERT_TRUE(p.create_process());
    EXPECT_FALSE(p.create_process());
    EXPECT_TRUE(log.has("provider_updates", 1,
                        "This process instance is still running a process, \"/bin/sh\".\n"));
    ombi::testing::write_file(gate, "go");
    // The first program ends shortly after the gate appears, so the start is retried; the new one
    // finds the gate open and ends by itself.
    EXPECT_TRUE(ombi::testing::eventually([&] { return p.create_process(); }));
    auto child = p.take_child();
    ASSERT_TRUE(child);
    EXPECT_GE(child->pidfd(), 0);
    EXPECT_TRUE(child->wait().exited);
    process missing;
    missing.path = (root.temp() / "no-such-program").string();
    EXPECT_FALSE(missing.create_process());
}

} // namespace
