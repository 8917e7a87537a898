/*
 * Drives the crash reporting controller against a kit that only records, covering consent,
 * sampling, events held before the start, scrubbing and the error report copies. The fixture and
 * the controller's port share one state object: a test puts init results, draws and processes
 * there beforehand and reads the recorded calls afterwards. Consent questions wait in that state
 * until answer_all() runs, so startup() and event calls are followed by it before their results
 * are checked.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ombi/crash_reporting/crash_reporting.h>
#include <ombi/testing/files.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/feature_flags.h>

#include "ombi/crash_reporting/sentry.h"
#include "support/fake_kit_port.h"

namespace {

namespace kit = ombi::platform::crash_kit;
using ombi::crash_reporting::sentry;
using ombi::crash_reporting::testing::fake_kit_port;
using ombi::crash_reporting::testing::fake_kit_state;

const char* const test_dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42";

// The feature flag lives in a process-wide instance, so it is cleared both before and after each
// test; one test's setting would otherwise reach the next.
class SentryController : public ::testing::Test {
protected:
    void SetUp() override {
        ombi::util::feature_flags::features::create();
        set_disabled(false);
    }
    void TearDown() override {
        controller.reset();
        set_disabled(false);
    }
    static void set_disabled(bool on) {
        ombi::util::feature_flags::features::instance()->set(
            ombi::util::feature_flags::sentry_disabled, on);
    }
    // The port holds its own reference to kit_state, so the recordings outlive the controller. The
    // new controller is built before the assignment destroys an old one; tests that need a second
    // one therefore reset the first beforehand.
    void make(const std::string& dsn = test_dsn) {
        controller = std::make_unique<sentry>(dsn, sentry::event_hook{},
                                              std::make_unique<fake_kit_port>(kit_state));
    }
    void start_with_consent() {
        make();
        controller->startup();
        kit_state->answer_all(true);
        ASSERT_TRUE(controller->started());
    }

    ombi::testing::test_root root;
    ombi::testing::log_capture log;
    std::shared_ptr<fake_kit_state> kit_state = std::make_shared<fake_kit_state>();
    // Declared last, so it is destroyed first, while the state, the log capture and the folders
    // still exist.
    std::unique_ptr<sentry> controller;
};

TEST_F(SentryController, StartsOnlyWithConsentFlagOffAndDsn) {
    struct row {
        const char* name;
        std::string dsn;
        bool consent;
        bool disabled;
        bool starts;
        const char* line;
    };
    const row rows[] = {
        {"consent", test_dsn, true, false, true, "Sentry initialized.\n"},
        {"no consent", test_dsn, false, false, false, "Not opted-in, skipping Sentry init.\n"},
        {"flag set", test_dsn, true, true, false,
         "Sentry disabled through feature flag, not initializing.\n"},
        {"empty dsn", "", true, false, false, nullptr},
    };
    for (const auto& r : rows) {
        // The port keeps the state it is built with, so the fresh one must be in place before
        // make(); inits then counts this row alone.
        kit_state = std::make_shared<fake_kit_state>();
        set_disabled(r.disabled);
        make(r.dsn);
        controller->startup();
        kit_state->answer_all(r.consent);
        EXPECT_EQ(controller->started(), r.starts) << r.name;
        EXPECT_EQ(kit_state->inits, r.starts ? 1 : 0) << r.name;
        if (r.line)
            EXPECT_GE(log.count(r.line), 1) << r.name;
        controller.reset();
    }
    set_disabled(false);
}

TEST_F(SentryController, InitPassesFoldersUserAndOs) {
    std::filesystem::create_directories(root.local_app_data() / "OmbiQuen");
    std::ofstream(root.local_app_data() / "OmbiQuen" / "settings.json") << "{}";
    start_with_consent();
    const auto& o = kit_state->init_options.at(0);
    EXPECT_EQ(o.dsn, test_dsn);
    // rfind() from position 0 can match only at the very start and gives npos otherwise, so this
    // is a prefix test; the rest of the name is left open.
    EXPECT_EQ(o.database_path.filename().string().rfind("sentry_db_", 0), 0u);
    EXPECT_EQ(o.database_path.parent_path(),
              ombi::crash_reporting::database_folder().parent_path());
    EXPECT_EQ(o.handler_path.filename(), "ombi_crashpad_handler");
    EXPECT_EQ(o.environment, "Production");
    ASSERT_EQ(o.attachments.size(), 1u);
    EXPECT_EQ(o.attachments[0].filename(), "settings.json");
    ASSERT_EQ(kit_state->users.size(), 1u);
    EXPECT_FALSE(kit_state->users[0].id.empty());
    EXPECT_EQ(kit_state->users[0].username, "");
    EXPECT_EQ(controller->user_name(), "");
    EXPECT_EQ(kit_state->contexts, std::vector<std::string>{"os"});
    EXPECT_EQ(kit_state->reseeds, 1);
}

// The rows pin both sides of each limit, and the limit itself passes: level 0 is sent at 0.01 but
// not at 0.011, level 1 at 0.1 but not at 0.1001. Level 3 is sent whatever the draw, and levels
// outside the range, here -1 and 7, are refused even at 0.0.
TEST_F(SentryController, SamplingByLevel) {
    struct row {
        std::int32_t level;
        double draw;
        bool sent;
    };
    const row rows[] = {
        {0, 0.01, true}, {0, 0.011, false}, {1, 0.1, true},   {1, 0.1001, false}, {2, 0.0, true},
        {2, 0.5, false}, {3, 0.99, true},   {-1, 0.0, false}, {7, 0.0, false},
    };
    start_with_consent();
    for (const auto& r : rows) {
        kit_state->captured.clear();
        // Replaces the queue, so the draw a fatal row leaves behind cannot reach the next row.
        kit_state->draws.assign(1, r.draw);
        controller->simple_event(r.level, "test", "message");
        kit_state->answer_all(true);
        EXPECT_EQ(kit_state->captured.size(), r.sent ? 1u : 0u)
            << "level " << r.level << " draw " << r.draw;
        if (r.level == 3)
            EXPECT_EQ(kit_state->draws.size(), 1u) << "a fatal event takes no draw";
    }
}

TEST_F(SentryController, SendRefusedWithoutConsentAtSendTime) {
    start_with_consent();
    // Level 3 takes no draw, so it is the false answer and not sampling that stops the event; the
    // consent given at the start does not carry over to it.
    controller->simple_event(3, "test", "message");
    kit_state->answer_all(false);
    EXPECT_TRUE(kit_state->captured.empty());
    EXPECT_GE(log.count("Sentry not opted in, not sending Sentry event.\n"), 1);
}

// The latest ten are kept, so events 2 to 11 meet the ten draws in order: event 2 gets 0.05 and
// passes, event 3 gets 0.5 and is dropped, and so on, which leaves the five even ones. The draws
// are queued after the events, so the roll has to happen at the start.
TEST_F(SentryController, TwelveEarlyEventsBecomeTenSampledAtStart) {
    make();
    for (int i = 0; i < 12; ++i)
        controller->exception_event(2, "mod", "type", "event " + std::to_string(i));
    EXPECT_TRUE(kit_state->consent_questions.empty()) << "nothing is asked before the start";
    // Every other one passes the roll.
    for (int i = 0; i < 10; ++i)
        kit_state->draws.push_back(i % 2 == 0 ? 0.05 : 0.5);
    controller->startup();
    kit_state->answer_all(true);
    std::vector<std::string> values;
    for (const auto& e : kit_state->captured)
        values.push_back(e.exception->value);
    EXPECT_EQ(values,
              (std::vector<std::string>{"event 2", "event 4", "event 6", "event 8", "event 10"}));
    EXPECT_FALSE(kit_state->captured[0].frames.empty());
}

TEST_F(SentryController, EarlyBreadcrumbsKeepTheLatestHundredBeforeSentryStarted) {
    // This controller never starts. Both controllers share kit_state, so any crumb of the first
    // that leaked into the kit would spoil the count below.
    make("");
    for (int i = 0; i < 150; ++i)
        controller->breadcrumb(0, "cat", "crumb " + std::to_string(i));
    controller.reset();
    make();
    for (int i = 0; i < 150; ++i)
        controller->breadcrumb(0, "cat", "crumb " + std::to_string(i));
    controller->startup();
    kit_state->answer_all(true);
    const auto messages = kit_state->breadcrumb_messages();
    // 150 crumbs less the oldest 50 leave crumb 50 to crumb 149 at indexes 0 to 99; the start's
    // own crumb follows at index 100.
    ASSERT_EQ(messages.size(), 101u);
    EXPECT_EQ(messages.front(), "crumb 50");
    EXPECT_EQ(messages[99], "crumb 149");
    EXPECT_EQ(messages.back(), "Sentry started");
}

TEST_F(SentryController, TextsAreScrubbedAndTheSinkIsInstalled) {
    start_with_consent();
    // The event needs this one draw: had the breadcrumb used it, the event would get the port's
    // default of 0.5 and be dropped at level 2.
    kit_state->draws.assign(1, 0.0);
    ombi::crash_reporting::breadcrumb(1, "device", "user %s password=hunter2", "alice");
    // The free functions reach the kit through the sink the controller installs. The address comes
    // in as an argument, so scrubbing has to cover the filled-in text and not just the format.
    ombi::crash_reporting::simple_event(2, "mod", "mail %s", "alice@example.com");
    kit_state->answer_all(true);
    const auto messages = kit_state->breadcrumb_messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "user alice [line clipped after 'password']");
    EXPECT_EQ(kit_state->breadcrumbs.back().level, "warning");
    ASSERT_EQ(kit_state->captured.size(), 1u);
    EXPECT_EQ(kit_state->captured[0].message,
              std::string("mail ") + ombi::crash_reporting::scrubbed_email);
    EXPECT_EQ(kit_state->captured[0].logger, "sentry_singleton");
    EXPECT_EQ(kit_state->captured[0].transaction, "mod");

    // An exception's text is scrubbed the same way; its type and module are ours.
    kit_state->draws.assign(1, 0.0);
    // Three rules meet in one text: the name in the home path becomes <name>, the mail address
    // becomes the scrubbed_email text, and everything from 'token' on is cut.
    controller->exception_event(3, "mod", "std::runtime_error",
                                "open /home/alice/x for bob@example.de token=abc");
    kit_state->answer_all(true);
    ASSERT_EQ(kit_state->captured.size(), 2u);
    ASSERT_TRUE(kit_state->captured[1].exception);
    const std::string email = ombi::crash_reporting::scrubbed_email;
    EXPECT_EQ(kit_state->captured[1].exception->value,
              "open /home/<name>/x for " + email + " [line clipped after 'token']");
    EXPECT_EQ(kit_state->captured[1].exception->type, "std::runtime_error");
    controller.reset();
    EXPECT_FALSE(ombi::crash_reporting::has_sink());
}

TEST_F(SentryController, OptOutClosesTheKitAndEndsOnlyOurHandlers) {
    // The fake's own pid is 1000. Process 2001 has both that parent and the handler's name; 2002
    // fails on the parent and 2003 on the name, so just one pid is ended.
    kit_state->processes = {
        {2001, 1000, "ombi_crashpad_handler"}, // ours
        {2002, 1, "ombi_crashpad_handler"},    // same name, another parent
        {2003, 1000, "other_child"},
    };
    start_with_consent();
    controller->on_opt_in_changed(false);
    EXPECT_FALSE(controller->started());
    EXPECT_EQ(kit_state->closes, 1);
    EXPECT_EQ(kit_state->terminated, std::vector<pid_t>{2001});
    controller->on_opt_in_changed(true);
    EXPECT_TRUE(controller->started());
    EXPECT_EQ(kit_state->inits, 2);
    set_disabled(true);
    controller->on_opt_in_changed(false);
    EXPECT_TRUE(controller->started()) << "the flag freezes the state";
}

TEST_F(SentryController, DatabaseFallbackIsReportedAndNoDatabaseLeavesTheKitStopped) {
    // Set before the start, since init() hands this answer back; the status stays ok, so the kit
    // still starts.
    kit_state->init_answer.database_fallback = true;
    start_with_consent();
    const auto messages = kit_state->breadcrumb_messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Had to switch to relative db_dir_path"),
              messages.end());
    EXPECT_GE(log.count("Had to switch to relative db_dir_path.\n"), 1);
    controller.reset();

    kit_state = std::make_shared<fake_kit_state>();
    kit_state->init_answer.code = kit::status::no_database;
    kit_state->init_answer.text = "no folder";
    make();
    controller->startup();
    kit_state->answer_all(true);
    EXPECT_FALSE(controller->started());
    // With the kit stopped the event is held rather than dropped. Level 3 takes no draw, so
    // sampling cannot remove it once a later start succeeds.
    controller->simple_event(3, "m", "kept for later");
    kit_state->answer_all(true);
    EXPECT_TRUE(kit_state->captured.empty());
    kit_state->init_answer = {};
    controller->on_opt_in_changed(true);
    kit_state->answer_all(true);
    ASSERT_EQ(kit_state->captured.size(), 1u) << "the early event waited for the start";
}

TEST_F(SentryController, ErrorReportCopiesAreReadOnlyAndCanBeOverwritten) {
    const auto data = root.local_app_data() / "OmbiQuen";
    std::filesystem::create_directories(data);
    std::ofstream(data / "settings.json") << "{\"a\":1}";
    make();
    // The second round finds the first round's copy in place with mode 0400, which its owner
    // cannot normally open for writing, so the copy has to be replaced.
    for (int round = 0; round < 2; ++round) {
        const auto paths = controller->prepare_error_report();
        ASSERT_EQ(paths.size(), 1u) << round;
        const std::filesystem::path copy = paths[0];
        EXPECT_EQ(copy.parent_path().filename(), "ombi_error_report");
        EXPECT_EQ(copy.filename(), "settings.json");
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0400u) << round;
    }
    EXPECT_TRUE(controller->started()) << "preparing the report starts the kit";
}

// What is planted in the report folder is replaced, never written through: a link at a copy's
// name keeps what it points at (and its mode), and a report folder that is a link is refused.
TEST_F(SentryController, ErrorReportCopiesDoNotFollowLinks) {
    namespace fs = std::filesystem;
    const auto data = root.local_app_data() / "OmbiQuen";
    fs::create_directories(data);
    std::ofstream(data / "settings.json") << "{\"a\":1}";
    const auto user_file = root.path() / "notes.txt";
    std::ofstream(user_file) << "the user's own words";
    // A fixed mode of 0600, whatever the umask, so that a 0400 set through the link would show in
    // the permission check below.
    fs::permissions(user_file, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    make();
    const auto folder = root.temp() / "ombi_error_report";
    fs::create_directories(folder);
    fs::create_symlink(user_file, folder / "settings.json");
    const auto paths = controller->prepare_error_report();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_FALSE(fs::is_symlink(paths[0]));
    EXPECT_EQ(ombi::testing::read_file(paths[0]), "{\"a\":1}");
    EXPECT_EQ(ombi::testing::read_file(user_file), "the user's own words");
    EXPECT_EQ(fs::status(user_file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    fs::remove_all(folder);
    const auto elsewhere = root.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, folder);
    EXPECT_THROW(controller->prepare_error_report(), std::runtime_error);
    // The refusal has to come before any copy is written, so the link's target stays empty.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// The user's data folder swapped for a link after the controller started: the report takes
// nothing from the link's target, and writes nothing there.
TEST_F(SentryController, ErrorReportTakesNothingThroughADataFolderSwappedForALink) {
    namespace fs = std::filesystem;
    const auto data = root.local_app_data() / "OmbiQuen";
    fs::create_directories(data);
    std::ofstream(data / "settings.json") << "{\"a\":1}";
    make();
    ASSERT_EQ(controller->prepare_error_report().size(), 1u);

    const auto target = root.path() / "target";
    fs::create_directories(target);
    std::ofstream(target / "settings.json") << "{\"planted\":1}";
    fs::rename(data, root.path() / "moved");
    fs::create_directory_symlink(target, data);
    // An empty list passes as well as a copy of the original text; the rule is that the planted
    // text never appears.
    for (const auto& copy : controller->prepare_error_report())
        EXPECT_EQ(ombi::testing::read_file(copy).find("planted"), std::string::npos) << copy;
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
}

} // namespace
