/*
 * Checks the requests to the service without sending one, and the queue that runs posted jobs. An
 * analytic_event_request builds its document in the constructor and turns it into text in body(),
 * so errors can appear at either point. parse_response goes the other way and turns an answer into
 * an object with error and detail. A ping has no body and keeps its answer unsplit.
 */
#include "requests.h"
#include "support/corvel_logs.h"

#include <ombi/platform/wall_clock.h>
#include <ombi/testing/eventually.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace ombi::corvel;
using nlohmann::json;

TEST(CorvelRequests, IngestAnswersAreSplitAtTheFirstLineFeed) {
    ombi::platform::manual_wall_clock wall;
    analytic_event_request req({}, json::object(), wall);
    // Text before the first line feed becomes error, and the rest becomes detail if it is exactly
    // one JSON value. Otherwise detail is null, with a log line only if there was a rest that did
    // not parse: "OK" logs nothing, two values or 200,000 unclosed brackets do.
    const struct {
        const char* name;
        std::string answer;
        const char* parsed;
        bool logged;
    } rows[] = {
        {"bad events", "bad events:\n{\"bad\":[1]}",
         R"({"detail":{"bad":[1]},"error":"bad events:"})", false},
        {"plain", "OK", R"({"detail":null,"error":"OK"})", false},
        {"empty", "", R"({"detail":null,"error":""})", false},
        {"rest not JSON", "x\nnot json", R"({"detail":null,"error":"x"})", true},
        {"starts with a line feed", "\n[1, 2]", R"({"detail":[1,2],"error":""})", false},
        {"two values", "x\n1 2", R"({"detail":null,"error":"x"})", true},
        {"deeply nested", "x\n" + std::string(200000, '['), R"({"detail":null,"error":"x"})", true},
        {"2 MiB without a line feed", std::string(2 * 1024 * 1024, 'a'), nullptr, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        corvel_test::corvel_logs logs;
        const json parsed = req.parse_response(row.answer);
        if (row.parsed)
            EXPECT_EQ(parsed.dump(), row.parsed);
        else
            EXPECT_EQ(parsed["error"].get<std::string>().size(), row.answer.size());
        EXPECT_EQ(logs.has("error", "is not of JSON format"), row.logged);
    }
}

TEST(CorvelRequests, IngestBodyCarriesTheEventsAndAFreshSendingTime) {
    ombi::platform::manual_wall_clock wall(1639470499);
    analytic_event e;
    e.category = "app";
    e.id = "run";
    e.timestamp = "2021-12-14T08:28:00Z";
    e.data = R"({"dursec":5})";
    analytic_event_request req({e, e}, json{{"app", "wemb"}, {"zz", 1}}, wall);
    EXPECT_EQ(req.method(), corvel_request::METHOD_POST);
    EXPECT_EQ(req.path(), "ingest");
    EXPECT_FALSE(req.skips_delay());
    const std::string evt =
        R"({"cat":"app","dursec":5,"id":"run","ts":"2021-12-14T08:28:00Z","typ":"analytic"})";
    EXPECT_EQ(req.body(), R"({"app":"wemb","evts":[)" + evt + "," + evt +
                              R"(],"sts":"2021-12-14T08:28:19Z","zz":1})");
    // The sending time is taken at each call of body(), not when the request is made: 60 seconds
    // later the same object gives 08:29:19.
    wall.advance(60);
    EXPECT_NE(req.body().find(R"("sts":"2021-12-14T08:29:19Z")"), std::string::npos);

    // Without events the document has no evts at all. A null evts in the properties grows into an
    // array, a number there throws in the constructor, and text that is not UTF-8 throws only in
    // body().
    analytic_event_request none({}, json{{"app", "wemb"}}, wall);
    EXPECT_FALSE(none.document().contains("evts"));
    analytic_event_request appended({e}, json{{"evts", nullptr}}, wall);
    EXPECT_EQ(appended.document()["evts"].size(), 1u);
    EXPECT_THROW(analytic_event_request({e}, json{{"evts", 5}}, wall), json::type_error);
    analytic_event bad = e;
    bad.category = "\xff";
    analytic_event_request broken({bad}, json::object(), wall);
    EXPECT_THROW(broken.body(), json::type_error);
}

TEST(CorvelRequests, PingAndVersion) {
    ping_request ping;
    EXPECT_EQ(ping.method(), corvel_request::METHOD_GET);
    EXPECT_EQ(ping.path(), "ping");
    EXPECT_TRUE(ping.body().empty());
    EXPECT_TRUE(ping.skips_delay());
    EXPECT_EQ(ping.parse_response("pong\n{}").dump(), R"({"detail":null,"error":"pong\n{}"})");
    EXPECT_EQ(sdk_version(), "1.0.0");
}

TEST(CorvelRequests, DispatchQueueRunsPostedJobs) {
    // Declared outside the block because the jobs hold a reference to it, so it has to outlive the
    // queue.
    std::atomic<int> ran{0};
    {
        auto queue = std::make_shared<util::dp_queue>("corvel_test_queue");
        for (int i = 0; i < 5; ++i)
            queue->post([&] { ++ran; });
        queue->post(nullptr);
        EXPECT_TRUE(ombi::testing::eventually([&] { return ran.load() == 5; }));
    }
    EXPECT_EQ(ran.load(), 5);
}

} // namespace
