#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <thread>

#include <nlohmann/json.hpp>

#include <ombi/protocol/crash_reporting.pb.h>
#include <ombi/protocol/settings.pb.h>

#include "ombi/testing/fifo_guard.h"
#include "settings_fixture.h"
#include "settings_impl.h"

using namespace settings_test;
using namespace std::chrono_literals;
using nlohmann::json;
using ombi::util::file::write_step;

namespace {

// ctest names the source folder; __FILE__ may be relative to the build folder (a compiler
// cache rewrites it), which only works from there.
fs::path data_dir() {
    if (const char* source = std::getenv("OMBI_TEST_SOURCE_DIR"); source && *source)
        return fs::path(source) / "tests" / "data";
    return fs::path(__FILE__).parent_path() / "data";
}

} // namespace

TEST_F(SettingsTest, WritesTheGoldenFile) {
    {
        // The flush delay runs on the test's clock, which stays: however long the changes take
        // (on two busy cores with the sanitizers, past a real delay), only the destruction writes.
        auto store = make_manual_store(100ms);
        store->set_string("zeta", "Grüße, 東京");
        store->set_bool("autostart", false);
        store->set_key_value([] {
            ombi::protocol::settings::KeyValue kv;
            kv.set_key("app_auto_update_check_interval");
            kv.set_int_value(604800000);
            return kv;
        }());
        store->set_key_value([] {
            ombi::protocol::settings::KeyValue kv;
            kv.set_key("Upper");
            kv.set_double_value(0.25);
            return kv;
        }());
        store->set_string_list("seen_coach_marks", {"b", "a"});
        store->set_string_list("empty_list", {});
        ombi::protocol::crash_reporting::Status status;
        status.set_enabled(true);
        status.set_version_number("1.2");
        store->set_message("crash_reporting", status);
        store->set_string("agentServer", "quote \" and \\ and \n");
    }
    EXPECT_EQ(ombi::testing::read_file(settings_file()),
              ombi::testing::read_file(data_dir() / "settings_golden.json"));
    EXPECT_EQ(writes(), 1) << "destruction wrote once; the pending flush found nothing left";
}

TEST_F(SettingsTest, ABurstOfChangesIsWrittenOnceOneDelayAfterTheFirst) {
    // Ten changes over 270 ms: counted from the first change the write comes at 400 ms,
    // counted from the last it would come at 670 ms.
    auto store = make_manual_store(400ms);
    const auto first = clock_.now();
    for (int i = 0; i < 10; ++i) {
        if (i > 0)
            clock_.advance(30ms);
        store->set_string("k" + std::to_string(i), "v");
    }
    // 1 ms before the flush is due the flusher is still waiting for it.
    clock_.advance(129ms);
    ASSERT_TRUE(clock_.wait_for_waiters(1));
    EXPECT_EQ(writes(), 0);
    clock_.advance(1ms);
    ASSERT_TRUE(wait_for_writes(1)) << "the delay counts from the first change, not the last";
    EXPECT_EQ(manual_write_times().at(0) - first, 400ms);
    EXPECT_EQ(json::parse(ombi::testing::read_file(settings_file())).size(), 10u);
    EXPECT_FALSE(fs::exists(backup_file())) << "no earlier file to keep";
    clock_.advance(1000ms);
    store.reset();
    EXPECT_EQ(writes(), 1) << "nothing was left for a second write";
}

