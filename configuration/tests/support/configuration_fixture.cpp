/*
 * Runs the configuration endpoint in a live router over a settings store kept under a test folder
 * tree, so a test can compare the reply, the stored value and the broadcasts of one request. SetUp
 * prepares the environment and the log, and a test then calls start() before anything that needs
 * the store or the router. Requests go through call(), while broadcasts come back through a
 * listener endpoint into a list guarded by a mutex.
 */
#include "support/configuration_fixture.h"

#include <fstream>
#include <future>

#include <google/protobuf/any.pb.h>
#include <nlohmann/json.hpp>

#include <ombi/router/endpoint_base.h>
#include <ombi/router/router.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/route_call.h>

#include "configuration_endpoint_impl.h"

namespace ombi::configuration::testing {

namespace {

using ombi::protocol::Message;
using ombi::router::request;
using ombi::router::request_ptr;

constexpr const char* fixture_path = "/configuration";

// Subscribes to the endpoint's broadcasts and keeps each envelope.
class configuration_listener : public ombi::router::endpoint_base {
public:
    using sink = std::function<void(const Message&)>;
    explicit configuration_listener(sink s)
        : endpoint_base("configuration test listener"), sink_(std::move(s)) {}
    void on_register() override {
        for (const char* path : {fixture_path, "/configuration/known_device_unitids"})
            register_subscription(path, [this](const request_ptr& r) -> request::status {
                sink_(r->message());
                return r->complete();
            });
    }

private:
    sink sink_;
};

// The temporary stream closes at the end of its statement, so the text is on disk before start()
// makes the store that reads it.
void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

} // namespace

void configuration_fixture::SetUp() {
    root_ = std::make_unique<ombi::testing::test_root>();
    // LC_ALL and LC_MESSAGES take precedence over LANG, so both are emptied to let de_DE.UTF-8
    // decide the system language, de-DE.
    root_->set_env("LC_ALL", "");
    root_->set_env("LC_MESSAGES", "");
    root_->set_env("LANG", "de_DE.UTF-8");
    log_ = std::make_unique<ombi::testing::log_capture>();
}

void configuration_fixture::start(bool from_backup) {
    const auto folder = root_->local_app_data() / "OmbiQuen";
    if (from_backup) {
        // The main file is cut off and is not valid JSON, which leaves the backup as the only
        // readable source.
        write_file(folder / "settings.json", "{broken");
        write_file(folder / "settings.backup", R"({"onboarding_shown":true})");
    }
    ombi::settings::options opts;
    opts.flush_delay = std::chrono::milliseconds(1000);
    opts.clock = settings_clock_;
    ombi::settings::install(std::make_unique<ombi::settings>(opts));
    // A stored brand keeps the brand service out of the tests.
    store().set_string("brand", stored_brand);

    ombi::router::router_options options;
    options.watchdog_period = std::chrono::milliseconds(0);
    ombi::router::router::create("OmbiQuen", options);
    auto endpoint = std::make_unique<configuration_endpoint_impl>();
    // The pointer is taken before the move hands ownership to the router, and it stays usable only
    // until the router is destroyed.
    endpoint_ = endpoint.get();
    ombi::router::register_endpoint(std::move(endpoint));
    ombi::router::register_endpoint(
        std::make_unique<configuration_listener>([this](const Message& m) {
            std::lock_guard<std::mutex> lock(mutex_);
            broadcasts_.push_back(m);
        }));
    ombi::router::router::instance()->start();
    router_started_ = true;
}

// The router goes first, because its endpoints use the store and the listener writes into this
// fixture. A test that never called start() skips stop(). The folder tree goes last, after the
// store and the log.
void configuration_fixture::TearDown() {
    if (router_started_)
        ombi::router::router::instance()->stop();
    ombi::router::router::destroy();
    endpoint_ = nullptr;
    ombi::settings::destroy();
    log_.reset();
    root_.reset();
}

request_ptr configuration_fixture::call(Message::Verb verb,
                                        const google::protobuf::Message* payload) {
    auto reply = ombi::testing::call_route(verb, fixture_path, payload);
    if (!reply)
        ADD_FAILURE() << "no reply to " << Message::Verb_Name(verb);
    return reply;
}

ombi::protocol::application::Configuration configuration_fixture::get_configuration() {
    ombi::protocol::application::Configuration c;
    const request_ptr r = call(Message::GET, nullptr);
    // A missing or unreadable reply is recorded as a failure and an empty configuration is
    // returned, so the test runs on.
    EXPECT_TRUE(r && r->try_unpack_payload(c)) << "GET gave no configuration";
    return c;
}

request_ptr
configuration_fixture::set_configuration(const ombi::protocol::application::Configuration& c) {
    return call(Message::SET, &c);
}

request_ptr
configuration_fixture::remove_configuration(const ombi::protocol::application::Configuration& c) {
    return call(Message::REMOVE, &c);
}

ombi::protocol::Routes configuration_fixture::call_routes() {
    ombi::protocol::Routes listed;
    const request_ptr r = ombi::router::get("/routes")->get();
    EXPECT_TRUE(r->try_unpack_payload(listed)) << "no route listing";
    return listed;
}

std::vector<Message> configuration_fixture::broadcasts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return broadcasts_;
}

// The count is a total since start(), not the number of new arrivals: after two announced SETs a
// test waits for 2, then 3 for the next.
bool configuration_fixture::wait_for_broadcasts(std::size_t count) const {
    return ombi::testing::eventually([&] { return broadcasts().size() >= count; });
}

std::vector<std::uint32_t> configuration_fixture::endpoint_tokens() const {
    const auto tokens = endpoint_->get_message_queue()->registration_tokens();
    return {tokens.tokens().begin(), tokens.tokens().end()};
}

// Text keeps its JSON quotes, so a stored sv-SE compares equal to "\"sv-SE\"", while a false flag
// gives plain false.
std::string configuration_fixture::stored(const std::string& key) {
    return store().get_json(key).dump();
}

} // namespace ombi::configuration::testing
