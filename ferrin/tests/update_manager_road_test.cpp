// The whole update road: the router's "/updates/" routes, the update manager and the real
// OmbiQuenUpdater against the loopback update service, from the check to the installed package.
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "ombi/testing/route_call.h"
#include <gtest/gtest.h>

#include "ombi/ferrin/request.h"
#include "ombi/protocol/message.pb.h"
#include "ombi/protocol/updates.pb.h"
#include "ombi/router/endpoint_base.h"
#include "ombi/router/router.h"
#include "ombi/testing/eventually.h"
#include "ombi/updates/packages.h"
#include "ombi/updates/pending_updates.h"
#include "ombi/updates/updates_endpoint.h"
#include "support/update_service.h"
#include "support/updater_child.h"

namespace {

namespace fs = std::filesystem;
namespace pu = ombi::protocol::updates;
using ombi::protocol::Message;
using ombi::router::request;
using ombi::router::request_ptr;

// Subscribes to the update status like any other endpoint and hands each result to the sink, so
// tests see what the router delivers rather than the manager's inner state.
class road_listener : public ombi::router::endpoint_base {
public:
    explicit road_listener(std::function<void(const pu::DownloadResult&)> sink)
        : endpoint_base("update road listener"), sink_(std::move(sink)) {}
    void on_register() override {
        register_subscription("/updates/status_changed",
                              [this](const request_ptr& r) -> request::status {
                                  pu::DownloadResult result;
                                  // A payload of another type is dropped, yet the request is
                                  // completed either way.
                                  if (r->message().payload().UnpackTo(&result))
                                      sink_(result);
                                  return r->complete();
                              });
    }

private:
    std::function<void(const pu::DownloadResult&)> sink_;
};

// Holds what both tests share: the update service, the router with the update endpoint, and the
// results heard so far. A test calls install_updater() and publishes its files before start(),
// then drives the manager through call() and watches broadcasts(). The mutex guards heard, which
// the listener's sink fills while the test reads.
struct UpdateRoad : ::testing::Test {
    ferrin_testing::update_service service;
    std::mutex mutex;
    std::vector<pu::DownloadResult> heard;
    bool running = false;

    // Stops the router while heard and mutex still exist, since the listener's sink holds this
    // fixture; a test that skipped never set running and has no router to stop.
    void TearDown() override {
        if (!running)
            return;
        ombi::router::router::instance()->stop();
        ombi::router::router::destroy();
    }
    void start() {
        ombi::router::router_options options;
        options.watchdog_period = std::chrono::milliseconds(0);
        ombi::router::router::create("OmbiQuen", options);
        // Both endpoints are registered before start(), so the listener is in place before a test
        // can ask for a check.
        ombi::router::register_endpoint(ombi::updates::make_endpoint());
        ombi::router::register_endpoint(
            std::make_unique<road_listener>([this](const pu::DownloadResult& r) {
                std::lock_guard<std::mutex> lock(mutex);
                heard.push_back(r);
            }));
        ombi::router::router::instance()->start();
        running = true;
    }
    // Marks a missing reply as a failure with its path. The payload may be left out, as for GET
    // "/updates/pending".
    request_ptr call(Message::Verb verb, const std::string& path,
                     const google::protobuf::Message* payload = nullptr) {
        auto reply = ombi::testing::call_route(verb, path, payload);
        if (!reply)
            ADD_FAILURE() << "no reply on " << path;
        return reply;
    }
    // Copies under the lock, so callers can loop over the results while more arrive; a later call
    // may return a longer list.
    std::vector<pu::DownloadResult> broadcasts() {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }
    // Waits up to 30 seconds for a result anywhere in heard. One that came earlier counts at once,
    // so a repeated run must clear heard first, as the manifest test does between rows.
    bool heard_result(int result) {
        return ombi::testing::eventually(
            [&] {
                for (const auto& b : broadcasts())
                    if (b.result() == result)
                        return true;
                return false;
            },
            std::chrono::seconds(30));
    }
    std::string transcript() {
        std::string s;
        for (const auto& b : broadcasts())
            s += std::to_string(b.result()) + "/" + std::to_string(b.download_percentage()) + " ";
        return s;
    }

    // The program the manager starts, its key beside it, and the service its deployment names;
    // the service's path of the application's own package for this system.
    fs::path install_updater() {
        ombi::testing::test_root& root = service.root;
        root.set_env("OMBI_SESSION_BACKEND", "active");
        // A link, not a copy, gives the built program the name and folder the manager starts it
        // from.
        fs::create_symlink(ferrin_testing::updater_program(), root.exe_dir() / "OmbiQuenUpdater");
        service.key.write_public_key(root.exe_dir() / "OmbiQuenUpdater.pem");
        ferrin_testing::write_file(root.deployment_file(), "{\"updates\": {\"server_host\": \"" +
                                                               service.server.url("") + "\"}}");
        // The path is worked out by the updater's own FerrinRequest from the application's names
        // and versions, so publisher and request agree. service.object() would not do: it names
        // fixed versions and "w10".
        ferrin::RequestOptions where = service.options;
        where.appVersion = package.app_version();
        where.prodName = package.product_name();
        where.prodVersion = package.product_version();
        where.osFlag = "unk";
        const fs::path object = service.served / ferrin::FerrinRequest(where).getUrlPath();
        fs::create_directories(object.parent_path());
        return object;
    }