TEST_F(SettingsTest, OnlyRealChangesScheduleAWrite) {
    auto store = make_manual_store(50ms);
    struct row {
        const char* what;
        std::function<void()> change;
        int writes_after;
    };
    const row rows[] = {
        {"first value", [&] { store->set_string("s", "x"); }, 1},
        {"same string again", [&] { store->set_string("s", "x"); }, 1},
        {"same list again still writes", [&] { store->set_string_list("l", {"a"}); }, 2},
        {"", [&] { store->set_string_list("l", {"a"}); }, 3},
        {"remove of a missing key", [&] { store->remove("missing"); }, 3},
        {"remove of a present key", [&] { store->remove("s"); }, 4},
        {"reset", [&] { store->reset(); }, 5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        r.change();
        clock_.advance(50ms); // any flush the change scheduled is due now
        ASSERT_TRUE(wait_for_writes(r.writes_after));
    }
    EXPECT_EQ(ombi::testing::read_file(settings_file()), "{}");
    // A change that scheduled a write it should not have shows up in the count at the end.
    store.reset();
    EXPECT_EQ(writes(), 5);
}

TEST_F(SettingsTest, ResetOfAnEmptyStoreWritesNull) {
    {
        auto store = make_store(50ms);
        store->reset();
        ASSERT_TRUE(wait_for_writes(1));
    }
    EXPECT_EQ(ombi::testing::read_file(settings_file()), "null");
    auto reread = make_store();
    EXPECT_EQ(reread->get_string("x", "d"), "d");
}

TEST_F(SettingsTest, DestructionWritesPendingChangesAtOnce) {
    // The flush clock never moves: the write can only come from the destruction.
    auto store = make_manual_store(1000ms);
    store->set_string("late", "value");
    ASSERT_TRUE(clock_.wait_for_waiters(1));
    EXPECT_EQ(writes(), 0);
    store.reset();
    EXPECT_EQ(json::parse(ombi::testing::read_file(settings_file())).at("late"), "value");
    EXPECT_EQ(writes(), 1);
}

// Closing the store writes what is pending and returns; it does not sit out the rest of the
// flush delay (the real clock: a fault shows as a close that takes the whole 20 s).
TEST_F(SettingsTest, ClosingReturnsOnceNothingIsPending) {
    struct row {
        const char* what;
        bool change;
    };
    const row rows[] = {{"after a change", true}, {"without a change", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto store = make_store(20s);
        store->reset(); // a flush is due in 20 s
        if (r.change)
            store->set_string("k", "v");
        const auto start = clock_type::now();
        store.reset();
        EXPECT_LT(clock_type::now() - start, 5s);
    }
}

TEST_F(SettingsTest, LoadingPicksTheFileOrItsBackup) {
    struct row {
        const char* what;
        std::optional<std::string> main;
        std::optional<std::string> backup;
        std::string value; // of "k", "none" when missing
        bool from_backup;
        std::vector<std::string> reports;
        std::optional<std::string> main_after;
        std::optional<std::string> aside_after;
    };
    const std::string parse_failure =
        "exception: Critical error while parsing the settings file from disk: ";
    const row rows[] = {
        {"main valid",
         R"({"k":"main"})",
         R"({"k":"backup"})",
         "main",
         false,
         {},
         R"({"k":"main"})",
         std::nullopt},
        {"main invalid",
         "{broken",
         R"({"k":"backup"})",
         "backup",
         true,
         {"breadcrumb: Critical error while reading the settings file from disk: ",
          "simple: Settings loaded from backup"},
         std::nullopt,
         "{broken"},
        {"main missing",
         std::nullopt,
         R"({"k":"backup"})",
         "backup",
         true,
         {"simple: Settings loaded from backup"},
         std::nullopt,
         std::nullopt},
        {"main not an object",
         "[1,2]",
         R"({"k":"backup"})",
         "backup",
         true,
         {"breadcrumb: Critical error while reading the settings file from disk: ",
          "simple: Settings loaded from backup"},
         std::nullopt,
         "[1,2]"},
        {"both invalid",
         "{broken",
         "also broken",
         "none",
         false,
         {"breadcrumb: Critical error while reading the settings file from disk: ",
          "breadcrumb: Critical error while reading the settings file from disk: ", parse_failure},
         std::nullopt,
         "{broken"},
        {"main invalid, no backup",
         "{\"k\":\"caf\xe9\"}",
         std::nullopt,
         "none",
         false,
         {"breadcrumb: Critical error while reading the settings file from disk: ", parse_failure},
         std::nullopt,
         "{\"k\":\"caf\xe9\"}"},
        {"neither exists",
         std::nullopt,
         std::nullopt,
         "none",
         false,
         {},
         std::nullopt,
         std::nullopt},
        {"main empty",
         "",
         R"({"k":"backup"})",
         "backup",
         true,
         {"breadcrumb: Critical error while reading the settings file from disk: ",
          "simple: Settings loaded from backup"},
         std::nullopt,
         ""},
    };
    for (const auto& r : rows) {
        ombi::testing::test_root root; // a fresh tree for each row
        auto sink = std::make_shared<recording_sink>();
        ombi::crash_reporting::install_sink(sink);
        const fs::path main = root.local_app_data() / "OmbiQuen" / "settings.json";
        const fs::path backup = root.local_app_data() / "OmbiQuen" / "settings.backup";
        fs::path aside = main;
        aside += ".invalid";
        if (r.main)
            put(main, *r.main);
        if (r.backup)
            put(backup, *r.backup);
        {
            auto store = make_store();
            EXPECT_EQ(store->get_string("k", "none"), r.value) << r.what;
            EXPECT_EQ(store->loaded_from_backup(), r.from_backup) << r.what;
            // Reports carry the exception text after the fixed part: compare the fixed part.
            const auto got = sink->messages();
            ASSERT_EQ(got.size(), r.reports.size()) << r.what;
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i].substr(0, r.reports[i].size()), r.reports[i]) << r.what;
            for (const auto& rep : sink->reports()) {
                EXPECT_EQ(rep.level, 2) << r.what;
                EXPECT_EQ(rep.module, "settings") << r.what;
            }
            EXPECT_EQ(fs::exists(main) ? std::optional<std::string>(ombi::testing::read_file(main))
                                       : std::nullopt,
                      r.main_after)
                << r.what;
            EXPECT_EQ(fs::exists(aside)
                          ? std::optional<std::string>(ombi::testing::read_file(aside))
                          : std::nullopt,
                      r.aside_after)
                << r.what;
            if (r.backup) {
                EXPECT_EQ(ombi::testing::read_file(backup), *r.backup)
                    << r.what << ": the backup stays in place";
            }
        }
        EXPECT_FALSE(fs::exists(main) && !r.main_after) << r.what << ": loading writes nothing";
    }
    ombi::crash_reporting::install_sink(sink_);
}

