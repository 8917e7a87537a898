/*
 * Checks the index of stored events: active events by group, and pending jobs with their groups
 * and a reason. session_data holds it in memory and adds up counts and sizes;
 * serialized_session_data ties it to session.json, which is loaded on creation and rewritten as
 * entries change. An entry goes in with add_active_event, moves to a job with mark_pending and
 * leaves with remove_pending. Loading drops names the store could not have made, and an index
 * found damaged is kept aside and rebuilt from the event files. Golden files fix the layout on
 * disk.
 */
#include "session_data.h"
#include "support/corvel_logs.h"

#include <ombi/corvel/flags.h>
#include <ombi/platform/wall_clock.h>
#include <ombi/testing/files.h>
#include <ombi/testing/golden.h>
#include <ombi/testing/test_root.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace ombi::corvel;
using namespace ombi::corvel::aggregator;
using ombi::testing::read_file;
using ombi::testing::write_file;

// Group names need the store's own form of 64 characters. LoadEdgeCases shows that a longer name,
// or one with a capital letter, is dropped on load.
const std::string session_g1(64, '1');
const std::string session_g2(64, '2');
// Event ids as the store makes them (version 4 UUIDs).
const std::string session_e1 = "00000000-0000-4000-8000-0000000000e1";
const std::string session_e2 = "00000000-0000-4000-8000-0000000000e2";
const std::string session_e3 = "00000000-0000-4000-8000-0000000000e3";
const std::string session_e4 = "00000000-0000-4000-8000-0000000000e4";

// `text` with its names written short: "@G1" and "@G2" for the groups above, "@E1" to "@E4" for
// the events.
std::string session_text(std::string text) {
    const std::pair<const char*, const std::string*> names[] = {
        {"@G1", &session_g1}, {"@G2", &session_g2}, {"@E1", &session_e1},
        {"@E2", &session_e2}, {"@E3", &session_e3}, {"@E4", &session_e4}};
    // Each short name has 3 characters, which is what replace takes out. The search starts again
    // from the front after a replacement; it ends because no full name contains an @.
    for (const auto& [short_name, name] : names)
        for (auto at = text.find(short_name); at != std::string::npos; at = text.find(short_name))
            text.replace(at, 3, *name);
    return text;
}

class CorvelSession : public ::testing::Test {
protected:
    void SetUp() override { destroy_flag_stores(); }
    void TearDown() override { destroy_flag_stores(); }

    std::filesystem::path file() const { return root_.path() / "store" / "session.json"; }
    // On a file that exists this loads it, so a second open() in a test stands for a restart. On a
    // missing one it writes an empty index.
    std::shared_ptr<serialized_session_data> open() {
        std::filesystem::create_directories(file().parent_path());
        return serialized_session_data::create(file(), wall_);
    }
    // The sizes 100 + 150 + 70 give the 320 bytes and three entries that the tests count on.
    // Passing s.saver() has the file written with each change.
    static void fill(serialized_session_data& s) {
        s.add_active_event(session_g1, session_e1, 100, s.saver());
        s.add_active_event(session_g1, session_e2, 150, s.saver());
        s.add_active_event(session_g2, session_e3, 70, s.saver());
    }
    // A job id is random, so a text can match its golden file only after the id is replaced by
    // JOB. Only the first place is replaced, which is enough while the index names a job once, as
    // the key of its entry.
    static std::string with_job_named(std::string text, const std::string& job) {
        const auto at = text.find(job);
        if (at != std::string::npos)
            text.replace(at, job.size(), "JOB");
        return text;
    }

    ombi::testing::test_root root_;
    // The clock stands still at this value, which is why the tests expect it as last_reset
    // wherever the index has no usable one of its own.
    ombi::platform::manual_wall_clock wall_{1639470499};
    corvel_test::corvel_logs logs_;
};

