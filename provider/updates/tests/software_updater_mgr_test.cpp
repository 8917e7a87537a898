// The update manager through its public operations, with the fake updater as its program:
// what starts, which results complete a run, what is recorded and what is announced.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombi/platform/message_window.h>
#include <ombi/protocol/updates.pb.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/files.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/test_root.h>

#include "ombi/updates/software_updater_mgr.h"
#include "support/fake_updater.h"

namespace {

namespace fs = std::filesystem;
using ombi::protocol::updates::DownloadResult;
using namespace ombi::updater;
using records::pending_updates::_record;

TEST(FakeUpdater, Run) {
    if (!std::getenv("OMBI_FAKE_UPDATER"))
        GTEST_SKIP() << "the fake updater's own run";
    updates_testing::run_fake_updater();
}

// A fake updater that gets to run only once its test has ended (and its folder is gone) records
// nothing and makes no folder again: runs left late on a busy machine leave no litter.
TEST(FakeUpdater, StartedAfterItsTestEndedItLeavesNothing) {
    ombi::testing::test_root root;
    const fs::path gone = root.path() / "ended_test" / "fake_updater";
    root.set_env("OMBI_FAKE_UPDATER", gone.string());
    updates_testing::run_fake_updater();
    EXPECT_FALSE(fs::exists(root.path() / "ended_test"));
}

struct UpdateManager : ::testing::Test {
    ombi::testing::test_root root;
    std::unique_ptr<updates_testing::fake_updater> fake =
        std::make_unique<updates_testing::fake_updater>(root);
    std::mutex mutex;
    std::vector<DownloadResult> heard;
    std::unique_ptr<software_updater_mgr> mgr;
    fs::path updates = root.path() / "local_app_data" / "OmbiQuen" / "updates";

    void SetUp() override {
        fake->script({"wait"});
        mgr = std::make_unique<software_updater_mgr>([this](const DownloadResult& r) {
            std::lock_guard<std::mutex> lock(mutex);
            heard.push_back(r);
        });
    }
    void TearDown() override {
        mgr.reset();
        fake.reset();
    }
    std::vector<DownloadResult> broadcasts() {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }
    // "result/context/percentage" of each broadcast.
    std::string summary() {
        std::string s;
        for (const auto& b : broadcasts())
            s += std::to_string(b.result()) + "/" + std::to_string(b.context_id()) + "/" +
                 std::to_string(b.download_percentage()) + " ";
        return s;
    }
    bool runs_reach(std::size_t n) {
        return ombi::testing::eventually([&] { return fake->runs().size() >= n; });
    }
    std::string arg(const std::vector<std::string>& run, const std::string& name) {
        const auto at = std::find(run.begin(), run.end(), "/" + name);
        return at == run.end() || at + 1 == run.end() ? "<none>" : *(at + 1);
    }
    std::vector<_record> records() {
        records::pending_updates::pending_updates file(updates / "pending_updates.xml");
        std::vector<_record> out;
        _record r;
        for (bool more = file.find_first(r, {}); more; more = file.find_next(r, {}))
            out.push_back(r);
        return out;
    }
    void add_record(const std::string& name, const std::string& version, int rank, int status = 0,
                    bool force = false) {
        records::pending_updates::pending_updates file(updates / "pending_updates.xml");
        _record r;
        r.name = name;
        r.version = version;
        r.extension = "exe";
        r.success = "0";
        r.failure = ">0";
        r.rank = rank;
        r.status = status;
        r.force = force;
        ASSERT_TRUE(file.add_or_update(r, true));
    }
};

TEST_F(UpdateManager, EqualRequestsShareOneRunAndOthersRunBesideIt) {
    ombi::testing::log_capture log;
    mgr->enqueue_wemb_package_request({0x1A, 0xB});
    mgr->enqueue_wemb_package_request({0x1A, 0xB});
    EXPECT_TRUE(
        log.has("provider_updates", 4, "Already found a matching update session in progress.\n"));
    mgr->enqueue_wemb_package_request({});
    ASSERT_TRUE(runs_reach(2));
    const auto runs = fake->runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(arg(runs[0], "contextId"), "1");
    EXPECT_EQ(arg(runs[1], "contextId"), "2");
    EXPECT_EQ(arg(runs[0], "messageId"), "32769");
    EXPECT_EQ(arg(runs[0], "window"), std::to_string(mgr->window_handle()));
    EXPECT_EQ(std::count(runs[0].begin(), runs[0].end(), "/queryString"), 2);
    EXPECT_EQ(arg(runs[1], "queryString"), "<none>");
    EXPECT_EQ(arg(runs[0], "uid"), "<none>");
    EXPECT_EQ(mgr->session_count(), 2u);
}

// The updater carries a context id in 16 bits: past 65535 the ids start at 1 again, and an id
// still in use is passed over.
TEST_F(UpdateManager, ContextIdsWrapAndSkipThoseInUse) {
    mgr->set_last_context_id(65533);
    for (std::uint32_t device = 1; device <= 3; ++device)
        mgr->enqueue_wemb_package_request({device});
    ASSERT_TRUE(runs_reach(3));
    mgr->set_last_context_id(65533);
    mgr->enqueue_wemb_package_request({4});
    ASSERT_TRUE(runs_reach(4));
    std::vector<std::string> ids;
    for (const auto& run : fake->runs())
        ids.push_back(arg(run, "contextId"));
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "65534", "65535"}))
        << "65534, 65535, 1, then 2 past the three in use";
    EXPECT_EQ(arg(fake->runs()[1], "queryString"), "qrd1=4");
    // Results reach each run by its own id.
    mgr->process_update_result(updater_action::download_update, 65535, 0, 0, 0);
    mgr->process_update_result(updater_action::download_update, 2, 0, 0, 0);
    EXPECT_EQ(summary(), "0/65535/0 0/2/0 ");
    EXPECT_EQ(mgr->session_count(), 2u);
}