// A first start finds no file: that is logged as missing, not as a fault, and reported to no
// one; what cannot be read stays a fault.
TEST_F(SettingsTest, AMissingFileIsLoggedAsMissingAndAnUnreadableOneAsAFault) {
    struct row {
        const char* what;
        std::function<void(const fs::path& main, const fs::path& backup)> make;
        bool missing; // else a parse failure
    };
    const row rows[] = {
        {"neither file", [](const fs::path&, const fs::path&) {}, true},
        {"an empty file", [](const fs::path& main, const fs::path&) { put(main, ""); }, false},
        {"a link to a missing file in its place",
         [](const fs::path& main, const fs::path&) {
             fs::create_directories(main.parent_path());
             fs::create_symlink(main.parent_path() / "elsewhere.json", main);
         },
         false},
        {"only a broken backup",
         [](const fs::path&, const fs::path& backup) { put(backup, "{broken"); }, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        auto sink = std::make_shared<recording_sink>();
        ombi::crash_reporting::install_sink(sink);
        const fs::path main = root.local_app_data() / "OmbiQuen" / "settings.json";
        r.make(main, root.local_app_data() / "OmbiQuen" / "settings.backup");
        log_->clear();
        auto store = make_store();
        EXPECT_EQ(store->get_string("k", "none"), "none");
        int missing = 0, errors = 0;
        std::string shown;
        for (const auto& line : log_->lines()) {
            shown += line.message;
            if (line.channel != "settings")
                continue;
            missing += line.message == "The settings file " + main.string() +
                                           " does not exist yet: starting without settings\n";
            errors += line.level <= ombi::platform::kit::LOG_LEVEL_ERROR;
        }
        EXPECT_EQ(missing, r.missing ? 1 : 0) << shown;
        EXPECT_EQ(errors > 0, !r.missing) << shown;
        bool parse_failure = false;
        for (const auto& m : sink->messages())
            parse_failure |= m.find("Critical error while parsing") != std::string::npos;
        EXPECT_EQ(parse_failure, !r.missing);
        store.reset();
        ombi::crash_reporting::install_sink(sink_);
    }
}

TEST_F(SettingsTest, AfterLoadingFromBackupTheNextFlushKeepsTheOldBackup) {
    put(settings_file(), "{broken");
    put(backup_file(), R"({"k":"backup"})");
    {
        auto store = make_store(50ms);
        ASSERT_TRUE(store->loaded_from_backup());
        store->clear_loaded_from_backup();
        EXPECT_FALSE(store->loaded_from_backup());
        store->set_string("k", "new");
        ASSERT_TRUE(wait_for_writes(1));
    }
    EXPECT_EQ(json::parse(ombi::testing::read_file(settings_file())).at("k"), "new");
    EXPECT_EQ(ombi::testing::read_file(backup_file()), R"({"k":"backup"})")
        << "there was no settings.json to rotate";
}

// Later writes rotate settings.json into the backup copy and delete the old backup; neither may
// take the only copy of a file that could not be read.
TEST_F(SettingsTest, AnUnreadableFileSurvivesLaterWrites) {
    struct row {
        const char* what;
        std::optional<std::string> backup;
    };
    const std::string damaged = "{\"id\":\"caf\xe9\"}";
    const row rows[] = {
        {"no backup", std::nullopt},
        {"unreadable backup", std::string("also broken")},
        {"usable backup", std::string(R"({"k":"backup"})")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        const fs::path main = root.local_app_data() / "OmbiQuen" / "settings.json";
        fs::path aside = main;
        aside += ".invalid";
        put(main, damaged);
        if (r.backup)
            put(main.parent_path() / "settings.backup", *r.backup);
        const int before = writes();
        {
            auto store = make_store(20ms);
            for (int i = 1; i <= 3; ++i) {
                store->set_string("k", std::to_string(i));
                ASSERT_TRUE(wait_for_writes(before + i));
            }
        }
        EXPECT_EQ(ombi::testing::read_file(aside), damaged);
        EXPECT_EQ(json::parse(ombi::testing::read_file(main)).at("k"), "3");
    }
}

// A second unreadable settings.json must not take the place of the first one's copy: that copy
// may hold what the user had before. Nor do copies pile up: a file refused at every start (one
// past the size a settings file may have) leaves one copy after any number of starts.
TEST_F(SettingsTest, TheFirstUnreadableFileKeepsTheOneCopy) {
    ombi::testing::test_root root;
    const fs::path main = root.local_app_data() / "OmbiQuen" / "settings.json";
    fs::path aside = main;
    aside += ".invalid";
    const std::string too_large = R"({"id":"large","pad":")" + std::string(5 << 20, 'x') + "\"}";
    for (const std::string& damaged :
         {std::string("{\"id\":\"first"), std::string("{\"id\":\"second"), too_large, too_large,
          too_large}) {
        put(main, damaged);
        auto store = make_store();
        EXPECT_EQ(store->get_string("id", "none"), "none");
    }
    EXPECT_EQ(ombi::testing::read_file(aside), "{\"id\":\"first");
    std::size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(main.parent_path()))
        copies += entry.path().filename().string().rfind("settings.json.invalid", 0) == 0;
    EXPECT_EQ(copies, 1u);
}