TEST_F(CorvelSession, FirstStartWritesAnEmptyIndex) {
    auto s = open();
    EXPECT_EQ(read_file(file()), R"({"active":{},"last_reset":1639470499,"pending":{}})");
    EXPECT_TRUE(logs_.has("info", "does not exist"));
    struct stat st {};
    ::stat(file().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CorvelSession, LayoutThroughMarkAndRemove) {
    auto s = open();
    fill(*s);
    ombi::testing::expect_matches_golden("session_two_groups.json", read_file(file()) + "\n");
    EXPECT_EQ(s->active_event_count(), 3u);
    EXPECT_EQ(s->active_events_size(), 320u);

    // The index itself is passed as the list of what to move, so all its active entries go, under
    // one new job whose id is a UUID of 36 characters.
    auto pending = s->mark_pending(s, "maximum_events_per_request", s->saver());
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->jobs.size(), 1u);
    const std::string job = pending->jobs.begin()->first;
    EXPECT_EQ(job.size(), 36u);
    EXPECT_EQ(entry_count(pending->jobs.begin()->second.groups), 3u);
    ombi::testing::expect_matches_golden("session_pending.json",
                                         with_job_named(read_file(file()), job) + "\n");
    EXPECT_TRUE(s->has_pending());
    EXPECT_EQ(s->active_event_count(), 0u);

    // Nothing left to move: an empty result and no new job.
    auto none = s->mark_pending(s, "again", s->saver());
    // A result with nothing in it is not null. Null is kept for a refused call, as when
    // mark_pending gets no session.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_empty());
    EXPECT_EQ(s->pending_job_ids(), std::vector<std::string>{job});

    // Without a list of ids the whole group goes. What was removed comes back with the job's
    // reason, and the job stays as long as group 2 is in it.
    auto removed = s->remove_pending(job, session_g1, s->saver());
    EXPECT_EQ(removed.reason, "maximum_events_per_request");
    ASSERT_EQ(removed.groups.count(session_g1), 1u);
    EXPECT_EQ(removed.groups[session_g1].size(), 2u);
    ombi::testing::expect_matches_golden("session_after_remove.json",
                                         with_job_named(read_file(file()), job) + "\n");
    s->remove_pending(job, session_g2, s->saver());
    EXPECT_TRUE(s->pending_job_ids().empty()); // the job went with its last group
    EXPECT_FALSE(s->has_pending());

    const struct {
        std::string job, group;
        const char* log;
    } misses[] = {{"nope", session_g1, "remove from job_id nope"},
                  {job, session_g1, "remove from job_id"}};
    // The first miss names a job that never was, the second a job that went with its last group
    // above. Both return no groups and leave the file's bytes as they were.
    for (const auto& m : misses) {
        const auto before = read_file(file());
        EXPECT_TRUE(s->remove_pending(m.job, m.group, s->saver()).groups.empty());
        EXPECT_TRUE(logs_.has("info", m.log));
        EXPECT_EQ(read_file(file()), before);
    }
}

// An upload of a part of a group removes that part: the rest of the group stays pending, in
// the file too, and the group and the job go with their last entries; ids of no entry change
// nothing. What the entries take of the store's total follows them, each in whole blocks.
TEST_F(CorvelSession, APartOfAGroupIsRemovedByItsIds) {
    auto s = open();
    fill(*s);
    EXPECT_EQ(s->stored_cost(), 3u * 4096);
    // The cost counts blocks of 4096 bytes: 100, 150 and 70 take one block each and 4097 takes
    // two, which makes 5. Marking only moves entries, so the cost stays at 5; removing e2 (1
    // block) and e4 (2 blocks) leaves 2.
    s->add_active_event(session_g1, session_e4, 4097, s->saver());
    EXPECT_EQ(s->stored_cost(), 5u * 4096);
    auto pending = s->mark_pending(s, "r", s->saver());
    const std::string job = pending->jobs.begin()->first;
    EXPECT_EQ(s->stored_cost(), 5u * 4096);

    auto removed = s->remove_pending(job, session_g1, {session_e2, session_e4}, s->saver());
    ASSERT_EQ(removed.groups.count(session_g1), 1u);
    ASSERT_EQ(removed.groups[session_g1].size(), 2u);
    EXPECT_EQ(removed.groups[session_g1][0].id, session_e2);
    EXPECT_EQ(removed.groups[session_g1][1].size, 4097u);
    EXPECT_EQ(removed.reason, "r");
    EXPECT_EQ(s->stored_cost(), 2u * 4096);
    const auto left = nlohmann::json::parse(read_file(file())).at("pending").at(job).at("groups");
    ASSERT_EQ(left.at(session_g1).at("items").size(), 1u);
    EXPECT_EQ(left.at(session_g1).at("items")[0].at("id"), session_e1);

    const auto before = read_file(file());
    // e3 is pending in the same job but in the other group, so it matches nothing here.
    EXPECT_TRUE(s->remove_pending(job, session_g1, {session_e3}, s->saver()).groups.empty());
    EXPECT_EQ(read_file(file()), before);

    // e1 is the last entry of group 1, so the group's key goes from the file. The job stays, since
    // group 2 still holds e3.
    s->remove_pending(job, session_g1, {session_e1}, s->saver());
    EXPECT_EQ(nlohmann::json::parse(read_file(file()))
                  .at("pending")
                  .at(job)
                  .at("groups")
                  .count(session_g1),
              0u);
    s->remove_pending(job, session_g2, {session_e3}, s->saver());
    EXPECT_TRUE(s->pending_job_ids().empty());
    EXPECT_EQ(s->stored_cost(), 0u);
}

