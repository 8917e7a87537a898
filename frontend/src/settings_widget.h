#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <QBasicTimer>
#include <QString>

#include "controls/ombi_translatable.h"
#include "device_classification.h"

class QCheckBox;
class QLabel;
class QLayout;
class QTimerEvent;

namespace ombi::protocol::application {
class Configuration;
}
namespace ombi::protocol::updates {
class DownloadResult;
class UpdateRequest;
} // namespace ombi::protocol::updates

namespace ombi::updates {
// The update manager's status record as the UI endpoint's signal carries it.
using DownloadResult_Ptr = std::shared_ptr<ombi::protocol::updates::DownloadResult>;
} // namespace ombi::updates

namespace ombi::frontend {

class focus_navigation;
class ombi_label;
class ombi_label_underline_focused;
class QDropDownList;
class spinner_image;

// What the settings page needs of the window: the UI endpoint's requests, the analytics
// event sender and the window's device model. The window hands in one that forwards to them.
class settings_backend {
public:
    virtual ~settings_backend() = default;
    // GET "/updates/pending"; false when the request failed.
    virtual bool check_pending_updates(ombi::protocol::updates::DownloadResult& result) = 0;
    // SET "/updates/check_now"; false when the request failed.
    virtual bool check_for_update(const ombi::protocol::updates::UpdateRequest& request) = 0;
    // GET "/configuration"; none when the request failed.
    virtual std::shared_ptr<ombi::protocol::application::Configuration> get_configuration() = 0;
    // SET "/configuration".
    virtual bool
    set_configuration(const std::shared_ptr<ombi::protocol::application::Configuration>&) = 0;
    // An analytics event (category, event id, JSON payload).
    virtual bool post_event(int category, const std::string& id, const std::string& payload) = 0;
    // The window's devices, for the ids an update check names.
    virtual device_info_map devices() const = 0;
};

// A row of the language list.
struct language_entry {
    std::string english_name;
    std::string locale_code;
    QString native_name;
};

// The settings screen: version, application updates, automatic checks, language, usage-data
// consent and the licence agreement.
class settings_widget : public ombi_widget {
    Q_OBJECT
public:
    settings_widget(settings_backend& backend, QWidget* parent);
    ~settings_widget() override;

    void create_layout();
    virtual void show_page(focus_navigation& navigation);
    void hide_all();
    // SET "/configuration" of the language choice's settings, and of the automatic updates'.
    virtual void save_language_choice();
    virtual void save_auto_update_choice();
    virtual void check_for_update();
    virtual void request_update_check();
    virtual void show_update_status(const ombi::protocol::updates::DownloadResult& status);
    virtual void show_spinner(bool on);
    void retranslate() override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The web pages the page links to.
    void set_link_addresses(const QString& release_notes, const QString& privacy_policy,
                            const QString& licence_agreement);

    static const std::map<int, language_entry>& language_table();
    // A 64-bit millisecond interval as a timer takes it: within 0 and the largest 32-bit count.
    static int timer_interval(std::int64_t milliseconds);