// With any of these in place of settings.json the store starts (without waiting, without
// crashing), keeps the user's file aside as settings.json.invalid, and writes a new one.
TEST_F(SettingsTest, DamagedFilesAreSetAsideAndTheStoreStarts) {
    struct row {
        const char* what;
        std::function<void(const fs::path&)> plant;
    };
    const std::string deep =
        "{\"a\":" + std::string(3000, '[') + std::string(3000, ']') + ",\"k\":\"old\"}";
    const row rows[] = {
        {"a FIFO", [](const fs::path& p) { make_fifo(p); }},
        {"nested 3,000 levels deep", [&](const fs::path& p) { put(p, deep); }},
        {"well formed but 5 MiB",
         [](const fs::path& p) {
             put(p, R"({"k":"old","pad":")" + std::string(5 << 20, 'x') + "\"}");
         }},
        {"nested one level too deep",
         [](const fs::path& p) {
             put(p, "{\"k\":\"old\",\"a\":" + std::string(32, '[') + std::string(32, ']') + "}");
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        const fs::path main = root.local_app_data() / "OmbiQuen" / "settings.json";
        fs::path aside = main;
        aside += ".invalid";
        fs::create_directories(main.parent_path());
        r.plant(main);
        struct stat planted {};
        ASSERT_EQ(::lstat(main.c_str(), &planted), 0);
        const int before = writes();
        expect_no_wait_on_fifos({main}, [&] {
            auto store = make_store(20ms);
            EXPECT_EQ(store->get_string("k", "none"), "none");
            store->set_string("k", "new");
            ASSERT_TRUE(wait_for_writes(before + 1));
        });
        struct stat kept {};
        ASSERT_EQ(::lstat(aside.c_str(), &kept), 0);
        EXPECT_EQ(kept.st_ino, planted.st_ino) << "the user's file itself was set aside";
        EXPECT_EQ(json::parse(ombi::testing::read_file(main)).at("k"), "new");
    }
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// settings.json and settings.backup hold the installation's id and consent choices: they are
// created 0600, and files of the user's own that were left open to others are closed at load.
TEST_F(SettingsTest, TheFilesArePrivateToTheUser) {
    struct row {
        const char* what;
        std::optional<mode_t> main_before, backup_before;
        bool foreign;                      // the existing files belong to another user
        mode_t main_loaded, backup_loaded; // after loading, for the files there were
    };
    const row rows[] = {
        {"new files", std::nullopt, std::nullopt, false, 0, 0},
        {"files of earlier versions", 0644, 0664, false, 0600, 0600},
        {"read-only for the user", 0444, 0640, false, 0400, 0600},
        {"files of another user", 0644, 0644, true, 0644, 0644},
    };
    for (const auto& r : rows) {
        if (r.foreign && ::geteuid() != 0)
            continue; // only root can hand a file to another user
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        const fs::path main = root.local_app_data() / "OmbiQuen" / "settings.json";
        const fs::path backup = main.parent_path() / "settings.backup";
        const std::pair<fs::path, std::optional<mode_t>> files[] = {{main, r.main_before},
                                                                    {backup, r.backup_before}};
        for (const auto& [file, mode] : files) {
            if (!mode)
                continue;
            put(file, R"({"k":"old"})");
            ::chmod(file.c_str(), *mode);
            if (r.foreign) {
                ASSERT_EQ(::chown(file.c_str(), 4242, 4242), 0);
            }
        }
        const int before = writes();
        auto store = make_store(20ms);
        if (r.main_before) {
            EXPECT_EQ(mode_of(main), r.main_loaded);
        }
        if (r.backup_before) {
            EXPECT_EQ(mode_of(backup), r.backup_loaded);
        }
        // The second write makes the first one's file the backup copy.
        for (int i = 1; i <= 2; ++i) {
            store->set_string("k", std::to_string(i));
            ASSERT_TRUE(wait_for_writes(before + i));
        }
        EXPECT_EQ(mode_of(main), 0600u);
        EXPECT_EQ(mode_of(backup), 0600u);
    }
}

// A value nested deeper than a file may be is refused when it is set (the writer could not
// take it), with a log line; the store goes on with the next change. (Messages cannot nest
// that deep, so the store's own entry for JSON values is used.)
TEST_F(SettingsTest, ValuesNestedTooDeeplyAreRefused) {
    const auto nested = [](std::size_t levels) {
        return json::parse(std::string(levels, '[') + "1" + std::string(levels, ']'));
    };
    struct row {
        std::size_t levels; // of the value, below the document's own level
        bool stored;
    };
    const row rows[] = {{31, true}, {32, false}, {5000, false}};
    ombi::settings::impl store(settings_file(), 20ms);
    int expected_writes = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.levels);
        log_->clear();
        store.set_json("deep", nested(r.levels));
        store.set_json("marker", r.levels);
        ASSERT_TRUE(wait_for_writes(++expected_writes));
        const json doc = json::parse(ombi::testing::read_file(settings_file()));
        EXPECT_EQ(doc.at("marker"), r.levels) << "later changes are written";
        EXPECT_EQ(doc.at("deep") == nested(r.levels), r.stored);
        bool refused = false;
        for (const auto& line : log_->lines())
            refused = refused || line.message.find("Refusing the setting deep: it is nested") == 0;
        EXPECT_EQ(refused, !r.stored);
    }
}

