#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include <QMoveEvent>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QResizeEvent>
#include <QSize>
#include <QString>
#include <QTranslator>

#include <ombi/devices/record_types.h>
#include <ombi/frontend/hsm/hsm.h>

#include "app_state_owner.h"
#include "command_line.h"
#include "connection_list_widget.h"
#include "controls/focus_navigation.h"
#include "controls/ombi_translatable.h"
#include "device_classification.h"
#include "host_info.h"
#include "system/bluetooth_status_provider.h"
#include "ui_records.h"
#include "worker_thread_result.h"

class QCloseEvent;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QMouseEvent;
class QPaintEvent;
class QScrollArea;
class QShowEvent;
class QHideEvent;
class QSocketNotifier;
class QStackedLayout;
class QTimer;
class QVBoxLayout;

namespace ombi::platform {
class message_window;
struct window_message;
} // namespace ombi::platform

namespace ombi::ui_endpoint {
class UIEndPoint;
} // namespace ombi::ui_endpoint

namespace ombi::frontend {

namespace analytics {
class event_sender;
} // namespace analytics

class discovered_device_list_widget;
class generic_overlay;
class header_app_widget;
class input_monitoring_banner_widget;
class keyboard_confirmation_field;
class more_settings_overlay;
class notification_provider;
class ombi_button;
class ombi_label;
class paired_device_list_widget;
class passkey_pairing_widget;
class picture_prefetch;
class scalable_image;
class settings_backend;
class settings_widget;
class spinner_image;
class two_button_pairing_widget;

// The analytics page names of the screens (also the page of every button shown on them).
namespace page_names {
inline constexpr const char* NONE = "NA";
inline constexpr const char* ANALYTICS_OPT_IN = "analytics_opt_in_pg";
inline constexpr const char* HOME = "home_pg";
inline constexpr const char* SELECT_CONNECTION_TYPE = "select_connection_type_pg";
inline constexpr const char* DEVICE_SEARCH = "device_search_pg";
inline constexpr const char* NO_DEVICE_FOUND = "no_device_found_pg";
inline constexpr const char* DEVICE_SEARCH_RESULT = "device_search_result_pg";
inline constexpr const char* PAIRING_STEPS = "pairing_steps_pg";
inline constexpr const char* DEVICE_CONFIRM = "device_confirm_pg";
inline constexpr const char* DEVICE_CONFIRM_SUCCESS = "device_confirm_success_pg";
inline constexpr const char* DEVICE_CONFIRM_FAILED_POPUP = "device_confirm_failed_popup";
inline constexpr const char* DEVICE_CONFIRM_TIMEOUT_POPUP = "device_confirm_timeout_popup";
inline constexpr const char* INPUT_MONITORING_PERMISSION = "input_monitoring_permission_pg";
inline constexpr const char* BLUETOOTH_PERMISSION = "bluetooth_permission_pg";
inline constexpr const char* APP_SETTINGS = "app_settings_pg";
} // namespace page_names

// The map without the devices whose friendly name ends in "*" (an empty name stays).
device_info_map without_marked_devices(const device_info_map& devices);

// The application's single window and the controller of the pairing process: it owns every
// screen, the focus rings, the analytics sender and the state machine of the application
// states, holds the device model the device events fill, and reaches the rest of the program
// only through the UI endpoint. The request flags and the current receiver, selected device
// and Varrow device live in `app_state_owner`, which the states see.
//
// Files: construction and layout in main_widget.cpp, screens in main_widget_ui.cpp, window
// behaviour and handlers in main_widget_window.cpp, configuration and consent in
// main_widget_config.cpp, the device model in main_widget_devices.cpp and the pairing actions
// in main_widget_pairing.cpp.
class main_widget : public ombi_frame, public app_state_owner {
    Q_OBJECT
public:
    main_widget(ombi::ui_endpoint::UIEndPoint* ui_endpoint, const start_options& options,
                notification_provider* provider);
    ~main_widget() override;
    main_widget(const main_widget&) = delete;
    main_widget& operator=(const main_widget&) = delete;