    // For the window's tests and its layout. The page's widgets are built when it is first
    // shown (its values, timers and requests run from construction and `create_layout` as ever);
    // each of these builds them first when they are not built yet.
    bool widgets_built() const { return m_built; }
    QLabel* version_label() { return built(m_version); }
    ombi_label* status_label() { return built(m_status); }
    QWidget* current_update_action();
    ombi_label_underline_focused* check_label() { return built(m_check); }
    ombi_label_underline_focused* try_again_label() { return built(m_try_again); }
    ombi_label_underline_focused* install_label() { return built(m_install); }
    QCheckBox* auto_update_check_box() { return built(m_auto_update); }
    QCheckBox* share_check_box() { return built(m_share); }
    QDropDownList* language_list() { return built(m_language_list); }
    ombi_label* share_description_label() { return built(m_share_description); }
    ombi_label_underline_focused* eula_label() { return built(m_eula_title); }
    QWidget* spinner_container() { return built(m_spinner_container); }
    bool checking_for_update() const { return m_checking_for_update; }
    int periodic_timer_id() const { return m_periodic_timer.timerId(); }
    int initial_timer_id() const { return m_initial_timer ? m_initial_timer->timerId() : -1; }
    bool initial_timer_active() const { return m_initial_timer && m_initial_timer->isActive(); }
    bool periodic_timer_active() const { return m_periodic_timer.isActive(); }

Q_SIGNALS:
    void save_share_usage_data_consent();
    void locale_changed();
    void install_update(bool show_confirmation, std::string version);
    void readjust();

public Q_SLOTS:
    void on_language_combobox_activated(int index);
    void on_status_label_activated(QString link);
    void on_check_for_update_clicked();
    void on_app_download_retry_clicked();
    void on_install_update_clicked();
    void on_share_usage_data_checkbox_state_changed(int state);
    void on_privacy_policy_link_activated(QString link);
    void on_eula_clicked();
    void on_automatic_install_update_checkbox_state_changed(int state);
    void on_update_status_changed(ombi::updates::DownloadResult_Ptr result);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // The three update actions, in the order the page stacks them.
    enum update_action : int { CHECK_ACTION = 0, TRY_AGAIN_ACTION = 1, INSTALL_ACTION = 2 };
    static constexpr int UPDATE_ACTION_COUNT = 3;

    template <typename W>
    W* built(W*& widget) {
        build_widgets();
        return widget;
    }
    void build_widgets();
    void build_layout();
    const QLayout& unbuilt_layout() const;
    void set_texts();
    ombi_label_underline_focused* action_label(int action) const;
    void set_action_shown(int action, bool shown);
    void set_action_enabled(int action, bool enabled);
    void set_box(bool& state, QCheckBox* box, bool on, void (settings_widget::*changed)(int));
    void retrieve_updater_status();
    void load_app_values();
    void schedule_automatic_checks_for_update();
    void cancel_automatic_checks_for_update();
    void set_status_text(const QString& rich_text);
    void show_only(int action, bool enabled);
    void scheduled_check(bool initial);

    settings_backend& m_backend;
    bool m_built = false;
    QLabel* m_version = nullptr;
    ombi_label* m_status = nullptr;
    ombi_label_underline_focused* m_check = nullptr;
    ombi_label_underline_focused* m_try_again = nullptr;
    ombi_label_underline_focused* m_install = nullptr;
    QLabel* m_auto_update_title = nullptr;
    QCheckBox* m_auto_update = nullptr;
    QLabel* m_language_title = nullptr;
    QDropDownList* m_language_list = nullptr;
    QLabel* m_share_title = nullptr;
    QCheckBox* m_share = nullptr;
    ombi_label* m_share_description = nullptr;
    ombi_label_underline_focused* m_eula_title = nullptr;
    QLabel* m_eula_description = nullptr;
    QBasicTimer m_periodic_timer;
    std::unique_ptr<QBasicTimer> m_initial_timer;
    spinner_image* m_spinner = nullptr;
    QWidget* m_spinner_container = nullptr;
    std::unique_ptr<ombi::protocol::updates::DownloadResult> m_update_status;
    bool m_checking_for_update = false;
    // What the widgets show, kept from construction on: the widgets take it when they are built.
    // Once they are, the check boxes and the language list hold their own state.
    QString m_status_text;
    int m_current_action = CHECK_ACTION;
    bool m_action_shown[UPDATE_ACTION_COUNT] = {false, false, false};
    bool m_action_enabled[UPDATE_ACTION_COUNT] = {true, true, true};
    bool m_spinner_on = false;
    bool m_auto_update_on = false;
    bool m_share_on = false;
    int m_language_index = 0;
    bool m_all_hidden = false; // `hide_all` since the last `show_page`
    mutable std::unique_ptr<QLayout> m_unbuilt_layout;
    QString m_release_notes_address;
    QString m_privacy_policy_address;
    QString m_licence_agreement_address;
};

} // namespace ombi::frontend