TEST_F(SettingsTest, AFailedWriteKeepsTheChangesAndTriesAgain) {
    struct row {
        const char* what;
        write_step step;
        const char* report;
    };
    const row rows[] = {
        {"the temporary file cannot be moved", write_step::temp_written,
         "exception: Settings write exception: "},
        {"interrupted after the old file became the backup", write_step::target_to_backup,
         "exception: Settings write exception: "},
    };
    for (const auto& r : rows) {
        ombi::testing::test_root root;
        auto sink = std::make_shared<recording_sink>();
        ombi::crash_reporting::install_sink(sink);
        const fs::path main = root.local_app_data() / "OmbiQuen" / "settings.json";
        put(main, R"({"k":"old"})");
        const int before = writes();
        auto store = make_store(80ms);
        fail_next(2, r.step);
        store->set_string("k", "new");
        // Two failed attempts, then the third one goes through on its own.
        ASSERT_TRUE(wait_for_writes(before + 1)) << r.what;
        EXPECT_EQ(json::parse(ombi::testing::read_file(main)).at("k"), "new") << r.what;
        const auto got = sink->messages();
        ASSERT_EQ(got.size(), 1u) << r.what << ": a run of failures is reported once";
        EXPECT_EQ(got[0].substr(0, std::string(r.report).size()), r.report) << r.what;
        store.reset();
        EXPECT_EQ(writes(), before + 1) << r.what;
    }
    ombi::crash_reporting::install_sink(sink_);
}

