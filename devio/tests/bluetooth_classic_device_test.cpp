// The Bluetooth record: its answers from the radios, and the state it keeps between them.

#include <gtest/gtest.h>

#include "bluetooth_classic_support.h"
#include "devio/runtime/last_error.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::testing::bt_classic_rig;
using devio::testing::bt_event_recorder;

constexpr std::uint64_t paired_mouse = 0x7A5000006B11ULL;

TEST(BtClassicDevice, AddressTextIsTheRecordsKey) {
    // The 12 hex digits are split 4, 2 and 6: 7A50, 00 and 006B11. Leading zeros in a group are
    // kept.
    EXPECT_EQ(devio::bluetoothAddressText(0x7A5000006B11ULL), "7A50:00:006B11");
    EXPECT_EQ(devio::bluetoothAddressText(0xFFFF7A506B01ULL), "FFFF:7A:506B01");
    // Only the low 48 bits are an address.
    EXPECT_EQ(devio::bluetoothAddressText(0xAB007A5000006B11ULL), "7A50:00:006B11");
}

// Once a radio has answered, a question nobody can answer leaves the state as it was; before
// any answer it is not connected.
TEST(BtClassicDevice, ConnectedKeepsTheLastAnswer) {
    struct row {
        const char* what;
        bool first_answered, first_connected;
        bool expected; // after the radio went
    };
    const row rows[] = {
        {"never answered", false, false, false},
        {"answered connected", true, true, true},
        {"answered not connected", true, false, false},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        bt_classic_rig rig;
        const std::string radio = rig.add_radio();
        rig.add_device(radio, paired_mouse, true, x.first_connected);
        auto record = rig.bus->device_for_address(paired_mouse, devio::BusTypeBluetoothClassic);
        // Asking is what gives the record an answer to remember. The "never answered" row skips it
        // and so keeps the initial state.
        if (x.first_answered) {
            EXPECT_EQ(record->connected(), x.first_connected);
        }
        // With the backend away and the radio removed, nothing is left that could give a new
        // answer.
        rig.sim->set_available(false);
        rig.sim->remove_radio(radio);
        rig.settle();
        EXPECT_EQ(record->connected(), x.expected);
        // The error is how a caller tells a remembered answer from a fresh one, since the returned
        // value looks the same.
        EXPECT_NE(devio::get_last_error().code(), devio::Success);
        // The radio is remembered along with the link: a record that still counts as connected
        // names the radio it was last seen on.
        EXPECT_EQ(record->connected_radio("", 5), x.expected ? radio : "");
    }
}

TEST(BtClassicDevice, NoRadioMeansNotConnected) {
    // No radio is added, so this is the state of a record before anything could answer.
    bt_classic_rig rig;
    auto record = rig.bus->device_for_address(paired_mouse, devio::BusTypeBluetoothLe);
    EXPECT_FALSE(record->connected());
    EXPECT_EQ(devio::get_last_error().code(), devio::NoBluetoothRadio);
    EXPECT_EQ(record->connected_radio("sim/bt/x#col01", devio::BusTypeBluetoothLe), "");
}

// The result says whether the question was settled, not whether the device is paired. A lost
// classic pairing is told by emptying the radio passed in, while for LE the radio is left as it
// was.
TEST(BtClassicDevice, VerifyPairingAsksTheRadio) {
    struct row {
        const char* what;
        bool le;
        bool paired;       // on the radio
        const char* radio; // asked; "R" the device's radio, "other" one never seen
        bool available;
        bool result;
        const char* radio_after;
        devio::ErrorCode code;
    };
    const row rows[] = {
        {"classic paired", false, true, "R", true, true, "R", devio::Success},
        {"classic forgotten", false, false, "R", true, true, "", devio::Success},
        {"le forgotten", true, false, "R", true, true, "R", devio::Success},
        {"unknown radio asks nobody", false, false, "unknown", false, true, "unknown",
         devio::Success},
        {"radio not present", false, true, "other", true, false, "other", devio::NoBluetoothRadio},
        {"radio not answering", false, true, "R", false, false, "R",
         devio::CannotGetBluetoothDeviceInfo},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        bt_classic_rig rig;
        const std::string r = rig.add_radio();
        rig.add_device(r, paired_mouse, x.paired, false, x.le);
        auto record = rig.bus->device_for_address(
            paired_mouse, x.le ? devio::BusTypeBluetoothLe : devio::BusTypeBluetoothClassic);
        ASSERT_TRUE(rig.bus->lazy_start());
        rig.sim->set_available(x.available);
        // The rig chooses the radio's path at run time, so the table can only hold "R" for it.
        auto expand = [&](const std::string& text) { return text == "R" ? r : text; };
        std::string radio = expand(x.radio);
        // Clears what the setup may have left behind, so the code checked below belongs to
        // verify_pairing.
        devio::set_last_error(devio::Success);
        EXPECT_EQ(record->verify_pairing(radio), x.result);
        EXPECT_EQ(radio, expand(x.radio_after));
        EXPECT_EQ(devio::get_last_error().code(), x.code);
    }
}

