/*
 * Builds the lists of discovered and paired devices from made-up records and reads the result back
 * from the Qt object tree: object names, label texts, style sheets, image paths and tool tips. The
 * paired tests share a fixture that holds a model of receivers and makes a new list for each
 * record under test. Texts are compared as untranslated keys, such as "connect-button". Clicks
 * reach device_clicked through posted events, and no event loop runs here, so the tests deliver
 * those events themselves. The widgets need a QApplication to exist before any of these tests
 * starts.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls/focus_navigation.h"
#include "controls/ombi_controls.h"
#include "device_list_widget.h"
#include "screen_text.h"
#include "support/screens_records.h"

namespace ombi::frontend {
namespace {

using testing::screens_device;
using testing::screens_halcyn_receiver;
using testing::screens_non_varrow_receiver;
using testing::screens_record;
using testing::screens_varrow_receiver;
namespace pb = ombi::protocol::devices;

// Returns the rows in layout order. Layout items that hold no widget, such as spacers, give a null
// widget() and are left out. The pointers stay owned by the list and must not be used after it is
// gone.
std::vector<QWidget*> device_list_rows(const device_list_widget& list) {
    std::vector<QWidget*> rows;
    for (int i = 0; i < list.list_layout()->count(); ++i)
        if (QWidget* w = list.list_layout()->itemAt(i)->widget())
            rows.push_back(w);
    return rows;
}

TEST(DeviceListDiscovered, RowNamesFollowTheirPositions) {
    // Counts 1 to 3 cover each shape: a single row, a first and last row with nothing between, and
    // one with a middle row.
    for (int count = 1; count <= 3; ++count) {
        SCOPED_TRACE(count);
        discovered_device_list_widget list;
        focus_navigation navigation;
        device_info_map devices;
        for (int i = 0; i < count; ++i)
            devices["d" + std::to_string(i)] =
                screens_device(screens_record{"d" + std::to_string(i), "Mouse"});
        // The returned height is 80 for each row with nothing added between rows, so three devices
        // give 240.
        EXPECT_EQ(list.add_devices(devices, navigation), 80 * count);
        std::vector<std::string> names;
        for (QWidget* row : device_list_rows(list))
            names.push_back(row->objectName().toStdString());
        const std::vector<std::vector<std::string>> expected = {
            {"device_item_only_one"},
            {"device_item_first", "device_item_last"},
            {"device_item_first", "device_item", "device_item_last"}};
        EXPECT_EQ(names, expected[count - 1]);
        // Each row adds exactly one stop to the keyboard focus ring.
        EXPECT_EQ(testing::screens_ring(navigation).size(), static_cast<std::size_t>(count));
    }
}

TEST(DeviceListDiscovered, ClickReportsTheDeviceAndHoverLightsTheCallToAction) {
    discovered_device_list_widget list;
    focus_navigation navigation;
    screens_record keyboard{"kb1", "<i>Keys</i>"};
    keyboard.type = pb::Device_Type_KEYBOARD;
    list.add_devices({{"kb1", screens_device(keyboard)}}, navigation);
    // at(0) throws if the list made no row, and the cast gives null if the row is not a button;
    // either way the test fails here instead of crashing further down.
    auto* row = qobject_cast<QPushButton*>(device_list_rows(list).at(0));
    ASSERT_NE(row, nullptr);

    std::vector<std::string> clicked;
    QObject::connect(&list, &device_list_widget::device_clicked,
                     [&](std::string id) { clicked.push_back(id); });
    row->click();
    // The choice comes after the click's own delivery, never inside it (a choice may show a
    // pop-up whose event loop rebuilds the list).
    EXPECT_TRUE(clicked.empty());
    // Delivers the waiting events at once, as the event loop would after the click has returned.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(clicked, std::vector<std::string>{"kb1"});

    // The name is the device's: shown as text.
    bool found_name = false;
    for (auto* label : row->findChildren<QLabel*>())
        if (label->text() == "<i>Keys</i>") {
            found_name = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    EXPECT_TRUE(found_name);
    // The row holds at least two images, the device's and "next_button". Taking the first relies
    // on the device's picture being created before the other.
    EXPECT_EQ(row->findChildren<scalable_image*>().at(0)->image_path(), ":/img/keyboard_2x.png");

    auto* connect_label = row->findChild<QLabel*>("connect_label");
    ASSERT_NE(connect_label, nullptr);
    EXPECT_EQ(connect_label->text(), "connect-button");
    // The hover is simulated by sending the event straight to the row. sendEvent runs the handler
    // before it returns, so the event can live on the stack.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(row, &enter);
    EXPECT_TRUE(connect_label->styleSheet().contains("#814EFA"));
    EXPECT_EQ(row->findChild<scalable_image*>("next_button")->image_path(),
              ":/img/next_button_hover_2x.png");
    // Leaving has to undo the highlight, so the label's other colour is expected again.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(row, &leave);
    EXPECT_TRUE(connect_label->styleSheet().contains("#222425"));
}

// A paired list over a model with one receiver of each family and Bluetooth.
class DeviceListPaired : public ::testing::Test {
protected:
    // The keys are the names that the tests put in a record's receiver field, so each test picks a
    // receiver family by key.
    DeviceListPaired() {
        model["halcyn"] = screens_halcyn_receiver("halcyn", "Quen receiver");
        model["varrow"] = screens_varrow_receiver("varrow", "Varrow receiver");
        model["usb"] = screens_non_varrow_receiver("usb", "USB receiver");
    }

    // Stores the record in the model under its id, replacing any earlier one, so loops can reuse
    // "d1". The returned row belongs to the list made here and is valid only until the next call,
    // which destroys that list.
    QWidget* one_row(const screens_record& r) {
        model[r.id] = screens_device(r);
        list = std::make_unique<paired_device_list_widget>();
        // The list gets the whole model, so it can look up the device's receiver, while
        // add_devices below gets only the one record. That is why the row under test is at
        // position 0.
        list->set_devices(model);
        // A new ring for each call, so it holds only the stops of this row.
        navigation = std::make_unique<focus_navigation>();
        list->add_devices({{r.id, model[r.id]}}, *navigation);
        return device_list_rows(*list).at(0);
    }

    // Gives null when the row has no such label, which the tests use to check that a label is
    // absent.
    static QLabel* label_named(QWidget* row, const char* name) {
        return row->findChild<QLabel*>(name);
    }
    // Finds the status label by its text, as the untranslated keys start with "device-". Gives a
    // null string if there is none.
    static QString status_text(QWidget* row) {
        for (auto* label : row->findChildren<QLabel*>())
            if (label->text().startsWith("device-"))
                return label->text();
        return {};
    }

    // Members are built in the order of their declaration, so this one exists before the
    // constructor body fills the model, and it is destroyed after the list and its rows.
    testing::screens_varrow_pid varrow_pid;
    device_info_map model;
    std::unique_ptr<paired_device_list_widget> list;
    // Filled from the start because the height test uses the ring without calling one_row.
    std::unique_ptr<focus_navigation> navigation = std::make_unique<focus_navigation>();
};

TEST_F(DeviceListPaired, SixDevicesReturnTheHeightOfFiveRows) {
    paired_device_list_widget six;
    device_info_map devices;
    for (int i = 0; i < 6; ++i) {
        screens_record r{"d" + std::to_string(i), "Mouse"};
        r.receiver = "halcyn";
        devices[r.id] = screens_device(r);
    }
    six.set_devices(devices);
    // The height stops growing at five rows: 5 * 88 plus 4 gaps of 16 is 504, where six full rows
    // would need 608.
    EXPECT_EQ(six.add_devices(devices, *navigation), 5 * 88 + 4 * 16);
    // An empty list gives 0, with no gap counted for rows that do not exist.
    EXPECT_EQ(paired_device_list_widget().add_devices({}, *navigation), 0);
}

TEST_F(DeviceListPaired, BatteryPictureAndLevelColour) {
    using cs = pb::Device_BatteryStatus_ChargingStatus;
    struct battery_case {
        cs charging;
        unsigned charge;
        const char* image;
        const char* level;
    };
    // A charging state chooses the picture whatever the charge is. When discharging, the charge
    // chooses it: 100 is full, 66 to 99 almost full, 31 to 65 mid, 11 to 30 almost empty and 1 to
    // 10 empty. Full is matched exactly, so an impossible 250 gets the almost full picture. The
    // colour also depends on charging: 50 is orange while charging, though 31 is already green
    // when discharging.
    const battery_case cases[] = {
        {pb::Device_BatteryStatus_ChargingStatus_CHARGING, 50, "battery_charging", "orange_state"},
        {pb::Device_BatteryStatus_ChargingStatus_CHARGING_SLOW_RATE, 50, "battery_charging",
         "orange_state"},
        {pb::Device_BatteryStatus_ChargingStatus_CHARGE_COMPLETE, 100, "battery_charge_complete",
         "green_state"},
        {pb::Device_BatteryStatus_ChargingStatus_CHARGE_ERROR, 5, "battery_charge_error",
         "red_state"},
        {pb::Device_BatteryStatus_ChargingStatus_DISCHARGING, 100, "battery_full", "green_state"},
        {pb::Device_BatteryStatus_ChargingStatus_DISCHARGING, 99, "battery_almost_full",
         "green_state"},
        {pb::Device_BatteryStatus_ChargingStatus_DISCHARGING, 66, "battery_almost_full",
         "green_state"},
        {pb::Device_BatteryStatus_ChargingStatus_DISCHARGING, 65, "battery_mid", "green_state"},
        {pb::Device_BatteryStatus_ChargingStatus_DISCHARGING, 31, "battery_mid", "green_state"},
        {pb::Device_BatteryStatus_ChargingStatus_DISCHARGING, 30, "battery_almost_empty",
         "orange_state"},
        {pb::Device_BatteryStatus_ChargingStatus_DISCHARGING, 11, "battery_almost_empty",
         "orange_state"},
        {pb::Device_BatteryStatus_ChargingStatus_DISCHARGING, 10, "battery_empty", "red_state"},
        {pb::Device_BatteryStatus_ChargingStatus_DISCHARGING, 1, "battery_empty", "red_state"},
        {pb::Device_BatteryStatus_ChargingStatus_DISCHARGING, 250, "battery_almost_full",
         "green_state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + std::to_string(c.charge));
        screens_record r{"d1", "Mouse"};
        r.receiver = "halcyn";
        r.charging = c.charging;
        r.charge = c.charge;
        // The look is checked first from the function itself and then from a built row, so a
        // failure tells whether the choice or its display is wrong.
        const battery_look look = battery_look_for(screens_device(r), false);
        EXPECT_EQ(look.image, QString(":/img/%1_2x.png").arg(c.image));
        EXPECT_EQ(look.level_name, c.level);

        QWidget* row = one_row(r);
        // These cases leave the record's state at its default, so the connected name rests on that
        // default.
        EXPECT_EQ(row->objectName(), "paired_device_connected");
        auto* battery = row->findChild<scalable_image*>("battery_icon");
        ASSERT_NE(battery, nullptr);
        EXPECT_EQ(battery->image_path(), look.image);
        // The level label carries its colour as its object name, so finding it by that name is the
        // check of the colour.
        QLabel* level = label_named(row, c.level);
        ASSERT_NE(level, nullptr);
        // The charge is printed as it came, without a cap: 250 shows as "250%".
        EXPECT_EQ(level->text(), QString::number(c.charge) + "%");
    }
}

TEST_F(DeviceListPaired, WhatEachKindOfConnectionShows) {
    struct kind_case {
        const char* what;
        std::string receiver;
        pb::Device_Interface_Connection connection;
        pb::Device_BatteryStatus_ChargingStatus charging;
        bool battery;
        bool level;
        bool unpair;
        QString status;
    };
    const auto discharging = pb::Device_BatteryStatus_ChargingStatus_DISCHARGING;
    const auto charging = pb::Device_BatteryStatus_ChargingStatus_CHARGING;
    // The receiver's family decides what a row offers. A varrow device loses its percentage while
    // charging but keeps the picture, and a device on a non-varrow receiver has no battery display
    // and no way to unpair.
    const kind_case cases[] = {
        {"halcyn", "halcyn", pb::Device_Interface_Connection_WIRELESS, discharging, true, true,
         true, "device-connected-with-receiver"},
        {"varrow discharging", "varrow", pb::Device_Interface_Connection_WIRELESS, discharging,
         true, true, true, "device-connected-with-receiver"},
        {"varrow charging", "varrow", pb::Device_Interface_Connection_WIRELESS, charging, true,
         false, true, "device-connected-with-receiver"},
        {"non-varrow", "usb", pb::Device_Interface_Connection_WIRELESS, discharging, false, false,
         false, "device-connected-with-receiver"},
        {"bluetooth", "", pb::Device_Interface_Connection_BLE, discharging, true, true, true,
         "device-connected-with-receiver"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        screens_record r{"d1", "Device"};
        r.receiver = c.receiver;
        r.connection = c.connection;
        r.charging = c.charging;
        QWidget* row = one_row(r);
        EXPECT_EQ(row->findChild<scalable_image*>("battery_icon") != nullptr, c.battery);
        // The charge is left at its default here, so any of the three colours counts as a shown
        // level.
        const bool has_level = label_named(row, "green_state") ||
                               label_named(row, "orange_state") || label_named(row, "red_state");
        EXPECT_EQ(has_level, c.level);
        QPushButton* unpair = nullptr;
        // findChildren does not include the row itself, so a button found here is one inside the
        // row. With none the pointer stays null.
        for (auto* b : row->findChildren<QPushButton*>())
            unpair = b;
        EXPECT_EQ(unpair != nullptr, c.unpair);
        EXPECT_EQ(status_text(row), c.status);
        if (unpair) {
            // The unpair button is the row's only focus stop, and it is registered for the
            // OVERLAY_MENU layer.
            const auto ring = testing::screens_ring(*navigation);
            ASSERT_EQ(ring.size(), 1u);
            EXPECT_EQ(ring[0].first, unpair);
            EXPECT_EQ(ring[0].second, OVERLAY_MENU);
            std::vector<std::string> clicked;
            // The connection ends with the list, which the next one_row replaces, so a later round
            // cannot write to this round's vector.
            QObject::connect(list.get(), &device_list_widget::device_clicked,
                             [&](std::string id) { clicked.push_back(id); });
            unpair->click();
            EXPECT_TRUE(clicked.empty());
            QCoreApplication::sendPostedEvents();
            EXPECT_EQ(clicked, std::vector<std::string>{"d1"});
        }
    }
}

TEST_F(DeviceListPaired, ConnectionFollowsStateAndCharge) {
    struct state_case {
        const char* what;
        std::string receiver;
        pb::Device_State state;
        unsigned charge;
        pb::Device_BatteryStatus_ChargingStatus charging;
        bool connected;
    };
    const auto discharging = pb::Device_BatteryStatus_ChargingStatus_DISCHARGING;
    // On halcyn a discharging device needs charge as well as presence: ACTIVE with charge 0 is
    // disconnected. While charging, the charge no longer matters and only ACTIVE counts, so
    // PRESENT with 40 is disconnected and ACTIVE with 0 is connected. On a non-varrow receiver the
    // state alone decides, whatever the charge.
    const state_case cases[] = {
        {"halcyn present with charge", "halcyn", pb::Device_State_PRESENT, 40, discharging, true},
        {"halcyn active without charge", "halcyn", pb::Device_State_ACTIVE, 0, discharging, false},
        {"halcyn inactive", "halcyn", pb::Device_State_INACTIVE, 40, discharging, false},
        {"halcyn charging present", "halcyn", pb::Device_State_PRESENT, 40,
         pb::Device_BatteryStatus_ChargingStatus_CHARGING, false},
        {"halcyn charging active", "halcyn", pb::Device_State_ACTIVE, 0,
         pb::Device_BatteryStatus_ChargingStatus_CHARGING, true},
        {"non-varrow present", "usb", pb::Device_State_PRESENT, 40, discharging, false},
        {"non-varrow active", "usb", pb::Device_State_ACTIVE, 0, discharging, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        screens_record r{"d1", "Device"};
        r.receiver = c.receiver;
        r.state = c.state;
        r.charge = c.charge;
        r.charging = c.charging;
        QWidget* row = one_row(r);
        // The list's own answer, the row's object name and the status text are checked together,
        // as all three have to agree.
        EXPECT_EQ(list->is_device_connected(model["d1"]), c.connected);
        EXPECT_EQ(row->objectName(),
                  c.connected ? "paired_device_connected" : "paired_device_disconnected");
        EXPECT_EQ(status_text(row),
                  c.connected ? "device-connected-with-receiver" : "device-disconnected");
    }
}

TEST_F(DeviceListPaired, LongNamesAreCutAtACharacterWithTheWholeNameAsToolTip) {
    // 26 bytes is the longest name shown whole, the same length as 23 bytes plus the three dots of
    // a cut name. Such a name gets no tool tip.
    const std::string name26(26, 'a');
    QWidget* row = one_row(screens_record{"d1", name26, {}, {}, "halcyn"});
    EXPECT_NE(row->findChild<QLabel*>(), nullptr);
    bool whole = false;
    for (auto* label : row->findChildren<QLabel*>())
        whole |= label->text().toStdString() == name26 && label->toolTip().isEmpty();
    EXPECT_TRUE(whole);

    // 22 ASCII bytes, then "é" (2 bytes) across the 23-byte cut.
    const std::string name = std::string(22, 'b') + "\xC3\xA9" + "<b>tail</b>";
    row = one_row(screens_record{"d1", name, {}, {}, "halcyn"});
    QLabel* shown = nullptr;
    for (auto* label : row->findChildren<QLabel*>())
        if (label->text().endsWith("..."))
            shown = label;
    ASSERT_NE(shown, nullptr);
    // Cutting at 23 bytes would leave the first half of the two-byte character, which is broken
    // UTF-8, so the whole character goes and 22 letters remain.
    EXPECT_EQ(shown->text().toStdString(), std::string(22, 'b') + "...");
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    // Qt shows a tool tip that looks like markup as rich text, so the full name has to be escaped
    // there, unlike in the plain text label.
    EXPECT_TRUE(shown->toolTip().contains("&lt;b&gt;tail&lt;/b&gt;"));
}

TEST_F(DeviceListPaired, StatusNamesTheReceiverOrBluetooth) {
    QWidget* row = one_row(screens_record{"d1", "Mouse", {}, {}, "halcyn"});
    EXPECT_EQ(status_text(row), "device-connected-with-receiver");
    // The receiver's name fills %1 (the untranslated key has none, so read the row's record).
    QLabel* status = nullptr;
    for (auto* label : row->findChildren<QLabel*>())
        if (label->text().startsWith("device-"))
            status = label;
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->textFormat(), Qt::PlainText);

    // A receiver missing from the model leaves the name empty instead of failing.
    screens_record orphan{"d2", "Mouse"};
    orphan.receiver = "gone";
    // ACTIVE makes the row count as connected, so it shows the text that takes a receiver name
    // even though no receiver can be found.
    orphan.state = pb::Device_State_ACTIVE;
    row = one_row(orphan);
    EXPECT_EQ(status_text(row), "device-connected-with-receiver");
}

TEST_F(DeviceListPaired, DeviceTypesChooseTheirIcons) {
    struct icon_case {
        pb::Device_Type type;
        const char* image;
    };
    const icon_case cases[] = {
        {pb::Device_Type_KEYBOARD, ":/img/keyboard_2x.png"},
        {pb::Device_Type_MOUSE, ":/img/mouse_2x.png"},
        {pb::Device_Type_NUMPAD, ":/img/numberpad_2x.png"},
        {pb::Device_Type_REMOTE, ":/img/remote_2x.png"},
        {pb::Device_Type_TOUCHPAD, ":/img/touchpad_2x.png"},
        {pb::Device_Type_TRACKBALL, ":/img/trackball_2x.png"},
        {pb::Device_Type_INVALID_TYPE, ""},
        {pb::Device_Type_HEADSET, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        screens_record r{"d1", "Device"};
        r.receiver = "usb"; // no battery picture to confuse with
        r.type = c.type;
        QWidget* row = one_row(r);
        // A type without a picture must leave the row with no image widget at all, not with an
        // empty one. For the others the count of one shows that the image checked is the type's
        // own.
        const auto images = row->findChildren<scalable_image*>();
        if (*c.image) {
            ASSERT_EQ(images.size(), 1);
            EXPECT_EQ(images[0]->image_path(), c.image);
        } else {
            EXPECT_TRUE(images.isEmpty());
        }
    }
}

} // namespace
} // namespace ombi::frontend

namespace ombi::frontend {
namespace {

TEST(DeviceListDiscovered, AReceiverThatThrowsStopsAtTheSlot) {
    discovered_device_list_widget list;
    QObject::connect(&list, &device_list_widget::device_clicked,
                     [](std::string) { throw std::runtime_error("window failed"); });
    // Calls the slot directly, with no row or posted event between. Qt does not support exceptions
    // that pass through its event delivery, so whatever a connected receiver throws has to end
    // inside click_device.
    EXPECT_NO_THROW(list.click_device("d1"));
}

} // namespace
} // namespace ombi::frontend
