// Both pairing roads, unpairing, removal and the device's own changes through the router
// alone, on the simulator: what a client of the provider sees.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ombi/devices/routes.h"
#include "ombi/sim/simulated_device.h"
#include "ombi/sim/simulated_receiver.h"
#include "support/provider_rig.h"
#include "support/qt_loop.h"

namespace ombi::devices::testing {
namespace {

using namespace std::chrono_literals;
using ombi::protocol::Result;

// Drives two simulated receivers through the router and checks both the replies and the broadcasts
// a client gets. A fixture builds a scenario with short timings, start_all brings the router and
// devices up and subscribes to the receiver broadcasts, and the tests then send requests and wait
// on the recorded broadcasts. Those records are shared state: tests clear them before an action so
// that a wait cannot be met by an older record. For pairing commands the simulator's wire log is
// read as well. A derived fixture adds a device in recovery and one refused lock command, and a
// last plain test compares the route strings with literals.
constexpr unsigned k_new_keys = 0x6A75, k_clicker = 0x6A90, k_wrong = 0x6A91;
// The mouse the default scenario has near the Varrow receiver.
constexpr unsigned k_joiner = 0x6A87;
// The digits are lower case because wire_has_pair searches the log for them as text, next to
// digits that its own %02x also writes in lower case.
const std::string k_keys_address = "c2:4e:11:80:3a:01";
const std::string k_clicker_address = "d1:00:00:00:00:02";
const std::string k_wrong_address = "d1:00:00:00:00:03";

// Each byte takes three characters of the text, two digits and a colon, so byte i starts at i * 3:
// for "c2:4e:11:80:3a:01" byte 1 is substr(3, 2), "4e", which becomes 0x4e. A text that is too
// short or does not start a pair with a hex digit makes substr or stoul throw, which fails the
// test.
ombi::sim::device_address address_of(const std::string& text) {
    ombi::sim::device_address a{};
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<std::uint8_t>(std::stoul(text.substr(i * 3, 2), nullptr, 16));
    return a;
}

// The default scenario with short timings and, near the Halcyn receiver, a two-button mouse
// and a wrong typist more.
class PairingRoad : public provider_rig {
protected:
    // The local halcyn below hides the fixture's string member of the same name. Here it is the
    // receiver's description; the member is not filled until start_all.
    ombi::sim::scenario make_scenario() override {
        // Read by the receivers as they are made, right after this.
        wire_file = (root.temp() / "wire.log").string();
        ::setenv("OMBI_SIM_WIRE_LOG", wire_file.c_str(), 1);
        ombi::sim::scenario s = still_default_scenario();
        // The loop takes references, since shortened timings on a copy would never reach the
        // scenario that is returned.
        for (auto& r : s.receivers) {
            r.description.timings.advertise_interval = 20ms;
            r.description.timings.entry_delay = 50ms;
            r.description.timings.key_interval = 20ms;
            r.description.timings.connect_delay = 50ms;
        }
        auto& halcyn = s.receivers.at(0).description;
        // This is a copy, not a reference: the push_back calls below may move the vector's
        // elements, and base is still needed as the pattern for the later devices. For the same
        // reason the passkey has to be written back into the list.
        ombi::sim::nearby_device base = halcyn.nearby.at(0);
        base.passkey = "123456";
        halcyn.nearby.at(0) = base;

        ombi::sim::nearby_device clicker = base;
        clicker.address = address_of(k_clicker_address);
        clicker.device.product_id = k_clicker;
        clicker.device.name = "Ombrisk Click Mouse";
        clicker.name = "";
        // The type, flags and entropy make this a two-button device.
        // TwoButtonsPairAndAWrongEntryFails expects the same flags 0x02 and entropy 10 in the
        // pairing command, where a passkey device has 0x01 and 20.
        clicker.pairing.device_type = 2;
        clicker.pairing.auth_flags = 0x02;
        clicker.pairing.entropy_length = 10;
        halcyn.nearby.push_back(clicker);

        ombi::sim::nearby_device wrong = base;
        wrong.address = address_of(k_wrong_address);
        wrong.device.product_id = k_wrong;
        wrong.device.name = "Ombrisk Wrong Keys";
        wrong.name = "";
        // Apart from its identity, this device differs from the keyboard it was copied from in how
        // it types, so its pairing starts normally and fails at the entry.
        wrong.entry = ombi::sim::passkey_entry::wrong;
        halcyn.nearby.push_back(wrong);

        return s;
    }

