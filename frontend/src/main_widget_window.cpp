// The main window as a window: its shadow, dragging, undoing foreign moves, hiding on close,
// the focus keys, the messages of a second start and the updater, the worker threads' results,
// quitting, and the handlers that only raise a request flag.
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <ombi/platform/message_window.h>
#include <ombi/util/app_config.h>
#include <ombi/util/logging.h>

#include "analytics/event_sender.h"
#include "app_states.h"
#include "controls/ombi_controls.h"
#include "first_paint_marker.h"
#include "frontend_values.h"
#include "main_widget.h"
#include "overlays/header_app_widget.h"
#include "ui_endpoint.h"
#include "window_utilities.h"
#include "x11_window_state.h"

namespace ombi::frontend {

namespace {

constexpr int main_widget_window_fixed_width = 516;
// Past the 8 px radius of the card's corners, so that every pixel the rounding touches is
// drawn for the shadow.
constexpr int main_widget_card_corner = 10;
constexpr int main_widget_card_margin = 8;
// After a request to come to the front, those within this time are taken together: a program
// that sends them without end gets a raise and a line four times a second, not one for each.
constexpr int main_widget_front_requests_quiet_ms = 250;

} // namespace

void main_widget::guard_slot(const char* what, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("frontend", "%s failed: %s\n", what, e.what());
    } catch (...) {
        OMBI_LOG_ERROR("frontend", "%s failed\n", what);
    }
}

void main_widget::update_state_machine() {
    // The engine catches what a state throws; this catches what its logging or the window's
    // screens throw around it, so a Qt slot never sees an exception.
    guard_slot("The state machine", [this] { m_state_machine.UpdateStateMachine(); });
}

void main_widget::request_restore() {
    m_restore_requested = true;
    update_state_machine();
    // Only the settings page answers a restore (it goes home). On any other screen the request
    // has nothing to do, and kept, it would send the next settings page opened straight home.
    m_restore_requested = false;
}

void main_widget::show_and_activate() {
    const bool was_showing = m_showing;
    m_showing = true;
    // Normal from whatever state it was left in. A hidden window is told to start normal
    // before it is mapped: Qt marks a window it minimises as starting iconic, and does not take
    // that back when a task bar restores the window instead; a window closed after that would
    // come back iconic, there but out of sight.
    if (!isVisible())
        (void)x11_window_start_normal(this);
    // Leaving the minimised state maps the window, which restores an iconic one.
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    // A window the manager holds iconic though Qt has not heard of it (a task bar minimised it
    // a moment ago): the manager is asked to restore it.
    (void)x11_window_restore_iconic(this);
    // A window that was showing all along gets no show event: one dragged half off its screen
    // comes back whole, as a window shown after a hidden time does.
    keep_on_screen();
    raise();
    activateWindow();
    m_showing = was_showing;
}

void main_widget::bring_to_front_and_move(QPoint position) {
    OMBI_LOG_INFO("frontend",
                  "App status on clicking Menu Extras icon. isVisible(): %d and isActiveWindow(): "
                  "%d and is qApp->applicationState(): %d\n",
                  isVisible(), isActiveWindow(),
                  static_cast<int>(QGuiApplication::applicationState()));
    if (isVisible() && QGuiApplication::applicationState() == Qt::ApplicationActive) {
        OMBI_LOG_INFO("frontend",
                      "App is already running in the foreground & window is visible and app is "
                      "active. Hence not changing position on clicking Menu Extras icon.\n");
        return;
    }
    OMBI_LOG_INFO("frontend", "App window is not visible. So bringing the main window in front of "
                              "all other apps and moving to the bottom of Menu Extras icon.\n");
    show_and_activate();
    move_by_self(position);
    // Below an icon at the screen's edge, all of the window may not fit.
    keep_on_screen();
}

void main_widget::quit_app() {
    if (m_request_pending)
        cancel_discover_devices();
    is_quitting.store(true);
    QCoreApplication::quit();
}

void main_widget::close_message_window() {
    delete m_messages_notifier;
    m_messages_notifier = nullptr;
    m_messages.reset();
}