// The compact index is written straight from the maps; it must be byte for byte the compact
// dump of the document that the indented form is built from, for any text a loaded index can
// hold (escapes, control characters, non-ASCII, empty ids) and for each rule on empty groups.
TEST_F(CorvelSession, CompactTextIsTheDocumentsCompactDump) {
    const std::string rows[] = {
        R"({"active":{},"last_reset":5,"pending":{}})",
        R"({"active":{"g":{"items":[]}},"last_reset":5,"pending":{}})",
        R"({"active":{"a":{"items":[]},"b":{"items":[{"id":"x","size":1}]}},"last_reset":5})",
        R"({"active":{"q\"uote":{"items":[{"id":"back\\slash","size":4194304}]}},)"
        R"("last_reset":1,"pending":{"j\u0001\n\t\u007f":{"groups":{},"reason":"r\u001f\b\f\r"}}})",
        R"({"active":{"\u00e9\u65e5":{"items":[{"id":"\u00fc","size":2},{"size":3},{}]}},)"
        R"("last_reset":9,"pending":{"":{"reason":""},"b":{"groups":{"g":{"items":[]}}}}})",
        R"({"active":{"B":{"items":[{"id":"1","size":1}]},"a":{"items":[{"id":"2","size":2}]},)"
        R"("\u00ff":{"items":[{"id":"3","size":3}]}},"last_reset":2,"pending":{}})",
        R"({"active":{"@G1":{"items":[{"id":"@E1","size":4194304},{"id":"@E2","size":0}]},)"
        R"("@G2":{"items":[]}},"last_reset":3,"pending":{"j\"\\":{"groups":{"@G2":{"items":)"
        R"([{"id":"@E3","size":1}]}},"reason":"\u00e9\u0002"}}})",
    };
    for (const auto& text : rows) {
        const std::string row = session_text(text);
        SCOPED_TRACE(row);
        // Each row needs a fresh start: the indent flag left by the row before would make the
        // first save an indented one.
        destroy_flag_stores();
        std::filesystem::remove(file());
        auto s = open();
        ASSERT_TRUE(s->load_from_text(row)) << logs_.all();
        // load_from_text has already written the index, still without an indent, so the file holds
        // the text under test.
        const std::string compact = read_file(file());
        status_flags().set_signed(status_flag::json_indent, 2);
        status_flags().notify_change(status_flag::json_indent);
        ASSERT_TRUE(s->save());
        // The indented file is parsed and dumped without an indent. Key order and escapes are then
        // those of nlohmann::json, and the directly written text has to agree with them in every
        // byte.
        const auto document = nlohmann::json::parse(read_file(file()));
        EXPECT_EQ(compact, document.dump());
    }

    destroy_flag_stores();
    std::filesystem::remove(file());
    auto s = open();
    const std::string before = read_file(file());
    // A group name that is not UTF-8 cannot be written as JSON. The add shows this as a failed
    // save in the log, and the file keeps the empty index from before.
    s->add_active_event(std::string("\xff\xfe", 2), "e", 1, s->saver()); // not UTF-8
    EXPECT_TRUE(logs_.has("error", "Unable to write session data to file at")) << logs_.all();
    EXPECT_EQ(read_file(file()), before);
}

