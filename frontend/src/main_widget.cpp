// The main window's construction, layout, signal connections and destruction.
#include "main_widget.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSocketNotifier>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <ombi/platform/deployment_config.h>
#include <ombi/platform/message_window.h>
#include <ombi/protocol/application.pb.h>
#include <ombi/protocol/updates.pb.h>
#include <ombi/util/app_config.h>
#include <ombi/util/logging.h>

#include "analytics/event_sender.h"
#include "app_states.h"
#include "controls/brand_font.h"
#include "controls/ombi_controls.h"
#include "controls/picture_prefetch.h"
#include "controls/style.h"
#include "device_list_widget.h"
#include "notifications/notification_provider.h"
#include "overlays/banners.h"
#include "overlays/generic_overlay.h"
#include "overlays/header_app_widget.h"
#include "pairing_widget.h"
#include "running_instance.h"
#include "screens_style.h"
#include "settings_widget.h"
#include "two_button_pairing_widget.h"
#include "ui_endpoint.h"
#include "window_utilities.h"

namespace ombi::frontend {

// Atomic because worker_callback reads it on the worker threads, and static so that the callback
// can test it before it touches the window pointer it was handed.
std::atomic<bool> main_widget::is_quitting{false};

namespace {

// The width counts the shadow margin on both sides: 516 - 2 * 8 = 500 pixels are left for the
// content between the margins.
constexpr int main_widget_window_width = 516;
// Used twice, as the window's contents margins and as part of m_drag_area_height, so a new value
// moves the content and the lower end of the drag area together.
constexpr int main_widget_shadow_margin = 8;
constexpr int main_widget_devices_start_fallback_ms = 2000;

// The settings page's view of the window: the endpoint's requests, analytics and the devices.
class main_widget_settings_forwarder : public settings_backend {
public:
    // Keeps references and a bare pointer and owns none of them, so the window and the sender must
    // outlive it. They do: m_settings_backend is declared after m_event_sender in main_widget and
    // is therefore destroyed before it. The endpoint may be null, and each request then answers as
    // a failure.
    main_widget_settings_forwarder(main_widget& window, ombi::ui_endpoint::UIEndPoint* endpoint,
                                   analytics::event_sender& sender)
        : window_(window), endpoint_(endpoint), sender_(sender) {}

