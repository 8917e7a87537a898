// The main window's screens: which widgets, pictures and texts each application state shows,
// the modal yes/no overlay and the two failure popups.
#include <exception>
#include <memory>
#include <vector>

#include <QLabel>
#include <QLayout>
#include <QLayoutItem>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <ombi/protocol/devices.pb.h>
#include <ombi/util/logging.h>

#include "analytics/event_sender.h"
#include "app_states.h"
#include "controls/ombi_controls.h"
#include "controls/style.h"
#include "device_list_widget.h"
#include "frontend_values.h"
#include "main_widget.h"
#include "overlays/banners.h"
#include "overlays/generic_overlay.h"
#include "overlays/header_app_widget.h"
#include "pairing_widget.h"
#include "screen_text.h"
#include "screens_style.h"
#include "settings_widget.h"
#include "two_button_pairing_widget.h"
#include "window_utilities.h"

namespace ombi::frontend {

namespace {

namespace pb = ombi::protocol::devices;

// Turns an application state into a screen. update_ui blanks the page through reset_ui, fills and
// shows the widgets of the given state from the receiver, device and error members of main_widget,
// then sizes the window and places the keyboard focus. The focus ring is built anew each time, in
// the order in which the branches add their controls. The two pairing failure states also run a
// modal popup through show_overlay from inside update_ui, so the user's answer is acted on before
// that call reaches its closing steps.
constexpr int main_widget_ui_rows_with_gutter = 5;

// The %font% mark is not Qt style syntax, so this text has to pass through screens_css before
// set_sheet gets it. reset_ui applies it for each screen; the usage-data screen then replaces it
// with a 32px title.
const char* const main_widget_ui_title_style =
    "QLabel { font-family: '%font%'; margin-top: 25px; margin-bottom: 10px; font-weight: bold;"
    " font-size: 24px; color: #222425; }";
// The default for the description on each screen. The two-button pairing screen swaps in a sheet
// with an 11px bottom margin and no focus rule, and reset_ui brings this one back for the next
// screen.
const char* const main_widget_ui_description_style =
    "QLabel { font-family: '%font%'; font-size: 14px; font-weight: 300; color: #222425;"
    " margin-bottom: 16px; }"
    // A link in the text takes the keyboard's focus: the paragraph shows it, its margin turned
    // into padding so that the background takes in every line at the same size.
    " QLabel:focus { margin-bottom: 0px; padding-bottom: 16px; background-color: #EFE9FE;"
    " border-radius: 4px; }";

// Takes every row out of a device list; the rows go once the event that may come from one of
// them has been handled.
void main_widget_ui_clear_list(device_list_widget* list) {
    QVBoxLayout* layout = list->list_layout();
    if (!layout)
        return;
    // takeAt(0) removes the first item and moves the others down, so index 0 stays right until the
    // layout is empty and null ends the loop.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater leaves the row alive until control is back in the event loop; without
            // hide it could still be drawn in the list until then.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the item over to the caller, so it must be deleted here. Deleting a
        // widget's item does not delete the widget, which has its own deleteLater above.
        delete item;
    }
}

// The texts of the window, looked up in its own context.
QString mw_tr(const char* key) {
    // A free function has no tr of its own, so the class is named here. When no translation is
    // found Qt returns the key itself, and the screen shows that key.
    return main_widget::tr(key);
}

// A text that names a count: the count picks the language's plural form.
QString mw_tr_n(const char* key, int count) {
    // The null argument is Qt's disambiguation text, passed just to reach the count behind it. Qt
    // fills in %n from the count; a text that uses %1 still needs arg at the caller.
    return main_widget::tr(key, nullptr, count);
}

} // namespace

// Returns a copy without the devices whose friendly name ends in an asterisk: "Mouse*" is dropped,
// "Mo*use" and an empty name are kept. A null device counts as having an empty name, so it is kept
// too and callers can still meet it.
device_info_map without_marked_devices(const device_info_map& devices) {
    device_info_map kept;
    for (const auto& [id, device] : devices) {
        const std::string name = device ? device->friendly_name() : std::string();
        // The empty test has to come first, because back() on an empty string is undefined.
        if (!name.empty() && name.back() == '*')
            continue;
        kept.emplace(id, device);
    }
    return kept;
}

// Builds device records out of the advertisements heard by the current receiver, so that the list
// widget can show found devices as it shows paired ones. Only id, type and display name are filled
// in; the other fields keep their protobuf defaults. Without a current receiver the map is empty.
device_info_map main_widget::discovered_devices_of_current_receiver() {
    device_info_map devices;
    if (!m_current_receiver)
        return devices;
    for (const auto& [address, advertise] : m_discovered_devices) {
        // Advertisements of other receivers stay in m_discovered_devices but are left out here, as
        // are null entries.
        if (!advertise || advertise->receiver_id() != m_current_receiver->id())
            continue;
        auto info = std::make_shared<pb::Device_Info>();
        info->set_id(advertise->device_address());
        info->set_device_type(advertise->device_type());
        info->set_display_name(advertise->name());
        // std::move is just a cast, so info still points to the record when info->id() is
        // evaluated, whichever argument comes first.
        devices.emplace(info->id(), std::move(info));
    }
    return devices;
}

