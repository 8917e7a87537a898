// The update manager's side of the command line against the updater's own switch parser: every
// switch the manager passes is one the updater takes, and it lands in the option meant.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/ferrin/options.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/test_root.h"
#include "ombi/updates/pending_updates.h"
#include "ombi/updates/software_updater_mgr.h"
#include "support/signing.h"

namespace {

namespace fs = std::filesystem;

// Each switch and its value through the parser one at a time: parse_arguments stops quietly at
// the first it refuses, so a refused switch would otherwise pass unseen.
ferrin::RequestOptions contract_parse(const std::vector<std::string>& argv) {
    // Collects the result of the switch-by-switch pass, which the callers then check. An empty
    // argv passes through here without a failure and returns default options, so it is the
    // callers' expectations that catch a run that gave no arguments.
    ferrin::RequestOptions options;
    EXPECT_EQ(argv.size() % 2, 0u) << "a switch without its value";
    const updater::CommandLineParser parser;
    for (std::size_t i = 0; i + 1 < argv.size(); i += 2)
        EXPECT_TRUE(parser.parse_option(argv[i], argv[i + 1], options))
            << argv[i] << " " << argv[i + 1];
    // The same vector again through the entry point that takes it whole. Only the context id and
    // the query strings are compared, so this is a spot check, not a comparison of every field.
    ferrin::RequestOptions whole;
    ferrin::parse_arguments(argv, whole);
    EXPECT_EQ(whole.contextId, options.contextId);
    EXPECT_EQ(whole.queryString, options.queryString) << "the whole vector reads the same";
    return options;
}

// What one action should set: its message id and eight flags. The table below fills it by
// position, so a field added or moved here must be added or moved in every row.
struct meant {
    const char* action;
    std::uint32_t message_id;
    bool check, download, execute, clean, keep_signature, report_exists, active_session,
        skip_elevated;
};

// The order matters: the live manager test picks download_update as index 1 and install_update as
// index 2.
const meant contract_actions[] = {
    {"check_update", 32772, true, false, false, false, false, false, false, false},
    {"download_update", 32769, false, true, false, false, false, true, false, false},
    {"install_update", 32770, false, false, true, true, true, false, true, false},
    {"download_install_update", 32771, false, true, true, true, true, true, true, true},
};

// Checks the options that depend on the action against its row, and those that are the same for
// every action against fixed values. Context id, window, uid, versions, paths and query strings
// differ between the golden vectors and a live run, so the callers check those.
void contract_expect_action(const meant& m, const ferrin::RequestOptions& o) {
    EXPECT_EQ(o.messageId, m.message_id);
    EXPECT_EQ(o.check, m.check);
    EXPECT_EQ(o.download, m.download);
    EXPECT_EQ(o.execute, m.execute);
    EXPECT_EQ(o.clean, m.clean);
    EXPECT_EQ(o.keepSignatureOnFailure, m.keep_signature);
    EXPECT_EQ(o.reportPayloadExists, m.report_exists);
    EXPECT_EQ(o.requireActiveSession, m.active_session);
    EXPECT_EQ(o.skipElevated, m.skip_elevated);
    EXPECT_EQ(o.overwrite, 3);
    EXPECT_EQ(o.bufferSize, 1048576u);
    EXPECT_EQ(o.osBit, "64");
    EXPECT_EQ(o.osFlag, "unk");
    EXPECT_EQ(o.brand, "ombrisk");
    EXPECT_EQ(o.bu, "peripharo");
    EXPECT_EQ(o.appName, "ombiquen");
    EXPECT_EQ(o.prodExt, "exe");
    EXPECT_EQ(o.success.kind, ferrin::ResultCodeSet::EQUAL);
    EXPECT_EQ(o.success.N, 0);
    EXPECT_EQ(o.failure.kind, ferrin::ResultCodeSet::GREATER);
    EXPECT_EQ(o.failure.N, 0);
    EXPECT_TRUE(o.cancel.isEmpty());
    EXPECT_TRUE(o.serverHost.empty()) << "the updater's deployment names the service";
}

// The manager's argument vectors of every action, as its own tests hold them.
std::map<std::string, std::vector<std::string>> contract_goldens() {
    // A missing variable fails the test but does not stop it here, hence the fallback to the
    // current folder instead of building a path from a null pointer.
    const char* source = std::getenv("OMBI_TEST_SOURCE_DIR");
    EXPECT_NE(source, nullptr);
    const fs::path file = fs::path(source ? source : ".") / ".." / "provider" / "updates" /
                          "tests" / "data" / "updater_switches.txt";
    std::ifstream in(file);
    EXPECT_TRUE(in) << file;
    std::map<std::string, std::vector<std::string>> out;
    std::string line, action;
    // A "== name" line starts an action and "-- " lines are skipped. Every other line after a
    // heading is one argument, even an empty one, which is how an empty value can be held. A blank
    // line added for looks would therefore shift the pairs of switch and value.
    while (std::getline(in, line)) {
        if (line.rfind("== ", 0) == 0)
            action = line.substr(3);
        else if (line.rfind("-- ", 0) != 0 && !action.empty())
            out[action].push_back(line);
    }
    return out;
}

TEST(ManagerContract, EachActionsSwitchesReadAsMeant) {
    const auto goldens = contract_goldens();
    // Together with the at() lookups below, the count makes the file and the table match exactly:
    // a fifth action in the file fails here, and a missing or renamed one throws at its lookup.
    ASSERT_EQ(goldens.size(), 4u);
    for (const meant& m : contract_actions) {
        SCOPED_TRACE(m.action);
        const auto o = contract_parse(goldens.at(m.action));
        contract_expect_action(m, o);
        EXPECT_EQ(o.contextId, 7);
        EXPECT_EQ(o.window, 4660u);
        EXPECT_EQ(o.prodName, "ombiquen");
        EXPECT_EQ(o.prodVersion, "1.2.6024");
        EXPECT_EQ(o.appVersion, "1.2.6024");
        // The "<root>" in the golden paths is plain text to the parser and has to come through
        // unchanged.
        EXPECT_EQ(o.downloadDirectory, "<root>/local_app_data/OmbiQuen/updates/downloads");
        EXPECT_EQ(o.publicKey, "<root>/exe/OmbiQuenUpdater.pem");
        EXPECT_EQ(o.queryString, (std::vector<std::string>{"qrd1=1a", "qrd2=b"}));
        EXPECT_EQ(o.uid, "");
    }
}

// The live manager with a stand-in program that keeps its arguments: a window number of up to
// 63 bits, a uid full of switch characters, and an installation's record values.
TEST(ManagerContract, TheRunningManagersArgumentsReadAsMeant) {
    // Declared before the manager, so the root outlives it: locals are destroyed in reverse order.
    ombi::testing::test_root root;
    const fs::path kept = root.temp() / "argv";
    fs::create_directories(root.exe_dir());
    const fs::path program = root.exe_dir() / "OmbiQuenUpdater";
    // The script writes one argument per line to a temporary name and then renames it, so the
    // polling reader never sees a half-written list. An argument containing a line feed would read
    // back as two.
    ferrin_testing::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + kept.string() +
                                            ".tmp' && mv '" + kept.string() + ".tmp' '" +
                                            kept.string() + "'\n");
    ::chmod(program.c_str(), 0755);
    // Waits for a run's arguments and then removes the file, so that the next call waits for the
    // next run and cannot return this one again. On a timeout it returns an empty vector.
    const auto read_run = [&]() -> std::vector<std::string> {
        if (!ombi::testing::eventually([&] { return fs::exists(kept); }))
            return {};
        std::ifstream in(kept);
        std::vector<std::string> argv;
        for (std::string line; std::getline(in, line);)
            argv.push_back(line);
        fs::remove(kept);
        return argv;
    };