    const ombi::updater::packages::wemb_app_package_description package{
        std::vector<std::uint32_t>{}};
};

// Follows one package from check to installation, and looks at the stages from several sides: the
// broadcasts, the pending record, the reply to "/updates/pending", the package's own argv and the
// history log. The order matters, as the install run uses what the download left.
TEST_F(UpdateRoad, CheckDownloadAndInstallWithTheRealUpdater) {
    // Comes before install_updater(), which links to that path and cannot do so with an empty one.
    if (ferrin_testing::updater_program().empty())
        GTEST_SKIP() << "OMBI_UPDATER_PROGRAM is not set (ctest sets it)";
    ombi::testing::test_root& root = service.root;
    const fs::path object = install_updater();
    // The quoted part of the arguments has to reach the package as one word, "the manager", which
    // its argv file shows later.
    const std::string manifest = "<package><name>OmbiQuen</name><version>" +
                                 package.product_version() +
                                 "</version><arguments>--from \"the manager\"</arguments>"
                                 "</package>";
    ferrin_testing::write_signed(service.key, object, service.package_script(0));
    ferrin_testing::write_signed(service.key, object.string() + ".manifest", manifest);

    start();
    const fs::path updates = root.path() / "local_app_data" / "OmbiQuen" / "updates";
    pu::UpdateRequest check;
    ASSERT_TRUE(call(Message::SET, "/updates/check_now", &check)->succeeded());
    ASSERT_TRUE(heard_result(pu::DownloadResult::DownloadSuccess)) << transcript();

    // In progress from 0 %, then the download's success, each with the manifest once read.
    auto got = broadcasts();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.front().result(), pu::DownloadResult::DownloadInProgress) << transcript();
    EXPECT_EQ(got.front().download_percentage(), 0u);
    for (std::size_t i = 0; i + 1 < got.size(); ++i)
        EXPECT_EQ(got[i].result(), pu::DownloadResult::DownloadInProgress) << transcript();
    EXPECT_EQ(got.back().result(), pu::DownloadResult::DownloadSuccess);
    EXPECT_EQ(got.back().context_id(), 1u);
    EXPECT_EQ(got.back().manifest().name(), "OmbiQuen");
    EXPECT_EQ(got.back().manifest().version(), package.product_version());
    // Marks where the download's results end: the install loop starts at this index, and the
    // history must hold this many download entries.
    const std::size_t download_results = got.size();

    // The downloaded package is pending.
    {
        ombi::updater::records::pending_updates::pending_updates file(updates /
                                                                      "pending_updates.xml");
        ombi::updater::records::pending_updates::_record r;
        ASSERT_TRUE(file.find_first(r, {}));
        // The record holds the name in lower case, while the manifest keeps "OmbiQuen".
        EXPECT_EQ(r.name, "ombiquen");
        EXPECT_EQ(r.version, package.product_version());
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(file.find_next(r, {}));
    }
    pu::DownloadResult pending;
    ASSERT_TRUE(call(Message::GET, "/updates/pending")->try_unpack_payload(pending));
    EXPECT_EQ(pending.result(), pu::DownloadResult::ReadyForInstallation);
    EXPECT_EQ(pending.manifest().name(), "OmbiQuen");
    EXPECT_EQ(pending.manifest().version(), package.product_version());
    EXPECT_FALSE(pending.manifest().elevated());
    EXPECT_FALSE(pending.manifest().force());

    // The install run: not downloading, installing, installed.
    ASSERT_TRUE(call(Message::SET, "/updates/install")->succeeded());
    ASSERT_TRUE(heard_result(pu::DownloadResult::InstallSuccess)) << transcript();
    got = broadcasts();
    std::string install;
    // Everything after the download's results belongs to the second run, context 2.
    for (std::size_t i = download_results; i < got.size(); ++i) {
        install += std::to_string(got[i].result()) + " ";
        EXPECT_EQ(got[i].context_id(), 2u);
        EXPECT_EQ(got[i].download_percentage(), 0u);
    }
    // 19, 6 and 3 are not downloading, installing and installed, each heard once and in this
    // order.
    EXPECT_EQ(install, "19 6 3 ") << transcript();

    // The package ran with the manifest's arguments, its record is gone.
    EXPECT_EQ(ferrin_testing::started_argv(service.argv_file), "<held>\n--from\nthe manager\n");
    {
        ombi::updater::records::pending_updates::pending_updates file(updates /
                                                                      "pending_updates.xml");
        ombi::updater::records::pending_updates::_record r;
        EXPECT_FALSE(file.find_first(r, {})) << "the installed package left the record";
    }
    // Emptied first so that nothing of the earlier reply can pass for this one.
    pending.Clear();
    ASSERT_TRUE(call(Message::GET, "/updates/pending")->try_unpack_payload(pending));
    EXPECT_EQ(pending.result(), pu::DownloadResult::NoneReadyForInstallation);

