// The "/updates/" routes through a running router, with the fake updater as the program the
// manager starts and a subscriber endpoint hearing "/updates/status_changed".
#include "updates_endpoint_impl.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombi/platform/message_window.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/protocol/updates.pb.h>
#include <ombi/router/router.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/files.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/route_call.h>
#include <ombi/testing/test_root.h>

#include "ombi/updates/pending_updates.h"
#include "support/fake_updater.h"

namespace {

namespace fs = std::filesystem;
namespace pu = ombi::protocol::updates;
using ombi::protocol::Message;
using ombi::router::request;
using ombi::router::request_ptr;

// Calls the update routes through a started router and checks the replies, the command lines the
// fake updater recorded and the broadcasts a subscriber copied. Requests go in through call() and
// its wrappers; started runs and broadcasts are waited for with eventually(), because a reply does
// not wait for them. The subscriber's callback fills a vector that the test thread reads, so both
// go through the fixture's mutex. The fake has to exist before the router starts and to outlive
// it, and the raw endpoint pointer is good only until stop().
class status_listener : public ombi::router::endpoint_base {
public:
    explicit status_listener(std::function<void(const pu::DownloadResult&)> sink)
        : endpoint_base("updates test listener"), sink_(std::move(sink)) {}
    void on_register() override {
        register_subscription("/updates/status_changed",
                              [this](const request_ptr& r) -> request::status {
                                  // UnpackTo fails when the payload holds another message type;
                                  // the sink is then left out, and the request is completed all
                                  // the same.
                                  pu::DownloadResult result;
                                  if (r->message().payload().UnpackTo(&result))
                                      sink_(result);
                                  return r->complete();
                              });
    }

private:
    std::function<void(const pu::DownloadResult&)> sink_;
};

struct UpdatesEndpoint : ::testing::Test {
    ombi::testing::test_root root;
    // Declared after root because its constructor takes root and members are built in declaration
    // order. The pointer lets TearDown destroy it at a chosen moment, after the router and while
    // root still exists.
    std::unique_ptr<updates_testing::fake_updater> fake =
        std::make_unique<updates_testing::fake_updater>(root);
    fs::path updates = root.path() / "local_app_data" / "OmbiQuen" / "updates";
    // Not owned: the object is handed to the router in SetUp, so the pointer is cleared in stop()
    // once the router has been destroyed.
    ombi::updates::updates_endpoint_impl* endpoint = nullptr;
    // Guards heard, which the listener's callback writes and broadcasts() reads.
    std::mutex mutex;
    std::vector<pu::DownloadResult> heard;
    bool running = false;

    void SetUp() override {
        // Set before the router starts, so that a run finds its script whatever the test does
        // first. A test may replace it before its first request.
        fake->script({"wait"});
        ombi::router::router_options options;
        options.watchdog_period = std::chrono::milliseconds(0);
        ombi::router::router::create("OmbiQuen", options);
        auto made = ombi::updates::make_endpoint();
        // Taken before the move, which leaves made empty while the object keeps its address. The
        // cast is unchecked and relies on make_endpoint() building exactly this class.
        endpoint = static_cast<ombi::updates::updates_endpoint_impl*>(made.get());
        ombi::router::register_endpoint(std::move(made));
        // The callback captures the fixture, so the router has to be gone before the fixture's
        // members are; TearDown sees to that.
        ombi::router::register_endpoint(
            std::make_unique<status_listener>([this](const pu::DownloadResult& r) {
                std::lock_guard<std::mutex> lock(mutex);
                heard.push_back(r);
            }));
        ombi::router::router::instance()->start();
        running = true;
    }
    // The router goes first because its endpoint starts the fake's program; stop() does nothing
    // here if the test has already called it.
    void TearDown() override {
        stop();
        fake.reset();
    }
    // May be called twice: a test that stops early is followed by TearDown, and the flag turns the
    // second call into a no-op. The flag has no lock, so the two calls must not overlap; a test
    // that stops on another thread joins it before returning.
    void stop() {
        if (!running)
            return;
        running = false;
        ombi::router::router::instance()->stop();
        ombi::router::router::destroy();
        endpoint = nullptr;
    }