    // The ids have to be known before the subscriptions, because they are part of the paths, and
    // the subscriptions have to stand before a test acts, or its first broadcasts would be missed.
    // The four devices are the two receivers, the mouse and the keyboard. An ASSERT in here leaves
    // only this method, so callers check HasFatalFailure before they go on.
    void start_all() {
        start_router();
        start_devices(4);
        halcyn = id_of(k_halcyn);
        varrow = id_of(k_varrow);
        for (const char* p :
             {routes::discovery_advertised, routes::discovery_changed, routes::pair_changed,
              routes::passkey_displayed, routes::passkey_entry})
            broadcasts->subscribe(path_of(p, halcyn));
        broadcasts->subscribe(path_of(routes::locking_changed, varrow));
        // Both paired devices must be active first, so that state changes a test sees later come
        // from its own actions and not from the start.
        ASSERT_TRUE(wait_for_state(id_of(k_mouse), pd::Device::ACTIVE));
        ASSERT_TRUE(wait_for_state(id_of(k_keys), pd::Device::ACTIVE));
    }

    // Starts a discovery and waits for the three Halcyn devices nearby.
    void discover() {
        pd::Receiver::Discovery start;
        start.set_status(pd::Receiver::Discovery::DISCOVER_HID_DEVICES);
        start.set_timeout_seconds(30);
        // The reply says that the discovery was accepted; the devices themselves come later, as
        // broadcasts, which is why the wait below follows.
        const reply started = set(path_of(routes::discovery_status, halcyn), &start);
        ASSERT_EQ(started.code, Result::SUCCESS) << started.what;
        EXPECT_EQ(started.as<pd::Receiver::Discovery>().error(),
                  pd::Receiver::Discovery::NO_DISCOVERY_ERROR);
        EXPECT_EQ(started.as<pd::Receiver::Discovery>().receiver_id(), halcyn);
        // Three is a lower limit, so a longer list passes too. The list counts records since the
        // last clear, so discover is meant to be called before a test clears them.
        ASSERT_TRUE(wait_for([&] { return advertised().size() >= 3; })) << advertised().size();
    }
    std::vector<pd::Receiver::Advertise> advertised() const {
        return broadcasts->records<pd::Receiver::Advertise>(
            path_of(routes::discovery_advertised, halcyn));
    }
    // The reply is returned unchecked so that the caller can judge it. Success here means that the
    // pairing was started; how it ended is told by the last record of pairing_states.
    reply pair(const std::string& address, pd::Receiver::Pairing::AuthenticationMethod method) {
        pd::Receiver::Pairing asked;
        asked.set_device_address(address);
        asked.set_authentication_method(method);
        return set(path_of(routes::pair, halcyn), &asked);
    }
    std::vector<pd::Receiver::PairingState> pairing_states() const {
        return broadcasts->records<pd::Receiver::PairingState>(
            path_of(routes::pair_changed, halcyn));
    }
    // The codes are returned as plain ints in the order they were broadcast, so a test can compare
    // the whole sequence with a vector or just count it.
    std::vector<int> entry_codes() const {
        std::vector<int> out;
        for (const auto& e : broadcasts->records<pd::Receiver::PassKeyEntry>(
                 path_of(routes::passkey_entry, halcyn)))
            out.push_back(e.code());
        return out;
    }
    // Looks at the last state alone, and checks for an empty list first because back() on one is
    // undefined. STOP ends a failed pairing as well as a good one, so callers read the error
    // separately. A STOP left from an earlier pairing would satisfy this at once: clear the
    // broadcasts before pairing again.
    bool stopped() {
        return wait_for([&] {
            const auto states = pairing_states();
            return !states.empty() && states.back().state() == pd::Receiver::PairingState::STOP;
        });
    }

    void TearDown() override {
        // The rig is taken down while the variable is still set. It is removed afterwards because
        // the environment belongs to the whole process and would otherwise carry this test's log
        // path into the next one.
        provider_rig::TearDown();
        ::unsetenv("OMBI_SIM_WIRE_LOG");
    }

    // Whether the receiver was written a pairing command for the address (which it takes last
    // pair first) with these authentication flags and entropy length.
    bool wire_has_pair(const std::string& address, std::uint8_t flags, std::uint8_t entropy) {
        // For "c2:4e:11:80:3a:01" with flags 0x01 and entropy 20 the pairs reversed give
        // "013a80114ec2" and the tail gives "0114", 20 being 0x14, so the text searched for is
        // "013a80114ec20114".
        std::string reversed;
        for (int i = 5; i >= 0; --i)
            reversed += address.substr(static_cast<std::size_t>(i) * 3, 2);
        // Two bytes at two digits each need four characters and the terminator, so eight is enough
        // for any flags and entropy.
        char tail[8];
        std::snprintf(tail, sizeof tail, "%02x%02x", flags, entropy);
        const std::string wanted = reversed + tail;
        std::ifstream in(wire_file);
        std::string line;
        while (std::getline(in, line)) {
            // This test must come before the spaces are removed, since the prefix contains spaces
            // itself. It keeps the search to writes to the Halcyn receiver, so a reply or
            // notification with the same bytes does not count as a command.
            if (line.rfind("W receiver sim:halcyn0 ", 0) != 0)
                continue;
            // The log separates its bytes with spaces; without them the command is one run of
            // digits that a single find can match wherever it starts in the line.
            line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
            if (line.find(wanted) != std::string::npos)
                return true;
        }
        return false;
    }

