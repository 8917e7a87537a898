// The "/corvel/" routes through a running router over a real settings store, secure storage
// and protected storage in a test root, with the scripted ingest server.

#include "../src/corvel_endpoint_impl.h"

#include <ombi/corvel/client.h>
#include <ombi/platform/clock.h>
#include <ombi/platform/network_adapters.h>
#include <ombi/platform/wall_clock.h>
#include <ombi/protocol/corvel.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/router.h>
#include <ombi/settings/settings.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/files.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/loopback_http_server.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/app_config.h>

#include <google/protobuf/any.pb.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <ombi/testing/route_call.h>
#include <sys/stat.h>

namespace {

namespace pc = ombi::protocol::corvel;
using ombi::protocol::Message;
using ombi::router::request;
using ombi::router::request_ptr;

// Subscribes to the client's broadcasts as any other endpoint would and hands each message to the
// sink before completing the request. The sink is called from the router, not from the test's
// thread, so it has to do its own locking.
class endpoint_listener : public ombi::router::endpoint_base {
public:
    explicit endpoint_listener(std::function<void(const Message&)> sink)
        : endpoint_base("corvel test listener"), sink_(std::move(sink)) {}
    void on_register() override {
        register_subscription("/corvel/event/broadcasted",
                              [this](const request_ptr& r) -> request::status {
                                  sink_(r->message());
                                  return r->complete();
                              });
    }

private:
    std::function<void(const Message&)> sink_;
};

// Prepares environment and settings but leaves the router to start(), so that a test can first put
// a settings file, a link or a folder in place. From then on the tests talk to the endpoint
// through its routes and look at the settings and the store on disk for the effects.
class CorvelEndpoint : public ::testing::Test {
protected:
    void SetUp() override {
        ombi::corvel::client_environment env;
        env.clock = &clock_;
        env.wall = &wall_;
        env.adapters = &adapters_;
        env.timeout = std::chrono::milliseconds(5000);
        ombi::corvel::set_client_environment(env);
        server_.set_default_answer(ombi::testing::loopback_answer::with_status(200));
        ombi::settings::options opts;
        opts.clock = settings_clock_;
        ombi::settings::install(std::make_unique<ombi::settings>(opts));
    }
    // Takes things down in the reverse of their order of use: the router with its endpoints, then
    // the settings they read, and last the environment, which points at clocks of this fixture.
    // The router is stopped only if start() got to its end.
    void TearDown() override {
        if (started_)
            ombi::router::router::instance()->stop();
        ombi::router::router::destroy();
        ombi::settings::destroy();
        ombi::corvel::set_client_environment({});
    }
    void start(ombi::corvel::endpoint_options options = {0, 0, 0, 0}) {
        ombi::router::router_options ro;
        ro.watchdog_period = std::chrono::milliseconds(0);
        ombi::router::router::create("OmbiQuen", ro);
        ombi::router::register_endpoint(ombi::corvel::make_endpoint(options));
        // Set before the router starts, so that the scripted server gets whatever the client sends
        // from the first request on.
        ombi::corvel::corvel_client::instance().set_option_flag(
            ombi::corvel::option_flag::ingester_url, server_.url(""));
        // Registered before the start too; a listener added later could miss the first broadcasts.
        ombi::router::register_endpoint(
            std::make_unique<endpoint_listener>([this](const Message& m) {
                std::lock_guard<std::mutex> lock(mutex_);
                broadcasts_.push_back(m);
            }));
        ombi::router::router::instance()->start();
        started_ = true;
    }
    // When no reply comes within the time-out, the failure is recorded with the path and null is
    // returned, so the caller still has to test the pointer before going on.
    request_ptr call(Message::Verb verb, const std::string& path,
                     const google::protobuf::Message* payload = nullptr,
                     std::chrono::seconds timeout = std::chrono::seconds(20)) {
        auto reply = ombi::testing::call_route(verb, path, payload, timeout);
        if (!reply)
            ADD_FAILURE() << "no reply on " << path;
        return reply;
    }
    // On a failed call or a payload of another type the test is marked as failed, and an object
    // with default values comes back. Checks that expect false or empty would pass on it, so the
    // recorded failure is what counts.
    template <typename T>
    T get(const std::string& path) {
        T out;
        const auto r = call(Message::GET, path);
        EXPECT_TRUE(r && r->try_unpack_payload(out)) << path;
        return out;
    }
    // Gives a copy made under the lock, so the result does not change while a test walks through
    // it. Messages with a payload of another type are left out.
    std::vector<pc::BroadcastedEvent> broadcasts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<pc::BroadcastedEvent> out;
        for (const auto& m : broadcasts_) {
            pc::BroadcastedEvent e;
            if (m.payload().UnpackTo(&e))
                out.push_back(e);
        }
        return out;
    }
    // Text comparison works because the keys come out sorted. Where no record exists, the result
    // is "null".
    std::string stored_analytics() {
        return ombi::settings::instance()->get_json("analytics").dump();
    }
    std::filesystem::path store_folder() const {
        return ombi::app_config::analytics_storage_folder();
    }
    // For use before start(): the settings store is closed, the file is written, and a new store
    // is opened that reads it. The unnamed stream is closed at the end of its statement, so the
    // text is on disk before the new store looks.
    void put_settings(const std::string& text) {
        ombi::settings::destroy();
        const auto file = root_.local_app_data() / "OmbiQuen" / "settings.json";
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
        ombi::settings::options opts;
        opts.clock = settings_clock_;
        ombi::settings::install(std::make_unique<ombi::settings>(opts));
    }

