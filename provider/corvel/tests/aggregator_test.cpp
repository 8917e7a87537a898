/*
 * Checks how an event's batch properties and group id come from flags, consent and the
 * configuration document, and then runs the aggregator over a real folder on disk. There an added
 * event is written to its group's folder, entered in the session index and announced; enough
 * events make a job, which is handed to the ready callback, read back as request data and finally
 * removed. The flag stores, the configuration document and the announcement dispatcher are shared
 * by the whole process, so both fixtures reset what they use. Announcements and hand-ons may
 * arrive after the call that caused them, so tests wait for them before looking at the results.
 */
#include "../src/aggregator.h"
#include "../src/client_config.h"
#include "../src/event_store.h"
#include "../src/request_data.h"

#include "support/corvel_logs.h"

#include <ombi/corvel/flags.h>
#include <ombi/corvel/global_events.h>
#include <ombi/platform/clock.h>
#include <ombi/platform/kit/digest.h>
#include <ombi/platform/wall_clock.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/files.h>
#include <ombi/testing/test_root.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace {

using namespace ombi::corvel;
namespace ge = ombi::corvel::global_events;
using aggregator::analytic_event_data;

// The id given here is the name stored under "evt", not the 36-character id that the store gives
// each event and uses for its file.
analytic_event aggregator_event(const std::string& id, const std::string& data = "{\"k\":1}") {
    analytic_event e;
    e.category = "app";
    e.id = id;
    e.timestamp = "2021-12-14T08:28:19Z";
    e.data = data;
    return e;
}

// Nothing is cleared here: without a user the flag is merely left unset, so a user id set earlier
// would stay. Callers that need it absent destroy the flag stores first.
void aggregator_set_identity(bool with_user = true) {
    auto& f = option_flags();
    f.set_text(option_flag::group, "qzt");
    f.set_text(option_flag::app_id, "wemb");
    f.set_text(option_flag::app_version, "1.2.6024.0");
    f.set_text(option_flag::host_id, "H");
    f.set_text(option_flag::locale_id, "en-US");
    f.set_text(option_flag::os_name, "linux");
    f.set_number(option_flag::os_bit, 64);
    f.set_text(option_flag::os_version, "12");
    if (with_user)
        f.set_text(option_flag::user_id, "U");
}

// Clears the process-wide state before each test as well as after it, so that a test starts from
// unset flags whatever ran earlier in the same process.
class CorvelBatchProperties : public ::testing::Test {
protected:
    void SetUp() override {
        destroy_flag_stores();
        client_config::destroy_config_doc();
    }
    void TearDown() override {
        destroy_flag_stores();
        client_config::destroy_config_doc();
    }
};

TEST_F(CorvelBatchProperties, EveryKeyFromItsFlagAndAbsentFlagsLeftOut) {
    aggregator_set_identity();
    // The bit width was set as a number but appears as the text "64". "consent" comes from the
    // argument and "sdkver" from no flag set here.
    EXPECT_EQ(aggregator::build_batch_properties(true),
              nlohmann::json::parse(R"({"grp":"qzt","app":"wemb","ver":"1.2.6024.0","hstid":"H",
                  "lcid":"en-US","os":"linux","osbit":"64","osver":"12","usrid":"U",
                  "consent":true,"sdkver":"1.0.0"})"));
    destroy_flag_stores();
    // A bit width that is not a number counts as absent: no "osbit" appears in the expected object
    // below.
    option_flags().set_text(option_flag::os_bit, "not a number");
    // "hstid" is expected although nothing has set it since the stores were destroyed, so its
    // value is read back from the flags instead of being written out.
    std::string host;
    option_flags().get_text(option_flag::host_id, host);
    EXPECT_EQ(aggregator::build_batch_properties(true),
              nlohmann::json({{"hstid", host}, {"consent", true}, {"sdkver", "1.0.0"}}));
}

