// The main window's language, its application configuration, the update offer, the consent to
// share usage data and the two host events.
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QStackedLayout>

#include <nlohmann/json.hpp>

#include <ombi/platform/kit/run_loop.h>
#include <ombi/protocol/application.pb.h>
#include <ombi/protocol/corvel.pb.h>
#include <ombi/protocol/crash_reporting.pb.h>
#include <ombi/protocol/settings.pb.h>
#include <ombi/protocol/updates.pb.h>
#include <ombi/settings/setting_keys.h>
#include <ombi/util/logging.h>

#include "analytics/event_sender.h"
#include "app_states.h"
#include "configuration_entries.h"
#include "controls/brand_font.h"
#include "frontend_values.h"
#include "host_info.h"
#include "i18n/translations.h"
#include "main_widget.h"
#include "notifications/notification_provider.h"
#include "settings_widget.h"
#include "ui_endpoint.h"
#include "window_utilities.h"

namespace ombi::frontend {

namespace {

namespace cfg_keys = ombi::app_config::keys;

// 16 random bytes as 32 lower-case hexadecimal digits.
std::string main_widget_new_app_uid() {
    // Nothing here changes the case of the digits: the id takes them as make_guid delivers them,
    // and the next line only removes the hyphens, so a GUID written in groups of 8, 4, 4, 4 and 12
    // digits shrinks from 36 characters to 32.
    std::string guid = ombi::platform::kit::make_guid();
    guid.erase(std::remove(guid.begin(), guid.end(), '-'), guid.end());
    return guid;
}

// The two fields of a consent record the window changes, as entries: the record's other fields
// (what the analytics client needs updating, the consent's version) stay as stored, also when
// another writer changed them since the window read the record.
template <typename Status>
void add_consent_entries(Status& status, bool enabled, bool prompted) {
    // A template, because the analytics and the crash reporting records are separate message types
    // that share only the add_key_value shape. With enabled true and prompted true, the status
    // ends up with two entries, "enabled" and "user_prompted", both true, and none of its other
    // fields is set.
    for (const auto& [key, value] :
         {std::pair<const char*, bool>{"enabled", enabled}, {"user_prompted", prompted}}) {
        auto* entry = status.add_key_value();
        entry->set_key(key);
        entry->set_bool_value(value);
    }
}

} // namespace

// Works from the language values the window already holds and reads no configuration itself, so
// retrieve_app_configuration has to run first when the stored choice may have changed.
void main_widget::set_translator_locale() {
    QString language = QString::fromStdString(get_language());
    if (get_use_system_language()) {
        OMBI_LOG_INFO("frontend",
                      "Current setting is to use system language: %s for translations\n",
                      language.toUtf8().constData());
        // Works on the local copy: whatever it changes decides the fallback font and the
        // translation loaded below, while get_language() keeps returning the configured value that
        // on_configuration_changed compares against.
        tweak_system_locale(language);
        OMBI_LOG_INFO("frontend", "Tweaked value of system language is: %s\n",
                      language.toUtf8().constData());
    } else {
        OMBI_LOG_INFO("frontend",
                      "Current setting is to use user chosen language: %s for translations\n",
                      language.toUtf8().constData());
    }
    // In place before the texts are translated and laid out: a text laid out without the
    // family keeps the glyphs it found elsewhere.
    if (language_needs_cjk_fallback(language))
        install_cjk_fallback_font();
    (void)load_translation(m_translator, language);
}

// Runs in a fixed order: refresh the window's copy of the settings, swap the translation with the
// layouts held, release them, rebuild the current screen, then settle sizes and positions.
void main_widget::on_app_locale_changed() {
    guard_slot("The language change", [this] {
        // Comes first because set_translator_locale reads the members this fills. If the
        // configuration can't be read, they keep their old values and the rest of the change runs
        // with those.
        retrieve_app_configuration();
        {
            // The new texts reach every widget before the screen is built again, and with the
            // window's layouts and sizes held: otherwise the screen would be laid out in the old
            // texts, and each retranslated widget that shows or grows would resize the window
            // (and render its shadow) on the way to the size the rebuild gives it anyway.
            struct held_sizes {
                // The destructor does the release, so the layouts come back on and the flag is
                // cleared at the end of the block, even when loading or delivering the texts
                // throws. It must happen before the screen is rebuilt below.
                main_widget& window;
                std::vector<QLayout*> layouts;
                ~held_sizes() {
                    for (QLayout* layout : layouts)
                        layout->setEnabled(true);
                    window.m_sizes_held = false;
                }
            } held{*this, {}};
            for (QLayout* layout : {static_cast<QLayout*>(m_outer_layout), m_main_page->layout(),
                                    static_cast<QLayout*>(m_pages), m_settings_page->layout()}) {
                // Only a layout that exists and is enabled now is turned off and remembered. One
                // that was already disabled is left out of the list, so the release doesn't switch
                // it on behind the back of whoever disabled it.
                if (layout && layout->isEnabled()) {
                    layout->setEnabled(false);
                    held.layouts.push_back(layout);
                }
            }
            m_sizes_held = true;
            set_translator_locale();
            // The application's LanguageChange is posted on to each window: both go now.
            QCoreApplication::sendPostedEvents(QCoreApplication::instance(),
                                               QEvent::LanguageChange);
            // A null receiver means the pending events of every object in this thread. The order
            // of the two calls matters: the windows' events exist only once the application has
            // handled its own, so this call made first would find nothing for them.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        }
        // In the settings state the rebuild goes through the state machine; elsewhere update_ui is
        // called directly. With no focus screen set yet there is nothing to rebuild, and only the
        // sizes and the layout below are brought up to date.
        if (m_state_machine.IsInState(hsm::GetStateType<AppStates::SETTINGS>())) {
            // Set before the update, so that the run of the state machine it starts can already
            // see that the language changed.
            m_locale_changed = true;
            update_state_machine();
        } else if (!m_focus_screen.empty()) {
            // A language set over the API, on another screen: that screen is built again in it.
            update_ui(m_focus_screen);
        }
        // A screen without a rebuild on a change of language still takes its new size.
        adjust_sizes();
        // Widgets resized while the layouts were held (the header bar, as wide as its new title)
        // are put back in place: a layout turned on again lays its widgets out only once it is
        // marked out of date or its rectangle changes, and the window often keeps its size.
        m_outer_layout->invalidate();
        // Lays the widgets out at once instead of at the next event. Without the invalidate before
        // it, activate would take the layout as current and do nothing.
        m_outer_layout->activate();
    });
}

// The record only tells whether the language was touched; the values come from the full
// configuration, since a change may name just one of the two settings.
void main_widget::on_configuration_changed(ombi::ui_endpoint::Configuration_Record_Ptr record) {
    guard_slot("The configuration change", [&] {
        if (!record || !m_ui_endpoint)
            return;
        // A change can arrive in the record's own fields or as key-value entries, so both forms
        // are checked. A record about, say, the update interval alone ends here without a rebuild.
        bool names_language = record->has_language() || record->has_use_system_language();
        for (const auto& entry : record->key_value())
            names_language = names_language || entry.key() == cfg_keys::language ||
                             entry.key() == cfg_keys::use_system_language;
        if (!names_language)
            return;
        const auto configuration = m_ui_endpoint->get_configuration();
        if (!configuration)
            return;
        const bool system = configuration->use_system_language().value();
        // The language string counts only when the system language is off. With system on in both
        // places, a stored "de" against the window's "en" is no change; with system off in both,
        // the same pair goes on to the switch.
        const std::string& language = configuration->language().value();
        // The window's own choice, come back, or a write that changed nothing of it.
        if (system == get_use_system_language() && (system || language == get_language()))
            return;
        OMBI_LOG_INFO("frontend",
                      "The configuration now says use_system_language: %d, language: %s; the "
                      "window takes it\n",
                      system ? 1 : 0, language.c_str());
        // The new values aren't assigned here: the call reads the configuration again and stores
        // them in the window. Once that has happened, a repeated record with the same values stops
        // at the comparison above.
        on_app_locale_changed();
    });
}

// Copies the stored settings into the window's members. When the configuration can't be had, it
// returns before touching any of them, so the previous values stay in force.
void main_widget::retrieve_app_configuration() {
    const auto configuration = m_ui_endpoint ? m_ui_endpoint->get_configuration() : nullptr;
    if (!configuration) {
        OMBI_LOG_ERROR("frontend", "Error retrieving configuration from configuration endpoint");
        return;
    }
    {
        // The lock covers only the map of unit ids, not the settings below. Ids are merged in:
        // emplace leaves an id that is already present with its current value, and ids no longer
        // in the configuration are not removed.
        std::lock_guard<std::mutex> lock(m_known_device_unit_ids_mutex);
        for (const auto& unit_id : configuration->known_device_unitids())
            m_known_device_unit_ids.emplace(unit_id, true);
    }
    set_use_system_language(configuration->use_system_language().value());
    set_language(configuration->language().value());
    set_auto_update_enabled(configuration->auto_update_enabled().value());
    set_auto_update_check_interval(
        static_cast<std::int64_t>(configuration->auto_update_check_interval().value()));
    set_auto_update_initial_check_interval(
        static_cast<std::int64_t>(configuration->auto_update_initial_check_interval().value()));
}

// Gives the updater a uid that stays the same between runs: a stored one is reused, and only an
// empty one leads to a new id.
void main_widget::configure_updater() {
    const auto configuration = m_ui_endpoint ? m_ui_endpoint->get_configuration() : nullptr;
    if (!configuration) {
        OMBI_LOG_INFO("frontend", "Failed to configure App Updater.\n");
        return;
    }
    OMBI_LOG_INFO("frontend", "Configure App Updater\n");
    std::string uid = configuration->app_uid().value();
    if (!uid.empty()) {
        OMBI_LOG_INFO("frontend", "Reusing existing APP UID: %s\n", uid.c_str());
    } else {
        uid = main_widget_new_app_uid();
        // Stored before the updater gets it, so the next run finds the same uid and takes the
        // branch above. The record carries this one entry only.
        m_ui_endpoint->set_configuration(
            ombi::ui_endpoint::configuration_entries().with(cfg_keys::app_uid, uid).record());
        OMBI_LOG_INFO("frontend", "Generated new app UID: %s\n", uid.c_str());
    }
    ombi::protocol::updates::Config config;
    config.set_uid(uid);
    m_ui_endpoint->configure_updater(config);
}

// Decides between installing at once, a notification, the overlay, or nothing. The order of the
// checks is the order of precedence: the reminder is tested before the foreground, and the
// foreground before the settings screen.
void main_widget::on_install_update(bool show_confirmation, std::string version) {
    guard_slot("The update offer", [&] {
        OMBI_LOG_INFO("frontend",
                      "on_install_update Slot triggerred with show_confirmation value: %d\n",
                      show_confirmation);
        if (!m_ui_endpoint)
            return;
        // Without confirmation the install starts straight away; neither the stored reminder nor
        // the current screen is consulted.
        if (!show_confirmation) {
            m_ui_endpoint->install_pending_updates();
            return;
        }
        const auto configuration = m_ui_endpoint->get_configuration();
        if (!configuration) {
            OMBI_LOG_ERROR("frontend", "Failed to retrieve application configuration. Won't be "
                                       "able to show software update popup.\n");
            return;
        }
        const std::string& reminded = configuration->auto_update_reminder_version().value();
        // The reminder holds the last version that was notified in the background or declined in
        // the overlay. If it names version A, an offer of A stops here and an offer of B goes on.
        // An empty reminder blocks nothing.
        if (!reminded.empty() && reminded == version) {
            OMBI_LOG_INFO("frontend",
                          "Software update popup already dismissed or Update Notification is "
                          "already displayed for this particular version %s. Won't show again "
                          "until update version changes.\n",
                          version.c_str());
            return;
        }
        if (is_not_in_foreground()) {
            OMBI_LOG_INFO("frontend", "Showing app update notification for version: %s\n",
                          version.c_str());
            if (m_notification_provider)
                m_notification_provider->show_update_notification([] {
                    // The texts are handed over as a function, so they are translated when the
                    // provider calls it, in the language loaded at that moment. It captures
                    // nothing and therefore doesn't depend on this call still running.
                    return std::make_pair(
                        tr("install-update-notification-title").toStdString(),
                        tr("install-update-notification-description").toStdString());
                });
            // From here on the same version is neither notified again nor offered in the overlay
            // once the window is in front.
            save_update_reminder_version(version);
            return;
        }
        // No reminder is saved on this path, so the same version can still be offered the next
        // time this slot is called outside the settings screen.
        if (m_state_machine.IsInState(hsm::GetStateType<AppStates::SETTINGS>())) {
            OMBI_LOG_INFO("frontend",
                          "Not showing Update Notification and Install Update confirmation popup "
                          "since we are in Settings screen for version: %s\n",
                          version.c_str());
            return;
        }
        OMBI_LOG_INFO("frontend", "Showing update overlay for version: %s\n", version.c_str());
        m_event_sender->post_page_enter_event("sw_update_popup");
        const int result =
            show_overlay(tr("install-update-title"), QString(), tr("install-confirm-yes-button"),
                         tr("install-confirm-no-button"));
        OMBI_LOG_INFO("frontend", "Result from Install Update confirmation overlay: %d\n", result);
        // Only a result of 1 installs. Any other value counts as a refusal, and the version is
        // remembered so that it isn't offered again.
        if (result == 1) {
            m_event_sender->post_click_event("sw_update_popup", "install-confirm-yes");
            m_ui_endpoint->install_pending_updates();
        } else {
            m_event_sender->post_click_event("sw_update_popup", "install-confirm-no");
            save_update_reminder_version(version);
        }
    });
}

// Expects m_ui_endpoint to be set; on_install_update checks it before either call. The record
// names the reminder alone, so each save replaces the version remembered before.
void main_widget::save_update_reminder_version(const std::string& version) {
    m_ui_endpoint->set_configuration(ombi::ui_endpoint::configuration_entries()
                                         .with(cfg_keys::app_auto_update_reminder_version, version)
                                         .record());
}

void main_widget::retrieve_analytics_status() {
    ombi::protocol::corvel::Status status;
    // Both members change together or not at all: if the status can't be read, the error is logged
    // and the earlier consent state stays.
    if (m_ui_endpoint && m_ui_endpoint->get_analytics_status(status)) {
        m_analytics_prompted = status.user_prompted();
        set_share_analytics(status.enabled());
    } else {
        OMBI_LOG_ERROR("frontend", "Error getting analytics status");
    }
}

void main_widget::on_share_analytics_button_clicked() {
    guard_slot("The share button", [this] {
        OMBI_LOG_INFO("frontend", "Share Analytics button clicked in MainWidget\n");
        // The members are set before saving because the save functions take their values from
        // them, and the state machine is updated last, when the answer is in place.
        m_analytics_prompted = true;
        set_share_analytics(true);
        save_share_analytics_and_crash_reporting_selection();
        update_state_machine();
    });
}

void main_widget::on_cancel_share_analytics_button_clicked() {
    guard_slot("The no-thanks button", [this] {
        OMBI_LOG_INFO("frontend", "Cancel Share Analytics button clicked in MainWidget\n");
        // A refusal counts as an answer too: it is stored as enabled false with user_prompted
        // true, which keeps it apart from a user who was never asked.
        m_analytics_prompted = true;
        set_share_analytics(false);
        save_share_analytics_and_crash_reporting_selection();
        update_state_machine();
    });
}

void main_widget::save_share_analytics_and_crash_reporting_selection() {
    guard_slot("Saving the consent", [this] {
        // A failure to store the analytics status is logged and returns normally, so the crash
        // reporting choice below is still attempted.
        save_share_analytics_selection();
        save_share_crash_reporting_selection();
    });
}

void main_widget::save_share_analytics_selection() {
    if (!m_ui_endpoint)
        return;
    ombi::protocol::corvel::Status status;
    add_consent_entries(status, get_share_analytics(), m_analytics_prompted);
    // The event goes out only after the choice was stored; on failure the function leaves here, so
    // no opt-in or opt-out is reported that the record doesn't hold.
    if (!m_ui_endpoint->set_analytics_status(status)) {
        OMBI_LOG_ERROR("frontend", "Error setting analytics status");
        return;
    }
    // The nested braces make a JSON object, since the inner pair starts with a string: after a yes
    // the payload is {"optin":true}.
    const nlohmann::json payload = {{"optin", get_share_analytics()}};
    if (!m_event_sender->post_event(analytics::category::APP, "analytics", payload))
        OMBI_LOG_ERROR("frontend", "Error posting analytics event with payload: %s\n",
                       payload.dump().c_str());
}

void main_widget::save_share_crash_reporting_selection() {
    if (!m_ui_endpoint)
        return;
    ombi::protocol::crash_reporting::Status status;
    // The same answer governs both records: there is no separate crash reporting choice, so the
    // analytics value is written here as well.
    add_consent_entries(status, get_share_analytics(), m_analytics_prompted);
    if (!m_ui_endpoint->set_crash_reporting_status(status))
        OMBI_LOG_ERROR("frontend", "Error setting crash reporting status");
}

void main_widget::post_app_run_analytic_event() {
    const std::string role = is_user_admin() ? "Administrator" : "StandardUser";
    // An empty host is reported as "standalone", so the event always carries a non-empty host.
    const std::string host = m_host.isEmpty() ? std::string("standalone") : m_host.toStdString();
    m_event_sender->post_app_run_event(role, host);
}

void main_widget::post_host_info_analytic_event() {
    // What could be gathered is posted in any case, also when the gathering failed.
    host_info collected;
    try {
        // The collector is optional, and without one the default values are posted. The assignment
        // happens only after it returns, so if it throws, collected still holds its defaults and
        // both handlers let the function carry on.
        if (m_collect_host_info)
            collected = m_collect_host_info();
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("frontend", "Error: %s, while getting host_info\n", e.what());
    } catch (...) {
        OMBI_LOG_ERROR("frontend", "Error getting host_info\n");
    }
    // The gathered values are copied field by field into the analytics type, so a field added to
    // host_info reaches the event only with a line of its own here.
    analytics::host_information host;
    host.current_clock_speed = collected.current_clock_speed;
    host.family = collected.family;
    host.load_percentage = collected.load_percentage;
    host.manufacturer = collected.manufacturer;
    host.max_clock_speed = collected.max_clock_speed;
    host.name = collected.name;
    host.number_of_cores = collected.number_of_cores;
    host.bits_per_pixel = collected.bits_per_pixel;
    host.adapter_compatibility = collected.adapter_compatibility;
    host.horizontal_resolution = collected.horizontal_resolution;
    host.video_name = collected.video_name;
    host.video_processor = collected.video_processor;
    host.adapter_ram = collected.adapter_ram;
    host.refresh_rate = collected.refresh_rate;
    host.vertical_resolution = collected.vertical_resolution;
    // The receivers and paired devices come from the window's members as they stand at this
    // moment, not from the collector.
    m_event_sender->post_host_info_event(m_receivers, m_paired_devices, host);
}

} // namespace ombi::frontend