TEST_F(SettingsTest, AnInterruptedWriteLeavesAReadableFile) {
    put(settings_file(), R"({"k":"old"})");
    auto store = make_store(400ms);
    fail_next(1, write_step::target_to_backup);
    store->set_string("k", "new");
    // The first attempt stops once the old file has become the backup copy; the retry comes
    // one delay later.
    const auto deadline = clock_type::now() + 2s;
    while (fs::exists(settings_file()) && clock_type::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(fs::exists(settings_file()));
    {
        // Another reader meanwhile finds the previous settings in the backup copy.
        ombi::settings::options opts;
        opts.flush_delay = 50ms;
        ombi::settings reader(opts);
        EXPECT_EQ(reader.get_string("k", ""), "old");
        EXPECT_TRUE(reader.loaded_from_backup());
    }
    ASSERT_TRUE(wait_for_writes(1));
    store.reset();
    EXPECT_EQ(json::parse(ombi::testing::read_file(settings_file())).at("k"), "new");
}

TEST_F(SettingsTest, WriteErrorCodes) {
    // The write returns false (its temporary file cannot be made); the code tells whether both
    // files were there and writable.
    struct row {
        const char* what;
        bool main;
        bool backup;
        bool read_only;
        int code;
    };
    const row rows[] = {
        {"both present and writable", true, true, false, 0},
        {"backup missing", true, false, false, 1},
        {"main read-only", true, true, true, 1},
    };
    for (const auto& r : rows) {
        ombi::testing::test_root root;
        auto sink = std::make_shared<recording_sink>();
        ombi::crash_reporting::install_sink(sink);
        const fs::path folder = root.local_app_data() / "OmbiQuen";
        if (r.main)
            put(folder / "settings.json", "{}");
        if (r.backup)
            put(folder / "settings.backup", "{}");
        if (r.read_only)
            ::chmod((folder / "settings.json").c_str(), 0444);
        fs::create_directories(folder / "settings.temp"); // the temporary file cannot be written
        {
            auto store = make_manual_store(50ms);
            store->set_string("k", "v");
            clock_.advance(50ms);
            ASSERT_TRUE(eventually([&] { return !sink->messages().empty(); })) << r.what;
            fs::remove(folder / "settings.temp");
        }
        const auto got = sink->messages();
        ASSERT_FALSE(got.empty()) << r.what;
        EXPECT_EQ(got[0], "simple: Settings write error: " + std::to_string(r.code)) << r.what;
        EXPECT_EQ(json::parse(ombi::testing::read_file(folder / "settings.json")).value("k", ""),
                  "v")
            << r.what << ": retried";
    }
    ombi::crash_reporting::install_sink(sink_);
}

// The writer cannot store text that is not UTF-8. Such a value is refused when it is set (one
// log line), so it cannot fail the writes of later, unrelated changes.
TEST_F(SettingsTest, TextThatIsNoUtf8IsRefusedAndLaterChangesAreWritten) {
    put(settings_file(), R"({"k":"old"})");
    struct row {
        const char* what;
        std::function<void(ombi::settings&)> set;
    };
    const row rows[] = {
        {"string value", [](ombi::settings& s) { s.set_string("k", "\xff\xfe"); }},
        {"key", [](ombi::settings& s) { s.set_string("caf\xe9", "x"); }},
        {"boolean under a bad key", [](ombi::settings& s) { s.set_bool("caf\xe9", true); }},
        {"list item",
         [](ombi::settings& s) {
             s.set_string_list("k", {"ok", "caf\xe9"});
         }},
        {"surrogate", [](ombi::settings& s) { s.set_string("k", "\xed\xa0\x80"); }},
        {"member name",
         [](ombi::settings& s) {
             s.apply_json(json::object({{"caf\xe9", "x"}}));
         }},
    };
    // The flush delay runs on the test's clock: each row's changes are written together, in one
    // write, however long they take to make.
    auto store = make_manual_store(20ms);
    int expected_writes = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        log_->clear();
        r.set(*store);
        bool refused = false;
        for (const auto& line : log_->lines())
            refused = refused || (line.message.rfind("Refusing the setting ", 0) == 0 &&
                                  line.message.find("not UTF-8") != std::string::npos);
        EXPECT_TRUE(refused);
        EXPECT_EQ(store->get_string("k", ""), "old");
        store->set_string("later", r.what);
        ASSERT_TRUE(clock_.wait_for_waiters(1));
        clock_.advance(20ms);
        ASSERT_TRUE(wait_for_writes(++expected_writes));
        const json doc = json::parse(ombi::testing::read_file(settings_file()));
        EXPECT_EQ(doc.at("later"), r.what);
        EXPECT_EQ(doc.at("k"), "old");
        EXPECT_EQ(doc.size(), 2u);
    }
    EXPECT_TRUE(sink_->messages().empty()) << "no failed write to report";
}