    // First showing: unmapped with --startup or --silent, else shown.
    void show_ui_based_on_flags();

    // Handed with the window to the worker threads; emits `event` unless the program quits.
    static void worker_callback(QObject* window, worker_thread_result result);
    // Set by quit_app; read by the worker threads.
    static std::atomic<bool> is_quitting;

    // The window's virtual operations, in their table order.
    virtual void bring_to_front_and_move(QPoint position);
    virtual void update_state_machine();
    virtual void show_device_confirmation();
    virtual void show_restart_device();
    virtual void request_restore();
    void update_ui(hsm::StateTypeId state) override;
    virtual device_info_map discovered_devices_of_current_receiver();
    virtual void retrieve_app_configuration();
    // The version whose update offer was shown or declined, stored alone.
    void save_update_reminder_version(const std::string& version);
    // Nothing to do on this platform.
    virtual void before_home_screen() {}
    virtual void discover_devices();
    virtual void cancel_discover_devices();
    virtual void pair_current_device();
    virtual void retry_current_device_pairing();
    void cancel_current_device_pairing() override;
    virtual void add_paired_device(ombi::devices::Device_Info_Ptr device);
    virtual bool remove_paired_device(ombi::devices::Device_Info_Ptr device);
    virtual void save_known_device_unit_id(const std::string& unit_id);
    virtual void erase_known_device_unit_id(ombi::devices::Device_Info_Ptr device);
    virtual void open_receiver_lock();
    virtual void close_receiver_lock();
    virtual void set_translator_locale();
    void stop_device_search() override;
    // 1 when the yes button closed the overlay, 0 otherwise.
    virtual int show_overlay(const QString& title, const QString& description,
                             const QString& yes_text, const QString& no_text);
    virtual void handle_device_notification(ombi::devices::Device_Info_Ptr device);
    virtual void show_and_activate();
    virtual bool settings_file_exists();
    virtual std::size_t full_receiver_count();
    virtual void quit_app();
    // Closes the window's message window (its socket goes) for a quit that cannot wait for the
    // window's end: the display went away.
    void close_message_window();
    virtual bool is_not_in_foreground();
    virtual void unpair_device_with_analytics(ombi::devices::Device_Info_Ptr device);
    virtual bool input_monitoring_permission_needed();
    // The desktop's Bluetooth settings, or, when no program of the deployment's opens them,
    // an overlay that says so.
    void open_bluetooth_settings_or_say_why_not();
    // Nothing to do on this platform.
    virtual void after_permission_screen() {}

    // What the states ask of the device model.
    bool is_current_receiver_halcyn() const override;
    bool is_current_receiver_varrow() const override;
    bool is_current_receiver_non_varrow() const override;
    std::size_t listed_device_count() const override;
    std::size_t discovered_device_count() const override;

    // A copy of the paired devices (the settings page's update check names them).
    device_info_map devices() const;

    void adjust_sizes();
    void reset_ui();
    void configure_updater();
    void save_share_crash_reporting_selection();
    void retrieve_analytics_status();
    void post_app_run_analytic_event();
    void post_host_info_analytic_event();

    void retranslate() override;