bool main_widget::is_current_receiver_halcyn() const {
    return is_halcyn_receiver(m_current_receiver);
}

bool main_widget::is_current_receiver_varrow() const {
    return is_varrow_receiver(m_current_receiver);
}

// Asks its own helper instead of negating is_current_receiver_varrow, so do not treat the two
// answers as opposites.
bool main_widget::is_current_receiver_non_varrow() const {
    return is_non_varrow_receiver(m_current_receiver);
}

// Counts the rows the home screen lists, not the size of m_paired_devices: with three paired
// devices of which one is named "Mouse*", the result is 2. A filtered copy of the map is made on
// each call.
std::size_t main_widget::listed_device_count() const {
    return without_marked_devices(m_paired_devices).size();
}

std::size_t main_widget::discovered_device_count() const {
    // The called method is not declared const, though it changes no member, and that is what makes
    // the cast acceptable. Should it ever start to write members, this const method would write
    // them too.
    return const_cast<main_widget*>(this)->discovered_devices_of_current_receiver().size();
}

// Works on m_receiver_devices as it stands, without dropping the devices marked by an asterisk, so
// its numbers need not agree with listed_device_count.
std::size_t main_widget::full_receiver_count() {
    std::size_t count = 0;
    for (const auto& [id, devices] : m_receiver_devices) {
        // Six entries make a receiver full: for receivers with 5, 6 and 7 devices the count is 2.
        if (devices.size() >= 6)
            ++count;
    }
    return count;
}

bool main_widget::input_monitoring_permission_needed() {
    for (const auto& [id, receiver] : m_receivers) {
        // The first non-Varrow receiver settles the answer, since the permission check takes no
        // receiver and further ones would not change it. With no such receiver the permission is
        // not even asked for, and the result is false.
        if (is_non_varrow_receiver(receiver))
            return !get_input_monitoring_allowed();
    }
    return false;
}

// Brings the page back to a blank start, so that the branches of update_ui need to state just what
// they show. A widget newly added to a screen has to be hidden here as well, or it stays visible
// on the screen that follows.
void main_widget::reset_ui() {
    if (!m_window_sheet_held)
        style::set_sheet(this, "QFrame { background-color: #FBFBFB; }");
    m_title_label->setText(QString());
    m_description_label->setText(QString());
    m_header_title_label->setText(QString());
    m_add_new_device_button->setText(QString());
    // Takes the description out of the keyboard's reach; screens whose text holds a link pass the
    // label to add_link again.
    m_description_label->setFocusPolicy(Qt::NoFocus);

    for (QWidget* widget : {m_header_bar, static_cast<QWidget*>(m_header_title_label),
                            static_cast<QWidget*>(m_back_button), m_header_balance, m_header_gap})
        widget->hide();
    m_spinner->stop();
    m_scroll_area->hide();
    m_scroll_gutter->hide();
    // The pairing success screen gives the picture a 48px top margin, so the usual 32px has to be
    // put back.
    style::set_sheet(m_image, "margin-top: 32px;");
    m_image->hide();
    m_input_monitoring_banner->hide();
    m_connection_list->hide();
    m_connection_list->clear();
    m_discovered_device_list->hide();
    // The rows must go on each reset, because update_ui adds them again from the maps whenever it
    // builds a list screen; without this they would pile up.
    main_widget_ui_clear_list(m_discovered_device_list);
    main_widget_ui_clear_list(m_paired_device_list);
    m_paired_device_list->hide();
    m_two_button_pairing_widget->hide();
    m_passkey_pairing_widget->hide();

    style::set_sheet(m_title_label, screens_css(main_widget_ui_title_style));
    // update_ui ends by fixing both labels to the size of their last text, so that width has to be
    // undone before a new text is measured.
    m_title_label->setFixedWidth(336);
    // A default QSize is invalid, so this applies only once m_title_size has been given a value;
    // it then replaces the 336 wide setting above.
    if (m_title_size.isValid())
        m_title_label->setFixedSize(m_title_size);
    m_title_label->hide();
    m_description_label->setContentsMargins(0, 0, 0, 0);
    style::set_sheet(m_description_label, screens_css(main_widget_ui_description_style));
    // Needed after the usage-data screen in particular, which widens this label to 436.
    m_description_label->setFixedWidth(336);
    if (m_description_size.isValid())
        m_description_label->setFixedSize(m_description_size);
    m_description_label->hide();
    m_footer_label->hide();
    // The connection choice is the one screen that hides the spacer, so it is brought back here.
    m_bottom_spacer->show();

    for (ombi_button* button :
         {m_share_analytics_button, m_cancel_analytics_button, m_add_new_device_button,
          m_stop_search_button, m_search_again_button, m_cancel_pairing_button, m_continue_button,
          m_confirmation_yes_button, m_confirmation_no_button,
          m_open_input_monitoring_settings_button, m_open_bluetooth_settings_button}) {
        // With NoFocus Qt gives a button the focus by neither Tab nor click. The screens pass the
        // buttons they use to the focus ring afterwards.
        button->setFocusPolicy(Qt::NoFocus);
        button->hide();
    }
    style::set_sheet(m_cancel_analytics_button, style::secondary_button());
    style::set_sheet(m_confirmation_no_button, style::secondary_button());
    m_add_new_device_button->set_page_name(std::string());
    // The screen for an empty search gives this button style 1 and a shadow; both are undone here,
    // so the search results show it plain.
    m_search_again_button->set_button_style(2);
    m_search_again_button->remove_shadow();

    // Characters typed while one keyboard is confirmed must not turn up for the next. This also
    // clears the field when the same screen is built again.
    m_keyboard_confirmation_field->set_text(QString());
    m_keyboard_confirmation_field->hide();
    m_settings_page->hide_all();
    // Page 0 holds the ordinary screens; the settings branch switches to page 1.
    m_pages->setCurrentIndex(0);
}

