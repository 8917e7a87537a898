/*
 * Exercises serialized_analytic_event_data, which keeps one event in one file, on real files under
 * a test root. Constructing an object loads the file, assigning an event to it saves, and
 * load_result, save_result and saved_text tell how that went. Without a password the file is plain
 * JSON; with one it is sealed, and a load writes it again sealed. An event_resaves object puts
 * such writes off until its commit, and generate_request_data likewise re-saves a batch only once
 * its read ends.
 */
#include "event_store.h"
#include "request_data.h"
#include "support/corvel_logs.h"

#include <ombi/corvel/flags.h>
#include <ombi/platform/file_io.h>
#include <ombi/testing/files.h>
#include <ombi/testing/test_root.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace ombi::corvel;
using ombi::corvel::aggregator::analytic_event_data;
using ombi::corvel::aggregator::serialized_analytic_event_data;
using ombi::testing::read_file;
using ombi::testing::write_file;

const std::string store_group(64, 'a');
const std::string store_id = "0b6c8a4e-3f0e-4c57-9f53-1d2a3b4c5d6e";

class CorvelEventStore : public ::testing::Test {
protected:
    // The flag stores outlive a test object. A password left by an earlier test would make the
    // next one write sealed files, so they are destroyed on both sides.
    void SetUp() override { destroy_flag_stores(); }
    void TearDown() override { destroy_flag_stores(); }

    // The `true` is the consent, and the properties become the batch part of the file. The values
    // here show up in store_compact, so a change to one needs the same change to the other.
    static analytic_event_data sample(std::string category = "app") {
        analytic_event e;
        e.category = std::move(category);
        e.id = "run";
        e.timestamp = "2021-12-14T08:28:19Z";
        e.data = R"({"dursec":5})";
        analytic_event_data data(e, true);
        data.set_properties(nlohmann::json{{"app", "wemb"}});
        return data;
    }
    std::filesystem::path batch() const { return root_.path() / "store" / "batch"; }
    std::filesystem::path file() const { return batch() / store_group / (store_id + ".json"); }
    // The mask 07777 keeps the set-id and sticky bits beside the nine permission bits, so a stray
    // one fails the comparison. If stat fails, the result is 0, which no test expects.
    static unsigned mode_of(const std::filesystem::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }

    ombi::testing::test_root root_;
    corvel_test::corvel_logs logs_;
};

// Keys stand in alphabetical order, as nlohmann::json keeps them, and the data text is not nested:
// its dursec sits among the event's own fields in evt.
const char* const store_compact =
    R"({"batch":{"app":"wemb","consent":true},"evt":{"cat":"app","dursec":5,"id":"run","ts":"2021-12-14T08:28:19Z","typ":"analytic"}})";

TEST_F(CorvelEventStore, NewEventIsWrittenPlainWithoutAPassword) {
    serialized_analytic_event_data stored(batch(), store_group, store_id);
    EXPECT_FALSE(stored.load_result().first);
    EXPECT_TRUE(logs_.all().empty()) << logs_.all();
    stored = sample();
    ASSERT_TRUE(stored.save_result().first) << logs_.all();
    EXPECT_EQ(stored.path(), file());
    EXPECT_EQ(read_file(file()), store_compact);
    EXPECT_EQ(stored.save_result().second, std::string(store_compact).size());
    EXPECT_EQ(stored.saved_text(), store_compact);
    EXPECT_EQ(mode_of(file().parent_path()), 0700u);
    EXPECT_EQ(mode_of(batch()), 0700u);
    EXPECT_EQ(mode_of(file()), 0600u);

    // The indent is looked up when a save happens, so an object made before the flag was set still
    // writes its next file with four spaces.
    status_flags().set_signed(status_flag::json_indent, 4);
    stored = sample();
    EXPECT_EQ(read_file(file()), nlohmann::json::parse(store_compact).dump(4));
    EXPECT_EQ(stored.saved_text(), store_compact); // what is announced stays compact
}

