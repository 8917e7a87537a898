// The window's device model over a real router: what each arrival, removal and state change
// stores and raises, and the one notification per unknown unit id.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QEvent>
#include <QObject>

#include <ombi/protocol/application.pb.h>
#include <ombi/protocol/devices.pb.h>
#include <ombi/protocol/updates.pb.h>

#include "controls/ombi_controls.h"
#include "overlays/generic_overlay.h"
#include "screen_text.h"
#include "settings_widget.h"
#include "support/qt_app.h"
#include "support/window_script.h"
#include "ui_endpoint.h"

namespace ombi::frontend::testing {
namespace {

namespace pb = ombi::protocol::devices;

// Scripts device and receiver events through the router and checks the window's model after each
// one. The fixture starts the window in SetUp; a test then sends arrivals, removals and state
// changes and reads the window's receiver and device maps, the unit ids stored in the
// configuration, the analytics counts and the log. Receivers arrive before their devices, because
// a device is filed according to the receiver it names. Unit ids decide whether a device is
// announced, and they stay stored for as long as a paired device uses them.
bool model_logged(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Starts the window before each test, so the test bodies hold only the events and what they should
// leave behind.
class MainWidgetDeviceModel : public window_script_fixture {
protected:
    void SetUp() override {
        window_script_fixture::SetUp();
        start_window();
    }
    // The ids are kept as decimal text in the order they were learned. A missing configuration
    // gives a marker entry, so it cannot be mistaken for an empty list.
    std::vector<std::string> stored_unit_ids() {
        const auto configuration = ui().get_configuration();
        if (!configuration)
            return {"no configuration"};
        // The braces hold a pair of iterators, so the vector copies the whole range before the
        // configuration pointer goes out of scope.
        return {configuration->known_device_unitids().begin(),
                configuration->known_device_unitids().end()};
    }
};

TEST_F(MainWidgetDeviceModel, EachArrivalIsStoredWhereItsKindBelongs) {
    arrive(screens_halcyn_receiver("h1", "Halcyn receiver"));
    arrive(screens_non_varrow_receiver("n1", "Plain receiver"));
    auto usb_mouse = screens_device({"u1", "Wired mouse"});
    // No receiver with the id "nowhere" has arrived, so the window has nothing to file this device
    // under.
    auto on_unknown_receiver = script_device("d3", "nowhere", 7);
    auto ghost = script_device("d4", "n1", 8, "Unknown name");
    struct row {
        const char* what;
        ombi::devices::Device_Info_Ptr device;
        bool paired;
        const char* receiver_set; // "" for none
        std::string line;         // logged, when not empty
    };
    // Only the first two kinds count as paired. The Bluetooth device is stored without belonging
    // to a receiver's set, and the last three are not stored at all.
    const row rows[] = {
        {"device on a Halcyn receiver", script_device("d1", "h1", 0), true, "h1", ""},
        {"Bluetooth device", script_bluetooth_device("b1"), true, "", ""},
        {"wired mouse", usb_mouse, false, "",
         "Device with pid: 0 ignored on arrival. It has connection type USB, but neither a "
         "Halcyn receiver nor an varrow receiver\n"},
        {"device on an unknown receiver", on_unknown_receiver, false, "", ""},
        {"ghost on a non-Varrow receiver", ghost, false, "",
         "Ghost device with pid: 0x4082 and display name: Unknown name ignored on arrival\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        clear_log();
        const auto connects = analytics_events("connect");
        arrive(r.device);
        // The connect event is posted for each arrival, also for devices the model then ignores.
        EXPECT_EQ(analytics_events("connect"), connects + 1);
        EXPECT_EQ(window_->m_paired_devices.count(r.device->id()), r.paired ? 1u : 0u);
        EXPECT_EQ(window_->m_receivers.count(r.device->id()), 0u);
        // Looks through the sets of all receivers, so a device filed under a wrong one, or under
        // two, is found as well.
        std::size_t in_sets = 0;
        for (const auto& [receiver, ids] : window_->m_receiver_devices)
            if (ids.count(r.device->id()) != 0) {
                ++in_sets;
                // The key must be the expected receiver; for rows that expect none, the count
                // after the loop fails.
                EXPECT_EQ(receiver, r.receiver_set);
            }
        EXPECT_EQ(in_sets, std::string(r.receiver_set).empty() ? 0u : 1u);
        if (!r.line.empty())
            EXPECT_TRUE(model_logged(frontend_lines(), r.line)) << r.line;
    }
}

TEST_F(MainWidgetDeviceModel, AReceiverKeepsItsFirstRecordUntilItGoes) {
    const auto first = screens_halcyn_receiver("h1", "First");
    arrive(first);
    // The same id with another name: the second arrival must not replace the stored record.
    arrive(screens_halcyn_receiver("h1", "Second"));
    ASSERT_EQ(window_->m_receivers.count("h1"), 1u);
    EXPECT_EQ(window_->m_receivers.at("h1")->display_name(), "First");

    window_->m_receivers_changed = false;
    // Removal goes by id, so a record whose name differs from the stored one still takes it out.
    leave(screens_halcyn_receiver("h1", "Second"));
    EXPECT_EQ(window_->m_receivers.count("h1"), 0u);

    // Gone already, and never there: nothing changes and no transition runs.
    const auto before = stack();
    // Both change flags are lowered first, so that finding them raised afterwards could only come
    // from the two removals below.
    window_->m_receivers_changed = false;
    window_->m_devices_changed = false;
    leave(screens_halcyn_receiver("h1", "Second"));
    leave(script_device("d9", "h1", 3));
    EXPECT_FALSE(window_->m_receivers_changed);
    EXPECT_FALSE(window_->m_devices_changed);
    EXPECT_EQ(stack(), before);
    // One for each of the three removals, although two of them found nothing to remove.
    EXPECT_EQ(analytics_events("disconnect"), 3u);
}

TEST_F(MainWidgetDeviceModel, ARemovedDeviceLeavesItsReceiversSetInPlace) {
    arrive(screens_halcyn_receiver("h1", "Halcyn receiver"));
    const auto device = script_device("d1", "h1", 0);
    arrive(device);
    leave(device);
    EXPECT_EQ(window_->m_paired_devices.count("d1"), 0u);
    // The receiver keeps its entry with an empty set. The check is fatal because at() throws for a
    // missing key.
    ASSERT_EQ(window_->m_receiver_devices.count("h1"), 1u);
    EXPECT_TRUE(window_->m_receiver_devices.at("h1").empty());
}

TEST_F(MainWidgetDeviceModel, AStateChangeReplacesOnlyAStoredRecord) {
    arrive(screens_halcyn_receiver("h1", "Halcyn receiver"));
    arrive(script_device("d1", "h1", 0));
    // Same id, different name and state, which shows that the whole record is replaced and not
    // only its state.
    auto inactive = script_device("d1", "h1", 0, "Renamed");
    inactive->set_state(pb::Device_State_INACTIVE);
    clear_log();
    change(inactive);
    EXPECT_EQ(window_->m_paired_devices.at("d1")->display_name(), "Renamed");
    EXPECT_TRUE(model_logged(frontend_lines(), "Device becomes inactive.\n"));
    // Turning inactive is reported as a disconnect, though the device stays paired and stored.
    EXPECT_EQ(analytics_events("disconnect"), 1u);

    // A receiver and a device never stored: nothing is posted or stored.
    change(screens_halcyn_receiver("h1", "Renamed receiver"));
    change(script_device("d7", "h1", 0));
    EXPECT_EQ(window_->m_receivers.at("h1")->display_name(), "Halcyn receiver");
    EXPECT_EQ(window_->m_paired_devices.count("d7"), 0u);
    // State changes of things never stored add no connect event, so the count stays at the
    // receiver and the device that arrived.
    EXPECT_EQ(analytics_events("connect"), 2u); // the two arrivals
}

// Counts the window's resize events: each one renders the shadow again.
class model_resize_count : public QObject {
public:
    int resizes = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Counts for whichever object it is installed on, and returns false below so that the
        // resize still takes effect.
        if (event->type() == QEvent::Resize)
            ++resizes;
        return false;
    }
};

// A row more or less on the home screen resizes the shown window once, to the size its new
// layout asks for.
TEST_F(MainWidgetDeviceModel, AnArrivalOrRemovalResizesTheShownWindowOnce) {
    window_->on_share_analytics_button_clicked();
    arrive(screens_halcyn_receiver("h1", "Halcyn receiver"));
    arrive(script_device("d1", "h1", 0));
    window_->show();
    ASSERT_TRUE(pump_until([&] { return window_->isVisible(); }));
    // Lets the resizes that belong to the first showing finish, so they are not counted against a
    // row.
    pump();
    const int home_height = window_->height();
    struct row {
        const char* what;
        std::function<void()> act;
    };
    // The removal takes away the device that the arrival added, so the order matters, and the
    // window must end at the height it began with.
    const row rows[] = {
        {"arrival", [&] { arrive(script_device("d2", "h1", 0)); }},
        {"removal", [&] { leave(script_device("d2", "h1", 0)); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh counter for each row, so that the expected number is simply 1.
        model_resize_count count;
        window_->installEventFilter(&count);
        r.act();
        // The pump comes before the filter is removed, so a late second resize from the layout
        // would be counted too.
        pump();
        window_->removeEventFilter(&count);
        EXPECT_EQ(count.resizes, 1);
        EXPECT_EQ(window_->size(), window_->sizeHint());
    }
    EXPECT_EQ(window_->height(), home_height);
}

TEST_F(MainWidgetDeviceModel, AnUnknownUnitIdIsAnnouncedOnceAndStored) {
    arrive(screens_halcyn_receiver("h1", "Halcyn receiver"));
    arrive(script_device("d1", "h1", 0x1234, "Keys <b>K</b>"));
    // The name reaches the notification as it is, with its tags unescaped.
    ASSERT_EQ(notifications_.shown, (std::vector<std::string>{"New Keys <b>K</b> connected"}));
    // The id is stored in decimal: 0x1234 is 4096 + 512 + 48 + 4 = 4660. The log line further down
    // prints the same id in hexadecimal.
    EXPECT_EQ(stored_unit_ids(), (std::vector<std::string>{"4660"}));
    EXPECT_EQ(window_->m_known_device_unit_ids.count("4660"), 1u);
    EXPECT_EQ(page_entries("notification_popup"), 1u);

    clear_log();
    auto active = script_device("d1", "h1", 0x1234, "Keys <b>K</b>");
    active->set_state(pb::Device_State_ACTIVE);
    // A state change goes through the same notification check as an arrival, and the id learned
    // above is what keeps it silent.
    change(active);
    EXPECT_TRUE(model_logged(frontend_lines(),
                             "Device with unit_id: 0x1234 is already known and hence not handling "
                             "device notification for it.\n"));
    EXPECT_EQ(notifications_.shown.size(), 1u);
    EXPECT_EQ(stored_unit_ids(), (std::vector<std::string>{"4660"}));
}

TEST_F(MainWidgetDeviceModel, SilentDevicesAreRecordedAndUnitIdZeroNever) {
    arrive(screens_halcyn_receiver("h1", "Halcyn receiver"));
    auto pre_paired = script_device("d1", "h1", 0x99);
    // This pairing method marks the device as paired with its receiver beforehand, which
    // suppresses the notification but not the storing of its id.
    pre_paired->mutable_halcyn_pairing_info()->set_authentication_method(
        pb::Receiver_Pairing_AuthenticationMethod_PREPARING);
    clear_log();
    arrive(pre_paired);
    EXPECT_TRUE(model_logged(frontend_lines(), "Not showing device notification since the device "
                                               "was pre-paired with the receiver\n"));
    arrive(script_device("d2", "h1", 0));
    EXPECT_TRUE(notifications_.shown.empty());
    // Holds only 0x99, which is 153. The second device has unit id 0, which is neither announced
    // nor stored.
    EXPECT_EQ(stored_unit_ids(), (std::vector<std::string>{"153"}));
}

TEST_F(MainWidgetDeviceModel, UnpairingOneOfTwoDevicesWithTheSameUnitIdKeepsItKnown) {
    arrive(screens_halcyn_receiver("h1", "Halcyn receiver"));
    arrive(script_device("d1", "h1", 0x55));
    arrive(script_device("d2", "h1", 0x55));
    arrive(script_device("d3", "h1", 0x66));
    // Three devices but two entries: 0x55 is 85 and is stored once for both devices that carry it,
    // and 0x66 is 102.
    ASSERT_EQ(stored_unit_ids(), (std::vector<std::string>{"85", "102"}));
    // Answers the unpair question with yes, for both calls below.
    window_->overlay_answer = 1;

    window_->on_unpair_device_clicked("d1");
    EXPECT_EQ(new_device_requests(), (std::vector<std::string>{"/devices/d1/unpair none"}));
    // The second device still carries 85, so the id stays known.
    EXPECT_EQ(stored_unit_ids(), (std::vector<std::string>{"85", "102"}));

    window_->on_unpair_device_clicked("d3");
    // Lists only the requests made since the last call, so the first unpairing does not appear
    // again.
    EXPECT_EQ(new_device_requests(), (std::vector<std::string>{"/devices/d3/unpair none"}));
    // No other paired device had 102, so it is forgotten, and such a device would be announced
    // again on its next arrival.
    EXPECT_EQ(stored_unit_ids(), (std::vector<std::string>{"85"}));
    EXPECT_EQ(analytics_events("unpair"), 2u);
}

TEST_F(MainWidgetDeviceModel, TheUnpairQuestionShowsNamesAsTextAndStaleRowsSendNothing) {
    arrive(screens_halcyn_receiver("h1", "Rcv & <i>co</i>"));
    arrive(script_device("d1", "h1", 0, "<img src=x>" + std::string(300, 'n')));
    arrive(script_bluetooth_device("b1"));
    // Answers no at first, so the question is shown and the device stays for the steps below.
    window_->overlay_answer = 0;
    window_->on_unpair_device_clicked("d1");
    ASSERT_EQ(window_->overlay_titles.size(), 1u);
    // The long name is text, with invisible places to break its one long word.
    EXPECT_EQ(window_->overlay_titles[0],
              QString("Unpair %1<br/> from Rcv &amp; &lt;i&gt;co&lt;/i&gt;?")
                  .arg(breakable_text("<img src=x>" + QString(300, 'n')).toHtmlEscaped()));
    EXPECT_TRUE(window_->overlay_titles[0].startsWith("Unpair &lt;img src=x&gt;nnn"));
    EXPECT_EQ(page_entries("device_unpair_popup"), 1u);
    // Runs only when pictures are asked for: a real overlay is filled with the very title the
    // window produced.
    if (screens_shots_wanted()) {
        generic_overlay overlay(window_.get());
        overlay.set_content(window_->overlay_titles[0], QString(), "YES, UNPAIR", "CANCEL",
                            window_->m_focus_navigation);
        overlay.setFixedWidth(generic_overlay::WIDTH);
        screens_shot(overlay, "main_widget_unpair_markup_names");
    }

    // A row the lists no longer hold, and a device whose receiver is gone.
    window_->overlay_answer = 1;
    window_->on_unpair_device_clicked("d8");
    // Taken out of the map directly, so the device stays in the list while its receiver is gone, a
    // state that a normal removal may not leave.
    window_->m_receivers.erase("h1");
    window_->on_unpair_device_clicked("d1");
    // Still the one question from before: neither call got as far as asking.
    EXPECT_EQ(window_->overlay_titles.size(), 1u);

    // Bluetooth devices are unpaired in the system's settings, not here; with no program for
    // them (this test's deployment names none) the window says so.
    window_->on_unpair_device_clicked("b1");
    // From one title to three: the question for the Bluetooth device, answered yes, and then the
    // message that no program was found.
    ASSERT_EQ(window_->overlay_titles.size(), 3u);
    EXPECT_EQ(window_->overlay_titles[2].toStdString(), "No Bluetooth settings program was found");
    // Covers the whole test: the refused question, the two stale rows and the Bluetooth device all
    // sent nothing.
    EXPECT_TRUE(new_device_requests().empty());
}

// The update manager's broadcasts reach the settings page through the router: each result
// replaces the status it shows.
TEST_F(MainWidgetDeviceModel, TheSettingsPageShowsEachBroadcastUpdateResult) {
    namespace upb = ombi::protocol::updates;
    // Fetched through the page's own translation context, so the comparison holds whatever text is
    // loaded for this key.
    const QString failed = settings_widget::tr("failed-to-download");
    upb::DownloadResult status;
    status.set_result(upb::DownloadResult_FerrinResult_DownloadFailure);
    send("/updates/status_changed", "", status);
    const QString shown = window_->m_settings_page->status_label()->text();
    EXPECT_TRUE(shown.contains(failed)) << shown.toStdString();
    // A result that has arrived ends the checking state, even when it reports a failure.
    EXPECT_FALSE(window_->m_settings_page->checking_for_update());

    status.set_result(upb::DownloadResult_FerrinResult_NoUpdateAvailable);
    send("/updates/status_changed", "", status);
    const QString latest = window_->m_settings_page->status_label()->text();
    EXPECT_FALSE(latest.contains(failed)) << latest.toStdString();
    // Together with the check above, this shows that the old status was replaced by another text
    // and not merely cleared.
    EXPECT_FALSE(latest.isEmpty());
}

} // namespace
} // namespace ombi::frontend::testing