    // A missing reply is recorded as a failure but the null pointer is still returned, so a test
    // that wants to go on after it has to check the result first. A null payload sends the request
    // without one.
    request_ptr call(Message::Verb verb, const std::string& path,
                     const google::protobuf::Message* payload = nullptr) {
        auto reply = ombi::testing::call_route(verb, path, payload);
        if (!reply)
            ADD_FAILURE() << "no reply on " << path;
        return reply;
    }
    request_ptr check_now(const std::vector<std::string>& ids) {
        pu::UpdateRequest r;
        for (const auto& id : ids)
            r.add_device_ids(id);
        return call(Message::SET, "/updates/check_now", &r);
    }
    request_ptr configure(const std::string& uid) {
        pu::Config c;
        c.set_uid(uid);
        return call(Message::SET, "/updates/configure", &c);
    }
    // Uses EXPECT because ASSERT cannot return from a function with a result. The && order keeps a
    // null reply from being dereferenced, and a failed call gives back a default message.
    pu::DownloadResult pending() {
        pu::DownloadResult out;
        const auto r = call(Message::GET, "/updates/pending");
        EXPECT_TRUE(r && r->succeeded() && r->try_unpack_payload(out));
        return out;
    }
    // Returns a copy, so that callers can look at it after the lock is released while the callback
    // goes on adding.
    std::vector<pu::DownloadResult> broadcasts() {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }
    // Reads a recorded command line as a flag followed by its value: from {"/uid", "x", "/window",
    // "7"} the name "window" gives {"7"}. Repeated flags keep their order, an absent one gives an
    // empty vector, and the i + 1 bound skips a last flag without a value and copes with an empty
    // run.
    static std::vector<std::string> values(const std::vector<std::string>& run,
                                           const std::string& name) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i + 1 < run.size(); ++i)
            if (run[i] == "/" + name)
                out.push_back(run[i + 1]);
        return out;
    }
    // A lower bound: it returns as soon as n runs are there, so a test that must rule out extra
    // runs compares the size itself.
    bool runs_reach(std::size_t n) {
        return ombi::testing::eventually([&] { return fake->runs().size() >= n; });
    }
    // Writes through the updater's own record class, so the file has the form the endpoint reads.
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void add_record(const std::string& version) {
        ombi::updater::records::pending_updates::pending_updates file(updates /
                                                                      "pending_updates.xml");
        ombi::updater::records::pending_updates::_record r;
        r.name = "ombiquen";
        r.version = version;
        r.extension = "exe";
        r.success = "0";
        r.failure = ">0";
        ASSERT_TRUE(file.add_or_update(r, true));
    }
};

TEST_F(UpdatesEndpoint, RoutesInTheirOrderWithTheirPayloads) {
    ombi::protocol::Routes listing;
    ASSERT_TRUE(ombi::router::get("/routes")->get()->try_unpack_payload(listing));
    struct row {
        Message::Verb verb;
        const char* path;
        const char* payload;
    };
    const row rows[] = {
        {Message::SET, "/updates/check_now", "ombi.protocol.updates.UpdateRequest"},
        {Message::SET, "/updates/install", ""},
        {Message::SET, "/updates/configure", "ombi.protocol.updates.Config"},
        {Message::GET, "/updates/pending", ""},
        {Message::BROADCAST, "/updates/status_changed", "ombi.protocol.updates.DownloadResult"},
    };
    int listed = 0;
    // With its search limited to position 0, rfind is a prefix test: "/updates/pending" counts,
    // "/x/updates/pending" does not.
    for (const auto& route : listing.route())
        if (route.path().rfind("/updates/", 0) == 0)
            ++listed;
    // Together with the single match asked of each row below, the total rules out an extra route
    // under the prefix that the table does not name.
    EXPECT_EQ(listed, 5);
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        int found = 0;
        for (const auto& route : listing.route())
            if (route.path() == r.path && route.verb() == r.verb) {
                // A broadcast is listed with its subscriber, the listener here.
                if (r.verb != Message::BROADCAST)
                    EXPECT_EQ(route.endpoint(), "updates");
                ++found;
                EXPECT_EQ(route.payload(), r.payload);
            }
        EXPECT_EQ(found, 1);
    }
    // Registration order: each route's token is the next one of the endpoint's queue.
    const auto tokens = endpoint->get_message_queue()->registration_tokens();
    // Stops the test before the loop below could index past the end of the token list.
    ASSERT_GE(tokens.tokens_size(), 4);
    // Real calls, made in the table's order because a braced list is evaluated left to right. They
    // work on empty input, and each request keeps the token of the route it was matched to. The
    // broadcast has no entry, as a client does not call it.
    const std::uint32_t seen[] = {check_now({})->registration_token(),
                                  call(Message::SET, "/updates/install")->registration_token(),
                                  configure("")->registration_token(),
                                  call(Message::GET, "/updates/pending")->registration_token()};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(seen[i], tokens.tokens(i)) << i;
}