TEST_F(CorvelEventStore, WithAPasswordFilesAreSealedAndPlainOnesResealedOnLoad) {
    {
        serialized_analytic_event_data plain(batch(), store_group, store_id);
        plain = sample();
    }
    option_flags().set_text(option_flag::password, std::string("pw"));
    // The load reads the plain JSON, then writes the file again sealed because a password is now
    // set. load_result therefore reports the sealed size, 47 bytes more than the text that was
    // read.
    serialized_analytic_event_data reread(batch(), store_group, store_id);
    ASSERT_TRUE(reread.load_result().first) << logs_.all();
    const std::string sealed = read_file(file());
    EXPECT_EQ(sealed.size(), std::string(store_compact).size() + 47);
    EXPECT_EQ(reread.saved_text(), store_compact); // the re-save on load, sealed
    EXPECT_EQ(sealed.substr(0, 4), "SEFH");
    EXPECT_EQ(reread.load_result().second, sealed.size());
    EXPECT_EQ(reread.event().category, "app");
    EXPECT_TRUE(reread.consent());

    serialized_analytic_event_data again(batch(), store_group, store_id);
    EXPECT_TRUE(again.load_result().first);
    EXPECT_NE(read_file(file()), sealed); // a fresh IV on every save
}

TEST_F(CorvelEventStore, AFailedSaveKeepsTheFileThatWasThere) {
    serialized_analytic_event_data stored(batch(), store_group, store_id);
    stored = sample();
    ASSERT_EQ(read_file(file()), store_compact);
    // 0xff and 0xfe occur in no UTF-8 text, so nlohmann::json throws when the category is dumped.
    // The save turns the exception into a failed save_result, an empty saved_text and an error
    // line.
    stored = sample("\xff\xfe not UTF-8"); // serialization fails after the save began
    EXPECT_FALSE(stored.save_result().first);
    EXPECT_TRUE(stored.saved_text().empty());
    EXPECT_TRUE(logs_.has("error", "Cannot save the analytic event data. Exception message:"));
    EXPECT_EQ(read_file(file()), store_compact);
}