TEST_F(CorvelBatchProperties, WithoutConsentOnlyWhatTheDefaultDocumentAllows) {
    aggregator_set_identity();
    client_config::config_doc().set_document(client_config::default_client_config());
    // Against the consented object of the first test, the default document takes away "lcid" and
    // "usrid"; the other identity keys stay.
    EXPECT_EQ(aggregator::build_batch_properties(false),
              nlohmann::json::parse(R"({"grp":"qzt","app":"wemb","ver":"1.2.6024.0","hstid":"H",
                  "os":"linux","osbit":"64","osver":"12","consent":false,"sdkver":"1.0.0"})"));
    // No list allows nothing: the properties are null and the event keeps only its consent.
    client_config::config_doc().set_document(nlohmann::json::parse(R"({"unconsented":{}})"));
    EXPECT_TRUE(aggregator::build_batch_properties(false).is_null());
    analytic_event_data data(aggregator_event("run"), false);
    auto grouped = aggregator::group_event(data);
    EXPECT_TRUE(grouped.properties.is_null());
    // Even with no properties the event has a group, made from the consent alone, so all such
    // events share one folder.
    EXPECT_EQ(grouped.group_id, ombi::platform::digest::sha256_hex(R"({"consent":false})"));
    // Setting null properties does not leave the event's own properties null: the consent is put
    // in by the event data itself.
    data.set_properties(grouped.properties);
    EXPECT_EQ(data.properties(), nlohmann::json({{"consent", false}}));
}

TEST_F(CorvelBatchProperties, GroupIdIsTheDigestOfTheCompactGroupingObject) {
    aggregator_set_identity();
    // Only six of the eleven batch properties enter the digest; "grp", "lcid", "os", "osbit" and
    // "sdkver" do not. The expected value is written out in full because the group id names the
    // folder on disk: another key, order or spacing would send new events to a different folder
    // than the ones already stored.
    const auto grouped = aggregator::group_event(analytic_event_data(aggregator_event("a"), true));
    // {"app":"wemb","consent":true,"hstid":"H","osver":"12","usrid":"U","ver":"1.2.6024.0"}
    EXPECT_EQ(grouped.group_id, "0ebcc36895564d9f1b685dec1b79722edc7b1dfdbcd2b9e37863405c63118c1a");
}

// Compares each changed identity with one base group. A property outside the grouping object may
// change without splitting a batch, while a change to one inside it must.
TEST_F(CorvelBatchProperties, WhichDifferencesMakeAnotherGroup) {
    aggregator_set_identity();
    const auto base = aggregator::group_event(analytic_event_data(aggregator_event("a"), true));
    struct row {
        const char* name;
        option_flag flag;
        const char* value; // null: the flag is removed
        bool same_group;
    };
    const row rows[] = {
        {"lcid", option_flag::locale_id, "de-DE", true},
        {"os", option_flag::os_name, "other", true},
        {"osbit", option_flag::os_bit, "32", true},
        {"grp", option_flag::group, "xyz", true},
        {"ver", option_flag::app_version, "9", false},
        {"osver", option_flag::os_version, "13", false},
        {"usrid", option_flag::user_id, "V", false},
        {"no usrid", option_flag::user_id, nullptr, false},
    };
    // Every row starts from fresh stores, so the change made by one row cannot carry over into the
    // next. The row with a null value needs no setter, because its identity is built without a
    // user from the start.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        destroy_flag_stores();
        aggregator_set_identity(r.value != nullptr);
        if (!r.value) {
        } else if (r.flag == option_flag::os_bit) {
            // The bit width is set as a number, as in the base identity; the row's text serves
            // only to mark that there is a value.
            option_flags().set_number(r.flag, 32);
        } else {
            option_flags().set_text(r.flag, r.value);
        }
        // The event is "b" where the base had "a", so the rows that expect the same group also
        // show that the event's own id does not count.
        const auto other =
            aggregator::group_event(analytic_event_data(aggregator_event("b"), true));
        EXPECT_EQ(other.group_id == base.group_id, r.same_group);
    }
    destroy_flag_stores();
    aggregator_set_identity();
    client_config::config_doc().set_document(client_config::default_client_config());
    // Without consent the group differs twice over: "consent" is itself a grouping key, and the
    // default document leaves out "usrid".
    EXPECT_NE(aggregator::group_event(analytic_event_data(aggregator_event("a"), false)).group_id,
              base.group_id);
}