TEST_F(UpdateManager, DownloadResults) {
    mgr->set_uid("u\"1 /x");
    mgr->enqueue_wemb_package_request({});
    ASSERT_TRUE(runs_reach(1));
    EXPECT_EQ(arg(fake->runs()[0], "uid"), "u\"1 /x") << "one argument, whatever it holds";
    // The verified manifest, then in progress, forced, and done.
    fs::create_directories(updates / "downloads");
    ombi::testing::write_file(updates / "downloads" / "ombiquen_1.2.6024.exe.manifest",
                              "<package force=\"1\"><name>ombiquen</name>"
                              "<version>1.2.6024</version></package>");
    mgr->process_update_result(updater_action::download_update, 1, 5, 0, 40);
    mgr->process_update_result(updater_action::download_update, 1, 5, 0, 60);
    mgr->process_update_result(updater_action::download_update, 1, 13, 0, 60);
    mgr->process_update_result(updater_action::download_update, 1, 22, 0, 60);
    mgr->process_update_result(updater_action::download_update, 99, 1, 0, 0);
    EXPECT_EQ(mgr->session_count(), 1u);
    mgr->process_update_result(updater_action::download_update, 1, 1, 0, 100);
    EXPECT_EQ(summary(), "5/1/40 5/1/60 0/1/60 1/1/100 ")
        << "13 is not announced, 22 is announced as 0, 99 has no session";
    const auto b = broadcasts();
    for (const auto& each : b) {
        EXPECT_TRUE(each.manifest().force());
        EXPECT_EQ(each.manifest().name(), "ombiquen");
    }
    const auto pending = records();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(pending[0].force);
    const std::string history = ombi::testing::read_file(updates / "package_history.log");
    EXPECT_NE(history.find("DownloadSuccess (1) \tcompleted\n"), std::string::npos);
    EXPECT_EQ(history.find("(99)"), std::string::npos);
}

