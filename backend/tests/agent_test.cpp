/*
 * Runs the backend agent inside one process with its router, feature flags and settings store, and
 * checks what it registers, writes, logs and takes down again. The fixture creates the flags, the
 * background queue and the router before a test body; the body sets flags, builds the agent and,
 * where requests are needed, starts the router. These are process-wide singletons, so a test that
 * wants a second first start destroys the settings store and recreates the router itself. Files
 * are looked for under the fixture's test root, and analytics is checked by requests through the
 * router.
 */
#include "ombi/backend/agent.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <ombi/api/named_pipe_server.h>
#include <ombi/crash_reporting/sentry.h>
#include <ombi/protocol/corvel.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/router.h>
#include <ombi/settings/settings.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/files.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/app_config.h>
#include <ombi/util/background.h>
#include <ombi/util/feature_flags.h>
#include <ombi/util/installation_utils.h>

namespace fs = std::filesystem;
namespace flags = ombi::util::feature_flags;
using ombi::router::request;
using ombi::router::request_ptr;

namespace {

// The device provider's objects live on the thread of a Qt event loop.
class agent_test_qt_environment : public ::testing::Environment {
public:
    void SetUp() override {
        // Static because QCoreApplication keeps a reference to argc and the argv pointer, which
        // must stay valid for as long as the application lives.
        static int argc = 1;
        static char name[] = "backend_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app_ = new QCoreApplication(argc, argv);
    }
    void TearDown() override {
        // Null when an application already existed in SetUp; deleting null does nothing, so an
        // application made elsewhere is left alone.
        delete app_;
        app_ = nullptr;
    }

private:
    QCoreApplication* app_ = nullptr;
};

// Runs during static initialization, before the tests start. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
const auto* const agent_test_qt_registered =
    ::testing::AddGlobalTestEnvironment(new agent_test_qt_environment);

// The analytics configuration as the endpoint answers it.
ombi::protocol::corvel::Config agent_test_corvel_config() {
    ombi::protocol::corvel::Config config;
    // Goes through the router, so the router must be started first. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value; after a failed unpack the caller
    // gets whatever the message then holds.
    const auto got = ombi::router::get("/corvel/config");
    EXPECT_TRUE(got->wait_for(20000));
    EXPECT_TRUE(got->get()->try_unpack_payload(config));
    return config;
}

class Agent : public ::testing::Test {
public:
    void SetUp() override {
        flags::features::create();
        // The pipe server endpoint starts and stops its server there, as in the program.
        ombi::util::create_background_queue();
        ombi::router::router::create("OmbiQuen");
    }
    // A test's agent is a local of its body, so it is gone before this runs. The router is stopped
    // before it is destroyed, and the queue goes last because the pipe server endpoint uses it.
    void TearDown() override {
        if (started_)
            ombi::router::router::instance()->stop();
        ombi::router::router::destroy();
        ombi::settings::destroy();
        ombi::api::named_pipe_server::destroy();
        flags::features::destroy();
        ombi::util::destroy_background_queue();
    }

    // The agent with every registration seen on its way to the router; `without` names an
    // endpoint that is dropped instead.
    std::unique_ptr<ombi::backend::agent> make_agent(const std::string& without = {}) {
        ombi::backend::agent_options options;
        // The callback captures the fixture, so the agent must not outlive it; the name is
        // captured by copy because the parameter ends with this call.
        options.register_endpoint = [this,
                                     without](std::unique_ptr<ombi::router::endpoint_base> e) {
            // Recorded before the move, which would leave e null. A dropped endpoint is therefore
            // listed here too, and is destroyed when the callback returns.
            registered_.push_back(e->name());
            if (e->name() != without)
                ombi::router::register_endpoint(std::move(e));
        };
        return std::make_unique<ombi::backend::agent>(options);
    }
    void start_router() {
        ombi::router::router::instance()->start();
        started_ = true;
    }

    // Built before SetUp and destroyed after TearDown, so both outlast the singletons that
    // TearDown destroys.
    ombi::testing::test_root root_;
    ombi::testing::log_capture log_;
    // Nothing clears this between agents: a test that builds two finds the names of both, in
    // order.
    std::vector<std::string> registered_;
    bool started_ = false;
};

} // namespace