    // Ids given by the provider, filled by start_all; before that the strings are empty and a path
    // built from them names no receiver.
    std::string halcyn, varrow;
    // Set by make_scenario and read by wire_has_pair, so both use the same log.
    std::string wire_file;
};

TEST_F(PairingRoad, AHalcynReceiverDiscoversAndPairsWithAPasskey) {
    start_all();
    if (HasFatalFailure())
        return;
    discover();
    if (HasFatalFailure())
        return;
    // The list is copied once, so the iterator found below stays valid while later advertisements
    // come in.
    const auto ads = advertised();
    auto keys = std::find_if(ads.begin(), ads.end(),
                             [](const auto& a) { return a.device_address() == k_keys_address; });
    // Has to be fatal, as the checks after it dereference the iterator.
    ASSERT_NE(keys, ads.end());
    EXPECT_EQ(keys->pid(), k_new_keys);
    EXPECT_EQ(keys->name(), "Ombrisk Wave Keys K5");
    EXPECT_EQ(keys->authentication_method(), pd::Receiver::Pairing::PASSKEY);
    EXPECT_EQ(keys->device_type(), pd::Device::KEYBOARD);
    EXPECT_EQ(keys->receiver_id(), halcyn);
    // One advertisement per device, however often it advertises.
    EXPECT_EQ(std::count_if(ads.begin(), ads.end(),
                            [](const auto& a) { return a.device_address() == k_keys_address; }),
              1);
    const auto discovery =
        broadcasts->records<pd::Receiver::Discovery>(path_of(routes::discovery_changed, halcyn));
    ASSERT_FALSE(discovery.empty());
    EXPECT_EQ(discovery.front().state(), pd::Receiver::Discovery::START);

    // The advertisements are already copied, so they can go. After this, the first pairing state
    // recorded belongs to the pairing started next, which the check on states.front() depends on.
    broadcasts->clear();
    const reply paired = pair(k_keys_address, pd::Receiver::Pairing::PASSKEY);
    ASSERT_EQ(paired.code, Result::SUCCESS) << paired.what;
    const auto answer = paired.as<pd::Receiver::Pairing>();
    EXPECT_EQ(answer.error(), pd::Receiver::Pairing::NO_PAIRING_ERROR);
    EXPECT_EQ(answer.device_address(), k_keys_address);
    EXPECT_EQ(answer.authentication_method(), pd::Receiver::Pairing::PASSKEY);
    EXPECT_EQ(answer.receiver_id(), "") << "a receiver's own object has no receiver above it";
    // The reply could echo the request without the receiver having been asked, so the command is
    // also looked for on the wire.
    EXPECT_TRUE(wire_has_pair(k_keys_address, 0x01, 20)) << "flags 1 and entropy 20 on the wire";

    ASSERT_TRUE(stopped());
    const auto states = pairing_states();
    EXPECT_EQ(states.front().state(), pd::Receiver::PairingState::START);
    const auto& stop = states.back();
    EXPECT_EQ(stop.error(), pd::Receiver::PairingState::NO_PAIRING_ERROR);
    EXPECT_EQ(stop.device_address(), k_keys_address);
    // Slot 0 is held by the mouse that was paired from the start, so a new device must get a
    // higher one.
    EXPECT_GT(stop.pairing_slot(), 0u);
    // The receiver's STOP can come before the library lists the new device: the record names
    // the device only when it is already listed.
    if (stop.has_paired_device())
        EXPECT_EQ(stop.paired_device().pid(), k_new_keys);
    const auto shown = broadcasts->records<pd::Receiver::PassKeyDisplay>(
        path_of(routes::passkey_displayed, halcyn));
    // Checks that the passkey was shown once, and is fatal because shown[0] is read next.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].passkey(), "123456");
    EXPECT_EQ(shown[0].device_address(), k_keys_address);
    using E = pd::Receiver::PassKeyEntry;
    // The six digits of "123456" give six DIGIT_IN codes between START and END, eight in all;
    // comparing the whole vector also fixes their order.
    EXPECT_EQ(entry_codes(), (std::vector<int>{E::START, E::DIGIT_IN, E::DIGIT_IN, E::DIGIT_IN,
                                               E::DIGIT_IN, E::DIGIT_IN, E::DIGIT_IN, E::END}));

    // The new keyboard arrives as a device of the receiver.
    ASSERT_TRUE(wait_for([&] { return !id_of(k_new_keys).empty(); }));
    const std::string new_keys = id_of(k_new_keys);
    ASSERT_TRUE(wait_for_state(new_keys, pd::Device::ACTIVE));
    EXPECT_EQ(last_state(new_keys).receiver(), halcyn);
    EXPECT_EQ(last_state(new_keys).halcyn_pairing_info().authentication_method(),
              pd::Receiver::Pairing::PASSKEY);
    // The keyboard reports layout 1 through its 0x4540 feature: its interface carries US.
    const pd::Device::Info keyboard = last_state(new_keys);
    // Fatal, because reading interface 0 of an empty list is not allowed.
    ASSERT_FALSE(keyboard.active_interfaces().empty());
    EXPECT_EQ(keyboard.active_interfaces(0).keyboard_layout(), pd::Keyboard::US);
}

TEST_F(PairingRoad, TwoButtonsPairAndAWrongEntryFails) {
    start_all();
    if (HasFatalFailure())
        return;
    discover();
    if (HasFatalFailure())
        return;
    struct row {
        const char* what;
        std::string address;
        pd::Receiver::Pairing::AuthenticationMethod method;
        unsigned pid;
        // A two-button pairing has ten clicks, so 1 + 10 + 1 = 12; a passkey has six digits, so 1
        // + 6 + 1 = 8. The wrong passkey also gives 8, because the entry is completed before it is
        // refused.
        std::size_t entries; // START, the digits or clicks, END
        pd::Receiver::PairingState::Error outcome;
        std::string friendly_name; // of the record, when the device arrives
    };
    const row rows[] = {
        {"two buttons", k_clicker_address, pd::Receiver::Pairing::TWO_BUTTONS, k_clicker, 12,
         pd::Receiver::PairingState::NO_PAIRING_ERROR, "Ombrisk Click Mouse"},
        // The record takes the default name of its 0x0007, not the name the user gave it
        // ("Pebble").
        {"two buttons, with a friendly name", "d4:7a:2e:91:05:b3",
         pd::Receiver::Pairing::TWO_BUTTONS, 0x6A86, 12,
         pd::Receiver::PairingState::NO_PAIRING_ERROR, "Ombrisk Pebble Mouse M3"},
        {"a wrong passkey", k_wrong_address, pd::Receiver::Pairing::PASSKEY, k_wrong, 8,
         pd::Receiver::PairingState::FAILED, ""},
    };
    // One discovery serves the rows, which run in order on the same receiver, each pairing ending
    // before the next begins.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Without this, stopped() would accept the STOP of the row before, and entry_codes() would
        // add up the entries of both rows.
        broadcasts->clear();
        const reply paired = pair(r.address, r.method);
        // The wrong passkey gets a successful reply here too: a wrong entry is not known when the
        // pairing starts, and shows up in the STOP record below.
        ASSERT_EQ(paired.code, Result::SUCCESS) << paired.what;
        EXPECT_EQ(paired.as<pd::Receiver::Pairing>().error(),
                  pd::Receiver::Pairing::NO_PAIRING_ERROR);
        const bool buttons = r.method == pd::Receiver::Pairing::TWO_BUTTONS;
        EXPECT_TRUE(wire_has_pair(r.address, buttons ? 0x02 : 0x01, buttons ? 10 : 20));
        ASSERT_TRUE(stopped());
        EXPECT_EQ(pairing_states().back().error(), r.outcome);
        EXPECT_EQ(entry_codes().size(), r.entries);
        if (r.outcome == pd::Receiver::PairingState::NO_PAIRING_ERROR) {
            // The device may be listed after the STOP, so its id is waited for before its state
            // is.
            ASSERT_TRUE(wait_for([&] { return !id_of(r.pid).empty(); }));
            ASSERT_TRUE(wait_for_state(id_of(r.pid), pd::Device::ACTIVE));
            EXPECT_EQ(last_state(id_of(r.pid)).friendly_name(), r.friendly_name);
        } else {
            // A failed pairing must leave no device behind; id_of gives an empty string for a
            // product that is not listed.
            EXPECT_TRUE(id_of(r.pid).empty());
        }
    }
}

TEST_F(PairingRoad, AVarrowReceiverOpensItsLockForANearbyDevice) {
    start_all();
    if (HasFatalFailure())
        return;
    pd::Receiver::Locking open;
    open.set_status(pd::Receiver::Locking::OPEN_LOCK);
    const reply opened = set(path_of(routes::locking_status, varrow), &open);
    ASSERT_EQ(opened.code, Result::SUCCESS) << opened.what;
    EXPECT_EQ(opened.as<pd::Receiver::Locking>().error(), pd::Receiver::Locking::NO_LOCKING_ERROR);
    EXPECT_EQ(opened.as<pd::Receiver::Locking>().receiver_id(), varrow);
    const std::string changed = path_of(routes::locking_changed, varrow);
    // Nothing here asks for the device by address: opening the lock is enough for the one nearby
    // to join.
    ASSERT_TRUE(wait_for([&] { return !id_of(k_joiner).empty(); }));
    // The arrival and the closing of the lock are separate broadcasts, so having the device does
    // not mean that CLOSED has been seen. Two records are needed, the opening and the closing,
    // before front() and back() can be told apart.
    ASSERT_TRUE(wait_for([&] {
        const auto l = broadcasts->records<pd::Receiver::Locking>(changed);
        return l.size() >= 2;
    }));
    const auto locking = broadcasts->records<pd::Receiver::Locking>(changed);
    EXPECT_EQ(locking.front().state(), pd::Receiver::Locking::OPENED);
    EXPECT_EQ(locking.back().state(), pd::Receiver::Locking::CLOSED);
    EXPECT_EQ(locking.back().receiver_id(), varrow);
    ASSERT_TRUE(wait_for_state(id_of(k_joiner), pd::Device::ACTIVE));
    EXPECT_EQ(last_state(id_of(k_joiner)).receiver(), varrow);
    // Reads the state by request as well, so that the stored status is checked and not just the
    // broadcast.
    const reply status = get(path_of(routes::locking_status, varrow));
    EXPECT_EQ(status.as<pd::Receiver::Locking>().state(), pd::Receiver::Locking::CLOSED);
}

TEST_F(PairingRoad, UnpairingAndUnpluggingRemoveTheirDevices) {
    start_all();
    if (HasFatalFailure())
        return;
    const std::string mouse = id_of(k_mouse), keys = id_of(k_keys);
    // The path takes the id of the device and not of its receiver, and the request has no body.
    // The answer names both, which shows that the receiver was found from the device.
    const reply unpaired = set(path_of(routes::unpair, mouse));
    ASSERT_EQ(unpaired.code, Result::SUCCESS) << unpaired.what;
    const auto answer = unpaired.as<pd::Receiver::Pairing>();
    EXPECT_EQ(answer.error(), pd::Receiver::Pairing::NO_PAIRING_ERROR);
    EXPECT_EQ(answer.device_id(), mouse);
    EXPECT_EQ(answer.receiver_id(), halcyn);
    ASSERT_TRUE(wait_for([&] { return broadcasts->count(routes::removal) == 1; }));
    EXPECT_EQ(broadcasts->records<pd::Device::Info>(routes::removal).at(0).id(), mouse);

    // The Varrow receiver pulled out: it and its keyboard go.
    plugs.at(1)->unplug();
    // The count goes on from the unpairing, as nothing was cleared: the mouse makes 1, the
    // receiver and its keyboard make 3.
    ASSERT_TRUE(wait_for([&] { return broadcasts->count(routes::removal) == 3; }));
    // Removals are gathered and searched, so the test does not depend on whether the receiver or
    // its keyboard is removed first.
    std::vector<std::string> removed;
    for (const auto& r : broadcasts->records<pd::Device::Info>(routes::removal))
        removed.push_back(r.id());
    EXPECT_NE(std::find(removed.begin(), removed.end(), varrow), removed.end());
    EXPECT_NE(std::find(removed.begin(), removed.end(), keys), removed.end());
    const reply list = get(routes::devices_list);
    ASSERT_EQ(list.code, Result::SUCCESS);
    const auto listed = list.as<pd::Device::Info::List>();
    // Of the four devices three are gone. Fatal, because entry 0 is read next.
    ASSERT_EQ(listed.device_infos_size(), 1);
    EXPECT_EQ(listed.device_infos(0).id(), halcyn);
}

TEST_F(PairingRoad, ABatteryChangeAndALinkDropShowAsStateBroadcasts) {
    start_all();
    if (HasFatalFailure())
        return;
    const std::string mouse = id_of(k_mouse);
    auto receiver = simulation->receiver("sim:halcyn0");
    ASSERT_TRUE(receiver);
    auto device = receiver->slot_device(0);
    ASSERT_TRUE(device);
    const std::string keys = id_of(k_keys);
    auto keys_device = simulation->receiver("sim:varrow0")->slot_device(0);
    ASSERT_TRUE(keys_device);
    broadcasts->clear();
    // 0x1004 maps its charging codes 2 and 3 in order, 0x1000 its 3 and 4 crosswise.
    struct row {
        const char* what;
        // The lambdas hold references to the two device pointers above, which outlive the table.
        std::function<void()> change;
        std::string id;
        std::uint32_t charge;
        pd::Device::BatteryStatus::ChargingStatus status;
    };
    // The charge differs from row to row for the same device, 55 then 56 and 70 then 71. The wait
    // below looks at the charge, so an equal value would let it pass on the previous row's record
    // and the status check would read old data.
    const row rows[] = {
        {"0x1004 code 3", [&] { device->set_unified_battery(55, 0x04, 3, 1); }, mouse, 55,
         pd::Device::BatteryStatus::CHARGE_COMPLETE},
        {"0x1004 code 2", [&] { device->set_unified_battery(56, 0x04, 2, 1); }, mouse, 56,
         pd::Device::BatteryStatus::CHARGING_SLOW_RATE},
        {"0x1000 code 4", [&] { keys_device->set_battery(70, 50, 4); }, keys, 70,
         pd::Device::BatteryStatus::CHARGING_SLOW_RATE},
        {"0x1000 code 3", [&] { keys_device->set_battery(71, 50, 3); }, keys, 71,
         pd::Device::BatteryStatus::CHARGE_COMPLETE},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        r.change();
        ASSERT_TRUE(wait_for(
            [&] { return last_state(r.id).battery_status().state_of_charge() == r.charge; }));
        EXPECT_EQ(last_state(r.id).battery_status().charging_status(), r.status);
    }

    // Drops the activations of the start, so that the counts of exactly one below refer to this
    // link drop alone.
    broadcasts->clear();
    receiver->set_link(0, false);
    // The link is raised again only after the drop was broadcast; without the wait the two changes
    // could follow so closely that the drop is never seen by itself.
    ASSERT_TRUE(wait_for([&] { return broadcasts->count(routes::state_deactivated) == 1; }));
    receiver->set_link(0, true);
    ASSERT_TRUE(wait_for([&] { return broadcasts->count(routes::state_activated) == 1; }));
    const auto paths = broadcasts->paths();
    const auto down = std::find(paths.begin(), paths.end(), routes::state_deactivated);
    const auto up = std::find(paths.begin(), paths.end(), routes::state_activated);
    // Positions in the list of received paths give the order of arrival, which the two counts
    // alone do not show.
    EXPECT_LT(down - paths.begin(), up - paths.begin());
}

TEST_F(PairingRoad, AShutdownAndAStartBringEveryDeviceBackOnceUnderANewId) {
    start_all();
    if (HasFatalFailure())
        return;
    // The old ids must be saved before the clear below, since afterwards the arrival records hold
    // the new ones.
    std::vector<std::string> before;
    for (const auto& a : broadcasts->records<pd::Device::Info>(routes::arrival))
        before.push_back(a.id());
    broadcasts->clear();
    ASSERT_EQ(set(routes::devio_shutdown).code, Result::SUCCESS);
    ASSERT_TRUE(wait_for([&] { return broadcasts->count(routes::removal) == 4; }))
        << broadcasts->count(routes::removal);
    // With the devices shut down the list route answers NOT_FOUND, not an empty list with success.
    EXPECT_EQ(get(routes::devices_list).code, Result::NOT_FOUND);
    ASSERT_EQ(set(routes::devio_start).code, Result::SUCCESS);
    ASSERT_TRUE(wait_for([&] { return broadcasts->count(routes::arrival) == 4; }));
    // The wait above ends as soon as the fourth arrival is in and would miss a fifth. The
    // predicate is never true, so the loop runs for the full 300 ms and gives a repeated arrival
    // time to show.
    pump_until([] { return false; }, 300ms);
    const auto again = broadcasts->records<pd::Device::Info>(routes::arrival);
    EXPECT_EQ(again.size(), 4u) << "each device arrives once";
    for (const auto& a : again)
        EXPECT_EQ(std::find(before.begin(), before.end(), a.id()), before.end()) << a.id();
}

// The same receivers with, near the Halcyn one, a mouse that advertises as a device in
// recovery, and a Varrow receiver that refuses the first lock command it gets, as a full one
// would.
class ReceiverRoutesRoad : public PairingRoad {
protected:
    // Builds on the base scenario, so the wire log, the short timings and the extra devices stay
    // in place.
    ombi::sim::scenario make_scenario() override {
        ombi::sim::scenario s = PairingRoad::make_scenario();
        auto& halcyn = s.receivers.at(0).description;
        ombi::sim::nearby_device lost = halcyn.nearby.at(0);
        lost.address = address_of(k_lost_address);
        lost.device.product_id = k_lost;
        lost.name = "Ombrisk Lost Mouse";
        lost.pairing.unit_id = 0x01020304;
        lost.recovery = true;
        halcyn.nearby.push_back(lost);
        auto& varrow_receiver = s.receivers.at(1).description;
        // The fault is meant for the Varrow receiver, which is picked by position; this catches a
        // default scenario whose order has changed.
        EXPECT_NE(varrow_receiver.kind, ombi::sim::receiver_kind::halcyn);
        ombi::sim::register_fault refused;
        refused.sub_id = 0x80;                             // a short register write
        refused.address = 0xB2;                            // the pairing lock
        refused.error = ombi::sim::VXL10_TOO_MANY_DEVICES; // a refusal, not worth a retry
        // One refusal, then the fault is used up: ALockTheReceiverRefusesIsAnswered sees its first
        // open refused and its second accepted.
        refused.count = 1;
        varrow_receiver.faults.registers.push_back(refused);
        return s;
    }
    // The verb is a parameter because the same route is tested with GET, SET and REMOVE. A null
    // body sends the request without one, which is right for a read and a deliberate error for a
    // SET.
    reply discovery(ombi::protocol::Message::Verb verb,
                    const pd::Receiver::Discovery* asked = nullptr) {
        return send(verb, path_of(routes::discovery_status, halcyn), asked);
    }