TEST_F(CorvelSession, IndentFollowsTheStatusFlag) {
    for (int indent : {2, 4}) {
        SCOPED_TRACE(indent);
        destroy_flag_stores();
        std::filesystem::remove(file());
        auto s = open();
        // Set after open(), so the index has to follow a change of the flag while it is in use;
        // notify_change passes the change on to it.
        status_flags().set_signed(status_flag::json_indent, indent);
        status_flags().notify_change(status_flag::json_indent);
        fill(*s);
        ombi::testing::expect_matches_golden("session_two_groups_indent" + std::to_string(indent) +
                                                 ".json",
                                             read_file(file()) + "\n");
    }
}

TEST_F(CorvelSession, ARestartKnowsTheSameIndexButNotJobNames) {
    option_flags().set_text(option_flag::job_name, std::string("nightly"));
    std::string job;
    {
        auto s = open();
        fill(*s);
        auto p = s->mark_pending(s, "interval", s->saver());
        job = p->jobs.begin()->first;
        EXPECT_EQ(p->jobs.begin()->second.name, "nightly");
        // Added after the marking, this event belongs to no job and is the one active event that
        // the restart finds.
        s->add_active_event(session_g1, session_e4, 9, s->saver());
    }
    auto again = open();
    EXPECT_EQ(again->active_event_count(), 1u);
    // An id that names no job is simply left out, so the copy holds one job and not two. The file
    // keeps a job's id, groups and reason but not its name, which is why the name comes back
    // empty.
    auto copy = again->collect_pending({job, "missing"});
    ASSERT_EQ(copy->jobs.size(), 1u);
    EXPECT_EQ(copy->jobs[job].reason, "interval");
    EXPECT_EQ(copy->jobs[job].name, "");
    EXPECT_EQ(entry_count(copy->jobs[job].groups), 3u);
}