    // For tests and the screenshots: what is shown.
    const std::string& page_name() const { return m_page_name; }
    hsm::StateMachine& state_machine() { return m_state_machine; }
    bool reachable() const { return m_messages != nullptr; }
    QPointer<generic_overlay> current_overlay() const { return m_current_overlay; }

Q_SIGNALS:
    void event(ombi::frontend::worker_thread_result result);

public Q_SLOTS:
    void on_receiver_selected(std::string receiver_id);
    void on_device_selected(std::string device_address);
    void on_unpair_device_clicked(std::string device_id);
    void on_handle_click_for_analytics(std::string page_name, std::string element_name);
    void on_more_settings_overlay_clicked(int row);
    void save_share_analytics_selection();
    void save_share_analytics_and_crash_reporting_selection();
    void on_app_locale_changed();
    // A record written to "/configuration": a language set there by another writer (an API
    // client) is taken as one chosen on the settings page is.
    void on_configuration_changed(ombi::ui_endpoint::Configuration_Record_Ptr record);
    void on_install_update(bool show_confirmation, std::string version);
    void on_custom_notification_clicked();
    void on_custom_notification_dismissed();
    void on_custom_notification_app_update_install_button_clicked();
    void on_varrow_receiver_snackbar_clicked();
    void on_app_state_changed(Qt::ApplicationState state);
    void on_share_analytics_button_clicked();
    void on_cancel_share_analytics_button_clicked();
    void on_cancel_pairing_button_clicked();
    void on_add_device_button_clicked();
    void on_continue_button_clicked();
    void on_stop_searching_button_clicked();
    void on_search_again_button_clicked();
    void on_back_button_clicked();
    void on_more_settings_button_clicked();
    void on_footer_link_activated(QString link);
    void on_description_link_activated(QString link);
    void on_menu_extras_clicked(QRect icon_frame);
    void on_menu_extras_quit_clicked();
    void on_connection_type_selected(ombi::frontend::ConnectionType type, QString receiver_id);
    void on_multi_quen_receivers_banner_clicked();
    void on_multi_varrow_receivers_banner_clicked();
    void on_current_varrow_device_pairing_confirmation_yes_button_clicked();
    void on_current_varrow_device_pairing_confirmation_no_button_clicked();
    void on_open_input_monitoring_settings_button_clicked();
    void on_input_monitoring_permission_required();
    void on_open_bluetooth_settings_button_clicked();
    void on_bluetooth_permission_required_link_clicked();

    void on_event(ombi::frontend::worker_thread_result result);
    void on_app_restore();