    static constexpr unsigned k_lost = 0x6A92;
    // An ordinary member that make_scenario reads, so that method must not run before the fixture
    // is constructed.
    const std::string k_lost_address = "d1:00:00:00:00:04";
};

TEST_F(ReceiverRoutesRoad, DiscoveryStatusIsBoundedReadAndCancelledAndARecoveryIsBroadcast) {
    start_all();
    if (HasFatalFailure())
        return;
    const std::string recovery = path_of(routes::discovery_recovery, halcyn);
    // start_all does not subscribe to this path, and the subscription must be in place before the
    // discovery starts.
    broadcasts->subscribe(recovery);
    using D = pd::Receiver::Discovery;
    struct refused_row {
        const char* what;
        D::Status status;
        std::int32_t timeout;
        const char* text;
    };
    // The limits are tested from just outside: 256 is one more than a byte can hold and -1 is one
    // less than the smallest value. NONE comes with a valid time-out, so that the status alone is
    // to blame.
    const refused_row refused[] = {
        {"a time-out one byte cannot hold", D::DISCOVER_HID_DEVICES, 256,
         "Discovery timeout_seconds must be 0 to 255"},
        {"a negative time-out", D::DISCOVER_HID_DEVICES, -1,
         "Discovery timeout_seconds must be 0 to 255"},
        {"no status", D::NONE, 30, "Discovery status is invalid"},
    };
    for (const refused_row& r : refused) {
        SCOPED_TRACE(r.what);
        D asked;
        asked.set_status(r.status);
        asked.set_timeout_seconds(r.timeout);
        const reply answer = discovery(ombi::protocol::Message::SET, &asked);
        EXPECT_EQ(answer.code, Result::INVALID_ARG);
        EXPECT_EQ(answer.what, r.text);
    }
    // A SET with no body gets its own text, different from that for a body with bad values.
    EXPECT_EQ(discovery(ombi::protocol::Message::SET).what,
              "Missing devices::Receiver::Discovery parameter");

    struct step {
        const char* what;
        ombi::protocol::Message::Verb verb;
        D::Status asked; // for a SET
        std::int32_t timeout;
        D::Status read; // what the reply's status says; UNKNOWN_STATUS for a SET's reply
    };
    // The order matters. The first two rows expect NONE, which also shows that the refused
    // requests above started nothing; the third starts the discovery, and the last two read it as
    // running. REMOVE leaves it running, despite its name.
    const step steps[] = {
        {"read before any discovery", ombi::protocol::Message::GET, D::UNKNOWN_STATUS, 0, D::NONE},
        {"REMOVE reads as GET", ombi::protocol::Message::REMOVE, D::UNKNOWN_STATUS, 0, D::NONE},
        {"the longest time-out a byte holds", ombi::protocol::Message::SET, D::DISCOVER_HID_DEVICES,
         255, D::UNKNOWN_STATUS},
        {"read while it runs", ombi::protocol::Message::GET, D::UNKNOWN_STATUS, 0,
         D::DISCOVER_HID_DEVICES},
        {"REMOVE while it runs", ombi::protocol::Message::REMOVE, D::UNKNOWN_STATUS, 0,
         D::DISCOVER_HID_DEVICES},
    };
    for (const step& r : steps) {
        SCOPED_TRACE(r.what);
        D asked;
        asked.set_status(r.asked);
        asked.set_timeout_seconds(r.timeout);
        const reply answer =
            discovery(r.verb, r.verb == ombi::protocol::Message::SET ? &asked : nullptr);
        ASSERT_EQ(answer.code, Result::SUCCESS) << answer.what;
        const D got = answer.as<D>();
        EXPECT_EQ(got.error(), D::NO_DISCOVERY_ERROR);
        EXPECT_EQ(got.status(), r.read);
        EXPECT_EQ(got.receiver_id(), halcyn);
    }

    // The mouse in recovery is not advertised: it comes as a recovery record.
    ASSERT_TRUE(wait_for([&] { return broadcasts->count(recovery) >= 1; }));
    const auto lost = broadcasts->records<pd::Receiver::Recovery>(recovery).at(0);
    EXPECT_EQ(lost.device_address(), k_lost_address);
    EXPECT_EQ(lost.pid(), k_lost);
    EXPECT_EQ(lost.receiver_id(), halcyn);
    // Checked after the recovery record has come, so the mouse has been seen by then and had its
    // chance to be advertised wrongly.
    for (const auto& a : advertised())
        EXPECT_NE(a.device_address(), k_lost_address);

    D cancel;
    cancel.set_status(D::CANCEL_DISCOVERY);
    const reply cancelled = discovery(ombi::protocol::Message::SET, &cancel);
    ASSERT_EQ(cancelled.code, Result::SUCCESS) << cancelled.what;
    EXPECT_EQ(cancelled.as<D>().error(), D::NO_DISCOVERY_ERROR);
    // A cancelled discovery reads back as CANCEL_DISCOVERY and does not return to the NONE of the
    // start.
    EXPECT_EQ(discovery(ombi::protocol::Message::GET).as<D>().status(), D::CANCEL_DISCOVERY);
}

TEST_F(ReceiverRoutesRoad, APairingIsCancelledThroughItsRoute) {
    start_all();
    if (HasFatalFailure())
        return;
    using P = pd::Receiver::PairingState;
    // Nobody near has this address: the pairing waits until it is cancelled.
    const reply paired = pair("d1:00:00:00:00:0e", pd::Receiver::Pairing::PASSKEY);
    ASSERT_EQ(paired.code, Result::SUCCESS) << paired.what;
    // Waiting for START makes sure there is a pairing to cancel. It also leaves at least one state
    // recorded, which makes the back() calls below valid.
    ASSERT_TRUE(wait_for([&] {
        const auto states = pairing_states();
        return !states.empty() && states.back().state() == P::START;
    }));
    const reply cancelled = set(path_of(routes::pair_cancel, halcyn));
    ASSERT_EQ(cancelled.code, Result::SUCCESS) << cancelled.what;
    EXPECT_EQ(cancelled.as<pd::Receiver::Pairing>().error(),
              pd::Receiver::Pairing::NO_PAIRING_ERROR);
    ASSERT_TRUE(wait_for([&] { return pairing_states().back().state() != P::START; }));
    // A cancelled pairing ends in CANCEL without an error, not in STOP, so stopped() would wait in
    // vain here.
    EXPECT_EQ(pairing_states().back().state(), P::CANCEL);
    EXPECT_EQ(pairing_states().back().error(), P::NO_PAIRING_ERROR);
    EXPECT_EQ(pairing_states().back().receiver_id(), halcyn);
}

TEST_F(ReceiverRoutesRoad, ALockTheReceiverRefusesIsAnswered) {
    start_all();
    if (HasFatalFailure())
        return;
    using L = pd::Receiver::Locking;
    struct row {
        const char* what;
        L::Status asked;
        L::Error error;
    };
    // The rows depend on their order, because the refusal is used up by the first open. The same
    // request then succeeds, which shows that the refusal left no lasting error behind.
    const row rows[] = {
        {"refused once", L::OPEN_LOCK, L::UNKNOWN_LOCKING_ERROR},
        {"taken the second time", L::OPEN_LOCK, L::NO_LOCKING_ERROR},
        {"closed", L::CLOSE_LOCK, L::NO_LOCKING_ERROR},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        L asked;
        asked.set_status(r.asked);
        const reply answer = set(path_of(routes::locking_status, varrow), &asked);
        // The request succeeds even when the receiver refuses: the refusal is carried in the error
        // field of the reply, so a client that checks the result code alone would miss it.
        ASSERT_EQ(answer.code, Result::SUCCESS) << answer.what;
        EXPECT_EQ(answer.as<L>().error(), r.error);
        EXPECT_EQ(answer.as<L>().receiver_id(), varrow);
    }
}

// The routes as clients name them, written out: a slip in the shared header would pass every
// test that takes its paths from it on both sides.
TEST(ProviderRoutes, ThePathsAreTheOnesClientsUse) {
    // The paths are compared as patterns, with %s still in the place where a device's id goes. A
    // changed route has to be changed here by hand too.
    const struct {
        const char* route;
        const char* path;
    } rows[] = {
        {routes::devio_start, "/devio/start"},
        {routes::devio_shutdown, "/devio/shutdown"},
        {routes::devices_list, "/devices/list"},
        {routes::receivers_list, "/receivers/list"},
        {routes::device_list, "/devices/%s/list"},
        {routes::arrival, "/devices/arrival"},
        {routes::removal, "/devices/removal"},
        {routes::state_activated, "/devices/state/activated"},
        {routes::state_deactivated, "/devices/state/deactivated"},
        {routes::state_changed, "/devices/state/changed"},
        {routes::info, "/devices/%s/info"},
        {routes::interface_list, "/devices/%s/interface/list"},
        {routes::defaults, "/devices/%s/defaults"},
        {routes::onboard_mode, "/onboard_profiles/%s/onboard_mode"},
        {routes::masked_zones, "/devices/%s/masked_zones"},
        {routes::persistent_data, "/devices/%s/persistent_data"},
        {routes::discovery_status, "/devices/%s/discovery/status"},
        {routes::pair, "/devices/%s/pair"},
        {routes::pair_cancel, "/devices/%s/pair/cancel"},
        {routes::unpair, "/devices/%s/unpair"},
        {routes::locking_status, "/devices/%s/locking/status"},
        {routes::discovery_advertised, "/devices/%s/discovery/advertised"},
        {routes::discovery_recovery, "/devices/%s/discovery/recovery"},
        {routes::discovery_changed, "/devices/%s/discovery/changed"},
        {routes::pair_changed, "/devices/%s/pair/changed"},
        {routes::passkey_displayed, "/devices/%s/pair/passkey/displayed"},
        {routes::passkey_entry, "/devices/%s/pair/passkey/entry"},
        {routes::locking_changed, "/devices/%s/locking/changed"},
    };
    // The texts are compared by their characters; a plain == on two const char pointers would
    // compare addresses.
    for (const auto& r : rows)
        EXPECT_STREQ(r.route, r.path);
}

} // namespace
} // namespace ombi::devices::testing