// The aggregator over a real store in a test root, with the announcements it makes.
class CorvelAggregator : public ::testing::Test {
protected:
    void SetUp() override {
        destroy_flag_stores();
        client_config::destroy_config_doc();
        // Installed before any aggregator exists, so that the first announcement is caught too.
        // The lock is needed because announcements may come from another thread than the test's.
        ge::corvel_global_events_dispatcher::instance().set_callback(
            [this](std::shared_ptr<ge::global_corvel_event> e) {
                std::lock_guard<std::mutex> lock(mutex_);
                events_.push_back(std::move(e));
            });
        aggregator_set_identity();
        folder_ = root_.program_data() / "analytics";
    }
    // The aggregator goes first: its ready callback writes into this fixture, and its work uses
    // the dispatcher and the flags that are destroyed next.
    void TearDown() override {
        agg_.reset();
        ge::corvel_global_events_dispatcher::destroy();
        destroy_flag_stores();
        client_config::destroy_config_doc();
    }
    // Also serves as a restart: after agg_.reset() it builds a new aggregator over the same
    // folder, which finds the index left by the last one. Folder and callback are set before
    // start(), since a job still pending in that index is handed on without any new event.
    void start() {
        agg_ = std::make_shared<aggregator::analytic_event_aggregator>(clock_, wall_);
        agg_->set_storage_folder(folder_);
        agg_->set_batch_events_ready_callback([this](std::shared_ptr<aggregator::pending_data> p) {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_.push_back(std::move(p));
        });
        agg_->start();
    }
    // Picks the announcements of one type, in order of arrival, since the last clearing of
    // events_. The result is a copy, so tests can index it without holding the lock while more
    // arrive.
    template <typename T>
    std::vector<std::shared_ptr<T>> announced() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<T>> out;
        for (const auto& e : events_)
            if (auto t = std::dynamic_pointer_cast<T>(e))
                out.push_back(t);
        return out;
    }
    std::size_t ready_count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ready_.size();
    }
    // Leaves three events in two groups: "a" and "b" with consent in one, "install" without
    // consent in the other. The wait counts announcements from the start of events_, so the list
    // must hold no earlier ones of this type. The configuration document stays set until TearDown.
    void add_two_groups() {
        agg_->add_event(analytic_event_data(aggregator_event("a"), true));
        agg_->add_event(analytic_event_data(aggregator_event("b"), true));
        client_config::config_doc().set_document(client_config::default_client_config());
        agg_->add_event(analytic_event_data(aggregator_event("install"), false));
        // The announcement follows the entry in the index.
        ASSERT_TRUE(ombi::testing::eventually(
            [&] { return announced<ge::analytic_event_added>().size() == 3; }));
    }

    corvel_test::corvel_logs logs_;
    ombi::testing::test_root root_;
    std::filesystem::path folder_;
    // No test moves this clock or the wall clock, so a job falls due here by its number of events
    // and not by the passing of time.
    ombi::platform::manual_clock clock_;
    // The same value as "last_reset" in the index that the links test writes, so no time has
    // passed since that reset.
    ombi::platform::manual_wall_clock wall_{1700000000};
    std::shared_ptr<aggregator::analytic_event_aggregator> agg_;
    // Guards events_ and ready_; mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ge::global_corvel_event>> events_;
    std::vector<std::shared_ptr<aggregator::pending_data>> ready_;
};