// The rows share one endpoint, so run counts and context ids add up from row to row and the order
// of the table matters.
TEST_F(UpdatesEndpoint, CheckNowReadsEachDeviceIdInBase16) {
    struct row {
        std::vector<std::string> ids;
        bool accepted;
        std::vector<std::string> query; // of the run started, when accepted
    };
    // Parsing stops at the first character that is no hex digit, so "1Azz" is read as 0x1A and
    // sent as "1a", while "zz" and "" have no digit to start with and are refused. "100000000" is
    // 2^32, one more than 32 bits hold; "ffffffff" is the largest id that passes, and leading
    // blanks, a plus sign and "0X" are accepted before it. No ids at all is a valid request whose
    // run has no queryString.
    const row rows[] = {
        {{"0x1A", "b"}, true, {"qrd1=1a", "qrd2=b"}},
        {{"zz"}, false, {}},
        {{"1Azz"}, true, {"qrd1=1a"}},
        {{}, true, {}},
        {{"100000000"}, false, {}},
        {{"5", "g"}, false, {}}, // one bad id refuses the request, the good one included
        {{"-1"}, false, {}},
        {{""}, false, {}},
        // Last: an accepted request, so that a run a refused one started would be seen.
        {{"  +0Xffffffff", "7"}, true, {"qrd1=ffffffff", "qrd2=7"}},
    };
    // Counts accepted requests only, which is also the context id expected of the newest run.
    std::size_t runs = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.ids));
        const auto reply = check_now(r.ids);
        ASSERT_TRUE(reply);
        if (!r.accepted) {
            EXPECT_EQ(reply->result_code(), ombi::protocol::Result::FAULTED);
            // The text has to carry a name from the standard library, so the reason for the
            // refusal reaches the caller rather than a bare code.
            EXPECT_NE(reply->result_what().find("std::"), std::string::npos)
                << reply->result_what();
            continue;
        }
        EXPECT_TRUE(reply->succeeded()) << reply->result_what();
        ASSERT_TRUE(runs_reach(++runs));
        const auto all = fake->runs();
        EXPECT_EQ(all.size(), runs) << "nothing queued by a refused request";
        EXPECT_EQ(values(all.back(), "queryString"), r.query);
        // Refused requests use up no context id: the third row is the second accepted one and has
        // to carry 2.
        EXPECT_EQ(values(all.back(), "contextId"), std::vector<std::string>{std::to_string(runs)});
    }
    EXPECT_EQ(fake->runs().size(), 4u);
    // The ids as numbers: 26 and 11.
    EXPECT_EQ(ombi::updates::updates_endpoint_impl::parse_device_id("0x1A"), 26u);
    EXPECT_EQ(ombi::updates::updates_endpoint_impl::parse_device_id("b"), 11u);
    EXPECT_EQ(ombi::updates::updates_endpoint_impl::parse_device_id("1Azz"), 26u);
}

// A payload of the wrong type gives INVALID_ARG, unlike a bad id inside a payload of the right
// type, which gives FAULTED.
TEST_F(UpdatesEndpoint, APayloadOfAnotherTypeIsRefusedAndNothingChanges) {
    pu::Config wrong;
    wrong.set_uid("x");
    const auto reply = call(Message::SET, "/updates/check_now", &wrong);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_code(), ombi::protocol::Result::INVALID_ARG);
    pu::UpdateRequest other;
    other.add_device_ids("1");
    const auto configured = call(Message::SET, "/updates/configure", &other);
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->result_code(), ombi::protocol::Result::INVALID_ARG);
    ASSERT_TRUE(check_now({})->succeeded());
    ASSERT_TRUE(runs_reach(1));
    // Neither refused call may leave a uid behind: not the "x" sent to the wrong route, nor
    // anything from the ids sent to configure.
    EXPECT_TRUE(values(fake->runs()[0], "uid").empty());
}

TEST_F(UpdatesEndpoint, ConfigureSetsTheUidAndAnEmptyOneDropsIt) {
    // Quotes, blanks and a slash have to arrive as one argument, so a quoting slip on the command
    // line or a split at "/x" would show in the comparison below.
    ASSERT_TRUE(configure("user \"7\" /x")->succeeded());
    ASSERT_TRUE(check_now({"1"})->succeeded());
    ASSERT_TRUE(configure("")->succeeded());
    ASSERT_TRUE(check_now({"2"})->succeeded());
    ASSERT_TRUE(runs_reach(2));
    const auto runs = fake->runs();
    // The first run keeps its uid although the uid is dropped before the test looks at either run,
    // so the value in force at the time of the request is what counts.
    EXPECT_EQ(values(runs[0], "uid"), std::vector<std::string>{"user \"7\" /x"});
    EXPECT_TRUE(values(runs[1], "uid").empty());
}