// The order matters: the old focus is read, the ring and page are cleared, one branch fills the
// screen, the labels are measured, the layouts come back on, and then the window is sized and the
// focus placed. A state that matches no branch leaves a blank page named NONE. In the two failure
// states the call does not return until the user has answered the popup.
void main_widget::update_ui(hsm::StateTypeId state) {
    using namespace AppStates;
    // Each widget shown below would have the window's layouts take effect at once, and the
    // window grow step by step (a resize and a shadow each); the screen is laid out and the
    // window sized once, by adjust_sizes at the end.
    struct layouts_held {
        std::vector<QLayout*> layouts;
        // Turns the layouts back on if an exception leaves update_ui early. On the normal path the
        // list has been emptied by then and there is nothing left to do.
        ~layouts_held() {
            for (QLayout* layout : layouts)
                layout->setEnabled(true);
        }
    } held;
    for (QLayout* layout : {static_cast<QLayout*>(m_outer_layout), m_main_page->layout()}) {
        // A layout that is already off was turned off by someone else, for instance an update_ui
        // call still under way, so it is neither recorded nor turned on again here.
        if (layout && layout->isEnabled()) {
            layout->setEnabled(false);
            held.layouts.push_back(layout);
        }
    }
    // Where the keyboard was, for a screen that is built again.
    const focus_navigation::place focus_before = m_focus_navigation.main_place();
    // focus_before has to be read above this line, while the ring of the old screen is still
    // there.
    m_focus_navigation.reset();
    // The header's gear goes in ahead of the screen's own controls, on each screen alike.
    m_focus_navigation.add_widget_with_target(m_header->more_settings_button(), MORE_SETTINGS_MENU);
    // Settings is reached from home only: while the usage-data question waits for its answer
    // the gear's menu does not offer it.
    if (m_more_settings_overlay)
        m_more_settings_overlay->offer_settings(state != hsm::GetStateType<SHARE_ANALYTICS>());
    // The settings screen keeps its own background: reset to the usual one and set back, the
    // window's sheet polished the whole window twice on every rebuild of that screen.
    struct window_sheet_held {
        // The assignment in the initialiser yields the member itself, so this reference is bound
        // to m_window_sheet_held. The destructor can thus clear the flag when update_ui ends, also
        // by an exception.
        bool& held;
        ~window_sheet_held() { held = false; }
    } sheet_held{m_window_sheet_held = state == hsm::GetStateType<SETTINGS>()};
    reset_ui();
    std::string page = page_names::NONE;
    // Cleared for each build, so that a popup shown over an earlier screen cannot hold back this
    // screen's page event.
    m_popup_posted = false;

    // Shows a button of the screen with the screen's page name; `focus` adds it to the ring.
    const auto show_button = [&](ombi_button* button, bool focus) {
        // page is captured by reference and read at the moment of the call, so a branch has to set
        // it before it shows its first button.
        button->set_page_name(page);
        button->show();
        if (focus)
            m_focus_navigation.add_widget(button);
    };
    // Puts the back button into the ring ahead of the screen's other controls. The right-hand
    // widget is m_header_gap on the searching screen, which shows the spinner, and
    // m_header_balance on the others that call this.
    const auto show_header = [&](const char* title_key, QWidget* right) {
        m_header_bar->show();
        m_back_button->set_page_name(page);
        m_back_button->show();
        m_focus_navigation.add_widget(m_back_button);
        right->show();
        m_header_title_label->setText(mw_tr(title_key));
        m_header_title_label->show();
    };
    const auto show_list_height = [&](int height, std::size_t rows) {
        // A height of 0 means there are no rows; the scroll area then stays hidden, as reset_ui
        // left it.
        if (height > 0) {
            m_scroll_area->setFixedHeight(height);
            m_scroll_area->show();
        }
        // Five rows still show the gutter and six hide it; an empty list shows it too. The home,
        // connection and result screens apply the same limit themselves.
        m_scroll_gutter->setVisible(rows <= main_widget_ui_rows_with_gutter);
    };

    if (state == hsm::GetStateType<SHARE_ANALYTICS>()) {
        page = page_names::ANALYTICS_OPT_IN;
        m_image->set_image(":/img/share_analytics_2x.png");
        m_image->show();
        style::set_sheet(
            m_title_label,
            screens_css("QLabel { font-family: '%font%'; margin-top: 21px; margin-bottom: 10px;"
                        " font-weight: bold; font-size: 32px; color: #222425; }"));
        m_title_label->setText(mw_tr("share-analytics-data-title"));
        m_title_label->show();
        m_description_label->setFixedWidth(436);
        // The link goes into rich text, so its special characters are escaped: an address holding
        // a=1&b=2 is inserted as a=1&amp;b=2.
        m_description_label->setText(
            mw_tr("share-analytics-data-description").arg(m_privacy_link.toHtmlEscaped()));
        m_description_label->show();
        m_focus_navigation.add_link(m_description_label);
        show_button(m_share_analytics_button, true);
        show_button(m_cancel_analytics_button, true);
    } else if (state == hsm::GetStateType<NO_DEVICE_PAIRED>()) {
        page = page_names::HOME;
        before_home_screen();
        m_image->set_image(":/img/no_device_connected_2x.png");
        m_image->show();
        m_title_label->setText(mw_tr("no-device-connected-title"));
        m_title_label->show();
        m_description_label->setText(mw_tr("no-device-connected-description"));
        m_description_label->show();
        m_add_new_device_button->setText(mw_tr("add-device-button"));
        show_button(m_add_new_device_button, true);
    } else if (state == hsm::GetStateType<SOME_DEVICE_PAIRED>()) {
        page = page_names::HOME;
        before_home_screen();
        // Takes the receivers, despite the method's name; the device rows themselves come from
        // add_devices below.
        m_paired_device_list->set_devices(m_receivers);
        // The filtered map serves the rows, the list height and the gutter limit alike, so a
        // device marked with an asterisk takes up no room.
        const device_info_map devices = without_marked_devices(m_paired_devices);
        // Besides returning the height in pixels, this is given the ring for its rows, which is
        // why the add button is shown after it and comes behind the devices.
        const int height = m_paired_device_list->add_devices(devices, m_focus_navigation);
        m_paired_device_list->show();
        m_scroll_area->setFixedHeight(height);
        m_scroll_area->show();
        m_add_new_device_button->setText(mw_tr("add-new-device-button"));
        show_button(m_add_new_device_button, true);
        m_scroll_gutter->setVisible(devices.size() <= main_widget_ui_rows_with_gutter);
    } else if (state == hsm::GetStateType<SELECT_CONNECTION>()) {
        page = page_names::SELECT_CONNECTION_TYPE;
        m_scroll_gutter->hide();
        show_header("select-connection-type-header", m_header_balance);
        // update_connections writes its result here: first is the number of rows, compared with
        // the gutter limit, and second is the height for the scroll area.
        std::pair<unsigned, int> rows{0, 0};
        m_connection_list->update_connections(rows, m_receivers, m_receiver_devices,
                                              m_paired_devices, m_focus_navigation);
        m_connection_list->show();
        m_bottom_spacer->hide();
        m_scroll_area->setFixedHeight(rows.second);
        m_scroll_area->show();
        m_scroll_gutter->setVisible(rows.first <= main_widget_ui_rows_with_gutter);
        m_header_bar->updateGeometry();
        m_footer_label->show();
        m_focus_navigation.add_link(m_footer_label);
    } else if (state == hsm::GetStateType<HALCYN_DEVICE_SEARCHING>()) {
        page = page_names::DEVICE_SEARCH;
        show_header("searching-devices-title", m_header_gap);
        m_spinner->show();
        m_spinner->start();
        const device_info_map devices = discovered_devices_of_current_receiver();
        // Stays 0 while nothing has been found; the picture is then shown instead of the list, and
        // show_list_height leaves the scroll area hidden.
        int height = 0;
        if (!devices.empty()) {
            height = m_discovered_device_list->add_devices(devices, m_focus_navigation);
            m_discovered_device_list->show();
        } else {
            m_image->set_image(":/img/device_searching_2x.png");
            m_image->show();
        }
        m_title_label->setText(mw_tr("long-press-to-connect-title"));
        m_title_label->show();
        m_description_label->setText(mw_tr("long-press-to-connect-description"));
        m_description_label->show();
        show_button(m_stop_search_button, true);
        show_list_height(height, devices.size());
    } else if (state == hsm::GetStateType<HALCYN_DEVICE_NONE_FOUND>()) {
        page = page_names::NO_DEVICE_FOUND;
        show_header("no-device-found-title", m_header_balance);
        m_image->set_image(":/img/no_device_discovered_2x.png");
        m_image->show();
        m_title_label->setText(mw_tr("no-device-in-range-title"));
        m_title_label->show();
        m_description_label->setText(
            mw_tr("no-device-in-range-description").arg(m_support_link.toHtmlEscaped()));
        m_description_label->show();
        m_focus_navigation.add_link(m_description_label);
        m_search_again_button->set_button_style(1);
        m_search_again_button->add_shadow();
        show_button(m_search_again_button, true);
    } else if (state == hsm::GetStateType<HALCYN_DEVICE_SELECT>()) {
        page = page_names::DEVICE_SEARCH_RESULT;
        const device_info_map devices = discovered_devices_of_current_receiver();
        show_header("one-device-found-title", m_header_balance);
        // The title for one device is already in place; any other number replaces it, 0 included.
        // The count is passed twice: mw_tr_n picks the plural form with it, and arg writes it into
        // the text. Three devices thus get the form for 3 and the figure 3.
        if (devices.size() != 1)
            m_header_title_label->setText(
                mw_tr_n("more-than-one-device-found-title", static_cast<int>(devices.size()))
                    .arg(static_cast<int>(devices.size())));
        // Neither picture nor title stands above the text on this screen, so the text brings its
        // own space of 24 at the top.
        m_description_label->setContentsMargins(0, 24, 0, 0);
        m_description_label->setText(mw_tr("long-press-to-connect-description"));
        m_description_label->show();
        // Shown without joining the ring yet: it is added after the device rows below, so that the
        // keyboard meets the devices first.
        show_button(m_search_again_button, false);
        const int height = m_discovered_device_list->add_devices(devices, m_focus_navigation);
        m_discovered_device_list->show();
        m_focus_navigation.add_widget(m_search_again_button);
        m_scroll_area->setFixedHeight(height);
        m_scroll_area->show();
        m_scroll_gutter->setVisible(devices.size() <= main_widget_ui_rows_with_gutter);
    } else if (state == hsm::GetStateType<HALCYN_DEVICE_PAIRING_TWO_BUTTON>() ||
               state == hsm::GetStateType<HALCYN_DEVICE_PAIRING_PASS_KEY>()) {
        page = page_names::PAIRING_STEPS;
        // The two pairing states share one call, because the screen is chosen by the selected
        // device's authentication method and not by the state.
        show_device_confirmation();
    } else if (state == hsm::GetStateType<VARROW_DEVICE_PAIRING_CONFIRMATION>()) {
        page = page_names::DEVICE_CONFIRM;
        // Without a device the type matches neither branch below, and the name is left empty.
        const auto type = m_current_varrow_device ? m_current_varrow_device->device_type()
                                                  : pb::Device_Type_INVALID_TYPE;
        // The title is rich text and narrow: a name may hold markup, and may be one long word
        // that must still wrap inside the title.
        const QString name =
            m_current_varrow_device
                ? breakable_text(QString::fromStdString(m_current_varrow_device->display_name()))
                      .toHtmlEscaped()
                : QString();
        if (type == pb::Device_Type_MOUSE) {
            m_image->set_image(":/img/mouse_confirmation_2x.png");
            // The break points were put into the name before it was escaped. The other way round,
            // a break could fall inside an entity such as &amp; and spoil it.
            m_title_label->setText(mw_tr("varrow-mouse-pairing-confirmation-title").arg(name));
            m_description_label->setText(mw_tr("varrow-mouse-pairing-confirmation-description"));
            m_confirmation_yes_button->setText(
                mw_tr("varrow-mouse-pairing-confirmation-yes-button"));
            m_confirmation_no_button->setText(mw_tr("varrow-mouse-pairing-confirmation-no-button"));
        } else if (type == pb::Device_Type_KEYBOARD) {
            m_image->set_image(":/img/keyboard_confirmation_2x.png");
            m_keyboard_confirmation_field->show();
            // The field joins the ring before the two buttons, so it is the first of this screen's
            // own controls.
            m_keyboard_confirmation_field->add_to_focus_navigation(m_focus_navigation);
            m_title_label->setText(mw_tr("varrow-keyboard-pairing-confirmation-title").arg(name));
            m_description_label->setText(mw_tr("varrow-keyboard-pairing-confirmation-description"));
            m_confirmation_yes_button->setText(
                mw_tr("varrow-keyboard-pairing-confirmation-yes-button"));
            m_confirmation_no_button->setText(
                mw_tr("varrow-keyboard-pairing-confirmation-no-button"));
        }
        m_image->show();
        m_title_label->show();
        m_description_label->show();
        show_button(m_confirmation_yes_button, true);
        show_button(m_confirmation_no_button, true);
    } else if (state == hsm::GetStateType<HALCYN_DEVICE_CURRENT_PAIRING_SUCCESS>() ||
               state == hsm::GetStateType<VARROW_OR_NON_VARROW_DEVICE_PAIRING_SUCCESS>()) {
        page = page_names::DEVICE_CONFIRM_SUCCESS;
        style::set_sheet(m_image, "QLabel { margin-bottom: 0px; margin-top: 48px; }");
        m_image->set_image(":/img/pairing_success_2x.png");
        m_image->show();
        m_title_label->setText(mw_tr("device-connected-title"));
        m_title_label->show();
        // The receiver kinds are asked about in turn and the first match sets the text. If none
        // matches, the description stays empty from reset_ui.
        if (is_halcyn_receiver(m_current_receiver))
            m_description_label->setText(mw_tr("device-connected-description"));
        else if (is_varrow_receiver(m_current_receiver))
            m_description_label->setText(mw_tr("varrow-device-connected-description"));
        else if (is_non_varrow_receiver(m_current_receiver))
            m_description_label->setText(mw_tr("non-varrow-device-connected-description"));
        m_description_label->show();
        show_button(m_continue_button, true);
    } else if (state == hsm::GetStateType<HALCYN_DEVICE_CURRENT_PAIRING_FAILED>()) {
        // The pairing screen is laid out first, as the background over which the popup opens. page
        // stays NONE here; the closing steps use it only if the popup's own page event was not
        // posted.
        show_device_confirmation();
        show_halcyn_failure_popup();
    } else if (state == hsm::GetStateType<VARROW_OR_NON_VARROW_DEVICE_SEARCHING>()) {
        page = page_names::DEVICE_SEARCH;
        show_restart_device();
    } else if (state == hsm::GetStateType<VARROW_OR_NON_VARROW_DEVICE_PAIRING_FAILED>()) {
        page = page_names::DEVICE_SEARCH;
        // The same screen as while searching, so that the window does not change behind the popup.
        show_restart_device();
        show_varrow_failure_popup();
    } else if (state == hsm::GetStateType<MAC_INPUT_MONITORING_PERMISSION_NEEDED>()) {
        page = page_names::INPUT_MONITORING_PERMISSION;
        show_header("input-monitoring-permission-header", m_header_balance);
        m_title_label->setText(mw_tr("input-monitoring-permission-title"));
        m_title_label->show();
        m_description_label->setText(mw_tr("input-monitoring-permission-description"));
        m_description_label->show();
        m_open_input_monitoring_settings_button->setText(
            mw_tr("input-monitoring-permission-button"));
        show_button(m_open_input_monitoring_settings_button, true);
    } else if (state == hsm::GetStateType<MAC_BLUETOOTH_PERMISSION_NEEDED>()) {
        page = page_names::BLUETOOTH_PERMISSION;
        show_header("bluetooth-permission-header", m_header_balance);
        m_title_label->setText(mw_tr("bluetooth-permission-title"));
        m_title_label->show();
        m_description_label->setText(mw_tr("bluetooth-permission-description"));
        m_description_label->show();
        m_open_bluetooth_settings_button->setText(mw_tr("bluetooth-permission-button"));
        show_button(m_open_bluetooth_settings_button, true);
    } else if (state == hsm::GetStateType<SETTINGS>()) {
        page = page_names::APP_SETTINGS;
        // reset_ui has left the window's sheet alone for this state, so this is the one place that
        // sets it here.
        style::set_sheet(this, "QFrame { background-color: #FFFFFF; }");
        m_settings_page->setObjectName(QString::fromStdString(page));
        m_pages->setCurrentIndex(1);
        show_header("settings-title", m_header_balance);
        m_settings_page->show_page(m_focus_navigation);
    }

    // The labels take the size of what they now hold.
    m_title_label->setFixedSize(m_title_label->sizeHint());
    // Measured after the branches, because the hint depends on the text, style sheet and width
    // they set.
    m_description_label->setFixedSize(m_description_label->sizeHint());
    // A popup that has posted its page event also keeps the header's and the window's page names
    // from being replaced, and its entry is not followed by one for the page behind it.
    if (!m_popup_posted) {
        m_header->more_settings_button()->set_page_name(page);
        m_page_name = page;
        m_event_sender->post_page_enter_event(page);
    }
    // Must come before adjust_sizes: a disabled layout does not arrange its widgets, so the window
    // would be sized from stale geometry.
    for (QLayout* layout : held.layouts)
        layout->setEnabled(true);
    held.layouts.clear();
    adjust_sizes();
    place_focus(state, focus_before);
}