TEST_F(CorvelAggregator, EachEventIsStoredInItsGroupIndexedAndAnnounced) {
    start();
    add_two_groups();
    const auto added = announced<ge::analytic_event_added>();
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(agg_->session()->active_event_count(), 3u);
    std::set<std::string> groups;
    for (const auto& a : added) {
        EXPECT_TRUE(a->saved());
        EXPECT_TRUE(a->added());
        // The length shows that the store gave the event an id of its own in place of "a", "b" or
        // "install".
        EXPECT_EQ(a->event_id().size(), 36u);
        groups.insert(a->group_id());
        const auto file = aggregator::serialized_analytic_event_data::event_file_path(
            folder_ / "batch", a->group_id(), a->event_id());
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
        const auto stored = nlohmann::json::parse(a->event_data());
        EXPECT_TRUE(stored.contains("evt"));
        // Only "install" was added without consent, so the stored batch properties must say false
        // for it and true for the other two.
        EXPECT_EQ(stored.at("batch").at("consent"), stored.at("evt").at("id") != "install");
    }
    EXPECT_EQ(groups.size(), 2u);
    // The index on disk knows them: a new session over the same file finds three.
    auto reread = aggregator::serialized_session_data::create(folder_ / "session.json", wall_);
    // The aggregator is still running here, so the index must reach the disk as events are added
    // and not only at shutdown.
    EXPECT_EQ(reread->active_event_count(), 3u);
}

TEST_F(CorvelAggregator, AnEventThatCannotBeStoredIsAnnouncedUnsavedAndNotCounted) {
    start();
    // A plain file where the group's folder would go.
    std::filesystem::create_directories(folder_ / "batch");
    // The flags are the same as for the add below, so this gives in advance the group id, and with
    // it the folder name, that the aggregator will use.
    const auto grouped = aggregator::group_event(analytic_event_data(aggregator_event("a"), true));
    { std::ofstream(folder_ / "batch" / grouped.group_id) << "x"; }
    agg_->add_event(analytic_event_data(aggregator_event("a"), true));
    ASSERT_TRUE(ombi::testing::eventually(
        [&] { return announced<ge::analytic_event_added>().size() == 1; }));
    // A failed write is still announced, so a listener hears of every outcome, but the event must
    // not be counted as waiting for upload.
    EXPECT_FALSE(announced<ge::analytic_event_added>()[0]->saved());
    EXPECT_EQ(agg_->session()->active_event_count(), 0u);
}

TEST_F(CorvelAggregator, ADueJobIsQueuedPerGroupAndHandedOn) {
    // Set before start() so that the third event makes the job due. The groups hold two events and
    // one, so the limit of 3 applies to all groups together and not to each.
    status_flags().set_number(status_flag::maximum_events_per_request, 3);
    start();
    add_two_groups();
    ASSERT_TRUE(ombi::testing::eventually([&] { return ready_count() == 1; }));
    // Read without a further wait: the job's announcements must come before it is handed to the
    // ready callback.
    const auto queued = announced<ge::batch_events_queued>();
    ASSERT_EQ(queued.size(), 2u);
    // One job spans both groups: a single hand-on, but one announcement per group with the same
    // job id.
    EXPECT_EQ(queued[0]->job_id(), queued[1]->job_id());
    EXPECT_EQ(queued[0]->event_ids().size() + queued[1]->event_ids().size(), 3u);
    EXPECT_NE(queued[0]->group_id(), queued[1]->group_id());
    // Queuing moves the events from active to pending, so they can't be put in a second job.
    EXPECT_EQ(agg_->session()->active_event_count(), 0u);
    EXPECT_TRUE(agg_->session()->has_pending());

    // At the next start the pending job is handed on again, without a new announcement.
    agg_.reset();
    {
        // Cleared only after the old aggregator is gone, so that whatever is recorded from here on
        // comes from the new one.
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.clear();
        events_.clear();
    }
    start();
    ASSERT_TRUE(ombi::testing::eventually([&] { return ready_count() == 1; }));
    EXPECT_TRUE(announced<ge::batch_events_queued>().empty());
}