bool main_widget::is_not_in_foreground() {
    return !(isVisible() && QGuiApplication::applicationState() == Qt::ApplicationActive);
}

bool main_widget::settings_file_exists() {
    std::error_code error;
    const auto status = std::filesystem::status(ombi::app_config::settings_json_path(), error);
    return !error &&
           (std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status));
}

void main_widget::on_event(worker_thread_result result) {
    guard_slot("A worker event", [&] {
        switch (result.event) {
        case worker_thread_result::APPRESTORE: on_app_restore(); break;
        case worker_thread_result::APPEXIT:
            OMBI_LOG_INFO("frontend",
                          "APPEXIT event received in callback from Notification Message Loop\n");
            quit_app();
            break;
        case worker_thread_result::BLUETOOTH_POWER_STATUS:
            OMBI_LOG_INFO("frontend", "BLUETOOTH_POWER_STATUS event received. Bluetooth is %s\n",
                          result.value ? "On" : "Off");
            m_bluetooth_state_changed = true;
            set_bluetooth_enabled(result.value);
            update_state_machine();
            break;
        case worker_thread_result::BLUETOOTH_PERMISSION_STATUS:
            OMBI_LOG_INFO("frontend",
                          "BLUETOOTH_PERMISSION_STATUS event received. App is %s for Bluetooth on "
                          "Security and Privacy.\n",
                          result.value ? "authorized" : "not authorized");
            m_bluetooth_state_changed = true;
            set_bluetooth_permission_granted(result.value);
            update_state_machine();
            break;
        case worker_thread_result::POST_HOST_INFO_TO_CORVEL:
            OMBI_LOG_INFO("frontend", "POST_HOST_INFO_TO_CORVEL event received\n");
            post_host_info_analytic_event();
            break;
        default: break;
        }
    });
}

void main_widget::on_app_restore() {
    OMBI_LOG_INFO("frontend",
                  "APPRESTORE event received in callback from Notification Message Loop\n");
    OMBI_LOG_INFO("frontend",
                  "App status on restoring. isVisible(): %d and isActiveWindow(): %d and "
                  "qApp->applicationState(): %d\n",
                  isVisible(), isActiveWindow(),
                  static_cast<int>(QGuiApplication::applicationState()));
    if (isVisible() && isActiveWindow()) {
        OMBI_LOG_INFO("frontend", "App is already running in the foreground & is the active "
                                  "window. Hence not applying restore app signal\n");
        return;
    }
    request_restore();
    if (!isVisible()) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move_by_self(screen->geometry().center() - rect().center());
    }
    show_and_activate();
}

void main_widget::on_app_state_changed(Qt::ApplicationState state) {
    guard_slot("The application state change", [&] {
        OMBI_LOG_INFO("frontend", "main_widget::on_app_state_changed.\n");
        if (state == Qt::ApplicationActive) {
            OMBI_LOG_INFO("frontend", "Application state changed to Active.\n");
            m_event_sender->post_window_event("foreground", geometry(), m_page_name);
            if (!settings_file_exists()) {
                OMBI_LOG_INFO("frontend", "Showing App cannot run overlay since Settings file "
                                          "does't exist under user directory.\n");
                (void)show_overlay(tr("app-cannot-run"), tr("reinstall-app"), tr("quit-button"),
                                   QString());
                OMBI_LOG_INFO("frontend", "User pressed Quit.\n");
                quit_app();
            } else {
                OMBI_LOG_INFO("frontend", "Settings file exists and app is continuing as it is.\n");
            }
        } else if (state == Qt::ApplicationInactive) {
            OMBI_LOG_INFO("frontend", "Application state changed to Inactive.\n");
            if (m_more_settings_overlay->isVisible())
                m_more_settings_overlay->hide();
            OMBI_LOG_INFO("frontend", "App is deactivated.\n");
            m_event_sender->post_window_event("background", geometry(), m_page_name);
        }
    });
}

