// Pictures of the screens for a person to look at: run with OMBI_SHOTS_DIR set (and
// OMBI_SHOTS_QM naming the English translation file); skipped otherwise.
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "connection_list_widget.h"
#include "controls/brand_font.h"
#include "controls/focus_navigation.h"
#include "device_list_widget.h"
#include "frontend_values.h"
#include "ombi/protocol/application.pb.h"
#include "ombi/protocol/updates.pb.h"
#include "pairing_widget.h"
#include "settings_widget.h"
#include "support/qt_app.h"
#include "support/screens_records.h"
#include "two_button_pairing_widget.h"

namespace ombi::frontend {
namespace {

namespace pb = ombi::protocol::devices;
using testing::screens_device;
using testing::screens_record;

// Each test fills a screen with chosen data and hands it to shoot. Nothing is compared: the result
// is the picture, so the data is picked to strain the layout.
class ScreensShots : public ::testing::Test {
protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so an ordinary run neither builds a
    // screen nor installs the font.
    void SetUp() override {
        if (!testing::screens_shots_wanted())
            GTEST_SKIP() << "OMBI_SHOTS_DIR not set";
        // Being static, the font is installed once, by the first test that is not skipped, and is
        // kept for the ones after it.
        static std::unique_ptr<QFont> font = install_brand_font();
    }
    // A white card of the window's width around `content`.
    // `give_back`, when set, takes the content back afterwards; otherwise the card deletes it.
    void shoot(QWidget* content, const std::string& name, QWidget* give_back = nullptr) {
        // The card lives on the stack and adding the content to its layout makes it the content's
        // parent. That is why the tests create screens with new and never delete them, and why a
        // screen must not be touched after shoot unless it was given back.
        QWidget card;
        card.setStyleSheet("background-color: #FFFFFF;");
        auto* layout = new QVBoxLayout(&card);
        layout->setContentsMargins(24, 16, 24, 16);
        layout->addWidget(content);
        // The side margins take 24 + 24 pixels, which leaves 516 - 48 = 468 for the content.
        card.setFixedWidth(516);
        card.show();
        // Showing the card only queues its layout and paint work; events have to run before the
        // picture is taken.
        testing::pump();
        testing::screens_shot(card, name);
        if (give_back) {
            // Leaving the layout does not change the parent. Without setParent the card would
            // still delete the content at the end of this function.
            layout->removeWidget(content);
            content->setParent(give_back);
        }
    }
    // A fixture member, so it is in place before a test body makes its first receiver or device
    // record.
    testing::screens_varrow_pid varrow_pid;
};

TEST_F(ScreensShots, ConnectionList) {
    auto* list = new connection_list_widget;
    focus_navigation navigation;
    device_info_map receivers;
    receiver_device_ids_map ids;
    device_info_map paired;
    receivers["h1"] = testing::screens_halcyn_receiver("h1", "Quen receiver");
    // A name of 300 wide letters cannot fit in the card, so the picture shows what the row does
    // with a name that is too long.
    receivers["h2"] = testing::screens_halcyn_receiver("h2", std::string(300, 'W'));
    receivers["v1"] = testing::screens_varrow_receiver("v1", "Varrow receiver");
    for (int i = 0; i < 6; ++i) {
        // Device d0 has markup and an ampersand in its name, so the picture shows whether they
        // come out as plain characters. The others are "Mouse 1" to "Mouse 5".
        screens_record r{"d" + std::to_string(i),
                         i == 0 ? "<b>MX</b> & Keys" : "Mouse " + std::to_string(i)};
        r.receiver = "h1";
        paired[r.id] = screens_device(r);
        // Device ids are entered under h1 alone, so h2 and v1 appear as receivers with no devices.
        ids["h1"].insert(r.id);
    }
    // This value is shared by the whole process; it is set for this one picture and cleared after
    // it so that later tests do not inherit it.
    set_bluetooth_enabled(true);
    std::pair<unsigned, int> result;
    list->update_connections(result, receivers, ids, paired, navigation);
    shoot(list, "connection_list");
    set_bluetooth_enabled(false);
}

TEST_F(ScreensShots, ConnectionListEmpty) {
    auto* list = new connection_list_widget;
    focus_navigation navigation;
    std::pair<unsigned, int> result;
    // With no receivers, ids or paired devices, the picture is of the list's empty state.
    list->update_connections(result, {}, {}, {}, navigation);
    shoot(list, "connection_list_empty");
}

TEST_F(ScreensShots, DeviceLists) {
    auto* discovered = new discovered_device_list_widget;
    focus_navigation navigation;
    screens_record keys{"k", "Quen Keys"};
    keys.type = pb::Device_Type_KEYBOARD;
    discovered->add_devices({{"k", screens_device(keys)},
                             {"m", screens_device(screens_record{"m", "Quen Mouse"})},
                             {"l", screens_device(screens_record{"l", std::string(300, 'L')})}},
                            navigation);
    shoot(discovered, "device_list_discovered");

    auto* paired = new paired_device_list_widget;
    // The model holds the receivers and the devices, and shown just the devices. The list is told
    // of the model first, then given the rows to add.
    device_info_map model;
    model["h1"] = testing::screens_halcyn_receiver("h1", "Quen receiver");
    model["u1"] = testing::screens_non_varrow_receiver("u1", "USB receiver");
    device_info_map shown;
    // The rows vary type, charge, charging, state and receiver. In row b the accented letter takes
    // two bytes of UTF-8 after 22 plain ones, bytes 23 and 24, so a cut after 23 bytes would split
    // it and the picture would show it.
    const struct {
        const char* id;
        std::string name;
        pb::Device_Type type;
        unsigned charge;
        pb::Device_BatteryStatus_ChargingStatus charging;
        const char* receiver;
        pb::Device_State state;
    } rows[] = {
        {"a", "Quen Keys", pb::Device_Type_KEYBOARD, 100,
         pb::Device_BatteryStatus_ChargingStatus_DISCHARGING, "h1", pb::Device_State_ACTIVE},
        {"b", std::string(22, 'N') + "\xC3\xA9" + "Long name", pb::Device_Type_MOUSE, 25,
         pb::Device_BatteryStatus_ChargingStatus_DISCHARGING, "h1", pb::Device_State_ACTIVE},
        {"c", "Trackball", pb::Device_Type_TRACKBALL, 50,
         pb::Device_BatteryStatus_ChargingStatus_CHARGING, "", pb::Device_State_ACTIVE},
        {"d", "Numpad", pb::Device_Type_NUMPAD, 5,
         pb::Device_BatteryStatus_ChargingStatus_DISCHARGING, "h1", pb::Device_State_ACTIVE},
        {"e", "Old mouse", pb::Device_Type_MOUSE, 0,
         pb::Device_BatteryStatus_ChargingStatus_DISCHARGING, "h1", pb::Device_State_INACTIVE},
        {"f", "USB mouse", pb::Device_Type_MOUSE, 0,
         pb::Device_BatteryStatus_ChargingStatus_DISCHARGING, "u1", pb::Device_State_ACTIVE},
    };
    for (const auto& row : rows) {
        screens_record r{row.id, row.name};
        r.type = row.type;
        r.charge = row.charge;
        r.charging = row.charging;
        r.receiver = row.receiver;
        r.state = row.state;
        // An empty receiver id marks a device connected directly, as row c is; it gets a BLE
        // connection while the others keep the record's default.
        if (!*row.receiver)
            r.connection = pb::Device_Interface_Connection_BLE;
        model[row.id] = shown[row.id] = screens_device(r);
    }
    paired->set_devices(model);
    paired->add_devices(shown, navigation);
    shoot(paired, "device_list_paired");
}

TEST_F(ScreensShots, Passkey) {
    auto* screen = new passkey_pairing_widget;
    screen->set_passkey({'0', '4', '2', '9', '1', '7'});
    // One start and two digits leave the picture with two of the six digits entered.
    for (auto code : {pb::Receiver_PassKeyEntry_PassKeyCode_START,
                      pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN,
                      pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN}) {
        const PassKeyCode c = code;
        screen->on_device_pairing_passkey_entry(c);
    }
    shoot(screen, "passkey");
    auto* eight = new passkey_pairing_widget;
    // No entry codes are sent here: the picture is of the untouched screen with eight digits
    // instead of six, to show that the longer row fits the width.
    eight->set_passkey({'1', '2', '3', '4', '5', '6', '7', '8'});
    shoot(eight, "passkey_eight_digits");
}

TEST_F(ScreensShots, TwoButton) {
    auto* screen = new two_button_pairing_widget;
    screen->set_passkey({'1', '2', '3', '4', '5', '6'});
    for (auto code : {pb::Receiver_PassKeyEntry_PassKeyCode_START,
                      pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN,
                      pb::Receiver_PassKeyEntry_PassKeyCode_DIGIT_IN}) {
        const PassKeyCode c = code;
        screen->on_device_pairing_passkey_entry(c);
        // The slot is run by hand after each code, so the click state is finished before the next
        // code comes.
        screen->on_pass_key_clicked_timer_elapsed();
    }
    // The condition never holds, so this runs the event loop for the full 300 ms and the screen
    // can settle before its picture.
    testing::pump_until([] { return false; }, std::chrono::milliseconds(300));
    shoot(screen, "two_button");
}

// Update requests fail here, so the update states in the pictures come from the statuses the test
// passes to the page itself.
class screens_shots_backend : public settings_backend {
public:
    bool check_pending_updates(ombi::protocol::updates::DownloadResult&) override { return false; }
    bool check_for_update(const ombi::protocol::updates::UpdateRequest&) override { return false; }
    std::shared_ptr<ombi::protocol::application::Configuration> get_configuration() override {
        // A new, empty configuration for each call; nothing is stored between calls.
        return std::make_shared<ombi::protocol::application::Configuration>();
    }
    bool
    set_configuration(const std::shared_ptr<ombi::protocol::application::Configuration>&) override {
        return true;
    }
    bool post_event(int, const std::string&, const std::string&) override { return true; }
    device_info_map devices() const override { return {}; }
};

TEST_F(ScreensShots, Settings) {
    screens_shots_backend backend;
    // Declared after the backend, so the parent, and the page it deletes, are gone before the
    // backend the page was given.
    QWidget parent;
    auto* page = new settings_widget(backend, &parent);
    // The links are set before the layout is made. The reserved .invalid domain never resolves, so
    // no picture depends on a real address.
    page->set_link_addresses("https://example.invalid/notes", "https://example.invalid/privacy",
                             "https://example.invalid/eula");
    set_auto_update_enabled(true);
    page->create_layout();
    focus_navigation navigation;
    page->show_page(navigation);
    // The parent takes the page back after each picture, so the same page can be given a new
    // status and shot again; in the end the parent deletes it.
    shoot(page, "settings_page", &parent);
    ombi::protocol::updates::DownloadResult status;
    status.set_result(ombi::protocol::updates::DownloadResult_FerrinResult_DownloadInProgress);
    status.set_download_percentage(42);
    status.mutable_manifest()->set_version("1.2.3");
    page->show_update_status(status);
    shoot(page, "settings_page_downloading", &parent);
    // The status object is reused, so the failure still carries the version 1.2.3 and the 42
    // percent of the download before it.
    status.set_result(ombi::protocol::updates::DownloadResult_FerrinResult_DownloadFailure);
    page->show_update_status(status);
    shoot(page, "settings_page_failed", &parent);
    set_auto_update_enabled(false);
}

} // namespace
} // namespace ombi::frontend
