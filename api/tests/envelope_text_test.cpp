/*
 * Sends one oversized request through the pipe server and checks the log line it leaves, then
 * checks the verb names directly, without a server.
 */
#include <ombi/api/envelope_text.h>

#include <gtest/gtest.h>

#include <ombi/protocol/message.pb.h>

#include "support/api_fixture.h"

namespace ombi::api {
namespace {

class InjectionLog : public testing::api_fixture {};

TEST_F(InjectionLog, ShowsAtMostTheLimitOfTheMaskedJson) {
    add_standard_endpoint();
    start_router();
    start_server();
    auto client = connect();
    // An envelope whose JSON is far longer than a log line may show.
    ombi::protocol::Message m;
    m.set_verb(ombi::protocol::Message::GET);
    m.set_path("/test/echo");
    m.set_msg_id(std::string(3000, 'x') + "\xC3\xA9");
    ASSERT_TRUE(client->send("json", m));
    // Waiting for the reply means the request has been handled before the log is read.
    client->next_envelope();
    bool seen = false;
    for (const auto& line : log_->lines()) {
        if (line.message.rfind("API injects GET on /test/echo\n", 0) != 0)
            continue;
        seen = true;
        const std::string json =
            line.message.substr(std::string("API injects GET on /test/echo\n").size());
        EXPECT_LE(json.size(), MAX_LOGGED_ENVELOPE_CHARACTERS + 1); // and its newline
        // Bytes that are not UTF-8 would come back replaced, so equality shows the cut split no
        // character.
        EXPECT_EQ(valid_utf8(json), json);
    }
    // Without this, the test would pass when no line matched.
    EXPECT_TRUE(seen);
}

TEST(VerbName, TheCodecsNames) {
    EXPECT_STREQ(verb_name(1), "GET");
    EXPECT_STREQ(verb_name(7), "OPTIONS");
    EXPECT_STREQ(verb_name(0), "invalid");
    EXPECT_STREQ(verb_name(99), "invalid");
}

} // namespace
} // namespace ombi::api