    // The UI endpoint's broadcasts (queued to the GUI thread).
    void on_device_state_changed(ombi::devices::Device_Info_Ptr device_info_ptr);
    void on_device_arrival(ombi::devices::Device_Info_Ptr device_info_ptr);
    void on_device_removal(ombi::devices::Device_Info_Ptr device_info_ptr);
    void
    on_device_discovery_state_changed(ombi::devices::Receiver_Discovery_Ptr receiver_discovery_ptr);
    void
    on_device_discovery_advertise(ombi::devices::Receiver_Advertise_Ptr receiver_advertise_ptr);
    void on_device_discovery_recovery(ombi::devices::Receiver_Recovery_Ptr receiver_recovery_ptr);
    void on_device_pairing_state_changed(
        ombi::devices::Receiver_PairingState_Ptr receiver_pairing_state_ptr);
    void on_device_pairing_passkey_displayed(
        ombi::devices::Receiver_PassKeyDisplay_Ptr receiver_passkey_display_ptr);
    void on_device_pairing_passkey_entry(
        ombi::devices::Receiver_PassKeyEntry_Ptr receiver_passkey_entry_ptr);
    void on_device_locking_state_changed(ombi::devices::Receiver_Locking_Ptr receiver_locking_ptr);

protected:
    // The signal event(worker_thread_result) above would hide QWidget's event handler.
    using ombi_frame::event;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool nativeEvent(const QByteArray& type, void* message, long* result) override;
    void changeEvent(QEvent* event) override;
    // Qt's own Tab chain, which a focused button also follows on an arrow key: the rings alone
    // move the focus (on the key's press, focus_keys), so the chain moves nothing.
    bool focusNextPrevChild(bool next) override;

private Q_SLOTS:
    void on_window_messages_waiting();

private:
    // The window's own attributes, style sheet, size and frame buttons, before any child.
    void set_up_window();
    void build_layout();
    void connect_signals();
    // A message other than a request to come to the front: those on_window_messages_waiting
    // counts and hands to bring_to_front_on_request.
    void handle_window_message(std::uint32_t id);
    // Requests to come to the front (a second start's): one raise and one line at once, and
    // those that come within the quiet time after it are taken together at its end.
    void bring_to_front_on_request(unsigned long long requests);
    void show_halcyn_failure_popup();
    void show_varrow_failure_popup();
    // Moves the window with `m_moving` set, so that moveEvent keeps the place.
    void move_by_self(const QPoint& position);
    // Moves the window, by itself, as little as needed to lie within the available area of the
    // screen it is on (its top left corner first, when it is larger than that area).
    void keep_on_screen();
    void centre_on_first_screen();
    // Runs `body`, logging what it throws: nothing thrown may pass through a Qt slot or handler.
    static void guard_slot(const char* what, const std::function<void()>& body);
    // Sends SET "/devio/start" the first time it is called, nothing later.
    void start_devices_once();
    // What waits for the first paint (or a start without one): the devices and the fallback
    // family of Japanese, Korean and Chinese.
    void start_after_first_paint();

public:
    // The members, in the order they are made and taken down.
    ombi::ui_endpoint::UIEndPoint* m_ui_endpoint;
    std::unique_ptr<analytics::event_sender> m_event_sender;
    // The pictures of the first screen, read while the widgets are made.
    std::unique_ptr<picture_prefetch> m_picture_prefetch;
    device_info_map m_receivers;
    std::unordered_map<std::string, ombi::devices::Receiver_Advertise_Ptr> m_discovered_devices;
    device_info_map m_paired_devices;
    receiver_device_ids_map m_receiver_devices;
    std::map<std::string, bool> m_pairing_subscribed_receivers;
    std::map<std::string, bool> m_locking_subscribed_receivers;
    // Receivers whose search routes are followed, once each.
    std::map<std::string, bool> m_discovery_subscribed_receivers;
    QPointer<generic_overlay> m_current_overlay;
    hsm::StateMachine m_state_machine;
    QPoint m_drag_start;
    bool m_dragging = false;
    bool m_moving = false;
    bool m_showing = false;
    std::map<std::string, bool> m_known_device_unit_ids;
    QString m_host;
    bool m_startup = false;
    bool m_silent = false;
    bool m_log_analytic_event = false;
    notification_provider* m_notification_provider;
    bluetooth_status_provider m_bluetooth_status_provider;
    int m_pairing_error = 0;
    int m_locking_error = 0;
    mutable std::mutex m_known_device_unit_ids_mutex;
    bool m_varrow_snackbar_clicked = false;
    std::string m_page_name = page_names::NONE;
    QLabel* m_header_title_label = nullptr;
    scalable_image* m_image = nullptr;
    QLabel* m_title_label = nullptr;
    ombi_label* m_description_label = nullptr;
    ombi_label* m_footer_label = nullptr;
    ombi_button* m_share_analytics_button = nullptr;
    ombi_button* m_cancel_analytics_button = nullptr;
    ombi_button* m_add_new_device_button = nullptr;
    ombi_button* m_stop_search_button = nullptr;
    ombi_button* m_search_again_button = nullptr;
    ombi_button* m_cancel_pairing_button = nullptr;
    ombi_button* m_continue_button = nullptr;
    ombi_button* m_back_button = nullptr;
    ombi_button* m_confirmation_yes_button = nullptr;
    ombi_button* m_confirmation_no_button = nullptr;
    ombi_button* m_open_input_monitoring_settings_button = nullptr;
    ombi_button* m_open_bluetooth_settings_button = nullptr;
    keyboard_confirmation_field* m_keyboard_confirmation_field = nullptr;
    QTranslator m_translator;
    QPixmap m_shadow;
    QResizeEvent m_last_resize_event{QSize(0, 0), QSize(0, 0)};
    QMoveEvent m_last_move_event{QPoint(0, 0), QPoint(0, 0)};
    spinner_image* m_spinner = nullptr;
    // The permission screens' animations are another platform's; never made here.
    QWidget* m_input_monitoring_animation = nullptr;
    QWidget* m_bluetooth_animation = nullptr;
    QSize m_title_size;
    QSize m_description_size;
    QWidget* m_header_balance = nullptr;
    QWidget* m_header_gap = nullptr;
    QWidget* m_main_page = nullptr;
    discovered_device_list_widget* m_discovered_device_list = nullptr;
    paired_device_list_widget* m_paired_device_list = nullptr;
    connection_list_widget* m_connection_list = nullptr;
    // What the settings page reaches through the window: the endpoint, analytics, devices.
    std::unique_ptr<settings_backend> m_settings_backend;
    settings_widget* m_settings_page = nullptr;
    QWidget* m_header_bar = nullptr;
    QStackedLayout* m_pages = nullptr;
    more_settings_overlay* m_more_settings_overlay = nullptr;
    header_app_widget* m_header = nullptr;
    int m_drag_area_height = 0;
    passkey_pairing_widget* m_passkey_pairing_widget = nullptr;
    two_button_pairing_widget* m_two_button_pairing_widget = nullptr;
    QWidget* m_bottom_spacer = nullptr;
    QScrollArea* m_scroll_area = nullptr;
    QWidget* m_scroll_gutter = nullptr;
    input_monitoring_banner_widget* m_input_monitoring_banner = nullptr;
    focus_navigation m_focus_navigation;
    // Hands the keys of the window and of its overlay to m_focus_navigation at their press.
    focus_keys* m_focus_keys = nullptr;
    // The screen whose controls the ring holds, and where update_ui puts the focus on it.
    hsm::StateTypeId m_focus_screen;
    void place_focus(hsm::StateTypeId state, const focus_navigation::place& before);