    ombi::testing::test_root root_;
    ombi::testing::log_capture logs_;
    ombi::platform::manual_clock clock_;
    ombi::platform::manual_clock settings_clock_;
    ombi::platform::manual_wall_clock wall_{1700000000};
    ombi::platform::injected_adapter_events adapters_;
    ombi::testing::loopback_http_server server_{clock_};
    bool started_ = false;
    mutable std::mutex mutex_;
    std::vector<Message> broadcasts_;
};

TEST_F(CorvelEndpoint, AFirstStartHasConsentOffAndWritesNothing) {
    start();
    const auto status = get<pc::Status>("/corvel/status");
    EXPECT_FALSE(status.enabled());
    EXPECT_FALSE(status.needs_updating());
    EXPECT_EQ(status.version_number(), "2019.12");
    // Reading the status must not create a record. The defaults shown above exist only in the
    // answer, not in the settings.
    EXPECT_EQ(stored_analytics(), "null");
    const auto info = get<pc::Info>("/corvel/info");
    EXPECT_EQ(info.version_number(), "2019.12");
    EXPECT_EQ(info.os_name(), "linux");
    EXPECT_EQ(info.app_id(), "wemb");
    EXPECT_EQ(info.os_bit(), 64u);
    EXPECT_EQ(info.user_id().size(), 64u);
    EXPECT_EQ(info.storage_path(), store_folder().string());
    EXPECT_FALSE(info.host_id().empty());
    // Defaults the policy wrote.
    const auto config = get<pc::Config>("/corvel/config");
    // 2880 minutes are 48 hours, so a batch that does not fill up becomes due after two days.
    EXPECT_EQ(config.event_request().submission_interval_minutes(), 2880u);
    EXPECT_EQ(config.event_request().maximum_events_per_request(), 100u);
    EXPECT_GT(get<pc::Telemetry>("/corvel/telemetry").submission_interval().next_timer_reset(), 0u);
}

// Consent given under another version does not carry over. The record of "2018.01" is replaced as
// a whole: enabled and user_prompted fall back to false, and needs_updating tells the window to
// ask again.
TEST_F(CorvelEndpoint, AnOutdatedRecordIsReplacedAndWrittenBack) {
    put_settings(R"({"analytics":{"enabled":true,"userPrompted":true,"versionNumber":"2018.01"}})");
    start();
    const auto status = get<pc::Status>("/corvel/status");
    EXPECT_FALSE(status.enabled());
    EXPECT_TRUE(status.needs_updating());
    EXPECT_FALSE(status.user_prompted());
    // Fields that are false are left out of the stored record, so two entries are all that remains
    // of it.
    EXPECT_EQ(stored_analytics(), R"({"needsUpdating":true,"versionNumber":"2019.12"})");
}