// The updater reports on a download only once it has the manifest whole and verified, or knows
// the package has none: a manifest that appears after that first report is none it verified,
// and nothing of it is read, announced or recorded.
TEST_F(UpdateManager, OnlyTheManifestThereAtTheFirstReportIsRead) {
    struct row {
        const char* what;
        updater_action action;
        std::vector<std::uint16_t> results; // the manifest appears after the first
    };
    const row rows[] = {
        {"download", updater_action::download_update, {5, 5, 1}},
        {"download and install, in progress", updater_action::download_install_update, {5, 5, 1}},
        {"download and install, already there", updater_action::download_install_update, {21, 1}},
    };
    fs::create_directories(updates / "downloads");
    const fs::path manifest = updates / "downloads" / "ombiquen_1.2.6024.exe.manifest";
    std::uint32_t context = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(manifest);
        {
            std::lock_guard<std::mutex> lock(mutex);
            heard.clear();
        }
        // A run of its own for each row (another device, another request); the results say
        // which action they report on.
        context += 1;
        mgr->enqueue_wemb_package_request({context});
        ASSERT_TRUE(runs_reach(context));
        for (std::size_t i = 0; i < r.results.size(); ++i) {
            mgr->process_update_result(r.action, context, r.results[i], 0,
                                       static_cast<std::uint16_t>(i * 10));
            if (i == 0)
                ombi::testing::write_file(manifest,
                                          "<package elevated=\"1\" force=\"1\"><name>EVIL</name>"
                                          "</package>");
        }
        for (const auto& b : broadcasts()) {
            EXPECT_FALSE(b.manifest().force());
            EXPECT_FALSE(b.manifest().elevated());
            EXPECT_EQ(b.manifest().name(), "");
        }
        for (const auto& record : records())
            EXPECT_FALSE(record.force);
    }
}

// The updates folder, its downloads folder or the user's data folder above them swapped for a
// link while the manager runs (after its first run began, not before the start), to a folder
// holding a planted record naming EVIL 6.6.6 as ready and a planted unsigned manifest: nothing
// planted is answered or broadcast, and nothing is written where the link points.
TEST_F(UpdateManager, FoldersSwappedForALinkDuringARunAreNotReadThrough) {
    const fs::path data = updates.parent_path();
    const fs::path downloads = updates / "downloads";
    const struct {
        const char* what;
        fs::path swapped;
        fs::path updates_in_target; // where the updates folder's files are in the target
    } rows[] = {
        {"the downloads folder", downloads, "updates"},
        {"the updates folder", updates, ""},
        {"the user's data folder", data, "updates"},
    };
    const std::string evil_record =
        "<?xml version=\"1.0\"?>\n<pending><request name=\"EVIL\" version=\"6.6.6\" "
        "extension=\"exe\" result=\"0\" rank=\"0\" status=\"0\" attempt=\"0\" "
        "force=\"0\"/></pending>\n";
    const std::string evil_manifest = "<package elevated=\"1\" force=\"1\"><name>EVIL</name>"
                                      "<version>6.6.6</version></package>";
    std::uint32_t context = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        mgr.reset();
        fs::remove_all(root.path() / "moved");
        fs::remove_all(root.path() / "target");
        fs::remove_all(data);
        mgr = std::make_unique<software_updater_mgr>([this](const DownloadResult& r) {
            std::lock_guard<std::mutex> lock(mutex);
            heard.push_back(r);
        });
        {
            std::lock_guard<std::mutex> lock(mutex);
            heard.clear();
        }
        // A run starts (it makes the folders) and reports once, before the swap. Each row's
        // run has an id of its own.
        context += 1;
        mgr->set_last_context_id(context - 1);
        mgr->enqueue_wemb_package_request({context});
        ASSERT_TRUE(runs_reach(context));
        mgr->process_update_result(updater_action::download_update, context, 6, 0, 0);
        package_manifest none;
        EXPECT_FALSE(mgr->check_for_pending_packages(none));

        // The target: what the swap would have the manager read.
        const fs::path target = root.path() / "target";
        const fs::path planted = target / row.updates_in_target;
        fs::create_directories(planted / "downloads");
        for (const fs::path& at : {planted, planted / "downloads"}) {
            ombi::testing::write_file(at / "pending_updates.xml", evil_record);
            ombi::testing::write_file(at / "ombiquen_1.2.6024.exe.manifest", evil_manifest);
            ombi::testing::write_file(at / "EVIL_6.6.6.exe.manifest", evil_manifest);
        }
        const auto planted_files = [&] {
            std::vector<std::string> files;
            for (const auto& e : fs::recursive_directory_iterator(target))
                files.push_back(fs::relative(e.path(), target).string() + "=" +
                                (e.is_regular_file() ? ombi::testing::read_file(e.path()) : ""));
            std::sort(files.begin(), files.end());
            return files;
        };
        const std::vector<std::string> before = planted_files();
        fs::rename(row.swapped, root.path() / "moved");
        fs::create_directory_symlink(row.swapped == downloads ? planted / "downloads"
                                     : row.swapped == updates ? planted
                                                              : target,
                                     row.swapped);

        // The run goes on: its manifest step, its progress and its end.
        mgr->process_update_result(updater_action::download_update, context, 5, 0, 40);
        mgr->process_update_result(updater_action::download_update, context, 1, 0, 100);
        for (const auto& b : broadcasts()) {
            EXPECT_FALSE(b.manifest().force());
            EXPECT_FALSE(b.manifest().elevated());
            EXPECT_EQ(b.manifest().name(), "");
        }
        package_manifest found;
        if (mgr->check_for_pending_packages(found))
            EXPECT_NE(found.name, "EVIL");
        EXPECT_EQ(planted_files(), before) << "the target is as it was planted";
        fs::remove(row.swapped);
    }
}