TEST_F(CorvelSession, LoadEdgeCases) {
    // These oddities are mended without setting the index aside, so no .damaged file may appear. A
    // last_reset of 0, below 0 or past 64 bits gives way to the clock's 1639470499, while 1000.9
    // is cut to 1000 and 18446744073709551615, the largest value, is kept.
    const struct {
        const char* name;
        std::string text;
        std::size_t active;
        std::uint64_t last_reset;
        // A warning the load gives, and a text the rewritten index no longer holds.
        const char* warning = nullptr;
        const char* gone = nullptr;
    } rows[] = {
        {"last reset zero", R"({"active":{},"last_reset":0,"pending":{}})", 0, 1639470499},
        {"last reset float", R"({"last_reset":1000.9})", 0, 1000},
        // An entry without a size is taken without its id either: no file of the store has none.
        {"entry without size",
         R"({"active":{"@G1":{"items":[{"id":"@E1"},{"id":"@E2","size":3}]}},"last_reset":5})", 1,
         5, "an event the store did not make, dropped: \"\""},
        {"size of the largest event file",
         R"({"active":{"@G1":{"items":[{"id":"@E1","size":4194304},{"id":"@E2","size":4194304}]}},)"
         R"("last_reset":5})",
         2, 5},
        {"active not an object", R"({"active":[1],"last_reset":5})", 0, 5},
        {"last reset at the top of the range", R"({"last_reset":18446744073709551615})", 0,
         18446744073709551615u},
        {"last reset negative", R"({"last_reset":-5})", 0, 1639470499,
         "'last_reset' -5 is out of range"},
        {"last reset negative float", R"({"last_reset":-3.5})", 0, 1639470499,
         "'last_reset' -3.5 is out of range"},
        {"last reset past the range", R"({"last_reset":1e30})", 0, 1639470499,
         "'last_reset' 1e+30 is out of range"},
        {"last reset float just past the range", R"({"last_reset":18446744073709551616.0})", 0,
         1639470499, "is out of range"},
        {"event outside the store",
         R"({"active":{"@G1":{"items":[{"id":"../../../../../../home/u/.ssh/id_rsa","size":3},)"
         R"({"id":"@E1","size":4}]}},"last_reset":5})",
         1, 5, "an event the store did not make, dropped: \"../../../../../../home/u/.ssh/id_rsa\"",
         "home"},
        {"event named for its folder's parent",
         R"({"active":{"@G1":{"items":[{"id":"..","size":3},{"id":".","size":3}]}},)"
         R"("last_reset":5})",
         0, 5, "an event the store did not make, dropped: \"..\"", R"("..")"},
        {"event with a NUL",
         R"({"active":{"@G1":{"items":[{"id":"a\u0000/b","size":3}]}},)"
         R"("last_reset":5})",
         0, 5, "an event the store did not make, dropped: \"a?/b\"", "u0000"},
        // A plain name would be a user's file in a folder a link leads to: only the store's own
        // UUIDs are taken.
        {"event named as a user's file",
         R"({"active":{"@G1":{"items":[{"id":"report","size":3},{"id":"@E1","size":4}]}},)"
         R"("last_reset":5})",
         1, 5, "an event the store did not make, dropped: \"report\"", "report"},
        {"event ids near the store's form",
         R"({"active":{"@G1":{"items":[{"id":"00000000-0000-4000-8000-0000000000E1","size":1},)"
         R"({"id":"00000000-0000-1000-8000-0000000000e1","size":1},)"
         R"({"id":"00000000-0000-4000-c000-0000000000e1","size":1},)"
         R"({"id":"00000000-0000-4000-8000-0000000000e1.json","size":1},)"
         R"({"id":"00000000+0000-4000-8000-0000000000e1","size":1},)"
         R"({"id":"","size":1},{"size":1}]}},"last_reset":5})",
         0, 5, "an event the store did not make, dropped: \"00000000-0000-4000-8000-0000000000E1\"",
         "0000000000E1"},
        {"group outside the store",
         R"({"active":{"..":{"items":[{"id":"@E2","size":3}]},"g/../..":{"items":[]},)"
         R"("@G1":{"items":[{"id":"@E1","size":4}]}},"last_reset":5})",
         1, 5, "a group the store did not make, dropped: \"..\"", "@E2"},
        {"group ids near the store's form",
         R"({"active":{"report":{"items":[{"id":"@E1","size":3}]},)"
         R"("111111111111111111111111111111111111111111111111111111111111111A":{"items":[{"id":"@E2",)"
         R"("size":3}]},"11111111111111111111111111111111111111111111111111111111111111111":)"
         R"({"items":[{"id":"@E3","size":3}]}},"last_reset":5})",
         0, 5, "a group the store did not make, dropped: \"report\"", "report"},
        {"pending group outside the store",
         R"({"pending":{"j":{"groups":{"../..":{"items":[{"id":"@E1","size":1}]}},"reason":"r"}},)"
         R"("last_reset":5})",
         0, 5, "a group the store did not make, dropped: \"../..\"", "../.."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(write_file(file(), session_text(row.text)));
        corvel_test::corvel_logs logs;
        auto s = open();
        EXPECT_EQ(s->active_event_count(), row.active) << logs.all();
        EXPECT_FALSE(s->has_pending());
        EXPECT_EQ(s->get_last_reset(), row.last_reset);
        EXPECT_FALSE(std::filesystem::exists(file().string() + ".damaged"));
        if (row.warning)
            EXPECT_TRUE(logs.has("warning", row.warning)) << logs.all();
        // The rewritten file is searched, not the memory: a dropped name has to be gone from the
        // disk as well, or the next start would meet it again.
        if (row.gone)
            EXPECT_EQ(read_file(file()).find(session_text(row.gone)), std::string::npos)
                << read_file(file());
    }
}

// A damaged index used to be replaced by an empty one, orphaning every stored event. It is kept
// aside and the active index is rebuilt from the event files.
TEST_F(CorvelSession, DamagedIndexIsKeptAsideAndRebuiltFromTheFiles) {
    // The rebuild looks in the batch folder beside the index, so the event files have to be there
    // before open().
    const auto batch = file().parent_path() / "batch";
    const std::string id_a = "00000000-0000-4000-8000-00000000000a";
    const std::string id_b = "00000000-0000-4000-8000-00000000000b";
    std::string deep(100000, '[');
    // A bad size condemns the whole index, where a bad name only costs its entry. The limit is
    // exact: 4194304 passes in LoadEdgeCases, 4194305 fails here. In 64 bits, two sizes of
    // 9223372036854775808 would add up to 0, and 18446744073709551615 + 2 to 1. The oversized
    // entry named report counts as damage although its name alone would only be dropped, so the
    // size decides before the name.
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"cut off", R"({"active":{"@G1":{"items":[{"id":"x","si)"},
        {"wrong types", R"({"active":{"@G1":{"items":5}},"last_reset":"x"})"},
        {"last reset text", R"({"last_reset":"soon"})"},
        {"size past the range", R"({"active":{"@G1":{"items":[{"id":"@E1","size":1e30}]}}})"},
        {"negative size", R"({"active":{"@G1":{"items":[{"id":"@E1","size":-1}]}}})"},
        {"negative float size", R"({"active":{"@G1":{"items":[{"id":"@E1","size":-0.5}]}}})"},
        {"pending size past the range",
         R"({"pending":{"j":{"groups":{"@G1":{"items":[{"id":"@E1","size":1.9e19}]}}}}})"},
        // No event file holds more than 4 MiB: a larger size was not written by the store, and
        // sizes at the top of the range would wrap the group's sum.
        {"size at the top of the range",
         R"({"active":{"@G1":{"items":[{"id":"@E1","size":18446744073709551615},)"
         R"({"id":"@E2","size":2}]}},"last_reset":5})"},
        {"size just past an event file",
         R"({"active":{"@G1":{"items":[{"id":"@E1","size":4194305}]}},"last_reset":5})"},
        {"sizes whose sum wraps",
         R"({"active":{"@G1":{"items":[{"id":"@E1","size":9223372036854775808},)"
         R"({"id":"@E2","size":9223372036854775808}]}},"last_reset":5})"},
        {"pending size past an event file",
         R"({"pending":{"j":{"groups":{"@G2":{"items":[{"id":"@E1","size":5000000}]}}}},)"
         R"("last_reset":5})"},
        {"size past an event file under a name the store did not make",
         R"({"active":{"@G1":{"items":[{"id":"report","size":4294967296}]}},"last_reset":5})"},
        {"deeply nested", deep},
        {"10 MB", std::string(10 * 1024 * 1024, '{')},
        {"not JSON", "\x01\x02\x03"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(file().parent_path());
        // Two files of 5 and 3 bytes are the events to find, hence 2 entries and a size of 8. The
        // sizes come from the files, not from the damaged text, and the unfinished .tmp file must
        // not be counted.
        ASSERT_TRUE(write_file(batch / session_g1 / (id_a + ".json"), "12345"));
        ASSERT_TRUE(write_file(batch / session_g1 / (id_b + ".json"), "123"));
        ASSERT_TRUE(write_file(batch / session_g2 / (id_a + ".json.tmp.1.1"), "half"));
        // Files the store did not make are no events.
        ASSERT_TRUE(write_file(batch / session_g1 / "report.json", "user's"));
        ASSERT_TRUE(write_file(batch / "documents" / (id_a + ".json"), "user's"));
        const std::string text = session_text(row.text);
        ASSERT_TRUE(write_file(file(), text));
        corvel_test::corvel_logs logs;
        auto s = open();
        EXPECT_FALSE(logs.at("error").empty());
        EXPECT_EQ(read_file(file().string() + ".damaged"), text);
        EXPECT_EQ(s->active_event_count(), 2u);
        EXPECT_EQ(s->active_events_size(), 8u);
        // The event files say nothing of the last reset, so it starts again at the clock's time.
        EXPECT_EQ(s->get_last_reset(), 1639470499u);
        const auto written = nlohmann::json::parse(read_file(file()));
        // The rebuilt entries are expected in the order of their ids, a before b.
        EXPECT_EQ(written["active"][session_g1]["items"][0]["id"], id_a);
        EXPECT_EQ(written["active"][session_g1]["items"][1]["size"], 3);
    }
}

