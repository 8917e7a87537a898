// The provider through the router on the simulator: the default scenario's receivers and
// devices arrive as records, are listed, and follow their state.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QMetaObject>

#include "dp_endpoint_impl.h"
#include "metatypes.h"
#include "ombi/crash_reporting/crash_reporting.h"
#include "ombi/devices/routes.h"
#include "ombi/router/router.h"
#include "ombi/testing/golden.h"
#include "ombi/testing/log_capture.h"
#include "ombi/util/app_config.h"
#include "ombi/util/protobuf_utils.h"
#include "support/provider_rig.h"
#include "support/qt_loop.h"

namespace ombi::devices::testing {
namespace {

using ombi::protocol::Result;

// Keeps the breadcrumbs as "category: message" lines for a test to search, and drops the other two
// kinds of event. The lock lets a crumb come in on one thread while the test reads on another.
class breadcrumbs : public ombi::crash_reporting::sink {
public:
    void breadcrumb(std::int32_t level, const std::string& category,
                    const std::string& message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(category + ": " + message);
    }
    void exception_event(std::int32_t, const std::string&, const std::string&,
                         const std::string&) override {}
    void simple_event(std::int32_t, const std::string&, const std::string&) override {}
    // Returns a copy taken under the lock, so the caller can iterate while further crumbs arrive.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    // Mutable because lines() is const and still has to lock.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class ProviderRoad : public provider_rig {
protected:
    // The sink is in place before a test calls start_default(), so the breadcrumbs of the first
    // arrivals are caught.
    void SetUp() override {
        provider_rig::SetUp();
        crumbs = std::make_shared<breadcrumbs>();
        ombi::crash_reporting::install_sink(crumbs);
    }
    // The rig goes down first, with the sink still installed for whatever it reports on the way;
    // the sink is taken out after that.
    void TearDown() override {
        provider_rig::TearDown();
        ombi::crash_reporting::install_sink(nullptr);
    }
    // The four arrivals of the default scenario, the two devices active.
    void start_default() {
        // A failed ASSERT leaves just this function, not the test that called it. Callers that go
        // on to use the devices therefore ask HasFatalFailure() and return.
        start_router();
        start_devices(4);
        ASSERT_TRUE(wait_for_state(id_of(k_mouse), pd::Device::ACTIVE))
            << ombi::util::protobuf::to_string(last_state(id_of(k_mouse)), false, true)
            << get(path_of(routes::interface_list, id_of(k_mouse))).payload.DebugString();
        ASSERT_TRUE(wait_for_state(id_of(k_keys), pd::Device::ACTIVE))
            << ombi::util::protobuf::to_string(last_state(id_of(k_keys)), false, true)
            << get(path_of(routes::interface_list, id_of(k_keys))).payload.DebugString();
        // The receivers settle on their own threads: on a slow machine a list taken now could
        // still show one ABSENT.
        for (unsigned receiver : {k_halcyn, k_varrow})
            ASSERT_TRUE(wait_for_state(id_of(receiver), pd::Device::PRESENT))
                << ombi::util::protobuf::to_string(last_state(id_of(receiver)), false, true);
    }
    // Ids depend on what ran before in the process: the golden names them by arrival.
    pd::Device::Info normalised(pd::Device::Info info) {
        // The first arrival becomes device0, the next device1 and so on. An id without an arrival
        // record would come out empty, which the golden would show.
        std::map<std::string, std::string> names;
        int n = 0;
        for (const auto& a : broadcasts->records<pd::Device::Info>(routes::arrival))
            names[a.id()] = "device" + std::to_string(n++);
        info.set_id(names[info.id()]);
        // The receiver is renamed through the same map, so the link between a device and its
        // receiver can still be read in the golden.
        if (!info.receiver().empty())
            info.set_receiver(names[info.receiver()]);
        return info;
    }

