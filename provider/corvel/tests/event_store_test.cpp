#include "event_store.h"
#include "support/corvel_logs.h"

#include <ombi/corvel/flags.h>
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
    void SetUp() override { destroy_flag_stores(); }
    void TearDown() override { destroy_flag_stores(); }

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
    static unsigned mode_of(const std::filesystem::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }

    ombi::testing::test_root root_;
    corvel_test::corvel_logs logs_;
};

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
    EXPECT_EQ(mode_of(file().parent_path()), 0700u);
    EXPECT_EQ(mode_of(batch()), 0700u);
    EXPECT_EQ(mode_of(file()), 0600u);

    status_flags().set_signed(status_flag::json_indent, 4);
    stored = sample();
    EXPECT_EQ(read_file(file()), nlohmann::json::parse(store_compact).dump(4));
}

TEST_F(CorvelEventStore, WithAPasswordFilesAreSealedAndPlainOnesResealedOnLoad) {
    {
        serialized_analytic_event_data plain(batch(), store_group, store_id);
        plain = sample();
    }
    option_flags().set_text(option_flag::password, std::string("pw"));
    serialized_analytic_event_data reread(batch(), store_group, store_id);
    ASSERT_TRUE(reread.load_result().first) << logs_.all();
    const std::string sealed = read_file(file());
    EXPECT_EQ(sealed.size(), std::string(store_compact).size() + 47);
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
    stored = sample("\xff\xfe not UTF-8"); // serialization fails after the save began
    EXPECT_FALSE(stored.save_result().first);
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
    std::string wrong_tag = sealed;
    wrong_tag.back() ^= 1;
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

TEST_F(CorvelEventStore, PathRule) {
    EXPECT_EQ(serialized_analytic_event_data::event_file_path("/b", "g", "id.x"),
              std::filesystem::path("/b/g/id.json"));
}

} // namespace