namespace {

// No setting's text is stored past its limit, wherever it sits (a value, a key, a list item, a
// member name); text up to the limit is stored, and later changes are written as before.
TEST_F(SettingsTest, TextPastItsLimitIsRefused) {
    put(settings_file(), R"({"k":"old"})");
    const std::size_t text = ombi::settings::max_text_bytes;
    const std::size_t key = ombi::settings::max_key_bytes;
    const struct {
        const char* what;
        std::function<void(ombi::settings&)> set;
        bool stored;
    } rows[] = {
        {"value at the limit",
         [&](ombi::settings& s) { s.set_string("at", std::string(text, 'v')); }, true},
        {"value a byte past",
         [&](ombi::settings& s) { s.set_string("k", std::string(text + 1, 'v')); }, false},
        {"key at the limit", [&](ombi::settings& s) { s.set_string(std::string(key, 'k'), "x"); },
         true},
        {"key a byte past", [&](ombi::settings& s) { s.set_bool(std::string(key + 1, 'k'), true); },
         false},
        {"list item past",
         [&](ombi::settings& s) {
             s.set_string_list("k", {"ok", std::string(text + 1, 'v')});
         },
         false},
        {"applied member past",
         [&](ombi::settings& s) {
             s.apply_json(json::object({{"k", std::string(text + 1, 'v')}}));
         },
         false},
        {"applied key past",
         [&](ombi::settings& s) {
             s.apply_json(json::object({{std::string(key + 1, 'k'), 1}}));
         },
         false},
    };
    // The flush delay runs on the test's clock: each row's changes are written together, in one
    // write, however long they take to make.
    auto store = make_manual_store(20ms);
    int expected_writes = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        log_->clear();
        r.set(*store);
        bool refused = false;
        for (const auto& line : log_->lines())
            refused = refused || (line.message.rfind("Refusing the setting ", 0) == 0 &&
                                  line.message.find("longer than") != std::string::npos);
        EXPECT_EQ(refused, !r.stored);
        EXPECT_EQ(store->get_string("k", ""), "old");
        store->set_string("later", r.what);
        ASSERT_TRUE(clock_.wait_for_waiters(1));
        clock_.advance(20ms);
        ASSERT_TRUE(wait_for_writes(++expected_writes));
        const json doc = json::parse(ombi::testing::read_file(settings_file()));
        EXPECT_EQ(doc.at("later"), r.what);
        EXPECT_EQ(doc.at("k"), "old");
    }
    EXPECT_LT(fs::file_size(settings_file()), 1u << 20);
}