    std::shared_ptr<breadcrumbs> crumbs;
};

TEST_F(ProviderRoad, TheDefaultScenarioArrivesAsFourRecordsAndItsDevicesBecomeActive) {
    start_default();
    if (HasFatalFailure())
        return;
    const auto arrivals = broadcasts->records<pd::Device::Info>(routes::arrival);
    ASSERT_EQ(arrivals.size(), 4u);
    const std::string halcyn = id_of(k_halcyn), varrow = id_of(k_varrow);
    const std::string mouse = id_of(k_mouse), keys = id_of(k_keys);
    // A set drops duplicates, so a size of four proves that no two devices share an id.
    EXPECT_EQ(std::set<std::string>({halcyn, varrow, mouse, keys}).size(), 4u);

    // Every record as the list answers it, once every device settled.
    const reply list = get(routes::devices_list);
    ASSERT_EQ(list.code, Result::SUCCESS) << list.what;
    std::string golden;
    const auto records = list.as<pd::Device::Info::List>();
    for (const auto& info : records.device_infos()) {
        // The info route and the list must give the same record, compared byte for byte in
        // serialised form.
        ASSERT_EQ(get(path_of(routes::info, info.id())).as<pd::Device::Info>().SerializeAsString(),
                  info.SerializeAsString());
        // Records go in the order of the list, so the golden pins that order as well as the
        // contents.
        golden += ombi::util::protobuf::to_string(normalised(info), false, true) + "\n";
    }
    ombi::testing::expect_matches_golden("default_scenario_records.json", golden);

    // Receivers stay present; the devices behind them name their receiver.
    EXPECT_EQ(last_state(mouse).receiver(), halcyn);
    EXPECT_EQ(last_state(keys).receiver(), varrow);
    for (const auto& id : {halcyn, varrow}) {
        const auto info = get(path_of(routes::info, id)).as<pd::Device::Info>();
        EXPECT_EQ(info.state(), pd::Device::PRESENT) << id;
    }

    // "activated" comes before the "changed" of the same record.
    const auto paths = broadcasts->paths();
    const auto activated = std::find(paths.begin(), paths.end(), routes::state_activated);
    ASSERT_NE(activated, paths.end());
    // Guards the read of the next element below: "activated" must not be the last broadcast.
    ASSERT_NE(activated + 1, paths.end());
    EXPECT_EQ(*(activated + 1), routes::state_changed);

    EXPECT_TRUE(std::filesystem::is_directory(ombi::app_config::devio_cache_path()))
        << ombi::app_config::devio_cache_path();
    const auto lines = crumbs->lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "device_provider: USB device arrived (PID: 0x5a02)"),
        lines.end());
}

// The user's data folder as a symbolic link gets no device cache: nothing is made where it
// points, with a line, and the devices still come.
TEST_F(ProviderRoad, ALinkedDataFolderGetsNoDeviceCache) {
    // An empty folder for the link to point at: anything found in it later was written through the
    // link.
    const std::filesystem::path users = root.path() / "users";
    const std::filesystem::path data = ombi::app_config::user_data_folder();
    std::filesystem::create_directories(users);
    // The parent has to exist for the link to be made, while the data folder itself must not:
    // creating the link throws if its name is taken.
    std::filesystem::create_directories(data.parent_path());
    std::filesystem::create_directory_symlink(users, data);
    // Capturing begins before the start, since the refusal is logged while the provider comes up.
    ombi::testing::log_capture log;
    start_default();
    EXPECT_TRUE(std::filesystem::is_empty(users));
    bool refused = false;
    // The whole message is compared, with the path and the closing newline, so a line about
    // another folder does not count.
    for (const auto& line : log.lines())
        refused = refused || line.message == "The device cache is not used: the folder " +
                                                 data.string() +
                                                 " is a symbolic link, which is not followed\n";
    EXPECT_TRUE(refused);
}