void main_widget::on_menu_extras_clicked(QRect icon_frame) {
    guard_slot("The menu-bar icon", [&] {
        OMBI_LOG_INFO("frontend", "Menu Bar Extras icon is clicked.\n");
        if (isVisible())
            show_and_activate();
        else
            bring_to_front_and_move(QPoint(icon_frame.x() + icon_frame.width() / 2 - width() / 2,
                                           icon_frame.y() + icon_frame.height() + 12));
        m_event_sender->post_page_enter_event("home_popup");
    });
}

void main_widget::on_menu_extras_quit_clicked() {
    OMBI_LOG_INFO("frontend", "Menu Bar Extras quit button is clicked.\n");
    quit_app();
}

void main_widget::on_back_button_clicked() {
    guard_slot("The back button", [this] {
        OMBI_LOG_INFO("frontend", "Back button clicked in MainWidget\n");
        m_more_settings_overlay->hide();
        if (m_request_pending && m_current_receiver)
            stop_device_search();
        m_back_requested = true;
        update_state_machine();
    });
}

void main_widget::on_continue_button_clicked() {
    guard_slot("The continue button", [this] {
        OMBI_LOG_INFO("frontend", "Continue (after device pairing) button clicked in MainWidget\n");
        m_more_settings_overlay->hide();
        m_continue_requested = true;
        update_state_machine();
    });
}

void main_widget::on_more_settings_button_clicked() {
    m_more_settings_overlay->raise();
    m_more_settings_overlay->show();
    // Opened by a click or a key, the menu takes the keys while it is shown.
    m_focus_navigation.open(MORE_SETTINGS_MENU);
}

void main_widget::on_more_settings_overlay_clicked(int row) {
    guard_slot("The more-settings menu", [&] {
        m_more_settings_overlay->hide();
        if (row == more_settings_overlay::SETTINGS_ITEM) {
            m_settings_requested = true;
            update_state_machine();
        } else {
            quit_app();
        }
    });
}

void main_widget::on_multi_quen_receivers_banner_clicked() {
    set_multi_quen_receivers_banner_closed(true);
    m_receivers_banner_closed = true;
    update_state_machine();
}

void main_widget::on_multi_varrow_receivers_banner_clicked() {
    set_multi_varrow_receivers_banner_closed(true);
    m_receivers_banner_closed = true;
    update_state_machine();
}

void main_widget::on_varrow_receiver_snackbar_clicked() {
    m_varrow_snackbar_clicked = true;
    update_state_machine();
}

void main_widget::on_input_monitoring_permission_required() {
    OMBI_LOG_INFO("frontend", "Non Varrow receiver detected banner clicked.\n");
    m_input_monitoring_required = true;
    update_state_machine();
}

void main_widget::on_bluetooth_permission_required_link_clicked() {
    OMBI_LOG_INFO("frontend", "Bluetooth permission link is clicked.\n");
    m_bluetooth_permission_requested = true;
    update_state_machine();
}

void main_widget::on_open_bluetooth_settings_button_clicked() {
    OMBI_LOG_INFO("frontend", "Open Bluetooth Panel button is clicked.\n");
}

void main_widget::on_open_input_monitoring_settings_button_clicked() {
    OMBI_LOG_INFO("frontend", "Open Input Monitoring Panel button is clicked.\n");
}

void main_widget::on_custom_notification_clicked() {
    guard_slot("The notification click", [this] {
        OMBI_LOG_INFO("frontend", "Custom notification is clicked and showing App window.");
        show_and_activate();
        request_restore();
    });
}

void main_widget::on_custom_notification_dismissed() {
    OMBI_LOG_INFO("frontend", "Custom notification is closed.");
}

void main_widget::on_custom_notification_app_update_install_button_clicked() {
    guard_slot("The update notification's install button", [this] {
        OMBI_LOG_INFO("frontend", "App update custom notification - Install button is clicked.");
        if (m_ui_endpoint)
            m_ui_endpoint->install_pending_updates();
    });
}