TEST_F(CorvelEndpoint, SetStatusKeepsTheVersionAndStoresConsent) {
    put_settings(R"({"analytics":{"versionNumber":"2019.12"}})");
    start();
    pc::Status s;
    s.set_enabled(true);
    s.set_user_prompted(true);
    // The version belongs to the endpoint. The caller's "other" is ignored without an error, and
    // the check below finds "2019.12" unchanged.
    s.set_version_number("other");
    ASSERT_TRUE(call(Message::SET, "/corvel/status", &s)->succeeded());
    const auto back = get<pc::Status>("/corvel/status");
    EXPECT_TRUE(back.enabled());
    EXPECT_EQ(back.version_number(), "2019.12");
    EXPECT_EQ(stored_analytics(),
              R"({"enabled":true,"userPrompted":true,"versionNumber":"2019.12"})");
    // The status comes from the record, while this value shows that the running client was told of
    // the consent as well.
    EXPECT_TRUE(get<pc::Info>("/corvel/info").enabled());
}

// A SET by entries, as the window sends its consent: only the fields named change, so what
// another writer set in between (here needs_updating) stays; a refused record changes nothing.
TEST_F(CorvelEndpoint, ASetByEntriesChangesOnlyTheFieldsItNames) {
    put_settings(R"({"analytics":{"needsUpdating":true,"versionNumber":"2019.12"}})");
    start();
    const auto entries = [](std::initializer_list<std::pair<const char*, bool>> values) {
        pc::Status s;
        // Whatever the plain fields hold is not read when entries come.
        s.set_needs_updating(false);
        s.set_version_number("other");
        for (const auto& [key, value] : values) {
            auto* entry = s.add_key_value();
            entry->set_key(key);
            entry->set_bool_value(value);
        }
        return s;
    };
    const auto consent = entries({{"enabled", true}, {"user_prompted", true}});
    ASSERT_TRUE(call(Message::SET, "/corvel/status", &consent)->succeeded());
    auto back = get<pc::Status>("/corvel/status");
    EXPECT_TRUE(back.enabled());
    EXPECT_TRUE(back.user_prompted());
    EXPECT_TRUE(back.needs_updating()) << "a field not named was set back";
    EXPECT_EQ(back.version_number(), "2019.12");
    // The entries are instructions for one SET and not part of the record, so they do not come
    // back in the answer.
    EXPECT_EQ(back.key_value_size(), 0);
    EXPECT_EQ(stored_analytics(), R"({"enabled":true,"needsUpdating":true,)"
                                  R"("userPrompted":true,"versionNumber":"2019.12"})");
    EXPECT_TRUE(get<pc::Info>("/corvel/info").enabled()) << "the client has the consent";

    // By its JSON name too.
    const auto updated = entries({{"needsUpdating", false}});
    ASSERT_TRUE(call(Message::SET, "/corvel/status", &updated)->succeeded());
    back = get<pc::Status>("/corvel/status");
    EXPECT_FALSE(back.needs_updating());
    EXPECT_TRUE(back.enabled());

    struct refused_case {
        const char* why;
        const char* key; // the entry the answer names
        pc::Status record;
    };
    std::vector<refused_case> refused;
    refused.push_back(
        {"the version is the endpoint's", "version_number", entries({{"version_number", true}})});
    // The first entry is valid and would turn consent off. The stored record must still say
    // enabled afterwards, which shows that the entries are all checked before one of them is
    // applied.
    refused.push_back({"no such field", "colour", entries({{"enabled", false}, {"colour", true}})});
    auto text = entries({{"enabled", false}});
    // The text "false" is not converted to a boolean; the type of the value has to match the
    // field.
    text.mutable_key_value(0)->set_string_value("false");
    refused.push_back({"a text", "enabled", text});
    auto empty = entries({{"user_prompted", false}});
    // Leaves an entry with a key and no value at all. Reading it as false would take back
    // user_prompted without anyone having said so.
    empty.mutable_key_value(0)->clear_value();
    refused.push_back({"no value", "user_prompted", empty});
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        const auto reply = call(Message::SET, "/corvel/status", &c.record);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result_code(), ombi::protocol::Result::INVALID_ARG);
        EXPECT_NE(reply->result_what().find(c.key), std::string::npos) << reply->result_what();
        EXPECT_EQ(stored_analytics(),
                  R"({"enabled":true,"userPrompted":true,"versionNumber":"2019.12"})");
    }
}