TEST_F(CorvelAggregator, RemovalDeletesTheFilesAndRecordsTheFinishedJob) {
    status_flags().set_number(status_flag::maximum_events_per_request, 3);
    option_flags().set_text(option_flag::job_name, "nightly");
    start();
    add_two_groups();
    ASSERT_TRUE(ombi::testing::eventually([&] { return ready_count() == 1; }));
    const auto queued = announced<ge::batch_events_queued>();
    ASSERT_EQ(queued.size(), 2u);
    // The test does not rely on the order in which the groups are announced; it tells them apart
    // by size, two events against one.
    const auto& big = queued[0]->event_ids().size() == 2 ? queued[0] : queued[1];
    const auto& small = queued[0]->event_ids().size() == 2 ? queued[1] : queued[0];

    // Removal works on one group of a job, so the job's other group stays pending.
    agg_->remove_pending_events(big->job_id(), big->group_id());
    ASSERT_TRUE(ombi::testing::eventually(
        [&] { return announced<ge::batch_events_deleted>().size() == 1; }));
    auto deleted = announced<ge::batch_events_deleted>()[0];
    EXPECT_EQ(deleted->successes().size(), 2u);
    EXPECT_TRUE(deleted->failures().empty());
    for (const auto& s : deleted->successes())
        EXPECT_FALSE(std::filesystem::exists(s.file_path));
    std::string finished;
    // Waits separately, since the record of the finished job may be written after the announcement
    // of the deletion.
    ASSERT_TRUE(ombi::testing::eventually(
        [&] { return telemetry_flags().get_text(telemetry_flag::finished_job, finished); }));
    const auto job = nlohmann::json::parse(finished);
    EXPECT_EQ(job.at("id"), big->job_id());
    EXPECT_EQ(job.at("name"), "nightly");
    EXPECT_EQ(job.at("reason"), "Reached the number of events threshold");
    // Two and not three: the record counts the events of the group just removed, not those of the
    // whole job.
    EXPECT_EQ(job.at("number_events"), 2);
    EXPECT_GT(job.at("total_events_size").get<std::uint64_t>(), 0u);

    // Files already gone: each is a failure, and the entries are removed all the same.
    for (const auto& id : small->event_ids())
        std::filesystem::remove(aggregator::serialized_analytic_event_data::event_file_path(
            folder_ / "batch", small->group_id(), id));
    // A missing file must not keep its entry pending, or the job would be handed on again at every
    // start.
    agg_->remove_pending_events(small->job_id(), small->group_id());
    ASSERT_TRUE(ombi::testing::eventually(
        [&] { return announced<ge::batch_events_deleted>().size() == 2; }));
    // Announcements pile up over the test, so the second deletion is at index 1.
    deleted = announced<ge::batch_events_deleted>()[1];
    EXPECT_EQ(deleted->failures().size(), 1u);
    EXPECT_FALSE(agg_->session()->has_pending());
    EXPECT_TRUE(logs_.has("error", "Could not delete analytic event at"));

    // Nothing left to remove: an empty announcement.
    agg_->remove_pending_events(small->job_id(), small->group_id());
    // The announcement comes even when nothing matched, so whoever waits for the answer to a
    // removal still gets one.
    ASSERT_TRUE(ombi::testing::eventually(
        [&] { return announced<ge::batch_events_deleted>().size() == 3; }));
    EXPECT_TRUE(logs_.has("error", "No pending removes were removed from session data."));
}

// Every file and folder of the user's, as name -> bytes ("/" for a folder), links not followed.
std::map<std::string, std::string> aggregator_tree(const std::filesystem::path& folder) {
    // Comparing two of these maps shows a file that was added, removed, renamed or changed in
    // content.
    std::map<std::string, std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const auto name = std::filesystem::relative(it->path(), folder).string();
        // Must be asked first: is_directory() follows links, so a link to a folder would otherwise
        // be recorded as a folder.
        if (it->is_symlink())
            out[name] = "-> " + std::filesystem::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[name] = "/";
        else
            out[name] = ombi::testing::read_file(it->path());
    }
    return out;
}