    ombi::updater::software_updater_mgr mgr([](const auto&) {});
    // Quotes, spaces and text shaped like a switch must all arrive as one value. If "/execute 1"
    // were taken as a switch, the execute flag, which download_update expects to be false, would
    // show it.
    const std::string uid = "id \"7\" /execute 1 <x>";
    mgr.set_uid(uid);
    // The two ids come back below as lower-case hex without padding: 0x1A as "qrd1=1a" and
    // 0xFFFFFFFF as "qrd2=ffffffff".
    mgr.enqueue_wemb_package_request({0x1A, 0xFFFFFFFF});
    auto o = contract_parse(read_run());
    contract_expect_action(contract_actions[1], o);
    EXPECT_EQ(o.uid, uid);
    EXPECT_EQ(o.contextId, 1);
    EXPECT_EQ(o.window, mgr.window_handle());
    EXPECT_GT(o.window, 0u);
    EXPECT_EQ(o.queryString, (std::vector<std::string>{"qrd1=1a", "qrd2=ffffffff"}));
    EXPECT_EQ(o.publicKey, (root.exe_dir() / "OmbiQuenUpdater.pem").string());
    EXPECT_EQ(o.downloadDirectory,
              (root.path() / "local_app_data" / "OmbiQuen" / "updates" / "downloads").string());

    {
        // The record is stored before the manager is asked to install, and the block ends the file
        // object's life first.
        ombi::updater::records::pending_updates::pending_updates file(
            root.path() / "local_app_data" / "OmbiQuen" / "updates" / "pending_updates.xml");
        ombi::updater::records::pending_updates::_record r;
        r.name = "ombiquen";
        r.version = "9.0.1";
        r.extension = "exe";
        // These two strings have to reach the updater as the result codes checked for every
        // action: "0" as EQUAL 0 and ">0" as GREATER 0.
        r.success = "0";
        r.failure = ">0";
        // The space in the folder name checks that a path with one stays a single argument.
        r.path = (root.temp() / "copy to").string();
        ASSERT_TRUE(file.add_or_update(r, true));
    }
    mgr.install_pending_updates();
    o = contract_parse(read_run());
    contract_expect_action(contract_actions[2], o);
    // The second run of the same manager, so the context id has gone from 1 to 2.
    EXPECT_EQ(o.contextId, 2);
    EXPECT_EQ(o.prodVersion, "9.0.1");
    EXPECT_EQ(o.copyDirectory, (root.temp() / "copy to").string());
    EXPECT_EQ(o.uid, uid);
    // An install started from a stored record passes no package ids, unlike the golden install
    // vector, which has two.
    EXPECT_TRUE(o.queryString.empty());
}

} // namespace