// Sizes that reach past the range add up to its top instead of wrapping to a small sum (which
// hid a full store from the size limit, or made a small one look full).
TEST_F(CorvelSession, SizesAddWithoutWrapping) {
    const struct {
        const char* name;
        std::vector<std::uint64_t> sizes;
        std::uint64_t sum;
    } rows[] = {
        {"small", {1, 2, 3}, 6},
        {"to the top", {UINT64_MAX - 1, 1}, UINT64_MAX},
        {"one past the top", {UINT64_MAX, 1}, UINT64_MAX},
        {"halves past the top", {1ull << 63, 1ull << 63, 5}, UINT64_MAX},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        group_entries groups;
        auto s = std::make_shared<session_data>(wall_);
        // Even places go to group 2 and odd ones to group 1, so sums inside a group and across
        // groups are both tried. The last row gives 2^63 + 5 and 2^63, which would wrap to 5. The
        // same id is added each time and still counts each time, since adding does not drop
        // duplicates.
        for (std::size_t i = 0; i < row.sizes.size(); ++i) {
            groups[i % 2 ? session_g1 : session_g2].push_back({"id", row.sizes[i]});
            s->add_active_event(i % 2 ? session_g1 : session_g2, session_e1, row.sizes[i], {});
        }
        EXPECT_EQ(entry_size(groups), row.sum);
        EXPECT_EQ(s->active_events_size(), row.sum);
        EXPECT_EQ(s->active_event_count(), row.sizes.size());
    }
}