// The keyboard's place on the screen just built (a menu open over it keeps the keys, and the
// focus). A screen built again while it shows (a device's battery changed, a new language)
// keeps the focus where it was; a new screen gives it to its first control, after the
// header's gear, so that one Return presses it. The consent question keeps no default answer,
// and the passkey screen none either: the Enter it asks for is typed on the keyboard being
// paired, and must not cancel the pairing should it reach the computer too.
void main_widget::place_focus(hsm::StateTypeId state, const focus_navigation::place& before) {
    const bool same_screen = !m_focus_screen.empty() && m_focus_screen == state;
    // Recorded before the menu check, so that a screen built under an open menu still counts as
    // the same screen when it is built again.
    m_focus_screen = state;
    if (m_focus_navigation.current_menu() != MAIN_MENU)
        return;
    if (same_screen) {
        // If nothing on the screen had the focus before the rebuild, it is not given to anything
        // now.
        if (before.focused)
            m_focus_navigation.restore_main(before);
        return;
    }
    if (state != hsm::GetStateType<AppStates::SHARE_ANALYTICS>() &&
        state != hsm::GetStateType<AppStates::HALCYN_DEVICE_PAIRING_PASS_KEY>())
        m_focus_navigation.focus_first();
}

void main_widget::show_device_confirmation() {
    m_cancel_pairing_button->set_page_name(page_names::PAIRING_STEPS);
    const auto method = m_selected_device ? m_selected_device->authentication_method()
                                          : pb::Receiver_Pairing_AuthenticationMethod_UNKNOWN;
    const bool two_buttons = method == pb::Receiver_Pairing_AuthenticationMethod_TWO_BUTTONS;
    // Any other method, and a missing selected device, shows none of the pairing widgets.
    if (two_buttons || method == pb::Receiver_Pairing_AuthenticationMethod_PASSKEY) {
        m_header_bar->show();
        m_header_title_label->show();
        m_header_gap->show();
        if (two_buttons)
            style::set_sheet(
                m_description_label,
                screens_css("QLabel { font-family: '%font%'; font-size: 14px; font-weight: 300;"
                            " color: #222425; margin-bottom: 11px; }"));
        m_description_label->show();
        m_cancel_pairing_button->show();
        // The casts are needed because pointers to two different derived classes have no common
        // type for the conditional operator; through the base pointer both screens are reset and
        // shown by the same lines.
        pairing_widget* screen = two_buttons
                                     ? static_cast<pairing_widget*>(m_two_button_pairing_widget)
                                     : static_cast<pairing_widget*>(m_passkey_pairing_widget);
        // Resetting before showing keeps the progress of an earlier attempt from appearing at the
        // start of a new one.
        screen->reset();
        screen->show();
        m_header_title_label->setText(
            mw_tr(two_buttons ? "confirm-mouse-title" : "confirm-keyboard-title"));
        m_description_label->setText(
            mw_tr(two_buttons ? "confirm-mouse-description" : "confirm-keyboard-description"));
    }
    // There is no back button on this screen, so this is the one control it adds to the ring
    // besides the gear.
    m_focus_navigation.add_widget(m_cancel_pairing_button);
}