    // Without an endpoint the short circuit gives false and leaves `result` as the caller passed
    // it.
    bool check_pending_updates(ombi::protocol::updates::DownloadResult& result) override {
        return endpoint_ && endpoint_->check_pending_updates(result);
    }
    bool check_for_update(const ombi::protocol::updates::UpdateRequest& request) override {
        return endpoint_ && endpoint_->check_for_update(request);
    }
    // A null pointer is a possible answer here, so the caller has to test it before reading the
    // configuration.
    std::shared_ptr<ombi::protocol::application::Configuration> get_configuration() override {
        return endpoint_ ? endpoint_->get_configuration() : nullptr;
    }
    bool set_configuration(
        const std::shared_ptr<ombi::protocol::application::Configuration>& configuration) override {
        if (!endpoint_ || !configuration)
            return false;
        endpoint_->set_configuration(configuration);
        // True says that the record was handed to the endpoint, not that it was accepted: nothing
        // the call may report is looked at.
        return true;
    }
    bool post_event(int category, const std::string& id, const std::string& payload) override {
        // With the last argument false the parser throws nothing and marks bad input as a
        // discarded value, so a payload such as {"a": ends in the log and a false return instead
        // of an exception passing through the settings page.
        auto json = nlohmann::json::parse(payload, nullptr, false);
        if (json.is_discarded()) {
            OMBI_LOG_ERROR("frontend", "Analytics event %s refused: its payload is no JSON\n",
                           id.c_str());
            return false;
        }
        return sender_.post_event(static_cast<analytics::category>(category), id, json);
    }
    device_info_map devices() const override { return window_.devices(); }

private:
    main_widget& window_;
    ombi::ui_endpoint::UIEndPoint* endpoint_;
    analytics::event_sender& sender_;
};

// The maker's pages, below the deployment's brand service.
QString main_widget_brand_link(const char* page) {
    // The default is taken first and replaced only when the lookup succeeds. If instance() or
    // brand_service_url() throws, `base` still holds the default, so a link is built either way
    // and the failure costs one log line.
    std::string base = ombi::platform::deployment_config::default_brand_service_url;
    try {
        base = ombi::platform::deployment_config::instance().brand_service_url();
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("frontend", "The deployment file names no brand service: %s\n", e.what());
    }
    // The slash is added here, so a page name is passed without one: the page "support" gives the
    // base followed by "/support".
    return QString::fromStdString(base) + QStringLiteral("/") + QString::fromLatin1(page);
}

// The arrow comes from the sheet's `image`, with a second picture for hovering, so the button
// needs neither text nor an icon; retranslate accordingly sets no text on it.
QString main_widget_button_style_back() {
    return QStringLiteral(
        "QPushButton { border: none; background: transparent; min-width: 32px; min-height: 32px;"
        " image: url(:/img/back_button_2x.png); }"
        "QPushButton:hover { image: url(:/img/back_button_hover_2x.png); }"
        "QPushButton:focus { border: 2px solid #814EFA; border-radius: 4px; }");
}

} // namespace

// The steps depend on their order: metatypes before the queued connections, the frame before the
// children, the widgets before the layout, the layout before the signals, and the state machine
// after all of these, as its states act on the finished window. Neither the endpoint nor the
// provider is owned; the destructor deletes neither.
main_widget::main_widget(ombi::ui_endpoint::UIEndPoint* ui_endpoint, const start_options& options,
                         notification_provider* provider)
    : ombi_frame(nullptr), m_ui_endpoint(ui_endpoint),
      m_event_sender(std::make_unique<analytics::event_sender>()), m_host(options.host),
      m_startup(options.startup), m_silent(options.silent),
      m_log_analytic_event(options.log_analytic_event), m_notification_provider(provider) {
    // A queued connection copies its arguments into an event and needs their types known to Qt,
    // which can look them up by name. The type is registered under both spellings, with and
    // without the namespace, because a signature may use either.
    qRegisterMetaType<worker_thread_result>("worker_thread_result");
    qRegisterMetaType<worker_thread_result>("ombi::frontend::worker_thread_result");
    ombi::ui_endpoint::register_record_metatypes();

    // The first screen asks the usage-data question or, once it is answered, shows the home
    // screen without devices (they start after the first paint); the answer comes later, and
    // the other picture is the next screen's. Both are read while the widgets are made.
    const QSize picture_size(400, 200);
    // Held by the window and not by a local variable, since m_image is given its bare pointer
    // below and may use it after the constructor's block has moved on.
    m_picture_prefetch = std::make_unique<picture_prefetch>(
        std::vector<QString>{QStringLiteral(":/img/share_analytics_2x.png"),
                             QStringLiteral(":/img/no_device_connected_2x.png")},
        scalable_image::device_size(picture_size), scalable_image::device_pixel_ratio());

    // The window's look and frame come before its children: a child made in a window that has
    // its style sheet takes the window's style as it is made, while a sheet set on a window full
    // of children, or its frame flags changed, polishes every one of them again.
    centre_on_first_screen();
    set_up_window();

    // Each widget is made in the widget the layout puts it in: moved there later, a widget is
    // polished again with everything inside it, as it was made somewhere else.
    m_header_bar = new QWidget(this);
    m_main_page = new QWidget(this);
    m_header_title_label = new QLabel(m_header_bar);
    // The constructor is given just the size, so the parent is set in a call of its own, at once
    // and before any sheet is put on the picture.
    m_image = new scalable_image(picture_size);
    m_image->setParent(m_main_page);
    m_image->set_prefetch(m_picture_prefetch.get());
    m_title_label = new QLabel(m_main_page);
    m_description_label = new ombi_label(this, false);
    m_description_label->setParent(m_main_page);
    m_footer_label = new ombi_label(this, false);
    m_footer_label->setParent(m_main_page);
    m_share_analytics_button = new ombi_button(m_main_page, true, 1, this);
    m_cancel_analytics_button = new ombi_button(m_main_page, false, 2, this);
    m_add_new_device_button = new ombi_button(m_main_page, true, 1, this);
    m_stop_search_button = new ombi_button(m_main_page, false, 2, this);
    m_search_again_button = new ombi_button(m_main_page, false, 2, this);
    m_cancel_pairing_button = new ombi_button(m_main_page, false, 2, this);
    m_continue_button = new ombi_button(m_main_page, true, 1, this);
    m_back_button = new ombi_button(m_header_bar, false, 2, this);
    m_confirmation_yes_button = new ombi_button(m_main_page, true, 1, this);
    m_confirmation_no_button = new ombi_button(m_main_page, false, 2, this);
    m_open_input_monitoring_settings_button = new ombi_button(m_main_page, true, 1, this);
    m_open_bluetooth_settings_button = new ombi_button(m_main_page, true, 1, this);
    // Object names identify the buttons independently of their texts, which change with the
    // language.
    const std::pair<ombi_button*, const char*> names[] = {
        {m_share_analytics_button, "share-analytics"},
        {m_cancel_analytics_button, "cancel-analytics"},
        {m_add_new_device_button, "add-new-device"},
        {m_stop_search_button, "stop-search"},
        {m_search_again_button, "search-again"},
        {m_cancel_pairing_button, "cancel-pairing"},
        {m_continue_button, "continue"},
        {m_back_button, "back"},
        {m_confirmation_yes_button, "device-confirmation-yes"},
        {m_confirmation_no_button, "device-confirmation-no"},
        {m_open_input_monitoring_settings_button, "open-input-monitoring-settings"},
        {m_open_bluetooth_settings_button, "open-bluetooth-settings"},
    };
    for (const auto& [button, name] : names)
        button->setObjectName(QString::fromLatin1(name));
    m_keyboard_confirmation_field = new keyboard_confirmation_field(m_main_page);
    m_keyboard_confirmation_field->setObjectName("keyboard-confirmation-text-field");
    m_keyboard_confirmation_field->set_fixed_size(240, 40);
    m_spinner = new spinner_image(QSize(16, 16), 2);
    m_spinner->setParent(m_header_bar);
    m_header_balance = new QWidget(m_header_bar);
    m_header_balance->setFixedSize(36, 32);
    m_header_gap = new QWidget(m_header_bar);
    m_header_gap->setFixedSize(1, 32);
    // The three lists have no parent yet. They get one in build_layout, where the layout of
    // `contain` adopts them, and from then on the widget tree deletes them.
    m_discovered_device_list = new discovered_device_list_widget();
    m_paired_device_list = new paired_device_list_widget();
    m_connection_list = new connection_list_widget();
    // Made before the settings page, which is constructed with a reference to it. For the same
    // reason the destructor deletes the page in its body, while this member still exists.
    m_settings_backend =
        std::make_unique<main_widget_settings_forwarder>(*this, m_ui_endpoint, *m_event_sender);
    m_settings_page = new settings_widget(*m_settings_backend, this);
    // Both links have to be set before build_layout, whose closing retranslate writes
    // m_support_link into the footer text.
    m_support_link = main_widget_brand_link("support");
    m_privacy_link = main_widget_brand_link("privacy");
    m_settings_page->set_link_addresses(main_widget_brand_link("release-notes"), m_privacy_link,
                                        main_widget_brand_link("eula"));
    // Made without a parent; m_outer_layout takes it in build_layout, and the pages added to it
    // then become direct children of the window.
    m_pages = new QStackedLayout();
    m_header = new header_app_widget(this);
    m_passkey_pairing_widget = new passkey_pairing_widget();
    m_two_button_pairing_widget = new two_button_pairing_widget();
    m_bottom_spacer = new QWidget(m_main_page);
    m_bottom_spacer->setFixedHeight(16);
    m_scroll_area = new QScrollArea(m_main_page);
    m_scroll_gutter = new QWidget(m_main_page);
    m_scroll_gutter->setObjectName("contain_widget");
    m_scroll_gutter->setFixedWidth(10);
    // The banner's content is a connection row of its own, made if the banner is ever shown;
    // the banner stays hidden here.
    m_input_monitoring_banner = new input_monitoring_banner_widget(
        [] { return new connection_widget(QString(), QString(), QString(), false); });
    m_input_monitoring_banner->hide();

    // The provider stores a plain function and the window's pointer, which worker_callback casts
    // back. The destructor calls initialize again with two nulls to undo this.
    if (m_notification_provider)
        m_notification_provider->initialize(&main_widget::worker_callback, this);
    retrieve_app_configuration();
    configure_updater();
    build_layout();
    // Must follow build_layout, which makes m_more_settings_overlay: before that the pointer is
    // null and its signals could not be connected.
    connect_signals();

    // What a second start and the updater send reaches this window through its message window.
    std::string error;
    // A failure is not fatal. `error` then holds the reason for the log, m_messages stays empty,
    // reachable() answers false, and the window works on without messages from other programs.
    m_messages =
        ombi::platform::message_window::create(ombi::app_config::main_window_name(), &error);
    if (m_messages) {
        // The notifier only watches the descriptor, which m_messages owns. It therefore has to be
        // deleted before m_messages is reset, as the destructor does.
        m_messages_notifier =
            new QSocketNotifier(m_messages->descriptor(), QSocketNotifier::Read, this);
        connect(m_messages_notifier, &QSocketNotifier::activated, this,
                &main_widget::on_window_messages_waiting);
    } else {
        OMBI_LOG_ERROR("frontend", "The window cannot be reached by other programs: %s\n",
                       error.c_str());
    }

    set_translator_locale();
    retrieve_analytics_status();
    save_share_crash_reporting_selection();

    // main_widget has two bases, so its app_state_owner part can lie at another address than
    // `this`. The cast hands the machine the pointer of exactly the type that the states work
    // with.
    m_state_machine.Initialize<AppStates::ROOT>(static_cast<app_state_owner*>(this));
    m_state_machine.SetDebugInfo("WembHSM", 1);
    // Run last among the set-up steps of the screens, because entering a state can lead to
    // update_ui, which needs the widgets, the configuration and the consent to be there.
    update_state_machine();

    // The device library's enumeration, which SET "/devio/start" queues on this thread, is
    // nothing the first picture shows: the request goes after the window's first paint, or at
    // once when the window starts hidden (show_ui_based_on_flags).
    m_devices_start_pending = m_ui_endpoint != nullptr;
    // From here on a worker thread may call worker_callback. Its results reach on_event through a
    // queued connection, so none is handled before the constructor has returned to the event loop.
    m_bluetooth_status_provider.initialize(&main_widget::worker_callback, this);
    post_app_run_analytic_event();
}

// Takes the window down from the outside in: first those who call from elsewhere, then the timer
// and the message socket, then the key filter, and at last the child widgets. The members follow
// after the body, in reverse order of their declaration, so the widgets can still use them while
// they are deleted.
main_widget::~main_widget() {
    if (m_notification_provider)
        m_notification_provider->initialize(nullptr, nullptr);
    // The watcher thread calls back into this window: it is joined before anything goes.
    m_bluetooth_status_provider.event_loop_stop();
    // Null if show_ui_based_on_flags was never called. Stopping is enough here: the timer is a
    // child of the window and is deleted with it.
    if (m_host_info_timer)
        m_host_info_timer->stop();
    // Before m_messages.reset(), or Qt would go on watching a descriptor that is already closed.
    // If the message window could not be made the pointer is null, and deleting it does nothing.
    delete m_messages_notifier;
    m_messages_notifier = nullptr;
    m_messages.reset();
    // The screens go while what they reach (the focus rings, the settings backend) is still
    // here: Qt would delete them only after the members, and a hide on the way could call in.
    disconnect(this);
    // The keys reach the rings no more: the filter is the application's, and would outlive them.
    delete m_focus_keys;
    m_focus_keys = nullptr;
    // Cuts the signals that direct children, such as the settings page and the menu overlay, send
    // to the window, so that one emitted during their deletion starts no handler. Timers and
    // layouts are children too and are passed over.
    for (QObject* child : children()) {
        if (child->isWidgetType())
            child->disconnect(this);
    }
    // Direct children only: each deletes its own subtree, so a recursive list would hold pointers
    // to widgets already deleted by their parents.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

// Moves the window by the distance between the two centres. On a 1920x1080 screen at (0, 0) the
// centre is (959, 539); a 500x300 frame at (100, 100) has its centre at (349, 249), so the delta
// is (610, 290) and the window goes to (710, 390).
void main_widget::centre_on_first_screen() {
    const auto screens = QGuiApplication::screens();
    // first() on an empty list is not allowed; without a screen the window stays where it is.
    if (screens.isEmpty())
        return;
    const QPoint delta = screens.first()->geometry().center() - frameGeometry().center();
    move_by_self(pos() + delta);
}

void main_widget::move_by_self(const QPoint& position) {
    // The old value is put back instead of false, so a call made while m_moving is already set
    // leaves it set for the outer caller.
    const bool was_moving = m_moving;
    m_moving = true;
    move(position);
    m_moving = was_moving;
}

// Takes off what reaches past the right and bottom edges. With an available area of 1920x1040 at
// (0, 0), a 516x600 frame at (1500, 700) ends at (2015, 1299), which is 96 and 260 too far, and
// goes to (1404, 440).
void main_widget::keep_on_screen() {
    QScreen* shown_on = screen();
    if (shown_on == nullptr)
        return;
    const QRect area = shown_on->availableGeometry();
    const QRect frame = frameGeometry();
    QPoint to = frame.topLeft();
    if (frame.right() > area.right())
        to.rx() -= frame.right() - area.right();
    if (frame.bottom() > area.bottom())
        to.ry() -= frame.bottom() - area.bottom();
    // These two come after the right and bottom corrections so that the left and top edges win
    // when the frame is larger than the area. A frame 1100 high at y = 0 in an area 1040 high is
    // first shifted to -60 and then brought back to 0, which keeps the header in reach.
    to.setX(std::max(to.x(), area.left()));
    to.setY(std::max(to.y(), area.top()));
    // A window already inside the area is neither moved nor logged.
    if (to == frame.topLeft())
        return;
    OMBI_LOG_INFO("frontend",
                  "The window (%d, %d, %dx%d) reaches past the screen's area (%d, %d, %dx%d): "
                  "moved to (%d, %d)\n",
                  frame.x(), frame.y(), frame.width(), frame.height(), area.x(), area.y(),
                  area.width(), area.height(), to.x(), to.y());
    move_by_self(pos() + (to - frame.topLeft()));
}

void main_widget::set_up_window() {
    // Leaves a ring of 8 pixels around the content, in which the window's shadow has its place.
    setContentsMargins(main_widget_shadow_margin, main_widget_shadow_margin,
                       main_widget_shadow_margin, main_widget_shadow_margin);
    // Together with the next attribute this keeps the ring around the content see-through; with an
    // ordinary background it would show as a solid border.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    // A type selector also matches derived classes, and QLabel and QScrollArea derive from QFrame.
    // They take this colour too, which is why the scroll area gets a transparent sheet of its own
    // in build_layout.
    setStyleSheet("QFrame { background-color: #FBFBFB; }");
    setObjectName("main_widget");
    setWindowTitle(QString::fromStdString(ombi::app_config::main_window_name()));
    // Only the width is fixed. The height follows the content of the current screen through
    // adjust_sizes.
    setFixedWidth(main_widget_window_width);
    add_window_buttons(this, true);
    // After the flags: add_window_buttons sets them anew, which dropped an icon set before.
    setWindowIcon(program_icon());
}

// Puts the widgets of all the screens into one column, once. The order of the addWidget calls is
// the order from top to bottom on every screen, whichever of the widgets are visible. Needs the
// constructor's widgets and must run a single time, as it creates the layouts and the overlay.
void main_widget::build_layout() {
    // The frame's buttons were made first (set_up_window) and stand over the header, whose
    // background is opaque: they go above it and the rest of the content made since, or the
    // frameless window could be neither closed nor minimised.
    m_header->raise();
    // The buttons are found by their object names among the window's direct children; a name that
    // is not found is passed over.
    for (const char* name : {"CloseButton", "MinimizeButton"}) {
        if (auto* button = findChild<QPushButton*>(name, Qt::FindDirectChildrenOnly))
            button->raise();
    }

    m_outer_layout = new QVBoxLayout(this);
    m_outer_layout->setSpacing(0);
    m_outer_layout->setContentsMargins(0, 0, 0, 0);
    m_outer_layout->addWidget(m_header);
    m_outer_layout->addWidget(m_header_bar);
    m_outer_layout->addSpacing(16);
    m_outer_layout->addLayout(m_pages);

    m_header_bar->setFixedHeight(64);
    m_header_bar->setObjectName("header_loader");
    // Lets the sheet's background and bottom line be painted on this bare container. The sheet
    // selects it by object name so that the widgets inside do not draw the same line.
    m_header_bar->setAttribute(Qt::WA_StyledBackground);
    m_header_bar->setStyleSheet(screens_css(
        "QWidget#header_loader { background-color: #FBFBFB;"
        " border-bottom: 1px solid rgba(0, 0, 0, 0.1); }"
        "QLabel { font-family: '%font%'; font-weight: bold; font-size: 18px; color: #222425; }"));
    auto* bar_row = new QHBoxLayout(m_header_bar);
    bar_row->setAlignment(Qt::AlignVCenter);
    bar_row->addSpacing(8);
    m_back_button->setFocusPolicy(Qt::NoFocus);
    m_back_button->setStyleSheet(main_widget_button_style_back());
    bar_row->addWidget(m_back_button);
    // The stretches before and after the title share the spare width equally, so the title's place
    // depends on what stands at either side: the back button on the left; the balance, the gap and
    // the spinner on the right. Changing one of these widths shifts the title by half the
    // difference.
    bar_row->addStretch(1);
    bar_row->addWidget(m_header_title_label, 0, Qt::AlignCenter);
    bar_row->addStretch(1);
    bar_row->addWidget(m_header_balance);
    bar_row->addWidget(m_header_gap);
    bar_row->addWidget(m_spinner, 0, Qt::AlignCenter);
    bar_row->addSpacing(10);

    m_pages->setSpacing(0);
    m_pages->setContentsMargins(0, 0, 0, 0);
    // One page is visible at a time. The order of addWidget gives the indexes: 0 is the main page,
    // 1 the settings page.
    m_pages->setStackingMode(QStackedLayout::StackOne);
    m_pages->addWidget(m_main_page);
    m_settings_page->create_layout();
    m_pages->addWidget(m_settings_page);
    m_pages->setCurrentIndex(0);

    auto* page_column = new QVBoxLayout(m_main_page);
    page_column->setSpacing(0);
    page_column->setContentsMargins(0, 0, 0, 16);

    auto* screen_column = new QVBoxLayout();
    screen_column->setAlignment(Qt::AlignTop);
    screen_column->setSpacing(0);
    screen_column->setContentsMargins(0, 0, 0, 0);
    screen_column->addWidget(m_input_monitoring_banner);
    screen_column->addWidget(m_image, 0, Qt::AlignHCenter);

    auto* list_row = new QHBoxLayout();
    list_row->setSpacing(0);
    list_row->setContentsMargins(0, 0, 0, 0);
    m_scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content widget follows the width of the viewport, so the rows fill it; with the
    // horizontal bar switched off, anything wider would be cut.
    m_scroll_area->setWidgetResizable(true);
    // The scroll area takes ownership of the new bar and deletes the one it had.
    m_scroll_area->setVerticalScrollBar(new ombi_scroll_bar(Qt::Vertical, m_scroll_area));
    m_scroll_area->setFrameShape(QFrame::NoFrame);
    auto* contain = new QWidget();
    contain->setObjectName("contain_widget");
    auto* contain_row = new QHBoxLayout(contain);
    contain_row->setSpacing(0);
    contain_row->setContentsMargins(0, 0, 0, 0);
    // The left inset of the rows is matched on the right by three pieces: 4 here in the content,
    // 10 of the gutter and 2 after it, again 16 while the gutter is visible.
    contain_row->addSpacing(16);
    auto* lists = new QVBoxLayout();
    lists->setAlignment(Qt::AlignTop);
    lists->setSpacing(0);
    lists->setContentsMargins(0, 0, 0, 0);
    lists->addWidget(m_connection_list);
    lists->addWidget(m_discovered_device_list);
    lists->addWidget(m_paired_device_list);
    contain_row->addLayout(lists);
    contain_row->addSpacing(4);
    // Called after the content has its layout, as Qt asks for setWidget; the scroll area now owns
    // `contain` and, through it, the three lists.
    m_scroll_area->setWidget(contain);
    list_row->addWidget(m_scroll_area);
    list_row->addWidget(m_scroll_gutter);
    list_row->addSpacing(2);
    screen_column->addLayout(list_row);

    auto* footer_row = new QHBoxLayout();
    footer_row->setContentsMargins(0, 0, 0, 0);
    // The fixed width gives the wrapped text a known line length, from which retranslate works out
    // the label's height.
    m_footer_label->setFixedWidth(436);
    m_footer_label->setWordWrap(true);
    m_footer_label->setAlignment(Qt::AlignCenter);
    footer_row->addWidget(m_footer_label, 0, Qt::AlignCenter);
    screen_column->addLayout(footer_row);

    screen_column->addWidget(m_two_button_pairing_widget);
    screen_column->addWidget(m_passkey_pairing_widget);
    m_title_label->setFixedWidth(336);
    m_title_label->setWordWrap(true);
    m_title_label->setAlignment(Qt::AlignCenter);
    m_description_label->setFocusPolicy(Qt::NoFocus);
    m_description_label->setFixedWidth(336);
    m_description_label->setWordWrap(true);
    m_description_label->setAlignment(Qt::AlignCenter);
    screen_column->addWidget(m_title_label, 0, Qt::AlignHCenter);
    screen_column->addWidget(m_description_label, 0, Qt::AlignHCenter);
    screen_column->addWidget(m_keyboard_confirmation_field, 0, Qt::AlignHCenter);
    screen_column->addWidget(m_bottom_spacer);
    page_column->addLayout(screen_column);

    auto* button_column = new QVBoxLayout();
    button_column->setAlignment(Qt::AlignTop);
    button_column->setSpacing(0);
    button_column->setContentsMargins(16, 0, 16, 0);
    // From top to bottom, and in a column apart from the screen's content. The back button is
    // absent because it stands in the header bar.
    for (ombi_button* button :
         {m_share_analytics_button, m_cancel_analytics_button, m_add_new_device_button,
          m_stop_search_button, m_search_again_button, m_cancel_pairing_button, m_continue_button,
          m_confirmation_yes_button, m_confirmation_no_button,
          m_open_input_monitoring_settings_button, m_open_bluetooth_settings_button})
        button_column->addWidget(button);
    page_column->addLayout(button_column);
    // Set once these widgets are in their places: a widget with a sheet of its own is polished
    // again, with everything inside it, each time it moves to another parent.
    style::set_sheet(m_image, QStringLiteral("margin-top: 32px;"));
    style::set_sheet(m_scroll_area,
                     QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    style::set_sheet(contain,
                     QStringLiteral("QWidget#contain_widget { background: transparent; }"));
    style::set_sheet(m_footer_label,
                     screens_css(QStringLiteral(
                         "QLabel { font-family: '%font%'; font-weight: 300; font-size: 14px;"
                         " color: #222425; margin-top: 20px; margin-bottom: 4px; }"
                         " QLabel:focus { background-color: #EFE9FE; border-radius: 4px; }")));

    // Not part of a layout: it floats over the content, and is made after the other widgets and
    // raised so that it covers them. It is given m_focus_navigation, which outlives it because the
    // destructor deletes the child widgets first.
    m_more_settings_overlay = new more_settings_overlay(this, m_focus_navigation);
    m_more_settings_overlay->raise();
    m_more_settings_overlay->hide();
    // The header's gear comes first in every screen's ring, then the screen's own controls.
    m_focus_navigation.set_first_control(1);
    // The function tells which windows' keys belong to the rings: the main window and the overlay
    // shown at that moment. It is asked anew for each check, and m_current_overlay is a QPointer,
    // so an overlay that has been deleted reads as null and matches nothing.
    m_focus_keys = new focus_keys(
        m_focus_navigation,
        [this](const QWidget* window) {
            return window == this || (m_current_overlay && window == m_current_overlay.data());
        },
        this);

    reset_ui();
    m_title_size = m_title_label->sizeHint();
    m_description_size = m_description_label->sizeHint();
    // Reckoned from the window's top edge, above which nothing is added: the header starts below
    // the shadow margin, so a header 48 high gives 56.
    m_drag_area_height = m_header->height() + main_widget_shadow_margin;
    // Comes last because it measures the footer, whose width, wrapping and sheet have to be set by
    // then.
    retranslate();
}

// Connections within the window run directly, inside the emitting call. Those from the endpoint
// and from `event` are queued, so their handlers start from the event loop and not in the middle
// of the sender's work.
void main_widget::connect_signals() {
    if (auto* application = QCoreApplication::instance()) {
        // The instance may be a plain QCoreApplication, which has no application state; the cast
        // then gives null and the connection is left out.
        if (auto* gui = qobject_cast<QGuiApplication*>(application))
            connect(gui, &QGuiApplication::applicationStateChanged, this,
                    &main_widget::on_app_state_changed);
    }
    connect(m_connection_list, &connection_list_widget::multi_quen_receivers_banner_clicked, this,
            &main_widget::on_multi_quen_receivers_banner_clicked);
    connect(m_connection_list, &connection_list_widget::multi_varrow_receivers_banner_clicked, this,
            &main_widget::on_multi_varrow_receivers_banner_clicked);
    connect(m_connection_list, &connection_list_widget::select_connection, this,
            &main_widget::on_connection_type_selected);
    connect(m_discovered_device_list, &device_list_widget::device_clicked, this,
            &main_widget::on_device_selected);
    connect(m_paired_device_list, &device_list_widget::device_clicked, this,
            &main_widget::on_unpair_device_clicked);

    // The slots take no argument, so Qt drops the `checked` value of clicked(). A button whose
    // handler is fixed is added by one more row here.
    const std::pair<ombi_button*, void (main_widget::*)()> clicks[] = {
        {m_share_analytics_button, &main_widget::on_share_analytics_button_clicked},
        {m_cancel_analytics_button, &main_widget::on_cancel_share_analytics_button_clicked},
        {m_cancel_pairing_button, &main_widget::on_cancel_pairing_button_clicked},
        {m_add_new_device_button, &main_widget::on_add_device_button_clicked},
        {m_search_again_button, &main_widget::on_search_again_button_clicked},
        {m_continue_button, &main_widget::on_continue_button_clicked},
        {m_confirmation_yes_button,
         &main_widget::on_current_varrow_device_pairing_confirmation_yes_button_clicked},
        {m_confirmation_no_button,
         &main_widget::on_current_varrow_device_pairing_confirmation_no_button_clicked},
        {m_stop_search_button, &main_widget::on_stop_searching_button_clicked},
        {m_back_button, &main_widget::on_back_button_clicked},
    };
    for (const auto& [button, slot] : clicks)
        connect(button, &QPushButton::clicked, this, slot);
    connect(m_header->more_settings_button(), &QPushButton::clicked, this,
            &main_widget::on_more_settings_button_clicked);

    connect(m_settings_page, &settings_widget::save_share_usage_data_consent, this,
            &main_widget::save_share_analytics_and_crash_reporting_selection);
    connect(m_settings_page, &settings_widget::locale_changed, this,
            &main_widget::on_app_locale_changed);
    // Direct, so that the window already has its new size when the page's emit returns.
    connect(m_settings_page, &settings_widget::readjust, this, &main_widget::adjust_sizes,
            Qt::DirectConnection);
    connect(m_settings_page, &settings_widget::install_update, this,
            &main_widget::on_install_update);
    // worker_callback emits this signal on the calling thread, and the queued connection carries
    // it to the GUI thread, where touching widgets is allowed. The overload has to be named
    // because the class also brings in the base's event handler under the same name.
    connect(this, qOverload<worker_thread_result>(&main_widget::event), this,
            &main_widget::on_event, Qt::QueuedConnection);
    connect(m_more_settings_overlay, &more_settings_overlay::more_settings_overlay_clicked, this,
            &main_widget::on_more_settings_overlay_clicked);
    // Direct, so that the menu's ring is closed before the code that hid the overlay goes on.
    connect(
        m_more_settings_overlay, &more_settings_overlay::more_settings_overlay_hidden, this,
        [this] { m_focus_navigation.close(MORE_SETTINGS_MENU); }, Qt::DirectConnection);

    // Without an endpoint the window still opens, but receives no device, configuration or update
    // news. The queued connections below rely on the record types registered at the start of the
    // constructor.
    if (m_ui_endpoint) {
        using ep = ombi::ui_endpoint::UIEndPoint;
        connect(m_ui_endpoint, &ep::device_state_changed, this,
                &main_widget::on_device_state_changed, Qt::QueuedConnection);
        connect(m_ui_endpoint, &ep::device_arrival, this, &main_widget::on_device_arrival,
                Qt::QueuedConnection);
        connect(m_ui_endpoint, &ep::device_removal, this, &main_widget::on_device_removal,
                Qt::QueuedConnection);
        connect(m_ui_endpoint, &ep::device_discovery_state_changed, this,
                &main_widget::on_device_discovery_state_changed, Qt::QueuedConnection);
        connect(m_ui_endpoint, &ep::device_discovery_advertise, this,
                &main_widget::on_device_discovery_advertise, Qt::QueuedConnection);
        connect(m_ui_endpoint, &ep::device_discovery_recovery, this,
                &main_widget::on_device_discovery_recovery, Qt::QueuedConnection);
        connect(m_ui_endpoint, &ep::device_pairing_state_changed, this,
                &main_widget::on_device_pairing_state_changed, Qt::QueuedConnection);
        connect(m_ui_endpoint, &ep::device_pairing_passkey_displayed, this,
                &main_widget::on_device_pairing_passkey_displayed, Qt::QueuedConnection);
        connect(m_ui_endpoint, &ep::device_pairing_passkey_entry, this,
                &main_widget::on_device_pairing_passkey_entry, Qt::QueuedConnection);
        connect(m_ui_endpoint, &ep::device_locking_state_changed, this,
                &main_widget::on_device_locking_state_changed, Qt::QueuedConnection);
        connect(m_ui_endpoint, &ep::configuration_changed, this,
                &main_widget::on_configuration_changed, Qt::QueuedConnection);
        // The settings page shows each update result the update manager broadcasts.
        connect(m_ui_endpoint, &ep::update_status_changed, m_settings_page,
                &settings_widget::on_update_status_changed, Qt::QueuedConnection);
    }
    connect(m_description_label, &QLabel::linkActivated, this,
            &main_widget::on_description_link_activated);
    if (m_notification_provider) {
        connect(m_notification_provider, &notification_provider::custom_notification_clicked, this,
                &main_widget::on_custom_notification_clicked);
        connect(m_notification_provider, &notification_provider::custom_notification_dismissed,
                this, &main_widget::on_custom_notification_dismissed);
        connect(m_notification_provider,
                &notification_provider::custom_notification_app_update_install_button_clicked, this,
                &main_widget::on_custom_notification_app_update_install_button_clicked);
    }
    connect(m_footer_label, &QLabel::linkActivated, this, &main_widget::on_footer_link_activated);
}

// Works from the inside out, since the window's size is computed from the sizes its parts ask for.
// While m_sizes_held is set the call does nothing, and whoever set the flag must call again after
// clearing it.
void main_widget::adjust_sizes() {
    if (m_sizes_held)
        return;
    m_header_bar->adjustSize();
    m_main_page->adjustSize();
    m_settings_page->adjustSize();
    adjustSize();
}

// The strings given to tr() are keys, not English text, so English needs a translation as well.
// Called once by build_layout and again when the language changes.
void main_widget::retranslate() {
    m_share_analytics_button->setText(tr("yes-share-button"));
    m_cancel_analytics_button->setText(tr("no-thanks-button"));
    m_add_new_device_button->setText(tr("add-device-button"));
    m_stop_search_button->setText(tr("stop-searching-button"));
    m_search_again_button->setText(tr("search-again-button"));
    m_cancel_pairing_button->setText(tr("cancel-button"));
    m_continue_button->setText(tr("continue-button"));
    // Without a translation the key itself shows, and it has no place for the link.
    QString footer = tr("select-connection-type-description");
    // The address goes into rich text and is escaped for it: an & in the link becomes &amp; in the
    // label's markup.
    if (footer.contains(QStringLiteral("%1")))
        footer = footer.arg(m_support_link.toHtmlEscaped());
    m_footer_label->setText(footer);
    // The height is worked out anew for each text: a translation that wraps to three lines at the
    // fixed width needs more room than one of two, and would otherwise be cut off.
    m_footer_label->setMinimumHeight(m_footer_label->heightForWidth(m_footer_label->width()));
}

void main_widget::show_ui_based_on_flags() {
    if (m_startup || m_silent) {
        // Made, but never mapped: without a compositor a window of opacity 0 would still show.
        (void)winId();
        OMBI_LOG_INFO("frontend", "App made to run in background because %s\n",
                      m_startup ? "App was launched by system" : "it is a silent launch");
        hide_running_instance();
        // A hidden window gets no first paint to wait for, so the work that normally follows it is
        // done now.
        start_after_first_paint();
    } else {
        // m_showing marks the events that come in during show() as the window's own doing. As in
        // move_by_self, the earlier value is restored afterwards.
        const bool was_showing = m_showing;
        m_showing = true;
        show();
        m_showing = was_showing;
        // A display that never exposes the window must not keep the devices away.
        if (m_devices_start_pending && !m_devices_start_fallback) {
            m_devices_start_fallback = new QTimer(this);
            m_devices_start_fallback->setSingleShot(true);
            connect(m_devices_start_fallback, &QTimer::timeout, this,
                    [this] { start_after_first_paint(); });
            // Whichever comes first, the paint or these 2000 ms, starts the devices;
            // start_devices_once then stops the timer, so a late timeout does not follow an early
            // paint.
            m_devices_start_fallback->start(main_widget_devices_start_fallback_ms);
        }
    }
    // Made on the first call and reused after that. A further call restarts the countdown of 5000
    // ms below instead of adding a second timer.
    if (!m_host_info_timer) {
        m_host_info_timer = new QTimer(this);
        m_host_info_timer->setSingleShot(true);
        connect(m_host_info_timer, &QTimer::timeout, this, [this] {
            // Calls on_event directly, as the timer already fires on the GUI thread. A quit begun
            // during the wait drops the report.
            if (!is_quitting.load())
                on_event({worker_thread_result::POST_HOST_INFO_TO_CORVEL, false});
        });
    }
    m_host_info_timer->start(5000);
}

// The flag is set in the constructor only when there is an endpoint, so a true value also means
// that m_ui_endpoint can be dereferenced below.
void main_widget::start_devices_once() {
    if (!m_devices_start_pending)
        return;
    // Cleared before the request is sent: a call that comes back here meanwhile, or an exception
    // from start_devio, leads to no second start.
    m_devices_start_pending = false;
    if (m_devices_start_fallback)
        m_devices_start_fallback->stop();
    // This can run inside a timer's slot, through which no exception may pass; guard_slot catches
    // and logs it.
    guard_slot("Starting the devices", [this] { m_ui_endpoint->start_devio(); });
}

// May be reached more than once, from a hidden start or the fallback timer as well as after a
// paint. The device request guards itself with its flag.
void main_widget::start_after_first_paint() {
    start_devices_once();
    // While the device library enumerates: the devices' rows are made after this returns.
    install_cjk_fallback_font();
}

// Runs on the caller's thread and touches no widget: it only emits, and the queued connection does
// the rest. A null pointer or an object of another class makes the cast fail, and the result is
// dropped. The pointer itself must still be valid, which is why the destructor first stops those
// who hold it.
void main_widget::worker_callback(QObject* window, worker_thread_result result) {
    // Tested before the cast, so that once the program is quitting the window is not looked at any
    // more.
    if (is_quitting.load())
        return;
    if (auto* self = qobject_cast<main_widget*>(window))
        Q_EMIT self->event(result);
}

} // namespace ombi::frontend