// The broadcast carries the event as maps from name to JSON text. A number therefore arrives as 5
// and a string with its quotes, as "x" in quotes, and the fields of the data stand next to cat in
// the same map.
TEST_F(CorvelEndpoint, AnEventIsStoredAndBroadcastWithItsMaps) {
    put_settings(R"({"analytics":{"enabled":true,"versionNumber":"2019.12"}})");
    start();
    pc::Event e;
    // Category 7 comes out as "unknown", and the event is still accepted and saved.
    e.set_category(static_cast<pc::Event::Category>(7));
    e.set_id("click");
    e.set_data(R"({"n":5,"s":"x"})");
    ASSERT_TRUE(call(Message::SET, "/corvel/event", &e)->succeeded());
    ASSERT_TRUE(ombi::testing::eventually([&] { return !broadcasts().empty(); }));
    const auto b = broadcasts()[0];
    ASSERT_EQ(b.event_type(), pc::BroadcastedEvent::ANALYTIC_EVENT_ADDED);
    const auto& added = b.analytic_event_added();
    EXPECT_TRUE(added.saved());
    const auto& event = added.event_data().event();
    EXPECT_EQ(event.at("cat"), "\"unknown\"");
    EXPECT_EQ(event.at("n"), "5");
    EXPECT_EQ(event.at("s"), "\"x\"");
    EXPECT_EQ(added.event_data().batch().at("consent"), "true");
    std::size_t files = 0;
    // Counts files exactly two levels below a folder named batch, since the store holds other
    // files as well, such as the session index. One event is far from the default 100 of a batch,
    // so it is still on disk here.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store_folder()))
        files += entry.is_regular_file() &&
                 entry.path().parent_path().parent_path().filename() == "batch";
    EXPECT_EQ(files, 1u);
}