TEST_F(CorvelEventStore, BadFilesAreRefusedAndLeftAlone) {
    option_flags().set_text(option_flag::password, std::string("pw"));
    std::string header = std::string("SEFH\x07\x07\x00\x00SVC", 11);
    std::string sealed;
    {
        serialized_analytic_event_data s(batch(), store_group, "good");
        s = sample();
        sealed = read_file(s.path());
    }
    std::string lengths_past_end = sealed;
    lengths_past_end[13] = '\x7f';
    // One flipped bit in the last byte leaves the size and the layout as they were, so only the
    // check of the tag can refuse it.
    std::string wrong_tag = sealed;
    wrong_tag.back() ^= 1;
    // The refusals come at different stages, so each row names its log line too. A known header
    // with bad content fails in decryption, 4 and 20 bytes of other text get different messages,
    // and valid JSON can still hold no event data. The 5 MiB of spaces exceed the 4 MiB an event
    // file may have.
    const struct {
        const char* name;
        std::string bytes;
        const char* log;
    } rows[] = {
        {"header only", header, "cannot decrypt ciphertext."},
        {"lengths past the end", lengths_past_end, "cannot decrypt ciphertext."},
        {"wrong tag", wrong_tag, "cannot decrypt ciphertext."},
        {"not JSON, short", "nope", "cipher bytes probably not ciphertext"},
        {"other header", "XXXXXXXXXXXXXXXXXXXX", "invalid cipher bytes format"},
        {"empty event", R"({"evt":{"typ":"analytic","cat":"app","id":"run","ts":"t"}})",
         "resulted in empty event data"},
        {"batch of a wrong type", R"({"batch":5,"evt":{}})", "Cannot load analytic event"},
        {"too long", std::string(5 * 1024 * 1024, ' '), "Cannot load analytic event"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(write_file(file(), row.bytes));
        corvel_test::corvel_logs logs;
        serialized_analytic_event_data stored(batch(), store_group, store_id);
        EXPECT_FALSE(stored.load_result().first);
        EXPECT_TRUE(logs.has("error", row.log)) << logs.all();
        EXPECT_EQ(read_file(file()), row.bytes);
    }
}

// A batch read for an upload re-saves every file it read (a plain one sealed, a sealed one under
// a fresh IV), but only when the read ends, all files together. A file whose re-save fails to
// sync or to be renamed keeps its old bytes whole and is read all the same; the failure is
// logged as a failed save, and no temporary is left.
TEST_F(CorvelEventStore, ABatchReadResavesItsFilesTogetherAndAFailedOneStaysWhole) {
    const std::vector<std::string> ids = {"e-1", "e-2", "e-3", "e-4"};
    auto write_events = [&] {
        for (const auto& id : ids) {
            serialized_analytic_event_data s(batch(), store_group, id);
            s = sample();
            ASSERT_TRUE(s.save_result().first) << logs_.all();
        }
    };
    auto file_of = [&](const std::string& id) {
        return serialized_analytic_event_data::event_file_path(batch(), store_group, id);
    };
    auto pending = std::make_shared<aggregator::pending_data>();
    for (const auto& id : ids)
        pending->jobs["job"].groups[store_group].push_back({id, 1});

    // An errno of 0 means no fault. Both faults strike before the new bytes take the place of the
    // old ones: at the sync of the temporary, or at its rename onto the real name.
    const struct {
        const char* name;
        int sync_error;
        int rename_error;
    } faults[] = {
        {"every re-save works", 0, 0}, {"a sync fails", EIO, 0}, {"a rename fails", 0, EXDEV}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        std::filesystem::remove_all(batch());
        destroy_flag_stores(); // no password yet
        write_events();        // plain JSON, written before there was a password
        option_flags().set_text(option_flag::password, std::string("pw"));
        {
            serialized_analytic_event_data sealed(batch(), store_group, "e-4");
            ASSERT_TRUE(sealed.load_result().first); // e-4 sealed already
        }
        std::map<std::string, std::string> before;
        for (const auto& id : ids)
            before[id] = read_file(file_of(id));

        {
            // Until the batch is committed nothing is written.
            aggregator::event_resaves resaves;
            // With `resaves` given, the load only queues the write. One entry is waiting, and
            // load_result already counts the 47 bytes of sealing although the file on disk is
            // still plain.
            serialized_analytic_event_data first(batch(), store_group, "e-1", nullptr, &resaves);
            ASSERT_TRUE(first.load_result().first);
            EXPECT_EQ(first.load_result().second, std::string(store_compact).size() + 47);
            EXPECT_EQ(resaves.size(), 1u);
            EXPECT_EQ(read_file(file_of("e-1")), before["e-1"]);
        }

        // The fault is bound to e-2.json, so the other three files show that one failure does not
        // hold back the rest. It is cleared right after the read, since the loads in the loop
        // below re-save too.
        ombi::platform::set_file_write_faults({"e-2.json", fault.sync_error, fault.rename_error});
        corvel_test::corvel_logs logs;
        const auto table = generate_request_data(batch(), pending);
        ombi::platform::clear_file_write_faults();

        const auto& items = table.at("job").at(store_group);
        ASSERT_EQ(items.size(), ids.size());
        for (const auto& item : items) {
            SCOPED_TRACE(item.event_id);
            EXPECT_FALSE(item.unreadable);
            EXPECT_EQ(item.event.category, "app");
            // Read before `back` is made: that load re-saves the file once more, and for a failed
            // e-2 it would replace the old plain bytes being compared.
            const std::string now = read_file(file_of(item.event_id));
            const bool failed = item.event_id == "e-2" && (fault.sync_error || fault.rename_error);
            if (failed) {
                EXPECT_EQ(now, before[item.event_id]);
            } else {
                EXPECT_NE(now, before[item.event_id]);
                EXPECT_EQ(now.substr(0, 4), "SEFH");
            }
            serialized_analytic_event_data back(batch(), store_group, item.event_id);
            EXPECT_TRUE(back.load_result().first) << logs.all();
            EXPECT_EQ(back.event().data, sample().event().data);
        }
        EXPECT_EQ(logs.has("error", "Unable to write analyic event data to file."),
                  fault.sync_error != 0 || fault.rename_error != 0)
            << logs.all();
        for (const auto& entry : std::filesystem::directory_iterator(batch() / store_group))
            EXPECT_EQ(entry.path().extension(), ".json") << entry.path();
    }
}

// A batch read for an upload ends as soon as its client stops: a batch of many events held the
// stop (and SIGTERM) until every file was read. Nothing of it is re-saved; a read that is let run
// reads every event.
TEST_F(CorvelEventStore, ABatchReadEndsWhenItsClientStops) {
    auto pending = std::make_shared<aggregator::pending_data>();
    std::map<std::string, std::string> before;
    // These files are written before the password is set, so they are plain. A re-save during the
    // stopped read would turn them into sealed ones, which the byte comparison below would show.
    for (const std::string id : {"e-1", "e-2", "e-3"}) {
        serialized_analytic_event_data s(batch(), store_group, id);
        s = sample();
        ASSERT_TRUE(s.save_result().first) << logs_.all();
        before[id] = read_file(s.path());
        pending->jobs["job"].groups[store_group].push_back({id, 1});
    }
    option_flags().set_text(option_flag::password, std::string("pw")); // reads re-save sealed
    std::atomic<bool> stop{true};
    EXPECT_THROW(generate_request_data(batch(), pending, &stop), request_read_stopped);
    for (const auto& [id, bytes] : before)
        EXPECT_EQ(
            read_file(serialized_analytic_event_data::event_file_path(batch(), store_group, id)),
            bytes);
    stop = false;
    const auto table = generate_request_data(batch(), pending, &stop);
    EXPECT_EQ(table.at("job").at(store_group).size(), 3u);
    for (const auto& item : table.at("job").at(store_group))
        EXPECT_FALSE(item.unreadable) << item.event_id;
}

// Sealing adds 47 bytes: a plain file just under the limit is read, but not re-saved sealed past
// the limit, where it could not be read again.
TEST_F(CorvelEventStore, AFileNearTheLimitIsNotResavedPastIt) {
    // The pad brings the file to max_file_size - 10 bytes. Sealed it would have 47 more, that is
    // 37 past the limit, so the load has to leave it plain.
    const std::string head =
        R"({"batch":{"app":"wemb","consent":true},"evt":{"cat":"app","id":"run",)"
        R"("pad":")";
    const std::string tail = R"(","ts":"2021-12-14T08:28:19Z","typ":"analytic"}})";
    const std::string near =
        head +
        std::string(serialized_analytic_event_data::max_file_size - 10 - head.size() - tail.size(),
                    'x') +
        tail;
    option_flags().set_text(option_flag::password, std::string("pw"));
    // Both ways of re-saving are tried: at once during the load, and put off until commit. In the
    // first round `resaves` stays empty.
    for (const bool batch_read : {false, true}) {
        SCOPED_TRACE(batch_read);
        ASSERT_TRUE(write_file(file(), near));
        aggregator::event_resaves resaves;
        serialized_analytic_event_data stored(batch(), store_group, store_id, nullptr,
                                              batch_read ? &resaves : nullptr);
        EXPECT_TRUE(stored.load_result().first) << logs_.all();
        EXPECT_EQ(stored.load_result().second, near.size());
        resaves.commit();
        const std::string now = read_file(file());
        EXPECT_TRUE(now == near) << now.size() << " bytes, " << now.substr(0, 4); // not sealed
    }
}

TEST_F(CorvelEventStore, PathRule) {
    // The extension of the id is replaced, not added to: id.x gives id.json and not id.x.json. Two
    // ids that differ only after their last dot would share one file.
    EXPECT_EQ(serialized_analytic_event_data::event_file_path("/b", "g", "id.x"),
              std::filesystem::path("/b/g/id.json"));
}

} // namespace
