/*
 * Checks the client's built-in configuration, the wrapper that answers which events may pass
 * without consent, a few fixed texts and the log functions. The configuration tests hand a JSON
 * document to json_config_doc and then query it, mostly from tables of good and malformed input.
 * The log test installs capturing hooks and compares whole messages, then logs once more after
 * they are gone.
 */
#include "client_config.h"
#include "support/corvel_logs.h"

#include <ombi/testing/golden.h>

#include <gtest/gtest.h>

namespace {

using ombi::corvel::analytic_event;
namespace cc = ombi::corvel::client_config;
using nlohmann::json;

analytic_event config_event(std::string cat, std::string id) {
    analytic_event e;
    e.category = std::move(cat);
    e.id = std::move(id);
    return e;
}

TEST(CorvelClientConfig, DefaultTextIsTheShippedDocument) {
    const std::string text = cc::default_client_config_text();
    EXPECT_EQ(text.size(), 621u);
    // The 621 bytes counted above do not include a final newline, so one is added for the
    // comparison with the golden file.
    ombi::testing::expect_matches_golden("default_client_config.json", text + "\n");
    const json doc = cc::default_client_config();
    // Has to stop the test on failure: indexing a const json that is not an object by key throws,
    // and the size checks would then hide the real cause.
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["unconsented"]["events"].size(), 8u);
    EXPECT_EQ(doc["unconsented"]["properties"].size(), 33u);
}

// Category and id are compared byte for byte: "Run" and "run " with a trailing space are both
// refused although "run" is listed.
TEST(CorvelClientConfig, UnconsentedEventsMatchExactly) {
    cc::json_config_doc doc;
    doc.set_document(cc::default_client_config());
    const struct {
        const char* cat;
        const char* id;
        bool allowed;
    } rows[] = {
        {"app", "run", true},
        {"app", "Run", false},
        {"rating", "new-user-prompt", true},
        {"device", "install", false},
        {"device", "deviceonconnect", true},
        {"app", "run ", false},
        {"", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.cat) + "/" + row.id);
        EXPECT_EQ(doc.is_unconsented_event(config_event(row.cat, row.id)), row.allowed);
    }
}

// One bad entry must not spoil the list. An entry without an id is passed over and the app/run
// after it still counts, while a numeric category is not converted to text and matches nothing.
TEST(CorvelClientConfig, MalformedListsAllowNothingAndNeverThrow) {
    const struct {
        const char* name;
        json doc;
        bool allowed; // app/run
    } rows[] = {
        {"null", json(), false},
        {"no unconsented", json{{"enabled", true}}, false},
        {"events not a list", json::parse(R"({"unconsented":{"events":5}})"), false},
        {"not an object", json::parse("[1,2]"), false},
        {"entry without id skipped",
         json::parse(R"({"unconsented":{"events":[{"cat":"app"},{"cat":"app","id":"run"}]}})"),
         true},
        {"entries of wrong types",
         json::parse(R"({"unconsented":{"events":[1,"x",{"cat":1,"id":"run"}]}})"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        cc::json_config_doc doc;
        doc.set_document(row.doc);
        EXPECT_EQ(doc.is_unconsented_event(config_event("app", "run")), row.allowed);
    }
}

// Follows nlohmann's own rules: numbers, strings and booleans are not empty, and clearing gives
// the zero value of the same type. So "x" becomes "" and true becomes false, while null stays
// null.
TEST(CorvelClientConfig, EmptyAndClearKeepTheType) {
    const struct {
        json doc;
        bool empty;
        json cleared;
    } rows[] = {
        {json{{"a", 1}}, false, json::object()},
        {json::object(), true, json::object()},
        {json::array(), true, json::array()},
        {json(), true, json()},
        {json(0), false, json(0)},
        {json("x"), false, json("")},
        {json(true), false, json(false)},
        {json::parse("[1]"), false, json::array()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.doc.dump());
        cc::json_config_doc doc;
        doc.set_document(row.doc);
        EXPECT_EQ(doc.empty(), row.empty);
        doc.clear();
        EXPECT_TRUE(doc.equals(row.cleared)) << doc.document().dump();
    }
    json source = {{"a", 1}};
    cc::json_config_doc doc;
    doc.set_document(std::move(source));
    EXPECT_TRUE(source.is_null()); // taken over
    EXPECT_TRUE(doc.equals(json{{"a", 1}}));
}

TEST(CorvelClientConfig, FixedTexts) {
    EXPECT_EQ(cc::application_id_text(false), "wemb");
    EXPECT_EQ(cc::application_id_text(true), "test");
    EXPECT_EQ(cc::os_name_text(), "linux");
}

TEST(CorvelLogHooks, EachLevelReachesItsOwnHookFormattedWhole) {
    {
        // The inner block bounds the life of the hooks; the last call of the test has to run after
        // they are removed.
        corvel_test::corvel_logs logs;
        // Five thousand characters go past the usual fixed formatting buffers, so a message cut
        // short or split in two would show up.
        const std::string long_text(5000, 'z');
        ombi::corvel::log_debug("d %d\n", 1);
        ombi::corvel::log_info("i %s", long_text.c_str());
        ombi::corvel::log_warning("w %s\n", "two");
        ombi::corvel::log_error("e %x\n", 255u);
        EXPECT_EQ(logs.at("debug"), std::vector<std::string>{"d 1\n"});
        EXPECT_EQ(logs.at("info"), std::vector<std::string>{"i " + long_text});
        EXPECT_EQ(logs.at("warning"), std::vector<std::string>{"w two\n"});
        EXPECT_EQ(logs.at("error"), std::vector<std::string>{"e ff\n"});
    }
    // Without hooks the messages are dropped.
    ombi::corvel::log_info("nobody hears %d", 1);
}

} // namespace