// A link planted at any folder or file of the store leads nowhere: the store's folders are opened
// without following links, and its files made, read and removed relative to them. A folder link
// refuses the store's writes, reads and removals there (with a line); a file link or a hard link
// is not read, and the removal after an upload takes away the store's own name only. The user's
// files the links lead to stay as they were, whatever the index names.
TEST_F(CorvelAggregator, PlantedLinksLeadNowhereAndTheUsersFilesStayAsTheyWere) {
    // Has the form of the store's own ids, so the index entry is accepted; "report" has not, and
    // is dropped with a warning.
    const std::string event_id = "00000000-0000-4000-8000-0000000000aa";
    const auto group = aggregator::group_event(analytic_event_data(aggregator_event("a"), true));
    const std::string& g = group.group_id;
    // Outside the store but within the same test root; the hard link row needs both on one file
    // system.
    const auto user = root_.temp() / "documents";
    const std::string users_event =
        R"({"batch":{"app":"wemb","consent":true},"evt":{"cat":"app","id":"mine",)"
        R"("ts":"2021-12-14T08:28:19Z","typ":"analytic","dursec":5}})";
    const auto batch = folder_ / "batch";
    namespace fs = std::filesystem;
    // Each row plants one link and states what must follow. With a linked folder neither the new
    // event nor the removal gets through. With a linked event file the folder itself is the
    // store's own, so the new event is stored under its fresh id and the planted name can be
    // removed.
    const struct {
        const char* name;
        std::function<void()> plant;
        bool index_readable; // the index is the store's own (only a store folder link is not)
        bool stored;         // a new event is stored
        bool removed;        // the removal after an upload takes the store's name away
        const char* log;
    } rows[] = {
        {"group folder a link", [&] { fs::create_directory_symlink(user, batch / g); }, true, false,
         false, "it is a symbolic link"},
        {"batch folder a link",
         [&] {
             // The folder was just created and is still empty, so a plain remove is enough to make
             // room for the link.
             fs::remove(batch);
             fs::create_directory_symlink(user, batch);
         },
         true, false, false, "it is a symbolic link"},
        {"store folder a link",
         [&] {
             // This also takes away the index written just before, and the user's folder has no
             // session.json: no pending job can be found through the link.
             fs::remove_all(folder_);
             fs::create_directory_symlink(user, folder_);
         },
         false, false, false, "it is a symbolic link"},
        {"event file a link",
         [&] {
             fs::create_directories(batch / g);
             fs::create_symlink(user / "report.json", batch / g / (event_id + ".json"));
         },
         true, true, true, nullptr},
        {"event file a hard link",
         [&] {
             // By type a hard link is a regular file, so asking whether the name is a symbolic
             // link would not find it. Removing this name leaves the user's name and its bytes in
             // place.
             fs::create_directories(batch / g);
             fs::create_hard_link(user / (event_id + ".json"), batch / g / (event_id + ".json"));
         },
         true, true, true, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The aggregator of the previous row must be gone before its records are cleared and its
        // folders deleted.
        agg_.reset();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_.clear();
            events_.clear();
        }
        fs::remove_all(folder_);
        fs::remove_all(user);
        // The user's files read as stored events would: followed, they would be uploaded.
        for (const auto& dir : {user, user / g, user / "batch"}) {
            // The three folders match where the links would lead: a linked group folder to the
            // user's folder itself, a linked batch folder to the one named after the group, a
            // linked store folder to "batch".
            ASSERT_TRUE(ombi::testing::write_file(dir / "report.json", users_event));
            ASSERT_TRUE(ombi::testing::write_file(dir / (event_id + ".json"), users_event));
        }
        // The index names the user's file by the store's own id and by its plain name.
        ASSERT_TRUE(ombi::testing::write_file(
            folder_ / "session.json",
            R"({"active":{},"last_reset":1700000000,"pending":{"job":{"groups":{")" + g +
                R"(":{"items":[{"id":")" + event_id +
                R"(","size":10},{"id":"report","size":17}]}},"reason":"r"}}})"));
        fs::create_directories(batch);
        row.plant();
        // Taken after planting and before the aggregator starts, so any later difference is the
        // aggregator's doing.
        const auto before = aggregator_tree(user);
        // A collector for this row alone, so that a line logged in an earlier row cannot satisfy
        // its checks.
        corvel_test::corvel_logs logs;

        start();
        agg_->add_event(analytic_event_data(aggregator_event("a"), true));
        ASSERT_TRUE(ombi::testing::eventually(
            [&] { return announced<ge::analytic_event_added>().size() == 1; }));
        EXPECT_EQ(announced<ge::analytic_event_added>()[0]->saved(), row.stored) << logs.all();
        if (row.log)
            EXPECT_TRUE(logs.has("error", row.log)) << logs.all();
        if (row.index_readable) {
            EXPECT_TRUE(logs.has("warning", "an event the store did not make, dropped: \"report\""))
                << logs.all();
            ASSERT_TRUE(ombi::testing::eventually([&] { return ready_count() == 1; }));
            std::shared_ptr<aggregator::pending_data> pending;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                pending = ready_[0];
            }
            const auto table = generate_request_data(batch, pending);
            const auto& items = table.at("job").at(g);
            EXPECT_EQ(items.size(), 1u);   // "report" is not taken
            for (const auto& item : items) // the user's file is never read as an event
                EXPECT_TRUE(item.unreadable) << item.event_id;

            agg_->remove_pending_events("job", g);
            ASSERT_TRUE(ombi::testing::eventually(
                [&] { return announced<ge::batch_events_deleted>().size() == 1; }));
            const auto deleted = announced<ge::batch_events_deleted>()[0];
            // One item is left in the group, so the removal ends in exactly one success or one
            // failure.
            EXPECT_EQ(deleted->successes().size(), row.removed ? 1u : 0u);
            EXPECT_EQ(deleted->failures().size(), row.removed ? 0u : 1u);
            // symlink_status() looks at the name itself; following the link would ask about the
            // user's file instead.
            if (row.removed)
                EXPECT_FALSE(fs::exists(fs::symlink_status(batch / g / (event_id + ".json"))));
        } else {
            EXPECT_EQ(ready_count(), 0u);
        }
        // Stopped before the comparison, so that anything written during shutdown would show as
        // well.
        agg_.reset();
        EXPECT_EQ(aggregator_tree(user), before);
    }
}