// Marking moves each event once: it used to look every event up among all the others (a search
// inside the partition), so that an index of 300,000 events held the start for minutes. The
// look-ups are counted, not timed: from the index itself none are needed, from another index one
// per event.
TEST_F(CorvelSession, MarkingLooksUpEachEventAtMostOnce) {
    constexpr std::size_t events = 3000;
    // The last 12 hex digits carry i, and the fixed part has the version 4 form. Names of another
    // form would be dropped when the index is opened again at the end.
    auto id_of = [](std::size_t i) {
        char id[48];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zx", i);
        return std::string(id);
    };
    auto s = open();
    auto other = std::make_shared<session_data>(wall_);
    for (std::size_t i = 0; i < events; ++i) {
        // Every third event goes to group 2. The size is i, so rising sizes prove later that the
        // order was kept. The even events, 1500 of the 3000, also go into the other index.
        const std::string& group = i % 3 ? session_g1 : session_g2;
        s->add_active_event(group, id_of(i), i, {});
        if (i % 2 == 0)
            other->add_active_event(group, id_of(i), i, {});
    }
    other->add_active_event(session_g1, id_of(events + 1), 1, {}); // not in the index: stays out

    // From another index: the events it lists move, in their order; the others stay.
    const auto before_other = entry_lookups();
    auto some = s->mark_pending(other, "other", s->saver());
    // entry_lookups() is a running count, so the difference is what this one call needed.
    EXPECT_LE(entry_lookups() - before_other, events);
    ASSERT_TRUE(some);
    ASSERT_EQ(some->jobs.size(), 1u);
    const auto& moved = some->jobs.begin()->second.groups;
    EXPECT_EQ(entry_count(moved), events / 2);
    EXPECT_EQ(s->active_event_count(), events / 2);
    for (const auto& [group, list] : moved)
        for (std::size_t k = 1; k < list.size(); ++k)
            EXPECT_LT(list[k - 1].size, list[k].size) << group;

    // From the index itself: everything left moves, with no look-up at all.
    const auto before_self = entry_lookups();
    auto rest = s->mark_pending(s, "self", s->saver());
    EXPECT_EQ(entry_lookups() - before_self, 0u);
    ASSERT_TRUE(rest);
    EXPECT_EQ(entry_count(rest->jobs.begin()->second.groups), events / 2);
    EXPECT_EQ(s->active_event_count(), 0u);
    EXPECT_EQ(s->active_events_size(), 0u);
    // Each of the two calls that moved something made a job of its own.
    EXPECT_EQ(s->pending_job_ids().size(), 2u);

    // The index on disk holds both jobs whole.
    auto again = open();
    // Two jobs of 1500 entries have to add up to the 3000 events again, so none was lost or
    // doubled between them.
    std::size_t pending = 0;
    const auto copy = again->collect_pending(again->pending_job_ids());
    for (const auto& [id, job] : copy->jobs)
        pending += entry_count(job.groups);
    EXPECT_EQ(pending, events);
}

TEST_F(CorvelSession, MarkPendingWithoutASessionIsRefused) {
    auto s = open();
    EXPECT_EQ(s->mark_pending(nullptr, "r", s->saver()), nullptr);
    EXPECT_TRUE(logs_.has("error", "reference is nil"));
}

TEST(CorvelUuid, VersionFourText) {
    const auto a = random_uuid();
    EXPECT_EQ(a.size(), 36u);
    // In the 8-4-4-4-12 form, index 14 is the first digit of the third block, the version. Index
    // 19 is the first of the fourth block, whose top bits 10 leave only 8, 9, a and b.
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    EXPECT_NE(a, random_uuid());
}

} // namespace