// Serves both the search and its failure popup. It repeats the header steps of update_ui because
// show_header is a lambda local to that method, and it names the page itself for the same reason.
void main_widget::show_restart_device() {
    m_header_bar->show();
    m_back_button->set_page_name(page_names::DEVICE_SEARCH);
    m_back_button->show();
    m_focus_navigation.add_widget(m_back_button);
    m_header_gap->show();
    m_header_title_label->show();
    m_spinner->show();
    m_spinner->start();
    m_image->set_image(":/img/turn_on_device_2x.png");
    m_image->show();
    m_title_label->show();
    m_description_label->show();
    m_stop_search_button->set_page_name(page_names::DEVICE_SEARCH);
    m_stop_search_button->show();
    m_focus_navigation.add_widget(m_stop_search_button);
    m_header_title_label->setText(mw_tr("searching-devices-title"));
    m_title_label->setText(mw_tr("turn-device-off-and-on-title"));
    m_description_label->setText(mw_tr("turn-device-off-and-on-description"));
}

void main_widget::show_halcyn_failure_popup() {
    // Codes 2 and 4 count as a timeout. Any other value, 0 included, is presented as a wrong click
    // or wrong typing.
    const bool timed_out = m_pairing_error == 2 || m_pairing_error == 4;
    const char* popup = timed_out ? page_names::DEVICE_CONFIRM_TIMEOUT_POPUP
                                  : page_names::DEVICE_CONFIRM_FAILED_POPUP;
    QString title;
    QString description;
    if (timed_out) {
        title = mw_tr("timeout-error-title");
        description = mw_tr("timeout-error-description");
    } else {
        // The title is the same for both kinds of device and just the description differs. With no
        // selected device the keyboard wording is used.
        const bool mouse =
            m_selected_device && m_selected_device->device_type() == pb::Device_Type_MOUSE;
        title = mw_tr("misclicked-error-title");
        description = mw_tr(mouse ? "misclicked-error-description" : "mistyped-error-description");
    }
    // Posted before show_overlay, which blocks until the popup is closed; otherwise the click
    // event would be the first to be logged.
    m_popup_posted = m_event_sender->post_page_enter_event(popup);
    const int result =
        show_overlay(title, description, mw_tr("try-again-button"), mw_tr("cancel-button"));
    OMBI_LOG_INFO("frontend", "Result from m_pairing_error_overlay->exec(): %d\n", result);
    // 1 means the first button was accepted; closing the popup in another way counts as cancel.
    if (result == 1) {
        m_event_sender->post_click_event(popup, "retry-paring");
        retry_current_device_pairing();
    } else {
        m_event_sender->post_click_event(popup, "cancel");
        OMBI_LOG_INFO("frontend", "Clicked cancel on pairing failure popup.\n");
        // Has to be set before update_state_machine, so that the cancellation is in place when the
        // machine runs.
        m_pairing_cancelled = true;
        update_state_machine();
    }
}