// The user's data folder swapped for a link after the start, not before: the devices write
// their caches as they go, into the folder the provider opened at its start, and nothing
// appears where the link points.
TEST_F(ProviderRoad, ADataFolderSwappedForALinkAfterTheStartIsNotWrittenThrough) {
    start_default();
    if (HasFatalFailure())
        return;
    const std::filesystem::path data = ombi::app_config::user_data_folder();
    const std::filesystem::path moved = root.path() / "moved";
    const std::filesystem::path users = root.path() / "users";
    std::filesystem::create_directories(users);
    // The real folder keeps its contents under the new name, and the old name becomes the link.
    // Code that looked the path up again would land in users, while code holding the opened folder
    // still reaches moved.
    std::filesystem::rename(data, moved);
    std::filesystem::create_directory_symlink(users, data);

    // The devices go, each writing its cache file.
    if (auto* r = ombi::router::router::instance()) {
        // The router is stopped and destroyed before the facade shuts down, with a pump in between
        // for what is still queued.
        r->stop();
        pump();
        ombi::router::router::destroy();
    }
    // The folders are looked at after the shutdown has succeeded, since the cache files are
    // written as the devices go.
    ASSERT_TRUE(facade->shutdown());
    EXPECT_TRUE(std::filesystem::is_empty(users)) << "something was written through the link";
    const std::filesystem::path cache = moved / "devio_cache";
    ASSERT_TRUE(std::filesystem::is_directory(cache));
    // Without this the test would also pass if no cache had been written anywhere, and the empty
    // users folder would prove nothing.
    EXPECT_FALSE(std::filesystem::is_empty(cache)) << "the devices wrote no cache at all";
    // Masked to the permission bits and compared for equality: the owner has full access, group
    // and others have none, which is 0700.
    EXPECT_EQ(std::filesystem::status(cache).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // A file with another extension would be a write that was not finished by giving it its final
    // name.
    for (const auto& entry : std::filesystem::directory_iterator(cache))
        EXPECT_EQ(entry.path().extension(), ".xml") << "a temporary is left: " << entry.path();
}

TEST_F(ProviderRoad, TheListsFilterByReceiverFamilyAndByReceiver) {
    start_default();
    if (HasFatalFailure())
        return;
    const std::string halcyn = id_of(k_halcyn), varrow = id_of(k_varrow);
    // with_payload separates a request without a message from one with an empty filter; both must
    // list every receiver. Empty ids mean that the request is expected to fail.
    struct row {
        const char* what;
        std::vector<pd::Receiver::PairingMethod> filter;
        bool with_payload;
        std::vector<std::string> ids;
    };
    std::vector<std::string> both = {halcyn, varrow};
    // The ids are compared in order, so this sort states that the list comes back ordered by id as
    // text, whichever receiver arrived first.
    std::sort(both.begin(), both.end());
    const row rows[] = {
        {"no payload lists every receiver", {}, false, both},
        {"an empty filter lists every receiver", {}, true, both},
        {"only Halcyn", {pd::Receiver::HALCYN}, true, {halcyn}},
        {"only Varrow-ready: none", {pd::Receiver::VARROW_READY}, true, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        pd::Receiver::Enumerate filter;
        for (auto m : r.filter)
            filter.add_pairing_method(m);
        const reply answer = get(routes::receivers_list, r.with_payload ? &filter : nullptr);
        // A filter that matches nothing answers NOT_FOUND with a text, not SUCCESS with an empty
        // list.
        if (r.ids.empty()) {
            EXPECT_EQ(answer.code, Result::NOT_FOUND);
            EXPECT_EQ(answer.what, "No devices found");
            continue;
        }
        ASSERT_EQ(answer.code, Result::SUCCESS) << answer.what;
        std::vector<std::string> ids;
        const auto listed = answer.as<pd::Device::Info::List>();
        for (const auto& i : listed.device_infos())
            ids.push_back(i.id());
        EXPECT_EQ(ids, r.ids);
    }
    // Here the list belongs to one receiver: of the two devices, just the mouse sits behind
    // Halcyn.
    const reply on_halcyn = get(path_of(routes::device_list, halcyn));
    ASSERT_EQ(on_halcyn.code, Result::SUCCESS) << on_halcyn.what;
    const auto behind = on_halcyn.as<pd::Device::Info::List>();
    ASSERT_EQ(behind.device_infos_size(), 1);
    EXPECT_EQ(behind.device_infos(0).pid(), k_mouse);
    // A device behind a receiver has no list of its own.
    EXPECT_EQ(get(path_of(routes::device_list, id_of(k_mouse))).code, Result::NO_SUCH_PATH);
}

TEST_F(ProviderRoad, RequestsTheProviderCannotServeAreRefusedClearly) {
    start_default();
    if (HasFatalFailure())
        return;
    const std::string halcyn = id_of(k_halcyn), varrow = id_of(k_varrow), mouse = id_of(k_mouse);
    pd::Receiver::Discovery start;
    start.set_status(pd::Receiver::Discovery::DISCOVER_HID_DEVICES);
    pd::Receiver::Discovery none;
    none.set_status(pd::Receiver::Discovery::NONE);
    // Copied from the valid request, so the time-out is the one thing wrong with it: 300 is above
    // the limit of 255.
    pd::Receiver::Discovery too_long = start;
    too_long.set_timeout_seconds(300);
    // Used twice: as a message of the wrong type for the discovery route, and as the right type
    // with an unusable status for the locking route.
    pd::Receiver::Locking lock_none;
    lock_none.set_status(pd::Receiver::Locking::NONE);
    // Five groups where an address has six; the next one has six groups but dashes between them.
    pd::Receiver::Pairing bad_address;
    bad_address.set_device_address("c2:4e:11:80:3a");
    pd::Receiver::Pairing lower_case;
    lower_case.set_device_address("c2-4e-11-80-3a-01");
    // An empty text means that the answer's wording is not checked, just its code.
    struct row {
        const char* what;
        ombi::protocol::Message::Verb verb;
        std::string path;
        const google::protobuf::Message* payload;
        std::int32_t code;
        std::string text;
    };
    using M = ombi::protocol::Message;
    // Besides the codes, the rows pin which check speaks. A missing path gives NO_SUCH_PATH even
    // when a payload came along, a known path with another verb gives INVALID_ARG, and a payload
    // of a foreign type gets the same text as no payload at all.
    const row rows[] = {
        {"unknown device", M::GET, path_of(routes::info, "ffff"), nullptr, Result::NO_SUCH_PATH,
         ""},
        {"a route its device lacks", M::SET, path_of(routes::pair, varrow), &start,
         Result::NO_SUCH_PATH, ""},
        {"other verb", M::SET, routes::devices_list, nullptr, Result::INVALID_ARG,
         "no handler for 'SET /devices/list'."},
        {"no discovery payload", M::SET, path_of(routes::discovery_status, halcyn), nullptr,
         Result::INVALID_ARG, "Missing devices::Receiver::Discovery parameter"},
        {"a foreign payload", M::SET, path_of(routes::discovery_status, halcyn), &lock_none,
         Result::INVALID_ARG, "Missing devices::Receiver::Discovery parameter"},
        {"discovery status NONE", M::SET, path_of(routes::discovery_status, halcyn), &none,
         Result::INVALID_ARG, "Discovery status is invalid"},
        {"a time-out the receiver cannot hold", M::SET, path_of(routes::discovery_status, halcyn),
         &too_long, Result::INVALID_ARG, "Discovery timeout_seconds must be 0 to 255"},
        {"no locking payload", M::SET, path_of(routes::locking_status, varrow), nullptr,
         Result::INVALID_ARG, "Missing devices::Receiver::Locking parameter"},
        {"locking status NONE", M::SET, path_of(routes::locking_status, varrow), &lock_none,
         Result::INVALID_ARG, "Locking status is invalid"},
        {"no pairing payload", M::SET, path_of(routes::pair, halcyn), nullptr, Result::INVALID_ARG,
         "Missing devices::Receiver::Pairing parameter"},
        {"five groups", M::SET, path_of(routes::pair, halcyn), &bad_address, Result::INVALID_ARG,
         "Invalid device address"},
        {"dashes", M::SET, path_of(routes::pair, halcyn), &lower_case, Result::INVALID_ARG,
         "Invalid device address"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const reply answer = send(r.verb, r.path, r.payload);
        EXPECT_EQ(answer.code, r.code) << answer.what;
        // The code is compared for every row, and a failure there prints the text that came back.
        if (!r.text.empty()) {
            EXPECT_EQ(answer.what, r.text);
        }
    }
    (void)mouse;
}

TEST_F(ProviderRoad, ARemovedDeviceStaysRemovedAndItsInterfaceHearsOfIt) {
    // Created before the devices start, so the removal line is caught whichever thread logs it.
    ombi::testing::log_capture log;
    start_default();
    if (HasFatalFailure())
        return;
    const std::string mouse = id_of(k_mouse);
    // A copy from before the removal, from which the late report is built further down.
    const pd::Device::Info before = last_state(mouse);
    ASSERT_EQ(set(path_of(routes::unpair, mouse)).code, Result::SUCCESS);
    // The answer to unpair can come before the removal is broadcast, so the test waits for the
    // broadcast.
    ASSERT_TRUE(wait_for([&] { return broadcasts->count(routes::removal) == 1; }));

    // The removed interface's own removal still runs, on the provider's thread, once its
    // device has gone with its thread.
    EXPECT_TRUE(wait_for(
        [&] { return log.count("Interface 0x6a82 device_interface::on_removal\n") == 1; }));

    // A state report of the removed device that was still queued lists nothing again.
    auto* endpoint = dynamic_cast<ombi::dp_endpoint::DPEndPoint*>(provider);
    // The slot is called on the endpoint itself, so the provider has to be this concrete type.
    ASSERT_NE(endpoint, nullptr);
    // Emptied here so that the zero counts at the end speak of the late report alone.
    broadcasts->clear();
    auto stale = std::make_shared<pd::Device::Info>(before);
    // The state differs from the active one the device had, so a provider that still knew the
    // device would have a change to broadcast.
    stale->set_state(pd::Device::INACTIVE);
    // Queued, so the call does not run here but when the event loop gets to it in pump(), just as
    // a report posted before the removal would. The slot is found by name at run time, so its name
    // and argument type must match the endpoint's declaration.
    QMetaObject::invokeMethod(endpoint, "on_device_state_change", Qt::QueuedConnection,
                              Q_ARG(ombi::devices::Device_Info_Ptr, stale));
    pump();
    const auto listed = get(routes::devices_list).as<pd::Device::Info::List>();
    for (const auto& info : listed.device_infos())
        EXPECT_NE(info.id(), mouse);
    // The device must be gone from both views: absent from the list and without an info path of
    // its own.
    EXPECT_EQ(get(path_of(routes::info, mouse)).code, Result::NO_SUCH_PATH);
    // Neither the general broadcast nor the one for a deactivation may go out for a device already
    // removed.
    EXPECT_EQ(broadcasts->count(routes::state_changed), 0u);
    EXPECT_EQ(broadcasts->count(routes::state_deactivated), 0u);
}

} // namespace
} // namespace ombi::devices::testing
