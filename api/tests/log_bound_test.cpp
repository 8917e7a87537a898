// What a client sends reaches the log only in part: a path or a token of megabytes, through
// either server, leaves a few lines of bounded length, whatever the log level.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <ombi/api/websocket_server.h>
#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/platform/kit/logger_outputs.h>
#include <ombi/router/message_protocol.h>
#include <ombi/testing/eventually.h>
#include <ombi/util/background.h>
#include <ombi/util/feature_flags.h>
#include <ombi/util/frame.h>

#include "support/api_fixture.h"
#include "support/ws_client.h"
#include "support/ws_raw_client.h"

namespace ombi::api::testing {
namespace {

namespace kit = ombi::platform::kit;
using ombi::testing::eventually;

class LogBound : public api_fixture {
protected:
    void SetUp() override {
        api_fixture::SetUp();
        ombi::util::create_background_queue();
        ombi::util::feature_flags::features::create();
        add_standard_endpoint();
        port_ = free_port();
    }
    void TearDown() override {
        returns_within("websocket_server::destroy (its stop must end the I/O loop)", STOP_LIMIT,
                       [] { websocket_server::destroy(); });
        ombi::util::feature_flags::features::destroy();
        api_fixture::TearDown();
        ombi::util::destroy_background_queue();
    }

    std::uint16_t port_ = 0;
};

// Three GETs with an 8 MiB path, three frames of JSON broken by an 8 MiB token and three with
// an 8 MiB verb, on each server, at the development level: the whole log grows by less than
// 1 MiB.
TEST_F(LogBound, HugePathsAndBrokenJsonGrowTheLogUnderOneMebibyte) {
    start_router();
    start_server();
    auto* ws = websocket_server::create(port_, port_, false);
    ws->start();
    ASSERT_TRUE(ws->wait_until_running(std::chrono::seconds(10)));

    const std::filesystem::path file = root_->path() / "api.log";
    // A limit above what the test could write: nothing rolls over while it runs.
    kit::global_logger_mgr::instance()->add_default_logger(std::make_shared<kit::file_logger>(
        kit::LOG_LEVEL_DEVELOPMENT, root_->path(), "api.log", 1u << 30));

    constexpr std::size_t huge = 8u << 20;
    Message get = envelope(Message::GET, "/" + std::string(huge, 'p'), "huge");
    const std::string get_bytes = get.SerializeAsString();
    // The parser's complaint quotes the token it read: the whole string, up to the control
    // character that breaks it.
    const std::string broken =
        "{\"verb\": \"GET\", \"path\": \"" + std::string(huge, 'x') + "\x01\"}";
    // Well-formed JSON whose verb no envelope has: the message library's complaint quotes it.
    const std::string unknown_verb = "{\"verb\": \"" + std::string(huge, 'V') + "\"}";

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The reply repeats the path: past the unsent limit, it may end the connection instead.
        for (const auto& [protocol, payload] :
             {std::make_pair(std::string("protobuf"), get_bytes),
              std::make_pair(std::string("json"), broken),
              std::make_pair(std::string("json"), unknown_verb)}) {
            auto client = connect();
            ombi::util::Message frame;
            frame.protocol = protocol;
            frame.payload = payload;
            const auto bytes = ombi::util::encode_frame(frame);
            ASSERT_TRUE(client->send_raw(std::string(bytes.begin(), bytes.end())));
            EXPECT_TRUE(eventually([&] { return client->received() > 1 || client->closed(); },
                                   std::chrono::seconds(60)))
                << protocol << " on the pipe";
        }
        for (const auto& [protocol, payload] :
             {std::make_pair(std::string("protobuf"), get_bytes),
              std::make_pair(std::string("json"), broken),
              std::make_pair(std::string("json"), unknown_verb)}) {
            ws_client client(port_, {protocol});
            ASSERT_TRUE(client.wait_open());
            ASSERT_TRUE(client.next_message().has_value()) << "greeting";
            ASSERT_TRUE(
                client.send(protocol == "protobuf" ? ws_client::BINARY : ws_client::TEXT, payload));
            const auto reply = client.next_message(std::chrono::seconds(60));
            EXPECT_TRUE(reply.has_value() || client.wait_closed(std::chrono::seconds(1)))
                << protocol << " on the websocket";
        }
    }
    const auto size = std::filesystem::file_size(file);
    std::printf("log bytes for 6 huge GETs, 6 broken JSON frames and 6 unknown verbs: %ju\n",
                static_cast<std::uintmax_t>(size));
    EXPECT_LT(size, 1u << 20);
    // The lines are there, cut, and say how much was cut.
    const std::string cut = "... (cut: " + std::to_string(huge + 1) + " bytes in all)";
    int injected = 0, refused = 0;
    for (const auto& line : log_->lines()) {
        injected += line.message.rfind("API injects GET on /", 0) == 0 &&
                    line.message.find(cut) != std::string::npos;
        refused += line.message.rfind("invalid json (", 0) == 0 &&
                   line.message.find(" bytes in all)") != std::string::npos;
    }
    EXPECT_EQ(injected, 6);
    EXPECT_EQ(refused, 6);
}

} // namespace
} // namespace ombi::api::testing