TEST_F(CorvelEndpoint, TheStoreIsPrivateAndALinkedStoreIsRefused) {
    start();
    struct stat st {};
    ASSERT_EQ(::stat(store_folder().c_str(), &st), 0);
    // The mask 07777 includes the set-id and sticky bits, so a folder with one of those set in
    // addition to 0700 would fail.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const auto info = get<pc::Info>("/corvel/info");
    ASSERT_EQ(::stat((store_folder() / info.user_id()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Another user's store: one made elsewhere cannot be given away in a test, so a plain
    // file stands for a store that is not a folder of ours.
    { std::ofstream(root_.temp() / "a-file") << "x"; }
    EXPECT_FALSE(ombi::corvel::corvel_endpoint_impl::configure_storage_folder(
        root_.temp(), "a-file", "u", false));
    // A store left open to others is closed again.
    std::filesystem::create_directories(root_.temp() / "open" / "u");
    ::chmod((root_.temp() / "open").c_str(), 0777);
    // Succeeds and closes the folder: 0777 set just before has to be 0700 afterwards. An existing
    // folder of the user's own is taken over, not refused.
    EXPECT_TRUE(ombi::corvel::corvel_endpoint_impl::configure_storage_folder(root_.temp(), "open",
                                                                             "u", false));
    ASSERT_EQ(::stat((root_.temp() / "open").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const auto elsewhere = root_.temp() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    const auto linked = root_.temp() / "linked";
    std::filesystem::create_directory_symlink(elsewhere, linked);
    EXPECT_FALSE(ombi::corvel::corvel_endpoint_impl::configure_storage_folder(
        root_.temp(), "linked", "u", false));
    // Looks behind the link: the refusal has to come before the user's folder is made, not after
    // it.
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "u"));
    // The same refusal with the last argument true, so neither mode goes through the link.
    EXPECT_FALSE(ombi::corvel::corvel_endpoint_impl::configure_storage_folder(root_.temp(),
                                                                              "linked", "u", true));
}

// Unless the user names the program-data folder, it is a folder of the program's below the
// user's data folder: walked to without following a link, so a link another user planted at its
// name (the data folder open to others) gets nothing; made where missing, it is the user's alone.
TEST_F(CorvelEndpoint, TheDefaultProgramDataFolderIsWalkedToAsTheUsersOwn) {
    ::unsetenv("OMBI_PROGRAM_DATA_DIR");
    const auto data = root_.local_app_data();
    ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
    const auto program_data = data / "ombi-programdata";
    const auto elsewhere = root_.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, program_data);
    put_settings(R"({"analytics":{"enabled":true,"versionNumber":"2019.12"}})");
    start();
    // The log line marks the point at which the client has started. Without this wait the check
    // for an empty folder could pass simply because nothing had happened yet.
    ASSERT_TRUE(ombi::testing::eventually(
        [&] { return logs_.has("provider_corvel", 3, "Starting analytics client. \n"); }));
    EXPECT_TRUE(logs_.has("provider_corvel", 1,
                          "The analytics store cannot be used: events are not kept.\n"));
    // The streamed part is evaluated only when the check fails. That is necessary here, because an
    // empty folder gives an iterator that must not be dereferenced.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere))
        << std::filesystem::directory_iterator(elsewhere)->path();

    // Without the link, the store is made below the data folder, each folder of it 0700.
    std::filesystem::remove(program_data);
    const auto root = ombi::app_config::analytics_storage_root();
    // With the variable unset, the walk begins at the data folder itself. The program-data folder
    // is then one of the steps below it, and so a link in its place is noticed.
    EXPECT_EQ(root, data);
    // The relative path is worked out from the text alone, without touching the disk, and holds
    // every folder between the root and the store. Passing the full path as root instead would
    // leave those folders unchecked.
    EXPECT_TRUE(ombi::corvel::corvel_endpoint_impl::configure_storage_folder(
        root, store_folder().lexically_relative(root), "u", false));
    for (const auto& folder : {program_data, store_folder(), store_folder() / "u"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
}

// The folder above this user's store swapped for a link once the endpoint runs: the events and
// the session index go on into the store opened at the start, and nothing is made in the link's
// target.
TEST_F(CorvelEndpoint, AFolderAboveTheStoreSwappedForALinkIsNotGoneThrough) {
    put_settings(R"({"analytics":{"enabled":true,"versionNumber":"2019.12"}})");
    start();
    const auto user_id = get<pc::Info>("/corvel/info").user_id();
    const auto moved = root_.temp() / "moved";
    const auto elsewhere = root_.temp() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    // Reads through the new name of the store, because the old name leads to the link from here
    // on. An index that does not exist yet gives an empty string.
    const auto session = [&] {
        std::error_code ec;
        return std::filesystem::exists(moved / user_id / "session.json", ec)
                   ? ombi::testing::read_file(moved / user_id / "session.json")
                   : std::string();
    };
    // Renaming changes the name and not the folder, so a store that was opened before goes on
    // writing into it. Code that opened the path again for each file would follow the link made
    // below.
    std::filesystem::rename(store_folder(), moved);
    // Taken after the move and before the first event, so that a later difference can only come
    // from what is written after the swap.
    const std::string session_before = session();
    std::filesystem::create_directory_symlink(elsewhere, store_folder());
    // Six events stay well below the default 100 of a batch. No upload becomes due, and all six
    // files can be counted.
    for (int i = 0; i < 6; ++i) {
        pc::Event e;
        e.set_category(static_cast<pc::Event::Category>(7));
        e.set_id("click" + std::to_string(i));
        ASSERT_TRUE(call(Message::SET, "/corvel/event", &e)->succeeded());
    }
    ASSERT_TRUE(ombi::testing::eventually([&] { return broadcasts().size() >= 6; }));
    for (const auto& b : broadcasts())
        EXPECT_TRUE(b.analytic_event_added().saved());
    std::size_t files = 0;
    std::error_code ec;
    // Steps with an error code, so an entry that changes during the walk ends the loop and does
    // not throw out of the test.
    for (std::filesystem::recursive_directory_iterator it(moved / user_id / "batch", ec), end;
         !ec && it != end; it.increment(ec))
        files += it->is_regular_file();
    EXPECT_EQ(files, 6u);
    // The index may be written later than the events are announced, hence the wait. It has to
    // exist and differ from the earlier text; an unchanged one would mean that the update went
    // elsewhere or was lost.
    EXPECT_TRUE(ombi::testing::eventually([&] {
        const std::string now = session();
        return !now.empty() && now != session_before;
    })) << session();
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere))
        << std::filesystem::directory_iterator(elsewhere)->path();
}

// An event's id and data together may be 256 KiB: one past it is refused with the reason and
// kept nowhere, synchronous or not; the program's own events (a few KiB) are far below it.
TEST_F(CorvelEndpoint, AnEventPastItsSizeIsRefusedWithTheReason) {
    // Consent is on, so a refusal in this test can only come from the size and not from the list
    // of events allowed without consent.
    put_settings(R"({"analytics":{"enabled":true,"versionNumber":"2019.12"}})");
    start();
    const std::size_t limit = 256 * 1024;
    const struct {
        const char* name;
        std::size_t size; // of the id and data together
        bool synchronous;
        bool taken;
    } rows[] = {
        {"small", 40, false, true},
        {"one below the limit", limit - 1, false, true},
        {"at the limit", limit, false, true},
        {"one past the limit", limit + 1, false, false},
        {"1 MiB", 1024 * 1024, false, false},
        {"3.9 MB", 3900000, false, false},
        {"the largest an event file may be", 4 * 1024 * 1024, false, false},
        {"synchronous, one past the limit", limit + 1, true, false},
    };
    int kept = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pc::Event e;
        e.set_category(pc::Event::APP);
        e.set_id("sized");
        // The frame is the id (5 bytes) plus the 8 characters of JSON around the filling, 13 in
        // all. For the row at the limit that leaves 262144 - 13 = 262131 times x.
        const std::size_t frame = e.id().size() + 8;
        e.set_data(R"({"s":")" + std::string(row.size - frame, 'x') + R"("})");
        e.set_synchronous(row.synchronous);
        // Guards the arithmetic above: if the id or the JSON frame is changed, the test stops here
        // and does not quietly try sizes beside the limit.
        ASSERT_EQ(e.id().size() + e.data().size(), row.size);
        // A message of megabytes takes seconds through the router in the sanitized build, and
        // several times that on two cores shared with the rest of the suite.
        const auto reply = call(Message::SET, "/corvel/event", &e, std::chrono::seconds(180));
        ASSERT_TRUE(reply);
        if (row.taken) {
            EXPECT_TRUE(reply->succeeded()) << reply->result_what();
            ++kept;
            continue;
        }
        EXPECT_EQ(reply->result_code(), ombi::protocol::Result::INVALID_ARG);
        // The message names the real size, so for the first row past the limit it says 262145
        // bytes.
        EXPECT_EQ(reply->result_what(), "the event's id and data are " + std::to_string(row.size) +
                                            " bytes; an analytic event may have at most 262144");
    }
    // The events taken are stored (and then uploaded); no other was.
    const auto added = [&] {
        std::vector<pc::BroadcastedEvent::AnalyticEventAdded> out;
        for (const auto& b : broadcasts())
            if (b.event_type() == pc::BroadcastedEvent::ANALYTIC_EVENT_ADDED)
                out.push_back(b.analytic_event_added());
        return out;
    };
    // Waits until the three accepted events are there and then compares for equality, so that a
    // refused event that was stored after all would show as a fourth.
    ASSERT_TRUE(ombi::testing::eventually([&] { return added().size() >= 3u; }));
    EXPECT_EQ(added().size(), static_cast<std::size_t>(kept));
    for (const auto& a : added())
        EXPECT_TRUE(a.saved());
}

// The testing part of a configuration is kept in the settings and shapes every file the store
// writes: an indentation or a job name past its bound is refused with the reason, and the
// configuration before it stays.
TEST_F(CorvelEndpoint, AConfigurationThatWouldGrowTheFilesIsRefused) {
    put_settings(R"({"analytics":{"enabled":true,"versionNumber":"2019.12"}})");
    start();
    const struct {
        const char* name;
        std::int32_t indent;
        std::size_t job_name;
        const char* why; // empty when taken
    } rows[] = {
        {"the window's", 2, 0, ""},
        {"compact", -1, 0, ""},
        {"at the bounds", 16, 256, ""},
        {"an indentation past it", 17, 0, "indentJson 17 is more than 16"},
        {"an indentation of two billion", 2000000000, 0, "indentJson 2000000000 is more than 16"},
        {"a job name past it", 2, 257, "jobName of 257 bytes is longer than 256"},
        {"a job name of 64 KiB", 2, 64 << 10, "jobName of 65536 bytes is longer than 256"},
    };
    // The last indentation that was accepted. After the row at the bounds it is 16, and the four
    // refused rows that follow must all still read 16, which is why the accepted rows come first.
    std::int32_t kept_indent = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pc::Config c;
        c.mutable_testing()->set_indent_json(row.indent);
        c.mutable_testing()->set_job_name(std::string(row.job_name, 'j'));
        const auto reply = call(Message::SET, "/corvel/config", &c);
        ASSERT_TRUE(reply);
        // An empty reason marks a row that has to be accepted. The bounds themselves, 16 and 256,
        // belong to these, and so does -1 for compact output.
        if (*row.why == '\0') {
            EXPECT_TRUE(reply->succeeded()) << reply->result_what();
            kept_indent = row.indent;
        } else {
            EXPECT_EQ(reply->result_code(), ombi::protocol::Result::INVALID_ARG);
            EXPECT_EQ(reply->result_what(), row.why);
        }
        EXPECT_EQ(get<pc::Settings>("/corvel/settings").config().testing().indent_json(),
                  kept_indent);
        // Holds for every row. The longest accepted name has 256 bytes, while the refused one of
        // 64 << 10 = 65536 bytes would go far past the 1024 if it had been written in spite of the
        // error.
        EXPECT_LE(stored_analytics().size(), 1024u);
    }
}