TEST(BtClassicDevice, NameComesFromTheRadioAsText) {
    bt_classic_rig rig;
    // The byte FF can never occur in UTF-8. The name must come back with the replacement character
    // U+FFFD in its place, which is EF BF BD in UTF-8.
    rig.add_device(rig.add_radio(), paired_mouse, true, false, false, "Vexil \xFFMouse");
    auto record = rig.bus->device_for_address(paired_mouse, devio::BusTypeBluetoothClassic);
    EXPECT_EQ(record->name(), "Vexil \xEF\xBF\xBDMouse");
    // An address no radio knows still gets a record, only with an empty name.
    auto stranger = rig.bus->device_for_address(0x7A5000006BFFULL, devio::BusTypeBluetoothClassic);
    EXPECT_EQ(stranger->name(), "");
}

// The notices give their events in order; a disconnect keeps the radio of the connection.
TEST(BtClassicDevice, NoticesProduceTheirEvents) {
    bt_classic_rig rig;
    auto record = rig.bus->device_for_address(paired_mouse, devio::BusTypeBluetoothClassic);
    bt_event_recorder events;
    events.listen(record);
    record->resolve_unknown_connected_radio("sim/hci0"); // no unknown radio: nothing
    // Connected through a radio not yet known, which is what the next call can resolve, and only
    // once.
    record->bt_connected("unknown");
    record->resolve_unknown_connected_radio("sim/hci1");
    record->resolve_unknown_connected_radio("sim/hci2"); // resolved already
    record->bt_disconnected("sim/hci1");
    record->bt_unpaired("sim/hci1");
    // Six lines from six calls: connecting and disconnecting give two each, the one useful resolve
    // and the unpairing one each, and the other two resolves none.
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{"fast_connect unknown", "connect unknown",
                                        "pairing_update sim/hci1", "fast_disconnect", "disconnect",
                                        "unpair sim/hci1"}));
}

// The first connection subscriber starts the bus, which announces the radios present.
TEST(BtClassicDevice, ConnectSubscriberStartsTheBus) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        // Made before the rig, so it is already capturing when the subscription is logged.
        devio::testing::xlog_line_capture log;
        bt_classic_rig rig(enabled);
        const std::string radio = rig.add_radio();
        auto record = rig.bus->device_for_address(paired_mouse, devio::BusTypeBluetoothClassic);
        bt_event_recorder events;
        // Nothing here calls lazy_start(): listening to the record's connection events is what
        // starts the bus.
        events.listen(record);
        EXPECT_EQ(rig.bus->radio_present(radio), enabled);
        // Subscribing must succeed even when the bus is disabled and does not start.
        EXPECT_EQ(log.lines_containing("on_subscribe exit, false").size(), 0u);
        EXPECT_EQ(log.lines_containing("on_subscribe exit").size(), 1u);
    }
}

TEST(BtClassicDevice, RecordOutlivingItsBus) {
    // Declared outside the block, so it is still held when the rig and its bus are destroyed at
    // the closing brace.
    std::shared_ptr<devio::BluetoothClassicDevice> record;
    {
        bt_classic_rig rig;
        rig.add_radio();
        record = rig.bus->device_for_address(paired_mouse, devio::BusTypeBluetoothClassic);
    }
    EXPECT_FALSE(record->bus());
    EXPECT_FALSE(record->connected());
    EXPECT_EQ(devio::get_last_error().code(), devio::ShuttingDown);
    // A named variable because verify_pairing may change the radio it is given.
    std::string radio = "sim/hci0";
    EXPECT_FALSE(record->verify_pairing(radio));
    EXPECT_EQ(devio::get_last_error().code(), devio::ShuttingDown);
    EXPECT_FALSE(record->radio_present("sim/hci0"));
    EXPECT_EQ(record->name(), "");
    // Without a bus there is nothing to check the connection against, and the answer is then true,
    // unlike those above.
    EXPECT_TRUE(record->verify_connection_following_timeout());
}

} // namespace
