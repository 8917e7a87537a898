// GET "/routes": the whole vocabulary of the running system, compared with a golden answer.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <ombi/util/protobuf_utils.h>

#include "support/router_fixture.h"

namespace ombi::router::testing {
namespace {

using ombi::protocol::Message;
using ombi::protocol::Result;

// Asks the running router for its route listing and checks what it contains: once as JSON text
// against a stored file, otherwise route by route. Endpoints register their routes before start(),
// and the later tests also add or take out routes while the router runs, then ask again. The
// golden file lies in data_dir(), found through an environment variable or else next to this
// source.
std::filesystem::path data_dir() {
    if (const char* dir = std::getenv("OMBI_TEST_SOURCE_DIR"))
        return std::filesystem::path(dir) / "tests" / "data";
    return std::filesystem::path(__FILE__).parent_path() / "data";
}

std::string read_file(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty string here, so the comparison with the golden
    // answer fails instead of throwing. Binary mode keeps line ends as they are.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class routes : public router_fixture {};

TEST_F(routes, listing_matches_the_golden_answer) {
    auto done = [](const request_ptr& r) { return r->complete(); };
    // Covers several shapes a listing can have: one path under several verbs and endpoints,
    // handlers without a payload type, a broadcast type with a subscriber and one without.
    // "/removed" stays registered in this test.
    add("alpha", [&](test_endpoint& e) {
        e.register_get("/a", done, std::make_shared<Result>());
        e.register_get("/a/b", done);
        e.register_set("/b", done, std::make_shared<ombi::protocol::RegistrationTokens>());
        e.register_set("/removed", done, std::make_shared<Result>());
        e.register_broadcast("/devices/arrival", std::make_shared<Result>());
        e.register_broadcast("/only/declared",
                             std::make_shared<ombi::protocol::RegistrationTokens>());
    });
    add("beta", [&](test_endpoint& e) {
        e.register_get("/a", done);
        e.register_subscription("/devices/arrival", done);
        e.register_remove("/a", done);
    });
    start();
    auto reply = get("/routes")->get();
    ASSERT_TRUE(reply->succeeded());
    ombi::protocol::Routes listed;
    reply->unpack_payload(listed);
    const std::string text = ombi::util::protobuf::to_string(listed, true, true) + "\n";

    const std::filesystem::path golden = data_dir() / "routes.json";
    // The variable's mere presence turns the test into a writer: the new text replaces the file,
    // and the test is skipped so that it does not count as a passed comparison.
    if (std::getenv("OMBI_UPDATE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary) << text;
        GTEST_SKIP() << "wrote " << golden;
    }
    EXPECT_EQ(text, read_file(golden)) << "golden: " << golden;
}

TEST_F(routes, a_removed_registration_is_still_listed_with_its_type_but_without_endpoint) {
    test_endpoint* e = add("alpha", [](test_endpoint& ep) {
        ep.register_set(
            "/removed", [](const request_ptr& r) { return r->complete(); },
            std::make_shared<Result>());
    });
    start();
    e->unregister_route(Message::SET, "/removed");
    ombi::protocol::Routes listed;
    get("/routes")->get()->unpack_payload(listed);
    int found = 0;
    for (const auto& route : listed.route()) {
        if (route.path() != "/removed")
            continue;
        ++found;
        EXPECT_EQ(route.verb(), Message::SET);
        EXPECT_EQ(route.payload(), "ombi.protocol.Result");
        EXPECT_EQ(route.endpoint(), "");
        EXPECT_FALSE(route.example_json().empty());
    }
    EXPECT_EQ(found, 1);
}

// The listing is made once for each state of the table: a route added or taken out after a
// listing shows in the next one.
TEST_F(routes, each_listing_shows_the_table_as_it_is) {
    test_endpoint* e = add("alpha", [](test_endpoint& ep) {
        ep.register_get("/first", [](const request_ptr& r) { return r->complete(); });
    });
    start();
    auto listed = [] {
        ombi::protocol::Routes routes;
        get("/routes")->get()->unpack_payload(routes);
        std::vector<std::string> out;
        // A route that has lost its endpoint would read "/later " with nothing after the blank, so
        // the checks for "/later alpha" below tell a served route from one that is merely still
        // listed.
        for (const auto& route : routes.route())
            out.push_back(route.path() + " " + route.endpoint());
        return out;
    };
    const auto has = [](const std::vector<std::string>& all, const std::string& one) {
        return std::find(all.begin(), all.end(), one) != all.end();
    };
    EXPECT_TRUE(has(listed(), "/first alpha"));
    EXPECT_EQ(listed(), listed()) << "asked again, the same";
    e->register_get("/later", [](const request_ptr& r) { return r->complete(); });
    EXPECT_TRUE(has(listed(), "/later alpha"));
    e->unregister_route(Message::GET, "/later");
    EXPECT_FALSE(has(listed(), "/later alpha"));
    EXPECT_TRUE(has(listed(), "/first alpha"));
}

} // namespace
} // namespace ombi::router::testing