// The order is the order in which the router registers the routes and starts the endpoints.
void agent_test_order(Agent& fixture, bool api_tester, const std::vector<std::string>& order) {
    // Set before the agent is built, because the endpoints are chosen during its construction: the
    // list is compared before the router starts.
    flags::features::instance()->set(flags::api_tester_enabled, api_tester);
    auto agent = fixture.make_agent();
    EXPECT_EQ(fixture.registered_, order);
    EXPECT_EQ(ombi::api::named_pipe_server::instance() != nullptr, api_tester);
    EXPECT_NE(ombi::crash_reporting::sentry::instance(), nullptr);
    fixture.start_router();
    // Destroyed while the router still runs; TearDown stops the router afterwards. The
    // destructor's log line can be checked only after this.
    agent.reset();
    EXPECT_EQ(ombi::crash_reporting::sentry::instance(), nullptr) << "removed by the agent";
    EXPECT_EQ(ombi::api::named_pipe_server::instance(), nullptr) << "removed by the agent";
    EXPECT_TRUE(fixture.log_.has("backend", 3, "agent::agent complete\n"));
    EXPECT_TRUE(fixture.log_.has("backend", 3, "agent::agent~ complete\n"));
    EXPECT_TRUE(fixture.log_.has("backend", 3,
                                 "App version is: " + ombi::app_config::app_version() + "\n"));
}

TEST_F(Agent, WithoutFeaturesRegistersConfigurationThenTheDeviceProvider) {
    agent_test_order(
        *this, false,
        {"configuration", "crash_reporting_backend", "/DPEndPoint", "updates", "corvel"});
}

TEST_F(Agent, WithTheApiTesterRegistersThePipeServerEndpointLast) {
    agent_test_order(*this, true,
                     {"configuration", "crash_reporting_backend", "/DPEndPoint", "updates",
                      "corvel", "named_pipe_server_endpoint"});
}

TEST_F(Agent, LeavesAPipeServerItDidNotMakeAlone) {
    ombi::api::named_pipe_server::create("agent_test_pipe", false);
    auto agent = make_agent();
    agent.reset();
    EXPECT_NE(ombi::api::named_pipe_server::instance(), nullptr);
}

// Without a settings file the window would find none when it becomes active, and refuse to run.
TEST_F(Agent, AFirstStartWritesTheSettingsFile) {
    const fs::path file = root_.local_app_data() / "OmbiQuen" / "settings.json";
    ASSERT_FALSE(fs::exists(file));
    auto agent = make_agent();
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(ombi::testing::read_file(file), "{}");
    // The mask drops the set-id and sticky bits, leaving the nine permission bits to equal 0600.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // What is there already is kept.
    agent.reset();
    // The store outlives the agent, so it is destroyed here to make the next agent load the file
    // anew; a new router takes the second round of registrations.
    ombi::settings::destroy();
    ombi::router::router::destroy();
    ombi::router::router::create("OmbiQuen");
    { std::ofstream(file, std::ios::trunc) << "{\"autostart\": false, \"language\": \"de\"}"; }
    // The braces around the write have closed the stream, so the whole text is in the file before
    // the agent reads it.
    agent = make_agent();
    EXPECT_EQ(ombi::testing::read_file(file), "{\"autostart\": false, \"language\": \"de\"}");
}

// The settings' folder as a link to a user's folder: the first start's file is not written
// where it points.
TEST_F(Agent, AFirstStartWritesNoSettingsFileThroughALinkedFolder) {
    const fs::path folder = root_.local_app_data() / "OmbiQuen";
    const fs::path elsewhere = root_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // Only the parent is made: the link itself must take the folder's name, and creating it fails
    // if something is already there.
    fs::create_directories(folder.parent_path());
    fs::create_directory_symlink(elsewhere, folder);
    auto agent = make_agent();
    agent.reset();
    // The streamed path is evaluated only when the check fails, so the iterator is not
    // dereferenced on an empty folder.
    EXPECT_TRUE(fs::is_empty(elsewhere)) << fs::directory_iterator(elsewhere)->path();
}

