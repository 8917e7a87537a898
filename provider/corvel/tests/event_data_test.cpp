/*
 * Checks how an analytic event becomes a JSON object, how that object is kept in and read from a
 * stored form, and how global events reach a callback. The stored form has two members: "evt"
 * holds the event with its data merged in, and "batch" holds the properties together with the
 * consent flag. Expected values are compared as dumped text, which works because nlohmann's
 * default object type sorts its keys.
 */
#include "event_data.h"

#include <ombi/corvel/global_events.h>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using ombi::corvel::analytic_event;
using ombi::corvel::aggregator::analytic_event_data;

// The fixed category, id and timestamp reappear in the expected objects below, so changing one
// here means changing those too.
analytic_event event_with(std::string data, std::int32_t kind = analytic_event::KIND_ANALYTIC) {
    analytic_event e;
    e.kind = kind;
    e.category = "app";
    e.id = "run";
    e.timestamp = "t";
    e.data = std::move(data);
    return e;
}

TEST(CorvelEventObject, DataIsMergedAsAPatch) {
    // The data follows JSON merge patch rules over the base fields: a member replaces its
    // namesake, null removes it, and a value that is no object, such as [1], replaces everything.
    // Empty or unparsable text leaves the base as it is. Kinds 0, 1 and 2 have names, while 7
    // gives a null "typ".
    const struct {
        const char* data;
        std::int32_t kind;
        const char* object;
    } rows[] = {
        {R"({"dursec":5})", 0, R"({"cat":"app","dursec":5,"id":"run","ts":"t","typ":"analytic"})"},
        {R"({"cat":"x","ts":null})", 0, R"({"cat":"x","id":"run","typ":"analytic"})"},
        {"[1]", 0, "[1]"},
        {"", 0, R"({"cat":"app","id":"run","ts":"t","typ":"analytic"})"},
        {"{not json", 0, R"({"cat":"app","id":"run","ts":"t","typ":"analytic"})"},
        {R"({"a":{"b":1}})", 1, R"({"a":{"b":1},"cat":"app","id":"run","ts":"t","typ":"debug"})"},
        {"{}", 2, R"({"cat":"app","id":"run","ts":"t","typ":"unknown"})"},
        {"{}", 7, R"({"cat":"app","id":"run","ts":"t","typ":null})"},
        {R"({"typ":"mine"})", 0, R"({"cat":"app","id":"run","ts":"t","typ":"mine"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.data);
        EXPECT_EQ(ombi::corvel::to_event_object(event_with(row.data, row.kind)).dump(), row.object);
    }
}

TEST(CorvelEventObject, StoredFormReadsBack) {
    // Known string members of "evt" move into event fields and the rest becomes the data, which is
    // an empty string, not "{}", when nothing remains. A numeric "cat" stays in the data and
    // leaves the category empty, whereas a numeric "typ" gives kind 0 and is not kept. Consent
    // counts only as a JSON boolean, so "yes" reads as false.
    const struct {
        const char* stored;
        std::int32_t kind;
        const char* category;
        const char* data;
        const char* properties;
        bool consent;
    } rows[] = {
        {R"({"evt":{"typ":"debug","cat":"app","id":"run","ts":"t","n":1}})", 1, "app", R"({"n":1})",
         R"({"consent":false})", false},
        {R"({"batch":{"consent":true,"app":"a"},"evt":{}})", 0, "", "",
         R"({"app":"a","consent":true})", true},
        {R"({"batch":{"consent":"yes"}})", 0, "", "", R"({"consent":false})", false},
        {R"({"evt":{"typ":"other","cat":5,"id":"i","ts":"t"}})", 2, "", R"({"cat":5})",
         R"({"consent":false})", false},
        {R"({"evt":{"typ":3,"cat":"c"}})", 0, "c", "", R"({"consent":false})", false},
        {R"({"evt":[1,2]})", 0, "", "", R"({"consent":false})", false},
        {"[]", 0, "", "", R"({"consent":false})", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored);
        const auto data = analytic_event_data::from_stored_form(json::parse(row.stored));
        EXPECT_EQ(data.event().kind, row.kind);
        EXPECT_EQ(data.event().category, row.category);
        EXPECT_EQ(data.event().data, row.data);
        EXPECT_EQ(data.properties().dump(), row.properties);
        EXPECT_EQ(data.consent(), row.consent);
    }
}

TEST(CorvelEventObject, BatchOfAnotherTypeIsATypeError) {
    // Each text is valid JSON, so the exception comes from reading the batch and not from parsing.
    // An "evt" of the wrong type is ignored instead, as the table above shows.
    for (const char* stored : {R"({"batch":5})", R"({"batch":"x"})", R"({"batch":[1]})"}) {
        SCOPED_TRACE(stored);
        EXPECT_THROW(analytic_event_data::from_stored_form(json::parse(stored)),
                     nlohmann::json::type_error);
    }
}

TEST(CorvelEventObject, StoredFormRoundTrips) {
    analytic_event_data data(event_with(R"({"dursec":5,"nested":{"x":[1,"é"]}})"), true);
    // The consent given to the constructor wins over the one in the properties: true stays
    // although false is passed.
    data.set_properties(json{{"app", "wemb"}, {"consent", false}});
    EXPECT_EQ(data.properties().dump(), R"({"app":"wemb","consent":true})");
    const json stored = data.to_stored_form();
    EXPECT_EQ(stored.dump(),
              R"({"batch":{"app":"wemb","consent":true},"evt":{"cat":"app","dursec":5,"id":"run",)"
              R"("nested":{"x":[1,"é"]},"ts":"t","typ":"analytic"}})");
    const auto back = analytic_event_data::from_stored_form(stored);
    EXPECT_EQ(back.event().category, "app");
    EXPECT_EQ(back.event().id, "run");
    EXPECT_EQ(back.event().timestamp, "t");
    // The category, id, timestamp and type are taken out again, so the data matches what went in.
    // The "é" must pass through unescaped, which needs this source to be saved as UTF-8.
    EXPECT_EQ(back.event().data, R"({"dursec":5,"nested":{"x":[1,"é"]}})");
    EXPECT_TRUE(back.consent());
    EXPECT_EQ(back.to_stored_form(), stored);

    analytic_event_data bare(event_with("{}"), false);
    // Null properties are accepted and still yield an object with the consent flag.
    bare.set_properties(nullptr);
    EXPECT_EQ(bare.properties().dump(), R"({"consent":false})");
}

TEST(CorvelGlobalEvents, DispatchReachesTheOneCallbackOnly) {
    namespace ge = ombi::corvel::global_events;
    auto& dispatcher = ge::corvel_global_events_dispatcher::instance();
    std::vector<std::shared_ptr<ge::global_corvel_event>> got;
    // Raised before a callback is set, this event is dropped and not held for later delivery.
    ge::raise(std::make_shared<ge::batch_events_queued>("j", "g", std::vector<std::string>{"e"}));
    dispatcher.set_callback([&](std::shared_ptr<ge::global_corvel_event> e) { got.push_back(e); });
    // A null event must not reach the callback; otherwise `got` would hold two entries.
    ge::raise(nullptr);
    ge::raise(std::make_shared<ge::analytic_event_added>("", "id", "{}", false, false,
                                                         "rejected unconsented event"));
    // The callback refers to the local `got`, so it must be removed before that vector goes away.
    // The raise that follows shows that nothing is delivered any more.
    dispatcher.clear_callback();
    ge::raise(std::make_shared<ge::batch_events_queued>("j", "g", std::vector<std::string>{}));
    // Of four raises just one may arrive, and the check must stop the test before `got[0]` is read
    // from an empty vector.
    ASSERT_EQ(got.size(), 1u);
    auto added = std::dynamic_pointer_cast<ge::analytic_event_added>(got[0]);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->message(), "rejected unconsented event");
    EXPECT_FALSE(added->added());
    // Comes last because `dispatcher` is a reference to the instance and must not be used
    // afterwards.
    ge::corvel_global_events_dispatcher::destroy();
}

} // namespace
