// What the window writes of the settings: each of its saves sends only the settings it changed
// (and a known unit id by its own entry), so that what an API client sets meanwhile stays.
#include <string>

#include <gtest/gtest.h>

#include <QCheckBox>

#include <ombi/protocol/application.pb.h>
#include <ombi/router/router.h>
#include <ombi/settings/app_settings.h>

#include "overlays/header_app_widget.h"
#include "settings_widget.h"
#include "support/qt_app.h"
#include "support/screens_records.h"
#include "support/window_script.h"

namespace ombi::frontend::testing {
namespace {

class MainWidgetSaves : public window_script_fixture {
protected:
    // A client's SET of one key, as the worked API client sends it.
    static void client_sets_notifications(bool on) {
        ombi::protocol::application::Configuration change;
        auto* entry = change.add_key_value();
        entry->set_key("notifications_enabled");
        entry->set_bool_value(on);
        const auto done = ombi::router::set("/configuration", &change);
        ASSERT_TRUE(done->wait_for(20000));
        ASSERT_TRUE(done->get()->succeeded());
    }
};

// A first start, with a client that toggles "notifications_enabled" each time the window has
// read the record and before it goes on: none of the window's saves (the new app id, a device's
// unit id and its removal, the language and update choices, the update reminder) undoes it, and
// each save still lands.
TEST_F(MainWidgetSaves, AClientsSettingBetweenTheWindowsReadAndItsSaveStays) {
    bool client_value = true;
    int toggles = 0;
    std::string step = "the first start and its new app id";
    // What the client set must still be stored at each next read and after each step (a later
    // read could otherwise set it anew and hide a save that undid it).
    const auto expect_kept = [&] {
        EXPECT_EQ(ombi::app_config::get_notifications_enabled(), client_value)
            << "the client's value was set back by " << step;
    };
    after_configuration_read_ = [&] {
        expect_kept();
        client_value = !client_value;
        ++toggles;
        client_sets_notifications(client_value);
    };
    start_window();
    pump();
    expect_kept();
    ASSERT_GT(toggles, 0) << "the first start reads the record";
    EXPECT_EQ(ombi::app_config::get_app_uid().size(), 32u);

    // Seen between the window's saves too, without a read of the window's.
    client_sets_notifications(client_value = false);
    step = "the unit ids";
    arrive(screens_halcyn_receiver("h1", "Halcyn receiver"));
    arrive(script_device("d1", "h1", 0x1234));
    arrive(script_device("d2", "h1", 0x66));
    EXPECT_EQ(ombi::app_config::get_known_device_unitids(),
              (std::vector<std::string>{"4660", "102"}));
    pump();
    expect_kept();

    step = "the unit id's removal";
    window_->overlay_answer = 1;
    window_->on_unpair_device_clicked("d2");
    EXPECT_EQ(ombi::app_config::get_known_device_unitids(), (std::vector<std::string>{"4660"}));
    pump();
    expect_kept();

    step = "the update reminder";
    window_->overlay_answer = 0; // the update offer declined
    window_->on_install_update(true, "9.8.7");
    pump();
    EXPECT_EQ(ombi::app_config::get_auto_update_reminder_version(), "9.8.7");
    expect_kept();

    step = "the language choice";
    window_->on_more_settings_overlay_clicked(more_settings_overlay::SETTINGS_ITEM);
    pump();
    window_->m_settings_page->on_language_combobox_activated(2);
    pump();
    EXPECT_FALSE(ombi::app_config::get_use_system_language());
    EXPECT_EQ(ombi::app_config::get_app_language(), "de-DE");
    expect_kept();

    step = "the automatic update choice";
    const bool automatic = ombi::app_config::get_auto_update_enabled();
    window_->m_settings_page->auto_update_check_box()->setChecked(!automatic);
    pump();
    EXPECT_EQ(ombi::app_config::get_auto_update_enabled(), !automatic);
    expect_kept();
}

} // namespace
} // namespace ombi::frontend::testing
