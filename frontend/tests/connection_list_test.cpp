/*
 * Checks how the connection list turns maps of receivers and paired devices into rows, banners, a
 * row count and a height, and how it reports what the user picks. A test fills the fixture's maps,
 * then calls build, which runs update_connections and sorts the layout's widgets into rows and
 * banners. Those pointers belong to the latest build, so a change to the maps or flags shows only
 * after another one. Choices are watched through select_connection, which a row's click triggers
 * only once posted events are delivered, while a direct call to the list's slot emits it at once.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "connection_list_widget.h"
#include "controls/focus_navigation.h"
#include "controls/ombi_controls.h"
#include "frontend_values.h"
#include "overlays/banners.h"
#include "support/screens_records.h"

namespace ombi::frontend {
namespace {

using testing::screens_device;
using testing::screens_halcyn_receiver;
using testing::screens_non_varrow_receiver;
using testing::screens_record;
using testing::screens_varrow_receiver;
namespace pb = ombi::protocol::devices;

// A list built from a device model, with its rows and banners in layout order.
class ConnectionList : public ::testing::Test {
protected:
    // These flags are set through free functions and not handed to the list, so they outlive a
    // test and need a known start.
    void SetUp() override {
        set_bluetooth_enabled(false);
        set_multi_quen_receivers_banner_closed(false);
        set_multi_varrow_receivers_banner_closed(false);
    }
    // Puts the flags back, so a test that turns Bluetooth on or closes a banner does not change
    // the rows seen by the tests after it.
    void TearDown() override { SetUp(); }

    // Enters each device twice: its record in paired_devices and its id under the receiver in
    // receiver_devices. With receiver r1 and paired 2 the ids are r1_dev0 and r1_dev1, named Mouse
    // 0 and Mouse 1; the receiver's id in front keeps devices of two receivers apart although
    // their names repeat. With paired 0 the receiver gets no entry in receiver_devices at all.
    void add_receiver(const ombi::devices::Device_Info_Ptr& receiver, int paired) {
        receivers[receiver->id()] = receiver;
        for (int i = 0; i < paired; ++i) {
            const std::string id = receiver->id() + "_dev" + std::to_string(i);
            screens_record r{id, "Mouse " + std::to_string(i)};
            r.connection = pb::Device_Interface_Connection_WIRELESS;
            r.receiver = receiver->id();
            paired_devices[id] = screens_device(r);
            receiver_devices[receiver->id()].insert(id);
        }
    }

    // Rebuilds the list from the current maps and collects its widgets anew. Pointers taken from
    // rows or banners before this call must not be used after it.
    void build() {
        list.clear();
        list.update_connections(result, receivers, receiver_devices, paired_devices, navigation);
        rows.clear();
        banners.clear();
        for (int i = 0; i < list.layout()->count(); ++i) {
            // A spacer item has no widget, and qobject_cast of null gives null, so spacers fall
            // through both branches.
            QWidget* w = list.layout()->itemAt(i)->widget();
            if (auto* row = qobject_cast<connection_widget*>(w))
                rows.push_back(row);
            else if (auto* banner = qobject_cast<multi_receiver_widget*>(w))
                banners.push_back(banner);
        }
    }

    // The look a banner takes at a row position.
    QString banner_sheet(int position) {
        // The throwaway banner gets its own navigation, so it never joins the focus ring that the
        // tests examine. Comparing style sheets this way keeps the tests free of the style text
        // itself.
        focus_navigation elsewhere;
        multi_receiver_widget banner("t", "d", connection_icon(HALCYN_RECEIVER), 1001, elsewhere);
        banner.set_row_position(position);
        return banner.styleSheet();
    }

    std::vector<std::string> row_names() const {
        std::vector<std::string> names;
        for (auto* row : rows)
            names.push_back(row->objectName().toStdString());
        return names;
    }

    testing::screens_varrow_pid varrow_pid;
    connection_list_widget list;
    focus_navigation navigation;
    device_info_map receivers;
    receiver_device_ids_map receiver_devices;
    device_info_map paired_devices;
    // Filled by update_connections: first is the number of rows with banners counted in, second is
    // the height for the list.
    std::pair<unsigned, int> result{0, 0};
    std::vector<connection_widget*> rows;
    std::vector<multi_receiver_widget*> banners;
};

TEST_F(ConnectionList, NothingPluggedShowsThreePlaceholdersAndBluetoothOff) {
    build();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(banners.empty());
    EXPECT_EQ(result.first, 4u);
    // The name tells the place in the list, first, middle or last, and a row that is not enabled
    // gets "_disabled" added.
    EXPECT_EQ(row_names(), (std::vector<std::string>{
                               "connection_item_first_disabled", "connection_item_middle_disabled",
                               "connection_item_middle_disabled", "connection_item_last"}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i]->description_label()->text(), "no-receiver-connected");
        EXPECT_FALSE(rows[i]->row_enabled());
    }
    EXPECT_EQ(rows[0]->title_label()->text(), "connection-type-quen");
    EXPECT_EQ(rows[1]->title_label()->text(), "connection-type-varrow");
    EXPECT_EQ(rows[2]->title_label()->text(), "connection-type-non-varrow");
    EXPECT_EQ(rows[3]->title_label()->text(), "connection-type-bluetooth");
    EXPECT_EQ(rows[3]->description_label()->text(), "bluetooth-state-off");
    EXPECT_TRUE(rows[3]->row_enabled());
    // Placeholders are not reachable by keyboard; the Bluetooth row is.
    const auto ring = testing::screens_ring(navigation);
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].first, rows[3]);
    // Four rows fit, so the full height is asked for; the test with eight rows shows the limit.
    EXPECT_EQ(result.second, list.sizeHint().height());
}

TEST_F(ConnectionList, PairedDeviceCountsDecideDescriptionAndFullReceiver) {
    struct row_case {
        const char* family;
        int paired;
        QString description;
        bool enabled;
    };
    const QString five = "Mouse 0, Mouse 1, Mouse 2, Mouse 3, Mouse 4";
    // Six devices make a receiver full and five do not. A full one keeps all its names, gains the
    // notice after a line break and is disabled.
    const row_case cases[] = {
        {"halcyn", 0, "no-quen-devices-paired-message", true},
        {"varrow", 0, "no-varrow-devices-paired-message", true},
        {"non_varrow", 0, "no-non-varrow-devices-paired-message", true},
        {"halcyn", 5, five, true},
        {"halcyn", 6, five + ", Mouse 5<br/>receiver-is-full", false},
        {"varrow", 6, five + ", Mouse 5<br/>receiver-is-full", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " with " + std::to_string(c.paired));
        // Each case reuses the id r1, so devices left from the case before would be counted for
        // the new receiver.
        receivers.clear();
        receiver_devices.clear();
        paired_devices.clear();
        const std::string family = c.family;
        add_receiver(family == "halcyn"   ? screens_halcyn_receiver("r1", "Quen receiver")
                     : family == "varrow" ? screens_varrow_receiver("r1", "Varrow receiver")
                                          : screens_non_varrow_receiver("r1", "USB receiver"),
                     c.paired);
        build();
        // Receiver rows keep a fixed order by family, with placeholders filling the gaps, so a
        // lone Varrow receiver is still at index 1. The same number is compared with the
        // ConnectionType further down, so the enum must follow this order.
        const int at = family == "halcyn" ? 0 : family == "varrow" ? 1 : 2;
        ASSERT_EQ(rows.size(), 4u);
        connection_widget* row = rows[at];
        EXPECT_EQ(row->description_label()->text(), c.description);
        EXPECT_EQ(row->row_enabled(), c.enabled);
        EXPECT_EQ(row->objectName().endsWith("_disabled"), !c.enabled);
        auto* next = row->findChild<QWidget*>("next_button");
        ASSERT_NE(next, nullptr);
        // The list is never shown in this test, so isVisible would be false throughout;
        // isVisibleTo asks only whether the button is hidden within its row.
        EXPECT_EQ(next->isVisibleTo(row), c.enabled);
        // Only a disabled row carries the fading effect; on an enabled one graphicsEffect is null
        // and the cast stays null.
        auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(row->graphicsEffect());
        EXPECT_EQ(opacity != nullptr, !c.enabled);
        if (opacity)
            EXPECT_DOUBLE_EQ(opacity->opacity(), 0.7);

        QSignalSpy chosen(&list, &connection_list_widget::select_connection);
        row->click();
        // The choice comes after the click's own delivery, never inside it: a choice may show a
        // pop-up whose event loop rebuilds the list, row and map included.
        EXPECT_EQ(chosen.count(), 0);
        // Delivers the queued choice without running an event loop.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(chosen.count(), c.enabled ? 1 : 0);
        if (chosen.count() == 1) {
            EXPECT_EQ(chosen.at(0).at(0).value<ConnectionType>(), static_cast<ConnectionType>(at));
            EXPECT_EQ(chosen.at(0).at(1).toString(), "r1");
        }
    }
}

TEST_F(ConnectionList, BannersForSeveralReceiversOfAFamily) {
    add_receiver(screens_halcyn_receiver("h1", "Quen 1"), 0);
    add_receiver(screens_halcyn_receiver("h2", "Quen 2"), 0);
    build();
    ASSERT_EQ(banners.size(), 1u);
    // A lone banner takes the look of position 3, while in the test with two banners they take 0
    // and 2.
    EXPECT_EQ(banners[0]->styleSheet(), banner_sheet(3));
    EXPECT_EQ(list.layout()->itemAt(0)->widget(), banners[0]);
    // The item below the banner is a spacer, which is why build finds one banner although the
    // layout has more items than widgets.
    EXPECT_EQ(list.layout()->itemAt(1)->spacerItem()->sizeHint().height(), 16);
    // 2 Halcyn + 1 Varrow placeholder + banner + non-Varrow placeholder + Bluetooth.
    EXPECT_EQ(result.first, 6u);

    QSignalSpy closed(&list, &connection_list_widget::multi_quen_receivers_banner_clicked);
    banners[0]->on_close_clicked();
    EXPECT_EQ(closed.count(), 1);
    // The test sets the flag itself after the signal; the banner is then left out at the next
    // build.
    set_multi_quen_receivers_banner_closed(true);
    build();
    EXPECT_TRUE(banners.empty());
    // Without the banner: two Halcyn rows, the Varrow and non-Varrow placeholders and Bluetooth, 2
    // + 2 + 1 = 5.
    EXPECT_EQ(result.first, 5u);
}

TEST_F(ConnectionList, TwoBannersAndEightRowsShowFiveRowsOfHeight) {
    add_receiver(screens_halcyn_receiver("h1", "Quen 1"), 1);
    add_receiver(screens_halcyn_receiver("h2", "Quen 2"), 1);
    add_receiver(screens_varrow_receiver("v1", "Varrow 1"), 1);
    add_receiver(screens_varrow_receiver("v2", "Varrow 2"), 1);
    build();
    ASSERT_EQ(banners.size(), 2u);
    EXPECT_EQ(banners[0]->styleSheet(), banner_sheet(0));
    EXPECT_EQ(banners[1]->styleSheet(), banner_sheet(2));
    // Four receivers, two banners, the non-Varrow placeholder and the Bluetooth row.
    EXPECT_EQ(result.first, 8u);
    // Multiplied before dividing, as whole numbers: a hint of 803 would give 4015 / 8 = 501.
    // Dividing first would give 500 and miss the list's own figure.
    EXPECT_EQ(result.second, list.sizeHint().height() * 5 / 8);
    // Banners count towards result.first but are not rows, so 8 - 2 = 6.
    EXPECT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows.front()->objectName(), "connection_item_first");
    EXPECT_EQ(rows[1]->objectName(), "connection_item_middle");
    EXPECT_EQ(rows.back()->objectName(), "connection_item_last");

    QSignalSpy varrow(&list, &connection_list_widget::multi_varrow_receivers_banner_clicked);
    QSignalSpy quen(&list, &connection_list_widget::multi_quen_receivers_banner_clicked);
    list.on_multi_receiver_banner_clicked(1002);
    // An id that fits neither banner is ignored; it must not fall through to the Quen signal.
    list.on_multi_receiver_banner_clicked(7);
    EXPECT_EQ(varrow.count(), 1);
    EXPECT_EQ(quen.count(), 0);
}

TEST_F(ConnectionList, BluetoothRowNamesBluetoothDevices) {
    // The flag is read while the list is built, so it has to be set first.
    set_bluetooth_enabled(true);
    build();
    EXPECT_EQ(rows.back()->description_label()->text(), "bluetooth-state-on");

    screens_record keys{"bt1", "Keys"};
    keys.connection = pb::Device_Interface_Connection_BLUETOOTH;
    screens_record pointer{"bt2", "Pointer"};
    // Classic Bluetooth and BLE devices share the one Bluetooth row.
    pointer.connection = pb::Device_Interface_Connection_BLE;
    paired_devices["bt1"] = screens_device(keys);
    paired_devices["bt2"] = screens_device(pointer);
    build();
    const QString text = rows.back()->description_label()->text();
    // Either order passes, since the test does not depend on how the map orders its devices.
    EXPECT_TRUE(text == "Keys, Pointer" || text == "Pointer, Keys") << text.toStdString();

    QSignalSpy chosen(&list, &connection_list_widget::select_connection);
    rows.back()->click();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).value<ConnectionType>(), BLUETOOTH);
    // The Bluetooth row stands for no receiver, so a fixed id takes the place of a receiver's.
    EXPECT_EQ(chosen.at(0).at(1).toString(), "dummy_bluetooth_id");
}

TEST_F(ConnectionList, DeviceMissingFromPairedDevicesIsNeitherCountedNorNamed) {
    add_receiver(screens_halcyn_receiver("h1", "Quen"), 6);
    // The id stays listed under the receiver but has no record any more. Five of the six remain,
    // which is below the limit, so the row is enabled.
    paired_devices.erase("h1_dev3");
    build();
    EXPECT_TRUE(rows[0]->row_enabled());
    EXPECT_EQ(rows[0]->description_label()->text(), "Mouse 0, Mouse 1, Mouse 2, Mouse 4, Mouse 5");
}

// Names come from the devices: markup in them is shown as text, never interpreted.
TEST_F(ConnectionList, NamesOfMarkupAreShownAsText) {
    const std::string markup = "<b>big</b><img src=\"x\">&amp;";
    receivers["h1"] = screens_halcyn_receiver("h1", markup);
    screens_record r{"d1", markup};
    r.receiver = "h1";
    paired_devices["d1"] = screens_device(r);
    receiver_devices["h1"].insert("d1");
    build();
    // The title is plain text and holds the name as it is. The description can contain a line
    // break tag, so it is read as rich text and the names in it must be escaped; an "&amp;" in a
    // name becomes "&amp;amp;".
    EXPECT_EQ(rows[0]->title_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(rows[0]->title_label()->text().toStdString(), markup);
    EXPECT_EQ(rows[0]->description_label()->text(),
              "&lt;b&gt;big&lt;/b&gt;&lt;img src=&quot;x&quot;&gt;&amp;amp;");

    const std::string long_name(300, 'W');
    receivers["h1"] = screens_halcyn_receiver("h1", long_name);
    paired_devices["d1"] = screens_device(screens_record{"d1", long_name, {}, {}, "h1"});
    build();
    EXPECT_EQ(rows.size(), 4u);
    // The text carries the whole name, neither cut nor padded.
    EXPECT_EQ(rows[0]->description_label()->text().size(), 300);
}

// A click reaches the row wherever on it a person clicks: on the icon, the title, the names of
// its devices (escaped markup among them) or the arrow; a full receiver's row takes none.
TEST_F(ConnectionList, AClickOnAnyPartOfARowChoosesItWhenEnabled) {
    add_receiver(screens_halcyn_receiver("h1", "Quen receiver"), 2);
    // Six devices fill this receiver, which makes its row the disabled one of the test.
    add_receiver(screens_varrow_receiver("v1", "Varrow receiver"), 6);
    screens_record markup{"h1_markup", "Keys & <b>more</b>"};
    markup.receiver = "h1";
    paired_devices["h1_markup"] = screens_device(markup);
    receiver_devices["h1"].insert("h1_markup");
    build();
    // The list needs real geometry here, because the clicks are aimed at points inside it.
    list.setFixedWidth(468);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QSignalSpy chosen(&list, &connection_list_widget::select_connection);
    struct row_case {
        int row;
        bool enabled;
    };
    for (const row_case& c : {row_case{0, true}, row_case{1, false}}) {
        connection_widget* row = rows[static_cast<std::size_t>(c.row)];
        ASSERT_EQ(row->row_enabled(), c.enabled);
        const std::vector<std::pair<const char*, QWidget*>> parts = {
            {"icon",
             row->findChildren<scalable_image*>(QString(), Qt::FindDirectChildrenOnly).value(0)},
            {"title", row->title_label()},
            {"names", row->description_label()},
            {"arrow", row->findChild<QWidget*>("next_button")}};
        for (const auto& [name, part] : parts) {
            SCOPED_TRACE(std::string(name) + (c.enabled ? " of an enabled row" : " of a full row"));
            ASSERT_NE(part, nullptr);
            if (!part->isVisible())
                continue; // a full row shows no arrow
            const QPoint at = part->mapTo(&list, part->rect().center());
            // Makes sure the point really belongs to this part; if something else covered it, the
            // click would test the wrong widget.
            ASSERT_EQ(list.childAt(at), part);
            chosen.clear();
            // Sent to the window and not to the part, so Qt finds the widget under the point and
            // passes the click up to the row as it does for a real mouse.
            QTest::mouseClick(list.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
            ASSERT_EQ(chosen.count(), c.enabled ? 1 : 0);
            if (c.enabled)
                EXPECT_EQ(chosen.at(0).at(1).toString(), "h1");
        }
    }
    EXPECT_TRUE(rows[0]->description_label()->text().contains("Keys &amp; &lt;b&gt;more"));
}

TEST_F(ConnectionList, UnknownIdSelectsTheFirstKind) {
    QSignalSpy chosen(&list, &connection_list_widget::select_connection);
    // The list was never built, so no id is known to it; the choice falls back to the first kind
    // and is still sent.
    list.on_connection_selected("stale_id");
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).value<ConnectionType>(), HALCYN_RECEIVER);
}

TEST_F(ConnectionList, RowHoverSwapsTheNextImageOnlyWhenEnabled) {
    connection_widget enabled("t", "d", connection_icon(HALCYN_RECEIVER), true);
    connection_widget disabled("t", "d", connection_icon(HALCYN_RECEIVER), false);
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&enabled, &enter);
    QCoreApplication::sendEvent(&disabled, &enter);
    EXPECT_EQ(enabled.findChild<scalable_image*>("next_button")->image_path(),
              ":/img/next_button_hover_2x.png");
    // The disabled row got the same event and keeps its plain image.
    EXPECT_EQ(disabled.findChild<scalable_image*>("next_button")->image_path(),
              ":/img/next_button_2x.png");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&enabled, &leave);
    EXPECT_EQ(enabled.findChild<scalable_image*>("next_button")->image_path(),
              ":/img/next_button_2x.png");
    // A number that is no known kind gives an empty path.
    EXPECT_EQ(connection_icon(9), QString());
}

} // namespace
} // namespace ombi::frontend

namespace ombi::frontend {
namespace {

// The lambda is connected directly, so it throws inside on_connection_selected. Qt does not
// support exceptions passing through its signal delivery, so the slot has to catch it and return
// normally.
TEST(ConnectionListSlots, AReceiverThatThrowsStopsAtTheSlot) {
    connection_list_widget list;
    QObject::connect(&list, &connection_list_widget::select_connection,
                     [](ConnectionType, QString) { throw std::runtime_error("window failed"); });
    EXPECT_NO_THROW(list.on_connection_selected("dummy_bluetooth_id"));
}

} // namespace
} // namespace ombi::frontend