void main_widget::show_varrow_failure_popup() {
    const char* title = "varrow-pairing-error-title";
    const char* description = "varrow-pairing-error-description";
    bool retry = true;
    const char* popup = page_names::DEVICE_CONFIRM_TIMEOUT_POPUP;
    // Picks texts, page name and whether a retry is offered. Code 4, for example, gives the text
    // about too many devices and no retry, as do 3 and 5 with their own texts. Code 2 keeps the
    // retry, and codes not listed fall back to the general texts above, with a retry.
    switch (m_locking_error) {
    case 2:
        title = "timeout-error-title";
        description = "varrow-timeout-error-description";
        popup = page_names::DEVICE_CONFIRM_FAILED_POPUP;
        break;
    case 3:
        title = "varrow-pairing-unsupported-device-error-title";
        description = "varrow-pairing-unsupported-device-error-description";
        retry = false;
        popup = page_names::DEVICE_CONFIRM_FAILED_POPUP;
        break;
    case 4:
        title = "varrow-pairing-too-many-devices-error-title";
        description = "varrow-pairing-too-many-devices-error-description";
        retry = false;
        popup = page_names::DEVICE_CONFIRM_FAILED_POPUP;
        break;
    case 5:
        title = "varrow-pairing-receiver-out-of-otp-memory-error-title";
        description = "varrow-pairing-receiver-out-of-otp-memory-error-description";
        retry = false;
        popup = page_names::DEVICE_CONFIRM_FAILED_POPUP;
        break;
    default: break;
    }
    QString description_text = mw_tr(description);
    // The timeout description is the one treated as having a place for the support link. Calling
    // arg on a text without a marker makes Qt print a warning.
    if (m_locking_error == 2)
        description_text = description_text.arg(m_support_link.toHtmlEscaped());
    m_popup_posted = m_event_sender->post_page_enter_event(popup);
    // An empty first text stands for a popup that offers no retry.
    const int result =
        show_overlay(mw_tr(title), description_text, retry ? mw_tr("try-again-button") : QString(),
                     mw_tr("cancel-button"));
    if (result == 1) {
        m_event_sender->post_click_event(popup, "retry-paring");
        open_receiver_lock();
        // Set ahead of the shared update_state_machine call below, so that the machine runs with
        // the new request already noted.
        m_request_pending = true;
    } else {
        m_event_sender->post_click_event(popup, "cancel");
        m_pairing_cancelled = true;
    }
    // Runs after both answers, unlike in the Halcyn popup, where the retry path leaves it out.
    update_state_machine();
}