// The settings' folder as a symbolic link is neither read nor written through: the file (and
// its backup) where it points would be narrowed, taken for the user's settings, moved aside
// when they are none, and written over. The store starts without settings.
TEST_F(SettingsTest, AFolderThatIsALinkIsNeitherReadNorWrittenThrough) {
    const fs::path elsewhere = root_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path theirs = elsewhere / settings_file().filename();
    const fs::path damaged = elsewhere / "settings.backup";
    put(theirs, R"({"k":"theirs"})");
    put(damaged, "not json");
    ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
    fs::create_directories(settings_file().parent_path().parent_path());
    fs::create_directory_symlink(elsewhere, settings_file().parent_path());
    auto store = make_manual_store(50ms);
    EXPECT_EQ(store->get_string("k", "default"), "default");
    int read_refusals = 0;
    for (const auto& line : log_->lines())
        read_refusals += line.message.rfind("The settings are not read: the folder ", 0) == 0 &&
                         line.message.find("is a symbolic link") != std::string::npos;
    EXPECT_EQ(read_refusals, 1);
    store->set_string("k", "v");
    ASSERT_TRUE(clock_.wait_for_waiters(1));
    clock_.advance(50ms);
    EXPECT_TRUE(eventually([&] {
        for (const auto& line : log_->lines())
            if (line.message.rfind("The settings are not written: the folder ", 0) == 0 &&
                line.message.find("is a symbolic link") != std::string::npos)
                return true;
        return false;
    }));
    store.reset();
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(elsewhere))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"settings.backup", "settings.json"}));
    EXPECT_EQ(ombi::testing::read_file(theirs), R"({"k":"theirs"})");
    EXPECT_EQ(ombi::testing::read_file(damaged), "not json");
    EXPECT_EQ(fs::status(theirs).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

// The settings' folder exchanged with a link to another folder, again and again while the
// settings change: every write goes to the folder the store opened, nothing (no settings, no
// backup, no temporary) appears in the link's target, and no temporary is left in the folder.
TEST_F(SettingsTest, AFolderExchangedWithALinkWhileWritingGetsNothingThrough) {
    const fs::path folder = settings_file().parent_path();
    const fs::path elsewhere = root_.path() / "elsewhere";
    const fs::path link = root_.local_app_data() / "swapped";
    fs::create_directories(elsewhere);
    put(settings_file(), R"({"k":"start"})");
    fs::create_directory_symlink(elsewhere, link);
    auto store = make_manual_store(50ms);
    ASSERT_EQ(store->get_string("k", ""), "start");

    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    std::thread exchanger([&] {
        while (!stop.load()) {
            if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0)
                exchanges.fetch_add(1);
        }
    });
    constexpr int changes = 20;
    for (int i = 0; i < changes; ++i) {
        store->set_string("k", "v" + std::to_string(i));
        if (!clock_.wait_for_waiters(1))
            break;
        clock_.advance(50ms);
        // A write that failed is not tried again until the next change: the next one goes on.
        (void)wait_for_writes(i + 1, 1s);
    }
    (void)wait_for_writes(changes); // the last may still be on its way to the disk
    const int written = writes();
    stop = true;
    exchanger.join();
    EXPECT_EQ(written, changes);
    EXPECT_GT(exchanges.load(), 0);
    store.reset();

    const fs::path real = fs::is_symlink(folder) ? link : folder;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(real))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"settings.backup", "settings.json"}));
    const json kept = json::parse(ombi::testing::read_file(real / "settings.json"), nullptr, false);
    EXPECT_EQ(kept.is_object() ? kept.value("k", "") : "", "v" + std::to_string(changes - 1));
    std::set<std::string> in_target;
    for (const auto& entry : fs::directory_iterator(elsewhere))
        in_target.insert(entry.path().filename().string());
    EXPECT_TRUE(in_target.empty()) << *in_target.begin();
}

// Settings that would make a file past the size a settings file may have (which the next start
// would refuse and keep aside) are not written: the file on disk stays as it was, with a line.
TEST_F(SettingsTest, ADocumentPastTheFileSizeIsNotWritten) {
    put(settings_file(), R"({"k":"old"})");
    auto store = make_manual_store(50ms);
    const std::string long_text(ombi::settings::max_text_bytes, 'v');
    for (int i = 0; i < 70; ++i) // 70 texts of 64 KiB: past 4 MiB
        store->set_string("text" + std::to_string(i), long_text);
    ASSERT_TRUE(clock_.wait_for_waiters(1));
    clock_.advance(50ms);
    // Dumping the 4.5 MiB document takes seconds on two busy cores with the sanitizers: the
    // limit is for a flush that never comes, not for a slow one.
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& line : log_->lines())
                if (line.message.rfind("The settings are not written: ", 0) == 0)
                    return true;
            return false;
        },
        60s));
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(ombi::testing::read_file(settings_file()), R"({"k":"old"})");
}

} // namespace