void main_widget::on_handle_click_for_analytics(std::string page_name, std::string element_name) {
    guard_slot("A click event", [&] { m_event_sender->post_click_event(page_name, element_name); });
}

void main_widget::on_footer_link_activated(QString link) {
    QDesktopServices::openUrl(QUrl(link));
}

void main_widget::on_description_link_activated(QString link) {
    QDesktopServices::openUrl(QUrl(link));
}

void main_widget::on_window_messages_waiting() {
    guard_slot("Window message", [this] {
        // Requests to come to the front are counted and taken together, in their place
        // among the other messages.
        unsigned long long front_requests = 0;
        for (const auto& message : m_messages->read()) {
            if (message.id == ombi::platform::WM_USER) {
                ++front_requests;
                continue;
            }
            if (front_requests != 0)
                bring_to_front_on_request(std::exchange(front_requests, 0));
            handle_window_message(message.id);
        }
        if (front_requests != 0)
            bring_to_front_on_request(front_requests);
    });
}

void main_widget::bring_to_front_on_request(unsigned long long requests) {
    if (m_front_requests_quiet && m_front_requests_quiet->isActive()) {
        m_front_requests_held += requests;
        return;
    }
    if (requests == 1)
        OMBI_LOG_INFO("frontend", "WM_USER_BRING_APP_TO_FRONT message received and hence bring "
                                  "app to the front\n");
    else
        OMBI_LOG_INFO("frontend",
                      "%llu WM_USER_BRING_APP_TO_FRONT messages received at once and hence bring "
                      "app to the front once\n",
                      requests);
    show_and_activate();
    if (!m_front_requests_quiet) {
        m_front_requests_quiet = new QTimer(this);
        m_front_requests_quiet->setSingleShot(true);
        connect(m_front_requests_quiet, &QTimer::timeout, this, [this] {
            const unsigned long long held = std::exchange(m_front_requests_held, 0);
            if (held == 0)
                return;
            OMBI_LOG_INFO("frontend",
                          "%llu more WM_USER_BRING_APP_TO_FRONT messages came within %d ms; "
                          "bringing app to the front once for them\n",
                          held, main_widget_front_requests_quiet_ms);
            show_and_activate();
            m_front_requests_quiet->start();
        });
    }
    m_front_requests_quiet->start(main_widget_front_requests_quiet_ms);
}

void main_widget::handle_window_message(std::uint32_t id) {
    switch (id) {
    case ombi::platform::WM_CLOSE: close(); break;
    case ombi::platform::WM_QUIT:
        OMBI_LOG_INFO("frontend", "WM_QUIT message received and hence quitting the app!\n");
        quit_app();
        break;
    default: break;
    }
}

bool main_widget::nativeEvent(const QByteArray& type, void* message, long* result) {
    // The messages of a second start and the updater come through the message window here;
    // what the display server sends is Qt's.
    return ombi_frame::nativeEvent(type, message, result);
}

void main_widget::paintEvent(QPaintEvent* event) {
    // Only a paint that reaches the screen counts: the shadow renders the window into a pixmap
    // on every resize, also before the window is shown.
    if (!m_first_paint_reported && isVisible() && !m_rendering_shadow) {
        m_first_paint_reported = true;
        report_first_paint();
        // Not from inside the paint: the request waits for its answer.
        QTimer::singleShot(0, this, [this] { start_after_first_paint(); });
    }
    QPainter painter(this);
    if (!m_shadow.isNull()) {
        // The card painted next covers all but the frame and the corners opaque.
        painter.setClipRegion(
            card_shadow_region(rect(), main_widget_card_margin, main_widget_card_corner),
            Qt::IntersectClip);
        painter.drawPixmap(0, 0, m_shadow);
        painter.setClipping(false);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().window());
    painter.drawRoundedRect(rect().adjusted(8, 8, -8, -8), 8, 8, Qt::AbsoluteSize);
    painter.end();
    ombi_frame::paintEvent(event);
}