// Shows the popup modally and returns 1 for acceptance, else 0. exec runs its own event loop, so
// device events and timers can be handled, and members changed, before this returns. Callers
// should read such members afresh afterwards.
int main_widget::show_overlay(const QString& title, const QString& description,
                              const QString& yes_text, const QString& no_text) {
    if (height() < overlay_window_growth::OVERLAY_WINDOW_HEIGHT)
        OMBI_LOG_INFO("frontend", "Window height is expanding to %d from %d for showing overlay\n",
                      overlay_window_growth::OVERLAY_WINDOW_HEIGHT, height());
    const int old_height = height();
    // Created before the overlay is placed, because the position below is worked out from the
    // window height after any growth. The callback lets it have the window sized again.
    auto growth =
        std::make_unique<overlay_window_growth>(*this, *m_outer_layout, [this] { adjust_sizes(); });
    // The widget takes ownership of the effect, so it is not deleted by hand here.
    setGraphicsEffect(new overlay_effect(this, rect()));

    auto overlay = std::make_shared<generic_overlay>(this);
    m_current_overlay = overlay.get();
    // The content comes before the move, since the position depends on the overlay's height.
    overlay->set_content(title, description, yes_text, no_text, m_focus_navigation);
    // Places the overlay 8 pixels in from the window's left and bottom edges, in screen
    // coordinates. A window at (50, 100) with height 600 and an overlay 200 high give x = 58 and y
    // = 100 + 600 - 200 - 8 = 492.
    overlay->move(x() + 8, y() + height() - overlay->height() - 8);
    const int result = overlay->exec() == QDialog::Accepted ? 1 : 0;

    // Read before reset destroys the object that knows the answer.
    const bool grew = growth->grew();
    growth.reset();
    if (grew)
        OMBI_LOG_INFO("frontend", "Window height is adjusted back to %d\n", old_height);
    // Setting null removes the effect, and Qt deletes it.
    setGraphicsEffect(nullptr);
    // The popup is destroyed before the caller acts on the result, so a retry or a change of state
    // does not run with it still on screen.
    overlay.reset();
    return result;
}

} // namespace ombi::frontend