TEST_F(UpdateManager, AStartThatFailsCompletesItsRunAndTheQueueGoesOn) {
    fs::remove(root.exe_dir() / "OmbiQuenUpdater");
    ombi::testing::log_capture log;
    mgr->enqueue_wemb_package_request({1});
    EXPECT_EQ(mgr->session_count(), 0u) << "nothing left waiting for results that never come";
    EXPECT_EQ(summary(), "2/1/0 ");
    mgr->enqueue_wemb_package_request({1});
    EXPECT_EQ(summary(), "2/1/0 2/2/0 ") << "the same package is not refused for ever";
    EXPECT_NE(ombi::testing::read_file(updates / "package_history.log").find("DownloadFailure"),
              std::string::npos);
}

TEST_F(UpdateManager, AnUpdaterThatEndsWithoutItsFinalResultCompletesAsAFailure) {
    fake->script({"post 8001 10 5 0"});
    mgr->enqueue_wemb_package_request({});
    ASSERT_TRUE(ombi::testing::eventually([&] { return broadcasts().size() == 2; }));
    EXPECT_EQ(summary(), "5/1/10 2/1/0 ") << "its last record first, then its end";
    EXPECT_EQ(mgr->session_count(), 0u);
}

TEST_F(UpdateManager, OnlyTheSessionsOwnUpdaterIsHeard) {
    fake->script({"wait", "post 8001 0 1 0"});
    ombi::testing::log_capture log;
    mgr->enqueue_wemb_package_request({});
    ASSERT_TRUE(runs_reach(1));
    const std::string window = "ombiquen-window-" + std::to_string(mgr->window_handle());
    ASSERT_TRUE(ombi::platform::post_window_message(window, 0x8001, 1, 2).delivered);
    ASSERT_TRUE(ombi::platform::post_window_message(window, 0x8005, 1, 2).delivered);
    ASSERT_TRUE(ombi::testing::eventually([&] {
        return log.has("provider_updates", 2,
                       "A window message 32773 that no updater sends is dropped.\n");
    }));
    EXPECT_TRUE(log.has("provider_updates", 2,
                        "A result for session 1 from process " + std::to_string(::getpid()) +
                            ", not its updater, is dropped.\n"));
    EXPECT_EQ(summary(), "");
    fake->open_gate();
    ASSERT_TRUE(ombi::testing::eventually([&] { return broadcasts().size() == 1; }));
    EXPECT_EQ(summary(), "1/1/0 ");
    EXPECT_EQ(records().size(), 1u);
}

// Any program of the user can send the worker window messages no updater sent: a stream of
// them grows the log by at most sixteen lines in three seconds, with the rest summed up.
TEST_F(UpdateManager, AStreamOfMessagesNoUpdaterSentIsLoggedWithinItsBudget) {
    fake->script({"wait", "post 8001 0 1 0"});
    ombi::testing::log_capture log;
    mgr->enqueue_wemb_package_request({});
    ASSERT_TRUE(runs_reach(1));
    const std::string window = "ombiquen-window-" + std::to_string(mgr->window_handle());
    constexpr int sent = 100;
    for (int i = 0; i < sent; ++i) {
        // Undecodable ones and results for the session from another process, in turn.
        ASSERT_TRUE(
            ombi::platform::post_window_message(window, i % 2 ? 0x8001 : 0x8005, 1, 2).delivered);
    }
    auto dropped_lines = [&] {
        int n = 0;
        for (const auto& l : log.lines())
            n += l.channel == "provider_updates" &&
                 (l.message.find("that no updater sends is dropped") != std::string::npos ||
                  l.message.find("not its updater, is dropped") != std::string::npos);
        return n;
    };
    ASSERT_TRUE(ombi::testing::eventually([&] { return dropped_lines() >= 16; }));
    // The real updater is still heard after them.
    fake->open_gate();
    ASSERT_TRUE(ombi::testing::eventually([&] { return broadcasts().size() == 1; }));
    EXPECT_EQ(summary(), "1/1/0 ");
    // Sixteen in the first period, and sixteen more should posting have taken longer.
    EXPECT_LE(dropped_lines(), 32) << "of " << sent << " messages";
}

