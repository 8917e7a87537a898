/*
 * Runs the updater program as a child process and checks what shows from outside: exit code, error
 * output, requests to the server, messages to the receiver and the arguments of the program it
 * starts. An update_service holds the options, server and receiver of a run, and entry_switches
 * turns those options into a command line, so child and test agree on them. Payloads, faults,
 * events and locks have to be set up before the child starts. The exit code is 0 in all these
 * tests, so outcomes are read from the other signs.
 */
#include "ombi/ferrin/entry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/platform/named_event.h"
#include "ombi/platform/registry_store.h"
#include "ombi/testing/test_root.h"
#include "support/update_service.h"
#include "support/updater_child.h"

// The child gets no arguments, so its request is invalid and the run ends there; the lines about
// that are what the log should or should not show.
TEST(UpdaterProgram, LogsOnlyWithReleaseLogEnableAndAlwaysExitsZero) {
    if (ferrin_testing::updater_program().empty())
        GTEST_SKIP() << "OMBI_UPDATER_PROGRAM is not set (ctest sets it)";
    using ombi::platform::registry_value;
    struct row {
        const char* what;
        std::optional<registry_value> value;
        bool logs;
    };
    // Only a dword of 1 turns the log on. The string "1" does not, so the type counts as well as
    // the value.
    const row rows[] = {
        {"1", registry_value::from_dword(1), true},
        {"0", registry_value::from_dword(0), false},
        {"missing", std::nullopt, false},
        {"a string", registry_value::from_string("1"), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        // The row without a value writes nothing at all, so the child finds no entry, which is not
        // the same as finding 0.
        if (r.value) {
            ombi::platform::registry_store store;
            ASSERT_TRUE(store.set_value(ombi::platform::registry_root::current_user,
                                        "SOFTWARE\\Ombrisk\\Log", "ReleaseLogEnable", *r.value));
        }
        const auto run = ferrin_testing::run_updater_program({});
        EXPECT_TRUE(run.status.exited);
        EXPECT_EQ(run.status.code, 0);
        // With the log off, even the error about the invalid request stays unprinted.
        if (!r.logs) {
            EXPECT_EQ(run.error_output, "");
            continue;
        }
        // No arguments: the server host is the default, so the bu is the first gap.
        const std::regex expected(R"(\[[0-9]+\] INFO - ferrin::FerrinRequest::isValid\(\) - Begin
\[[0-9]+\] ERROR - ferrin::FerrinRequest::isValid\(\) - End\. This Ferrin request IS NOT valid\. Reason: BU is empty
)");
        // regex_match has to cover the whole output, so one more line would fail the test; only
        // the number in brackets may vary.
        EXPECT_TRUE(std::regex_match(run.error_output, expected)) << run.error_output;
    }
}

namespace {

// Gives each switch and its value as separate entries, numbers as decimal text. The program's own
// path is not included: a test that spawns the child itself has to put it in front. The list is
// built anew on each call, so callers may append to it or move from it.
std::vector<std::string> entry_switches(const ferrin_testing::update_service& s) {
    const ferrin::RequestOptions& o = s.options;
    return {"/serverHost",
            o.serverHost,
            "/brand",
            o.brand,
            "/bu",
            o.bu,
            "/appName",
            o.appName,
            "/appVersion",
            o.appVersion,
            "/prodName",
            o.prodName,
            "/prodVersion",
            o.prodVersion,
            "/prodExt",
            o.prodExt,
            "/osFlag",
            o.osFlag,
            "/osBit",
            o.osBit,
            "/publicKey",
            o.publicKey,
            "/downloadDirectory",
            o.downloadDirectory,
            "/settingsDirectory",
            o.settingsDirectory,
            "/window",
            std::to_string(o.window),
            "/messageId",
            std::to_string(o.messageId),
            "/contextId",
            std::to_string(o.contextId)};
}

} // namespace

TEST(UpdaterProgram, ARunWithRealSwitches) {
    if (ferrin_testing::updater_program().empty())
        GTEST_SKIP() << "OMBI_UPDATER_PROGRAM is not set (ctest sets it)";
    ferrin_testing::update_service service;
    // The inner quotes are part of the manifest's text. They must split it into two arguments,
    // --from and the program, the second keeping its space and losing its quotes; the last check
    // of this test reads them back.
    service.publish(3, "<package><arguments>--from \"the program\"</arguments></package>");
    std::vector<std::string> args = entry_switches(service);
    for (const char* more : {"/failure", ">2", "/bufferSize", "16384"})
        args.emplace_back(more);
    const auto run = ferrin_testing::run_updater_program(args);
    EXPECT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(run.error_output, "") << "ReleaseLogEnable is not set";
    // Waiting for the sixth message comes before the transcript is compared, as messages may still
    // be on their way when the child has ended.
    ASSERT_TRUE(service.receiver->wait_for(6));
    EXPECT_EQ(service.receiver->transcript(), "32771 5 0 5 0\n"
                                              "32771 5 0 5 0\n"
                                              "32771 5 100 5 0\n"
                                              "32771 5 100 1 0\n"
                                              "32771 5 0 6 0\n"
                                              "32771 5 0 4 3\n");
    EXPECT_EQ(ferrin_testing::started_argv(service.argv_file), "<held>\n--from\nthe program\n");
}

TEST(UpdaterProgram, TheStopEventEndsARunAtOnce) {
    if (ferrin_testing::updater_program().empty())
        GTEST_SKIP() << "OMBI_UPDATER_PROGRAM is not set (ctest sets it)";
    ferrin_testing::update_service service;
    service.publish(0);
    // The payload's first range never comes: the run waits there until it is stopped.
    const std::string payload_path =
        "/ombrisk/peripharo/ombiquen/1.2.6024/ombiquen/1.3.0/w10/64/ombiquen.exe";
    // Spoils only the payload's first GET. The requests before it are answered as usual, so the
    // run is known to be inside the download when it is stopped.
    service.server.add_fault("GET", payload_path, 1, {ombi::testing::loopback_fault::kind::stall});
    // Made before the child starts and kept to the end of the test, so that the signal is still
    // there for the second run.
    ombi::platform::named_event stopper(
        "ODeviceManagerGlobal-{FFE5FFA7-0E87-4bd4-B463-88DCA58A0D05}");
    ASSERT_TRUE(stopper.valid()) << stopper.error();

    ombi::platform::process::spawn_options options;
    // The program's path has to come first, as argv[0]; the switches follow.
    options.argv.push_back(ferrin_testing::updater_program());
    for (std::string& a : entry_switches(service))
        options.argv.push_back(std::move(a));
    auto started = ombi::platform::process::spawn(options);
    ASSERT_TRUE(started.child) << started.error;
    // The signature (HEAD, GET), the missing manifest signature (HEAD), then the payload's HEAD
    // and its stalled GET.
    ASSERT_TRUE(service.server.wait_for_requests(5, std::chrono::seconds(20)));
    // Both waits come before the signal. Set any earlier, the event could end the run ahead of its
    // start message, and the count of exactly one message below would not hold.
    ASSERT_TRUE(service.receiver->wait_for(1));
    ASSERT_TRUE(stopper.set());
    const auto status = started.child->wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    // Only the download's start came (its high half is the errno of the moment).
    const auto only_start = [&] {
        const auto messages = service.receiver->messages();
        // The size is tested first, so messages[0] exists when it is read. The mask keeps the low
        // half, because the high half can differ from run to run.
        return messages.size() == 1 && (messages[0].lparam & 0xffff) == 5;
    };
    EXPECT_TRUE(only_start()) << service.receiver->transcript();

    // Still signalled: the next updater ends before it posts anything.
    const auto next = ferrin_testing::run_updater_program(entry_switches(service));
    EXPECT_TRUE(next.status.exited);
    EXPECT_EQ(next.status.code, 0);
    // The receiver's list covers both runs, so a start message from the second one would make two.
    EXPECT_TRUE(only_start()) << service.receiver->transcript();
}

TEST(UpdaterProgram, RefusedNamesTouchNothing) {
    if (ferrin_testing::updater_program().empty())
        GTEST_SKIP() << "OMBI_UPDATER_PROGRAM is not set (ctest sets it)";
    // Each name could act as a path instead of a plain name; the third is an a, a single backslash
    // and a b.
    for (const char* name : {"..", "../../etc/x", "a\\b"}) {
        SCOPED_TRACE(name);
        ferrin_testing::update_service service;
        service.publish(0);
        std::vector<std::string> args = entry_switches(service);
        // /prodName is now given twice, first with the service's valid name. The test holds only
        // if the later value is the one that counts and is then refused.
        args.emplace_back("/prodName");
        args.emplace_back(name);
        const auto run = ferrin_testing::run_updater_program(args);
        EXPECT_TRUE(run.status.exited);
        EXPECT_EQ(run.status.code, 0);
        // The refusal has to come before the first request, the downloads folder and the first
        // message, not merely before the payload is fetched.
        EXPECT_EQ(service.server.requests(), 0);
        EXPECT_FALSE(std::filesystem::exists(service.downloads));
        EXPECT_EQ(service.receiver->transcript(), "");
    }
}

// A program of the user holding the registry store's lock, or the stop event's file, for good
// does not hold up the updater: it waits three seconds for each, says what it goes without, and
// its run goes on to its end.
TEST(UpdaterProgram, ALockHeldByAnotherProgramIsWaitedForThreeSecondsOnly) {
    if (ferrin_testing::updater_program().empty())
        GTEST_SKIP() << "OMBI_UPDATER_PROGRAM is not set (ctest sets it)";
    // The folder is made first because open() with O_CREAT creates the lock file but not the
    // folders above it.
    const auto store_lock = [](const ombi::testing::test_root& root) {
        std::filesystem::create_directories(root.registry_file().parent_path());
        return std::filesystem::path(root.registry_file().string() + ".lock");
    };
    const auto event_file = [](const ombi::testing::test_root&) {
        return ombi::platform::named_event::file_for(
            "ODeviceManagerGlobal-{FFE5FFA7-0E87-4bd4-B463-88DCA58A0D05}");
    };
    const struct {
        const char* what;
        // A function and not a path, since the file can be worked out only when the row's service
        // and its root exist.
        std::function<std::filesystem::path(const ombi::testing::test_root&)> file;
        std::string line; // the file's path follows the colon
        const char* after;
    } rows[] = {
        {"the registry store's lock", store_lock, "OmbiQuenUpdater: cannot lock ",
         ": another process has held it for 3 s; the log stays off.\n"},
        {"the stop event's file", event_file,
         "OmbiQuenUpdater: the stop event cannot be watched: cannot hold ",
         ": another process has held it for 3 s\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ferrin_testing::update_service service;
        service.publish(0);
        const std::filesystem::path file = row.file(service.root);
        // O_CLOEXEC keeps this descriptor out of the child, so the lock stays with the test and
        // ends with the close after the run.
        const int holder = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(holder, 0) << file;
        // LOCK_NB turns a lock that is already taken into an immediate failure instead of a hang.
        // The test keeps the lock for the whole run, so the child cannot get it by waiting.
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        const auto run = ferrin_testing::run_updater_program(entry_switches(service));
        ::close(holder);
        EXPECT_TRUE(run.status.exited);
        EXPECT_EQ(run.status.code, 0);
        // Compares the whole error output, path included, so a held file may cost its own line and
        // nothing more.
        EXPECT_EQ(run.error_output, row.line + file.string() + row.after);
        EXPECT_TRUE(service.receiver->wait_for(1)) << "the run did not go on";
    }
}