TEST_F(UpdatesEndpoint, PendingAnswersWithTheManifestOrNone) {
    auto answer = pending();
    EXPECT_EQ(answer.result(), pu::DownloadResult::NoneReadyForInstallation);
    EXPECT_FALSE(answer.has_manifest());
    EXPECT_FALSE(fs::exists(updates / "pending_updates.xml")) << "a question writes nothing";

    add_record("1.4");
    answer = pending();
    EXPECT_EQ(answer.result(), pu::DownloadResult::NoneReadyForInstallation)
        << "a record without its manifest";

    // The manifest is found by a name built from the record's fields: ombiquen, 1.4 and exe give
    // "ombiquen_1.4.exe.manifest". Changing add_record() means changing this name too.
    fs::create_directories(updates / "downloads");
    ombi::testing::write_file(updates / "downloads" / "ombiquen_1.4.exe.manifest",
                              "<package elevated=\"1\"><name>OmbiQuen</name>"
                              "<version>1.4</version></package>");
    answer = pending();
    EXPECT_EQ(answer.result(), pu::DownloadResult::ReadyForInstallation);
    ASSERT_TRUE(answer.has_manifest());
    EXPECT_TRUE(answer.manifest().elevated());
    // The manifest text has no force attribute, and an absent one reads as false.
    EXPECT_FALSE(answer.manifest().force());
    EXPECT_EQ(answer.manifest().name(), "OmbiQuen");
    EXPECT_EQ(answer.manifest().version(), "1.4");
    EXPECT_EQ(answer.message_id(), 0u);
    EXPECT_EQ(answer.context_id(), 0u);
    EXPECT_EQ(answer.download_percentage(), 0u);
}

TEST_F(UpdatesEndpoint, InstallStartsThePendingPackagesRun) {
    ASSERT_TRUE(call(Message::SET, "/updates/install")->succeeded());
    EXPECT_EQ(fake->runs().size(), 0u) << "nothing pending, nothing started";

    add_record("1.4");
    pu::UpdateRequest ignored;
    // An id that check_now would refuse, so success here shows that install does not look at it.
    ignored.add_device_ids("zz");
    ASSERT_TRUE(call(Message::SET, "/updates/install", &ignored)->succeeded())
        << "its payload is not read";
    ASSERT_TRUE(runs_reach(1));
    const auto run = fake->runs()[0];
    // Decimal for 0x8002; the message id is passed in base 10, unlike the device ids in
    // queryString.
    EXPECT_EQ(values(run, "messageId"), std::vector<std::string>{"32770"});
    EXPECT_EQ(values(run, "prodVersion"), std::vector<std::string>{"1.4"});
    EXPECT_EQ(values(run, "execute"), std::vector<std::string>{"1"});
}

TEST_F(UpdatesEndpoint, ABroadcastReachesTheSubscriber) {
    // Replaces the waiting script before the request, so that the run it starts posts a message
    // first. The 40 in the line comes back as the download percentage below.
    fake->script({"post 8001 40 5 0", "wait"});
    ASSERT_TRUE(check_now({})->succeeded());
    ASSERT_TRUE(ombi::testing::eventually([&] { return broadcasts().size() == 1; }));
    const auto b = broadcasts()[0];
    EXPECT_EQ(b.result(), pu::DownloadResult::DownloadInProgress);
    // The first request of this endpoint, hence context 1.
    EXPECT_EQ(b.context_id(), 1u);
    EXPECT_EQ(b.download_percentage(), 40u);
    EXPECT_TRUE(b.has_manifest()) << "always there, empty without a manifest";
}

TEST_F(UpdatesEndpoint, StoppingKeepsTheRecordAndDestroyingEndsTheWindowAtOnce) {
    // Newer than the program's own version: starting a run removes no record.
    add_record("9.4");
    add_record("9.5");
    // The whole text is kept, so a rewrite that changes even one character would be noticed after
    // the stop.
    const std::string before = ombi::testing::read_file(updates / "pending_updates.xml");
    ASSERT_TRUE(check_now({})->succeeded());
    ASSERT_TRUE(runs_reach(1));
    // The window's name is rebuilt from the handle on the updater's command line; at(0) throws if
    // that argument is missing.
    const std::string window = "ombiquen-window-" + values(fake->runs()[0], "window").at(0);
    // Shows that the name is right while the endpoint lives; without this the failed post at the
    // end would prove nothing.
    ASSERT_TRUE(ombi::platform::post_window_message(window, 0x9000, 0, 0).delivered);

    // The updater still waits for its gate: the window's thread must not wait for it. A stop
    // that waited would end only once the gate opens, and it opens only after the wait.
    auto stopping = std::async(std::launch::async, [this] { stop(); });
    // A wait of zero seconds only asks whether the thread has finished, so the polling is bounded
    // by eventually() and not by the stop.
    const bool at_once = ombi::testing::eventually(
        [&] { return stopping.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // Lets a stop that did block come to its end, so that get() returns and the test fails with a
    // message instead of hanging.
    if (!at_once)
        fake->open_gate();
    stopping.get();
    EXPECT_TRUE(at_once) << "stopping waited for the updater";
    EXPECT_EQ(ombi::testing::read_file(updates / "pending_updates.xml"), before);
    EXPECT_FALSE(ombi::platform::post_window_message(window, 0x9000, 0, 0).delivered)
        << "the window went with the endpoint";
}

} // namespace