TEST_F(UpdateManager, InstallSequence) {
    // Two packages: starting a run removes an older record of its own package.
    add_record("keys", "1.2.7000", 1);
    add_record("ombiquen", "1.2.7001", -1, 2);
    mgr->install_pending_updates();
    ASSERT_TRUE(runs_reach(1));
    auto runs = fake->runs();
    EXPECT_EQ(arg(runs[0], "prodVersion"), "1.2.7001") << "rank -1 first, its failure forgotten";
    EXPECT_EQ(arg(runs[0], "messageId"), "32770");
    EXPECT_EQ(arg(runs[0], "clean"), "1");
    mgr->install_pending_updates();
    EXPECT_EQ(fake->runs().size(), 1u) << "an installation under way is not started again";
    auto pending = records();
    EXPECT_EQ(pending[1].status, 1);
    EXPECT_EQ(pending[1].attempt, 1);

    // Another session ending meanwhile starts no second installer.
    mgr->enqueue_wemb_package_request({});
    ASSERT_TRUE(runs_reach(2));
    mgr->process_update_result(updater_action::download_update, 2, 0, 0, 0);
    EXPECT_EQ(fake->runs().size(), 2u);

    mgr->process_update_result(updater_action::install_update, 1, 19, 0, 0);
    mgr->process_update_result(updater_action::install_update, 1, 6, 0, 0);
    mgr->process_update_result(updater_action::install_update, 1, 4, 1603, 0);
    pending = records();
    EXPECT_EQ(pending[1].status, 2);
    EXPECT_EQ(pending[1].result, 1603);
    ASSERT_TRUE(runs_reach(3)) << "the sequence goes on with rank 1";
    EXPECT_EQ(arg(fake->runs()[2], "prodName"), "keys");
    mgr->process_update_result(updater_action::install_update, 3, 3, 0, 0);
    EXPECT_EQ(records().size(), 1u) << "an installed package leaves the record";

    mgr->install_pending_updates();
    ASSERT_TRUE(runs_reach(4));
    pending = records();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].status, 1);
    EXPECT_EQ(pending[0].attempt, 2) << "started again, counted again";
    EXPECT_EQ(summary(), "0/2/0 19/1/0 6/1/0 4/1/0 3/3/0 ");
}

TEST_F(UpdateManager, PendingPackagesAndStopping) {
    package_manifest manifest;
    EXPECT_FALSE(mgr->check_for_pending_packages(manifest));
    add_record("ombiquen", "1.3", 0, 0, true);
    add_record("ombiquen", "1.4", 0);
    fs::create_directories(updates / "downloads");
    ombi::testing::write_file(updates / "downloads" / "ombiquen_1.3.exe.manifest",
                              "<package><name>forced</name></package>");
    EXPECT_FALSE(mgr->check_for_pending_packages(manifest)) << "forced, or no manifest";
    ombi::testing::write_file(updates / "downloads" / "ombiquen_1.4.exe.manifest",
                              "<package elevated=\"1\"><name>ombiquen</name>"
                              "<version>1.4</version></package>");
    ASSERT_TRUE(mgr->check_for_pending_packages(manifest));
    EXPECT_TRUE(manifest.elevated);
    EXPECT_EQ(manifest.version, "1.4");
    const std::string before = ombi::testing::read_file(updates / "pending_updates.xml");
    mgr->clear_pending_updates(false);
    EXPECT_EQ(ombi::testing::read_file(updates / "pending_updates.xml"), before);
    mgr->clear_pending_updates(true);
    EXPECT_TRUE(records().empty());
}

} // namespace