TEST_F(CorvelAggregator, RequestDataReadsEveryPendingEventBack) {
    // A null job list is refused with an exception, while an empty one, below, simply gives an
    // empty table.
    EXPECT_THROW(generate_request_data(folder_ / "batch", nullptr), std::runtime_error);
    EXPECT_EQ(batch_folder_path(folder_), folder_ / "batch");
    auto empty = std::make_shared<aggregator::pending_data>();
    EXPECT_TRUE(generate_request_data(folder_ / "batch", empty).empty());

    status_flags().set_number(status_flag::maximum_events_per_request, 3);
    start();
    add_two_groups();
    ASSERT_TRUE(ombi::testing::eventually([&] { return ready_count() == 1; }));
    std::shared_ptr<aggregator::pending_data> pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending = ready_[0];
    }
    // A second job named before the first one in byte order, with a missing event.
    pending->jobs["0"].groups["g"].push_back({"missing", 1});
    const auto table = generate_request_data(folder_ / "batch", pending);
    // The table has an entry for each job: the one handed on and the "0" added by hand.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.begin()->first, "0");
    const auto& lost = table.at("0").at("g");
    // An event that can't be read keeps its place in the table, marked unreadable and with null
    // properties, so its id is not lost to whoever handles the job.
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_TRUE(lost[0].unreadable);
    EXPECT_TRUE(lost[0].properties.is_null());
    EXPECT_TRUE(
        logs_.has("error", "Unable to read analytic event data! Skpping event id missing."));
    std::size_t readable = 0;
    // The real job's id is not known to the test, but the table is ordered and "0" comes first, so
    // the next entry must be that job.
    for (const auto& [group, items] : std::next(table.begin())->second)
        for (const auto& item : items) {
            EXPECT_FALSE(item.unreadable);
            EXPECT_EQ(item.event.category, "app");
            EXPECT_TRUE(item.properties.is_object());
            ++readable;
        }
    // Two events from one group and one from the other; the missing event of job "0" did not stop
    // the rest from being read.
    EXPECT_EQ(readable, 3u);
}

} // namespace
