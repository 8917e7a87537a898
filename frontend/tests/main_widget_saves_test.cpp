// What the window writes of the settings: each of its saves sends only the settings it changed
// (and a known unit id by its own entry), so that what an API client sets meanwhile stays.
#include <functional>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include <QCheckBox>

#include <ombi/protocol/application.pb.h>
#include <ombi/protocol/corvel.pb.h>
#include <ombi/protocol/crash_reporting.pb.h>
#include <ombi/router/request.h>
#include <ombi/router/router.h>
#include <ombi/settings/app_settings.h>
#include <ombi/settings/record_entries.h>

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

// The two consent records as their endpoints keep them: a SET by entries writes the fields it
// names, a whole SET every consent field, and the version stays. Right after each GET an API
// client sets needs_updating to the other value, as if its SET came between the window's read
// and its save.
struct consent_records {
    mutable std::mutex mutex;
    ombi::protocol::corvel::Status analytics;
    ombi::protocol::crash_reporting::Status crash;
    bool client_value = false; // the client's needs_updating
    int reads = 0;

    template <typename Status>
    static ombi::router::request::status set(const ombi::router::request_ptr& r, Status& stored,
                                             std::initializer_list<const char*> fields) {
        Status in;
        if (!r->try_unpack_payload(in))
            return r->complete_with_error(ombi::protocol::Result::INVALID_ARG, "no Status");
        if (in.key_value_size() > 0) {
            const std::string why =
                ombi::record_entries::apply_bools(in.key_value(), stored, fields);
            return why.empty() ? r->complete()
                               : r->complete_with_error(ombi::protocol::Result::INVALID_ARG, why);
        }
        const std::string version = stored.version_number();
        stored = in;
        stored.set_version_number(version);
        return r->complete();
    }
    using server =
        std::function<void(ombi::protocol::Message::Verb, const std::string&, ui_scripted_reply)>;
    void serve_on(const server& serve) {
        using ombi::protocol::Message;
        using ombi::router::request_ptr;
        const auto handled = [](auto handle) {
            ui_scripted_reply reply;
            reply.handle = handle;
            return reply;
        };
        serve(Message::GET, "/corvel/status", handled([this](const request_ptr& r) {
                  std::lock_guard<std::mutex> lock(mutex);
                  const auto answer = analytics;
                  ++reads;
                  client_value = !client_value;
                  analytics.set_needs_updating(client_value);
                  return r->complete(answer);
              }));
        serve(Message::SET, "/corvel/status", handled([this](const request_ptr& r) {
                  std::lock_guard<std::mutex> lock(mutex);
                  return set(r, analytics, {"enabled", "needs_updating", "user_prompted"});
              }));
        serve(Message::GET, "/crash_reporting/status", handled([this](const request_ptr& r) {
                  std::lock_guard<std::mutex> lock(mutex);
                  return r->complete(crash);
              }));
        serve(Message::SET, "/crash_reporting/status", handled([this](const request_ptr& r) {
                  std::lock_guard<std::mutex> lock(mutex);
                  return set(r, crash, {"enabled", "user_prompted"});
              }));
    }
    void client_sets(bool value) {
        std::lock_guard<std::mutex> lock(mutex);
        client_value = value;
        analytics.set_needs_updating(value);
    }
};

class MainWidgetConsentSaves : public MainWidgetSaves {
protected:
    void serve_consent() {
        consent_.serve_on([this](ombi::protocol::Message::Verb verb, const std::string& path,
                                 ui_scripted_reply reply) { serve(verb, path, std::move(reply)); });
    }
    // The window's choice landed in both records, and the client's needs_updating stayed.
    void expect_saved(bool shared, const std::string& step) {
        std::lock_guard<std::mutex> lock(consent_.mutex);
        SCOPED_TRACE(step);
        EXPECT_EQ(consent_.analytics.needs_updating(), consent_.client_value)
            << "the client's needs_updating was set back";
        EXPECT_EQ(consent_.analytics.enabled(), shared);
        EXPECT_TRUE(consent_.analytics.user_prompted());
        EXPECT_EQ(consent_.crash.enabled(), shared);
        EXPECT_TRUE(consent_.crash.user_prompted());
        EXPECT_EQ(consent_.analytics.version_number(), "2019.12");
        EXPECT_EQ(consent_.crash.version_number(), "2020.03");
    }
    consent_records consent_;
};

// A first start, with a client that sets the analytics record's needs_updating after each read
// of the window's and before it goes on: none of the window's consent saves (the share and
// no-thanks buttons, the settings page's box) sets it back, and each save still lands in both
// records.
TEST_F(MainWidgetConsentSaves, AClientsFieldBetweenTheWindowsReadAndItsConsentSaveStays) {
    consent_.analytics.set_version_number("2019.12");
    consent_.crash.set_version_number("2020.03");
    serve_consent();
    start_window();
    pump();
    ASSERT_GT(consent_.reads, 0) << "the window reads the consent at its start";

    consent_.client_sets(true);
    window_->on_share_analytics_button_clicked();
    pump();
    expect_saved(true, "the share button");

    consent_.client_sets(false);
    window_->on_cancel_share_analytics_button_clicked();
    pump();
    expect_saved(false, "the no-thanks button");

    consent_.client_sets(true);
    window_->on_more_settings_overlay_clicked(more_settings_overlay::SETTINGS_ITEM);
    pump();
    window_->m_settings_page->share_check_box()->setChecked(true);
    pump();
    expect_saved(true, "the settings page's box");
}

} // namespace
} // namespace ombi::frontend::testing