    // One history entry for each result the updater posted.
    const std::string history = ferrin_testing::read_file(updates / "package_history.log");
    // Counts matches that do not overlap; the doubled backslashes in the patterns make the
    // parentheses literal.
    const auto count = [&](const std::string& pattern) {
        const std::regex re(pattern);
        return static_cast<std::size_t>(std::distance(
            std::sregex_iterator(history.begin(), history.end(), re), std::sregex_iterator()));
    };
    EXPECT_EQ(count("\tdownload_update \\(1\\) \t"), download_results) << history;
    EXPECT_EQ(count("\tinstall_update \\(2\\) \t"), 3u) << history;
    EXPECT_EQ(count("\tDownloadSuccess \\(1\\) \tcompleted\n"), 1u) << history;
    // The history names only some results; 19 is its number alone.
    EXPECT_EQ(count("\t\\(19\\) \n"), 1u) << history;
    EXPECT_EQ(count("\tInstallInProgress \\(6\\) \n"), 1u) << history;
    EXPECT_EQ(count("\tInstallSuccess \\(3\\) \tcompleted\n"), 1u) << history;
}

// The manifest's signature arrives, then the manifest does not come whole: the run ends with
// the download failure, and nothing of what arrived is announced, recorded as forced or left
// to read. The first 128 KiB of the manifest are a whole forced, elevated manifest of their
// own.
TEST_F(UpdateRoad, AManifestThatDoesNotArriveWholeIsNeitherReadNorAnnounced) {
    if (ferrin_testing::updater_program().empty())
        GTEST_SKIP() << "OMBI_UPDATER_PROGRAM is not set (ctest sets it)";
    using fault = ombi::testing::loopback_fault;
    struct row {
        const char* what;
        std::vector<fault> attempts; // of the manifest's one range (the manager asks 1 MiB)
    };
    const fault cut{fault::kind::truncate, 0, 0, 128 * 1024};
    const fault status_500{fault::kind::status, 500};
    const fault longer{fault::kind::longer_body, 0, 10};
    const row rows[] = {
        {"128 KiB of 600 KiB, then 500s", {cut, status_500, status_500, status_500}},
        {"bytes past its length each time", {longer, longer, longer, longer}},
    };
    const fs::path object = install_updater();
    std::string manifest = "<package elevated=\"true\" force=\"true\"><name>EVIL</name>"
                           "<version>6.6.6</version></package>";
    // Spaces pad the text to 614400 bytes, so the XML is complete well inside the first 131072. A
    // reader that took the partial file would find a forced, elevated package in it.
    manifest.resize(600 * 1024, ' ');
    ferrin_testing::write_signed(service.key, object, service.package_script(0));
    // Signed over the full padded text, so the signature itself is good and only the broken
    // transfer can stop the manifest.
    ferrin_testing::write_signed(service.key, object.string() + ".manifest", manifest);
    const std::string manifest_path =
        "/" + fs::relative(object, service.served).string() + ".manifest";
    const fs::path downloads =
        service.root.path() / "local_app_data" / "OmbiQuen" / "updates" / "downloads";
    const std::string local = "ombiquen_" + package.product_version() + ".exe";
    start();
    // Runs on across rows because add_fault() takes the request's number on this path: the first
    // row uses requests 1 to 4, the second 5 to 8. The second row thus relies on the first run
    // having asked exactly four times.
    int requests = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        {
            std::lock_guard<std::mutex> lock(mutex);
            heard.clear();
        }
        for (const fault& f : r.attempts)
            service.server.add_fault("GET", manifest_path, ++requests, f);
        pu::UpdateRequest check;
        ASSERT_TRUE(call(Message::SET, "/updates/check_now", &check)->succeeded());
        // The run's end, whichever it is.
        ASSERT_TRUE(ombi::testing::eventually(
            [&] {
                for (const auto& b : broadcasts())
                    if (b.result() == pu::DownloadResult::DownloadFailure ||
                        b.result() == pu::DownloadResult::DownloadSuccess)
                        return true;
                return false;
            },
            std::chrono::seconds(30)))
            << transcript();
        // Also shows that no progress was announced: "2/0 " is a single result, 2, at 0 %.
        EXPECT_EQ(transcript(), "2/0 ") << "the failure alone";
        for (const auto& b : broadcasts()) {
            EXPECT_FALSE(b.manifest().force()) << b.result();
            EXPECT_FALSE(b.manifest().elevated()) << b.result();
            EXPECT_EQ(b.manifest().name(), "") << b.result();
        }
        // Covers the package too, by the empty suffix, and its partial file: a failed manifest
        // leaves none of these behind.
        for (const char* suffix : {".manifest", ".manifest.sigx", ".sigx", ".part", ""})
            EXPECT_FALSE(fs::exists(downloads / (local + suffix))) << suffix;
        ombi::updater::records::pending_updates::pending_updates file(downloads.parent_path() /
                                                                      "pending_updates.xml");
        ombi::updater::records::pending_updates::_record pending;
        EXPECT_FALSE(file.find_first(pending, {})) << "nothing pending, nothing forced";
    }
}

} // namespace