    // The maker's support and privacy pages that the screens' texts link to.
    QString m_support_link;
    QString m_privacy_link;
    // The window's outer column, where an overlay's growth goes.
    QVBoxLayout* m_outer_layout = nullptr;
    // Set while the ending step of update_ui must not report the page (a popup reported its own).
    bool m_popup_posted = false;
    // What a second start and the updater send (WM_USER, WM_CLOSE, WM_QUIT).
    std::unique_ptr<ombi::platform::message_window> m_messages;
    QSocketNotifier* m_messages_notifier = nullptr;
    // Posts the host description once, a while after the first showing; owned, so it cannot
    // outlive the window.
    QTimer* m_host_info_timer = nullptr;
    // Gathers that description (tests put a failing one in its place).
    std::function<host_info()> m_collect_host_info = [] { return host_info::collect(); };
    // The first paint is told to whoever asked for it (the start-up benchmark).
    bool m_first_paint_reported = false;
    // SET "/devio/start" not sent yet: the enumeration it queues on this thread waits for the
    // first paint (see start_devices_once).
    bool m_devices_start_pending = false;
    // The receiver, and the product when the search named it, of the device the user has just
    // paired: its arrival may come after the window has left the pairing screens, and is then
    // still the user's own doing, no news for a toast. Taken by that arrival.
    std::string m_just_paired_receiver;
    std::uint32_t m_just_paired_pid = 0;
    // Starts the devices should no paint come after the showing.
    QTimer* m_devices_start_fallback = nullptr;
    QTimer* m_front_requests_quiet = nullptr;
    unsigned long long m_front_requests_held = 0;
    // Set while the window renders itself for its shadow: no paint of the screen.
    bool m_rendering_shadow = false;
    // While a new language goes out to the widgets: the window is sized once, afterwards.
    bool m_sizes_held = false;
    // Set while update_ui builds the settings screen: reset_ui leaves the window's sheet alone.
    bool m_window_sheet_held = false;
};

} // namespace ombi::frontend