TEST_F(Agent, WritesTheLogOnEntryOnlyWhenAutostartIsTrue) {
    const fs::path file = root_.local_app_data() / "OmbiQuen" / "settings.json";
    const fs::path entry = ombi::util::installation_utils::autostart_desktop_entry_path();
    const struct {
        const char* settings; // null: no file
        bool written;
    } rows[] = {
        {nullptr, false},
        {"{}", false},
        {"{\"autostart\": false}", false},
        {"{\"autostart\": \"true\"}", false},
        {"{\"autostart\": true}", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.settings ? row.settings : "no file");
        // Each row starts without a loaded store, an entry or a settings file, so an entry left by
        // one row cannot pass for the next. Removing a file that does not exist is no error.
        ombi::settings::destroy();
        ombi::router::router::destroy();
        ombi::router::router::create("OmbiQuen");
        fs::remove(entry);
        fs::remove(file);
        if (row.settings) {
            fs::create_directories(file.parent_path());
            std::ofstream(file) << row.settings;
        }
        auto agent = make_agent();
        // The quoted "true" row expects no entry: the value must be a JSON boolean, not a text
        // that reads like one.
        EXPECT_EQ(fs::exists(entry), row.written);
    }
}

TEST_F(Agent, InitializeTunesAnalyticsOnlyInTestMode) {
    auto agent = make_agent();
    start_router();

    agent->initialize();
    EXPECT_EQ(agent_test_corvel_config().event_request().submission_interval_minutes(), 2880u)
        << "test_analytics_enabled is off";

    // Changed after the agent was built, and the second initialize must still see it: the interval
    // goes from 2880 minutes to 1.
    flags::features::instance()->set(flags::test_analytics_enabled, true);
    agent->initialize();
    const auto tuned = agent_test_corvel_config();
    EXPECT_EQ(tuned.testing().indent_json(), 2);
    EXPECT_EQ(tuned.event_request().submission_interval_minutes(), 1u);
    EXPECT_FALSE(log_.has("backend", 1, "Error getting Corvel config"));
    EXPECT_FALSE(log_.has("backend", 1, "Error setting Corvel config"));
}

// A front-end event reaches the store: with consent given, SET "/corvel/event" leaves one
// event file in this user's part of the analytics store.
TEST_F(Agent, AFrontEndEventIsStored) {
    auto agent = make_agent();
    start_router();
    // Consent goes in before the event, since the test expects storage with consent given.
    ombi::protocol::corvel::Status consent;
    consent.set_enabled(true);
    consent.set_user_prompted(true);
    ASSERT_TRUE(ombi::router::set("/corvel/status", &consent)->get()->succeeded());
    ombi::protocol::corvel::Event event;
    event.set_category(ombi::protocol::corvel::Event::APP);
    event.set_id("run");
    event.set_data(R"({"dursec":0})");
    ASSERT_TRUE(ombi::router::set("/corvel/event", &event)->get()->succeeded());
    const fs::path store = ombi::app_config::analytics_storage_folder();
    auto stored_events = [&] {
        std::size_t n = 0;
        std::error_code ec;
        // With the error code, a store folder that does not exist yet gives the end iterator and a
        // count of 0 instead of an exception, so polling can begin before the folder appears. A
        // file counts when its grandparent is "batch": batch/a/e.json adds 1, batch/e.json adds 0.
        for (auto it = fs::recursive_directory_iterator(store, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            n += it->is_regular_file() && it->path().extension() == ".json" &&
                 it->path().parent_path().parent_path().filename() == "batch";
        return n;
    };
    // Polled, so the event file may appear some time after the SET has answered.
    EXPECT_TRUE(ombi::testing::eventually([&] { return stored_events() == 1; }));
}

// Without the analytics endpoint the route answers NO_SUCH_PATH.
TEST_F(Agent, InitializeWithoutAnalyticsLogsTheError) {
    // Turned on so that initialize goes on to ask for the analytics configuration; the dropped
    // endpoint then makes that request fail.
    flags::features::instance()->set(flags::test_analytics_enabled, true);
    auto agent = make_agent("corvel");
    start_router();
    agent->initialize();
    EXPECT_TRUE(log_.has("backend", 1, "Error getting Corvel config"));
}