TEST_F(CorvelEndpoint, TestOptionsPurgeOnlyThisUsersFolderAndGiveNoPassword) {
    // Made before the first start, next to the folder this user will get. It has to survive both
    // starts.
    const auto other = store_folder() / "another-user";
    std::filesystem::create_directories(other);
    { std::ofstream(other / "kept") << "x"; }
    start({1, 0, 1, 1});
    const auto info = get<pc::Info>("/corvel/info");
    // The folder is named after the user id, which is known only once the endpoint has run. That
    // is why the test starts twice: the first time to learn the name, the second to see the folder
    // emptied.
    const auto my_folder = store_folder() / info.user_id();
    { std::ofstream(my_folder / "old") << "x"; }
    EXPECT_FALSE(get<pc::Status>("/corvel/status").enabled());
    ombi::router::router::instance()->stop();
    ombi::router::router::destroy();
    // The router is already gone, so TearDown must not stop it again if the second start ends
    // early; start() sets the flag anew.
    started_ = false;
    start({1, 0, 1, 1});
    EXPECT_TRUE(std::filesystem::exists(other / "kept"));
    // Means something only because the same user id comes back after the restart: the purge has to
    // hit the folder into which "old" was written.
    EXPECT_FALSE(std::filesystem::exists(my_folder / "old"));
    std::string password;
    // The false result says that the flag holds no password at all under these options, which is
    // more than an empty text would say.
    EXPECT_FALSE(ombi::corvel::corvel_client::instance().get_option_flag(
        ombi::corvel::option_flag::password, password));
}

} // namespace