void main_widget::resizeEvent(QResizeEvent* event) {
    guard_slot("Resizing the window", [&] {
        setFixedWidth(main_widget_window_fixed_width);
        OMBI_LOG_INFO("frontend", " App is resized: isVisible: %d\n", isVisible());
        if (isVisible() && m_more_settings_overlay)
            m_more_settings_overlay->prepare();
        if (event->size() == m_last_resize_event.size() &&
            event->oldSize() == m_last_resize_event.oldSize()) {
            OMBI_LOG_INFO("frontend",
                          "Beginning of recursion to result in stack overflow. Return ASAP!\n");
            return;
        }
        m_last_resize_event = QResizeEvent(event->size(), event->oldSize());
        struct rendering {
            bool& flag;
            ~rendering() { flag = false; }
        } rendering_shadow{m_rendering_shadow = true};
        // The window's card (paintEvent) is opaque but for its rounded corners: the shadow of
        // every side, as make_shadow_image gives it, from those corners alone.
        m_shadow = QPixmap::fromImage(make_card_shadow_image(
            this, rect(), 20, 8.0, QColor(0, 0, 0, 128), main_widget_card_corner));
        ombi_frame::resizeEvent(event);
        // A window that grew (devices arrived, a longer screen) may reach past the screen's
        // edge: what it grew by would be out of reach.
        if (isVisible())
            keep_on_screen();
        m_event_sender->post_window_event("resize", geometry(), m_page_name);
    });
}

void main_widget::showEvent(QShowEvent* event) {
    ombi_frame::showEvent(event);
    // Each showing, the first and every one after a hidden time in which the window may have
    // grown, puts all of it on its screen.
    guard_slot("Keeping the window on its screen", [this] { keep_on_screen(); });
    // The mapping is what a person sees: the program's tests follow it in the log.
    OMBI_LOG_INFO("frontend", "main_widget shown\n");
    guard_slot("Showing the window",
               [this] { m_event_sender->post_window_event("open", geometry(), m_page_name); });
}

void main_widget::hideEvent(QHideEvent* event) {
    ombi_frame::hideEvent(event);
    OMBI_LOG_INFO("frontend", "main_widget hidden\n");
}

void main_widget::closeEvent(QCloseEvent* event) {
    // Closing only hides: the program keeps running until it is asked to quit.
    event->ignore();
    guard_slot("Closing the window", [this] {
        if (m_more_settings_overlay->isVisible())
            m_more_settings_overlay->hide();
        if (m_request_pending)
            stop_device_search();
        hide();
        m_event_sender->post_window_event("close", geometry(), m_page_name);
    });
}

void main_widget::changeEvent(QEvent* event) {
    guard_slot("A window change", [&] {
        if (event->type() == QEvent::WindowStateChange && isMinimized())
            m_event_sender->post_window_event("minimize", geometry(), m_page_name);
        // Only a window that lost the keyboard closes its menu: the click that opens the menu
        // of a window not active yet is also the click that activates it.
        else if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow() &&
                 m_more_settings_overlay)
            m_more_settings_overlay->hide();
    });
    ombi_frame::changeEvent(event);
}

void main_widget::mousePressEvent(QMouseEvent* event) {
    m_more_settings_overlay->hide();
    m_drag_start = event->pos();
    m_dragging = event->pos().y() <= m_drag_area_height;
    if (m_dragging)
        QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
}

void main_widget::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging)
        move_by_self(event->globalPos() - m_drag_start);
}

void main_widget::mouseReleaseEvent(QMouseEvent* event) {
    if (m_dragging)
        QGuiApplication::restoreOverrideCursor();
    m_dragging = false;
    ombi_frame::mouseReleaseEvent(event);
}

void main_widget::moveEvent(QMoveEvent* event) {
    ombi_frame::moveEvent(event);
    if (m_moving || m_showing)
        return;
    // The echo of the window's own undo.
    if (event->oldPos() == m_last_move_event.pos())
        return;
    m_last_move_event = QMoveEvent(event->pos(), event->oldPos());
    move_by_self(event->oldPos());
}

bool main_widget::focusNextPrevChild(bool) {
    return true;
}

} // namespace ombi::frontend
