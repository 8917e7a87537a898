/*
 * Builds the lists of device cards: discovered devices, where the whole card is the button, and
 * paired devices, where an unpair button on the card is. The base class walks a device map, has
 * the list at hand create each row, stacks the rows and returns the height of those to be shown at
 * once. Each button is mapped to its device id, and a click travels through the signal mapper and
 * a queued connection to click_device, which emits the id. The paired list also looks up receivers
 * in its own copy of the records, so set_devices has to come before add_devices.
 */
#include "device_list_widget.h"

#include <exception>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalMapper>
#include <QVBoxLayout>

#include "controls/focus_navigation.h"
#include "controls/ombi_controls.h"
#include "ombi/protocol/devices.pb.h"
#include "ombi/util/logging.h"
#include "screen_text.h"
#include "screens_style.h"

namespace ombi::frontend {

namespace {

namespace device_list_pb = ombi::protocol::devices;

// Rows beyond these are still created; they just add nothing to the height that add_devices
// returns.
constexpr int device_list_rows_shown = 5;

const char* const device_list_frame_css =
    "QFrame { border-radius: 8px; margin: 0px; padding: 0px; }";

// The object name given in create_device_item picks the borders. First and middle rows have no
// bottom border, because the top border of the row below draws the dividing line; the last row
// closes the frame. A focused row gets all four sides, whatever its place.
const char* const discovered_row_css = R"css(
QPushButton { background-color: #FFFFFF; padding: 0px; margin: 0px; outline: none; }
QPushButton:hover { background-color: #FBFBFB; }
QPushButton#device_item_only_one { border: 1px solid rgba(0, 0, 0, 0.1); border-radius: 8px; }
QPushButton#device_item_first { border-top: 1px solid rgba(0, 0, 0, 0.1);
  border-left: 1px solid rgba(0, 0, 0, 0.1); border-right: 1px solid rgba(0, 0, 0, 0.1);
  border-top-left-radius: 8px; border-top-right-radius: 8px; }
QPushButton#device_item { border-top: 1px solid rgba(0, 0, 0, 0.1);
  border-left: 1px solid rgba(0, 0, 0, 0.1); border-right: 1px solid rgba(0, 0, 0, 0.1); }
QPushButton#device_item_last { border: 1px solid rgba(0, 0, 0, 0.1);
  border-bottom-left-radius: 8px; border-bottom-right-radius: 8px; }
QPushButton#device_item_only_one:focus { background-color: #FBFBFB;
  border: 2px solid rgb(129, 78, 250); border-radius: 8px; }
QPushButton#device_item_first:focus { background-color: #FBFBFB;
  border: 2px solid rgb(129, 78, 250); border-top-left-radius: 8px; border-top-right-radius: 8px; }
QPushButton#device_item:focus { background-color: #FBFBFB; border: 2px solid rgb(129, 78, 250);
  border-radius: 0px; }
QPushButton#device_item_last:focus { background-color: #FBFBFB;
  border: 2px solid rgb(129, 78, 250); border-bottom-left-radius: 8px;
  border-bottom-right-radius: 8px; }
)css";

// Sheets with %font% go through screens_css before use; those without it are set as they are.
const char* const discovered_name_css =
    "QLabel { color: rgba(0, 0, 0, 1); font-family: \"%font%\"; font-weight: 700; "
    "font-size: 16px; background: none; }";
// %1 is the text colour and is filled with arg() before screens_css is called. arg() looks for
// numbered places only, so it leaves %font% alone.
const char* const discovered_connect_css =
    "QLabel { color: %1; margin-top: 2px; font-family: \"%font%\"; font-weight: 700; "
    "font-size: 12px; background: none; }";
const char* const device_list_image_css = "QLabel { background: transparent; }";

// The QLabel rule reaches the labels inside the card, since a Qt style sheet also applies to a
// widget's children. Labels with a sheet of their own override it where the two set the same
// property.
const char* const paired_row_css = R"css(
QPushButton#paired_device_connected { background-color: #FFFFFF; border: 1px solid #E6E6E6;
  border-radius: 8px; margin: 0px; padding: 0px; }
QPushButton#paired_device_disconnected { background-color: #F0F0F0; border: 1px solid #D9D9D9;
  border-radius: 8px; margin: 0px; padding: 0px; }
QLabel { padding: 0px; margin-left: 0px; margin-right: 0px; font-family: "%font%";
  font-weight: 700; font-size: 12px; color: #222425; background: none; }
)css";

const char* const paired_name_css =
    "QLabel { color: rgba(0, 0, 0, 1); font-family: \"%font%\"; font-weight: 700; "
    "font-size: 16px; line-height: 18px; margin: 0px; background: none; } "
    "QToolTip { color: rgba(0, 0, 0, 1); font-family: \"%font%\"; font-weight: 700; "
    "font-size: 16px; background-color: #FFFFFF; border: none; border-radius: 8px; }";
const char* const paired_status_css =
    "QLabel { font-family: \"%font%\"; font-weight: 400; font-size: 12px; line-height: 18px; "
    "margin: 0px; background: none; }";
const char* const paired_battery_css =
    "QLabel { margin: 0px; width: 32px; height: 32px; background-color: #FFFFFF; "
    "padding-right: 3px; }";
// The three names must match the level_name values that battery_look_for returns; a name not
// listed here would leave the text without a colour from this sheet.
const char* const paired_level_css = R"css(
QLabel { font-family: "%font%"; font-weight: 400; font-size: 16px; line-height: 14px;
  background-color: #FFFFFF; padding-top: 5px; }
QLabel#green_state { color: rgba(68, 170, 80, 1); }
QLabel#orange_state { color: rgba(255, 164, 20, 1); }
QLabel#red_state { color: rgba(255, 41, 71, 1); }
)css";
// The two unpair sheets differ in their backgrounds, which repeat the card's own colour (#FFFFFF
// connected, #F0F0F0 disconnected) so that the button blends in until the mouse is over it. Change
// them together with paired_row_css.
const char* const paired_unpair_connected_css = R"css(
QPushButton { min-width: 32px; max-width: 32px; min-height: 32px; max-height: 32px; outline: none;
  border-radius: 4px; image: url(:/img/unpair_2x.png); background-color: #FFFFFF; border: none; }
QPushButton:hover { image: url(:/img/unpair_hover_2x.png); background-color: #FBFBFB;
  border: 1px solid #F0F0F0; }
QPushButton:focus { image: url(:/img/unpair_hover_2x.png); border: 2px solid rgb(129, 78, 250); }
)css";
const char* const paired_unpair_disconnected_css = R"css(
QPushButton { min-width: 32px; max-width: 32px; min-height: 32px; max-height: 32px; outline: none;
  border-radius: 4px; image: url(:/img/unpair_2x.png); background-color: #F0F0F0; border: none; }
QPushButton:hover { image: url(:/img/unpair_hover_2x.png); background-color: #E6E6E6;
  border: 1px solid #D9D9D9; }
QPushButton:focus { image: url(:/img/unpair_hover_2x.png); border: 2px solid rgb(129, 78, 250); }
)css";

// One icon with the blank space on either side of it. The sum of before, icon width and after
// decides where the device's name starts.
struct paired_icon_row {
    int type;
    int before;
    QSize size;
    const char* image;
    int after;
};

// The spaces make up for the different icon widths so that the names line up: keyboard 25 + 26 +
// 21 = 72, mouse 30 + 16 + 26 = 72, and the remote 32 + 11 + 28 = 71. A new row should come to
// about the same sum.
const paired_icon_row paired_icons[] = {
    {device_list_pb::Device_Type_KEYBOARD, 25, {26, 16}, ":/img/keyboard_2x.png", 21},
    {device_list_pb::Device_Type_MOUSE, 30, {16, 24}, ":/img/mouse_2x.png", 26},
    {device_list_pb::Device_Type_NUMPAD, 26, {24, 28}, ":/img/numberpad_2x.png", 22},
    {device_list_pb::Device_Type_REMOTE, 32, {11, 28}, ":/img/remote_2x.png", 28},
    {device_list_pb::Device_Type_TOUCHPAD, 26, {24, 24}, ":/img/touchpad_2x.png", 22},
    {device_list_pb::Device_Type_TRACKBALL, 28, {20, 26}, ":/img/trackball_2x.png", 24},
};

// A device that has reported no valid charging status counts as running on its battery, so its
// charge level is still taken into account.
bool device_list_discharging(const device_list_pb::Device_Info& device) {
    const auto status = device.battery_status().charging_status();
    return status == device_list_pb::Device_BatteryStatus_ChargingStatus_INVALID_CHARGING_STATUS ||
           status == device_list_pb::Device_BatteryStatus_ChargingStatus_DISCHARGING;
}

} // namespace

// ---- device_list_widget

device_list_widget::device_list_widget() : QFrame(nullptr) {
    // Created without a parent and not yet installed, so the derived constructors can set its
    // margins and spacing first. add_devices installs it.
    m_layout = new QVBoxLayout;
    // Turns a click on any row's button into the string mapped to that button, the device id, so
    // one slot serves the whole list.
    m_signal_mapper = new QSignalMapper(this);
    // Queued: a choice may show a pop-up, whose own event loop can rebuild the list and delete
    // the button whose click is still being delivered.
    connect(m_signal_mapper, &QSignalMapper::mappedString, this, &device_list_widget::click_device,
            Qt::QueuedConnection);
    setStyleSheet(QString::fromLatin1(device_list_frame_css));
}

device_list_widget::~device_list_widget() {
    // The layout is the widget's once the first rows are added; until then it is ours.
    if (layout() != m_layout)
        delete m_layout;
}

// Returns the height of the first five rows with the gaps between them, for the caller to size the
// visible part. With seven paired devices that is 5 * 88 + 4 * 16 = 504; with seven discovered
// ones, which have no gaps, 5 * 80 = 400. With three paired devices it is 3 * 88 + 2 * 16 = 296.
int device_list_widget::add_devices(const device_info_map& devices, focus_navigation& navigation) {
    // Returns before the layout is installed, which is the case the destructor has to clean up
    // after.
    if (devices.empty())
        return 0;
    int height = 0;
    int index = 0;
    const int count = static_cast<int>(devices.size());
    for (const auto& [id, device] : devices) {
        // The create_device_item functions read the device without checking it, so null records
        // have to be dropped here.
        if (!device)
            continue;
        // The gap goes in front of each row but the first, so none is left over at either end. The
        // index is still that of the row about to be added: the gap before the sixth row (index 5)
        // is not counted.
        if (m_row_spacing > 0 && index > 0) {
            m_layout->addSpacing(m_row_spacing);
            if (index < device_list_rows_shown)
                height += m_row_spacing;
        }
        QWidget* row = create_device_item(device, index, count, navigation);
        // The height can be read before the row has been shown because create_device_item gives it
        // a fixed height.
        if (index < device_list_rows_shown)
            height += row->height();
        m_layout->addWidget(row, 0);
        ++index;
    }
    // The rows have no parent until now; installing the layout makes them children of this widget,
    // which then deletes them with itself. On a later call the layout is already in place and the
    // rows just join it.
    if (layout() != m_layout)
        setLayout(m_layout);
    return height;
}

void device_list_widget::click_device(QString id) {
    // A receiver of the window's that throws must not take Qt's event loop down.
    try {
        // The id went into the mapper through fromStdString and comes back through toStdString,
        // both UTF-8, so the window gets the same id as in the device record.
        Q_EMIT device_clicked(id.toStdString());
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("frontend", "Device choice failed: %s\n", e.what());
    }
}

// ---- discovered list

void discovered_device_button::show_call_to_action(bool lit) {
    // The label and the arrow are found by the object names given in create_device_item. Rename
    // them there and the lookup finds nothing, and the hover look silently stops working.
    if (auto* label = findChild<QLabel*>(QStringLiteral("connect_label")))
        label->setStyleSheet(
            screens_css(QString::fromLatin1(discovered_connect_css)
                            .arg(lit ? QStringLiteral("#814EFA") : QStringLiteral("#222425"))));
    if (auto* arrow = findChild<scalable_image*>(QStringLiteral("next_button")))
        arrow->set_image(lit ? QStringLiteral(":/img/next_button_hover_2x.png")
                             : QStringLiteral(":/img/next_button_2x.png"));
}

// The row's own sheet changes just its background on hover; the label and the arrow are child
// widgets and are switched here. The base class still gets the event for the button's own hover
// handling.
void discovered_device_button::enterEvent(QEvent* event) {
    show_call_to_action(true);
    QPushButton::enterEvent(event);
}

void discovered_device_button::leaveEvent(QEvent* event) {
    show_call_to_action(false);
    QPushButton::leaveEvent(event);
}

// With no margins, spacing or row gap the cards touch, which the shared dividing lines in
// discovered_row_css depend on. It also keeps the height from add_devices equal to the sum of its
// rows.
discovered_device_list_widget::discovered_device_list_widget() {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_row_spacing = 0;
}

// Builds the card as a button with a layout inside: icon, name, call to action and arrow. The
// caller takes the row over by adding it to the list's layout.
QWidget*
discovered_device_list_widget::create_device_item(const ombi::devices::Device_Info_Ptr& device,
                                                  const int& index, const int& count,
                                                  focus_navigation& navigation) {
    auto* row = new discovered_device_button;
    row->setFixedHeight(80);
    // map() has overloads, and the one without arguments finds the button through sender(), hence
    // QOverload<>. The mapper drops a mapping by itself when its button is destroyed.
    connect(row, &QPushButton::clicked, m_signal_mapper, QOverload<>::of(&QSignalMapper::map));
    m_signal_mapper->setMapping(row, QString::fromStdString(device->id()));
    row->setStyleSheet(QString::fromLatin1(discovered_row_css));
    // Keeps Qt from giving the row focus by Tab or by a click; the row is registered with
    // `navigation` instead.
    row->setFocusPolicy(Qt::NoFocus);
    set_focus_key(*row, QString::fromStdString(device->id()));
    navigation.add_widget(row);

    // The single row is tested first because it is both first and last and needs all corners
    // rounded. With three rows the names are first, plain and last; with two there is no plain
    // one.
    if (count == 1)
        row->setObjectName(QStringLiteral("device_item_only_one"));
    else if (index == 0)
        row->setObjectName(QStringLiteral("device_item_first"));
    else if (index == count - 1)
        row->setObjectName(QStringLiteral("device_item_last"));
    else
        row->setObjectName(QStringLiteral("device_item"));

    auto* layout = new QHBoxLayout(row);
    // Anything that is not a keyboard gets the mouse icon. Both choices take 72 pixels up to the
    // name, 25 + 26 + 21 or 30 + 16 + 26, so the names of mixed rows line up.
    const bool keyboard = device->device_type() == device_list_pb::Device_Type_KEYBOARD;
    layout->addSpacing(keyboard ? 25 : 30);
    auto* icon = new scalable_image(keyboard ? QStringLiteral(":/img/keyboard_2x.png")
                                             : QStringLiteral(":/img/mouse_2x.png"),
                                    keyboard ? QSize(26, 16) : QSize(16, 24));
    icon->setStyleSheet(QString::fromLatin1(device_list_image_css));
    layout->addWidget(icon);
    layout->addSpacing(keyboard ? 21 : 26);

    // A name with a translation shows translated; any name is shown as text, never markup.
    const std::string name = device->display_name();
    auto* name_label = new QLabel;
    name_label->setTextFormat(Qt::PlainText);
    // translate() gives back the source text when it finds no translation, so an ordinary device
    // name comes through unchanged.
    name_label->setText(
        QCoreApplication::translate("ombi::frontend::discovered_device_list_widget", name.c_str()));
    name_label->setStyleSheet(screens_css(QString::fromLatin1(discovered_name_css)));
    // A long name is clipped inside its card instead of widening the list past the window.
    name_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The name gets four parts of the spare width and the stretch after it two, so the call to
    // action stays at the right edge however short the name is.
    layout->addWidget(name_label, 4);
    layout->addStretch(2);

    auto* connect_label = new QLabel;
    connect_label->setObjectName(QStringLiteral("connect_label"));
    connect_label->setText(tr("connect-button"));
    // The same colour as show_call_to_action(false) sets, so a row looks alike before the mouse
    // first enters and after it leaves.
    connect_label->setStyleSheet(
        screens_css(QString::fromLatin1(discovered_connect_css).arg(QStringLiteral("#222425"))));
    layout->addWidget(connect_label);
    layout->addSpacing(-3);
    auto* arrow = new scalable_image(QStringLiteral(":/img/next_button_2x.png"), QSize(32, 32));
    arrow->setObjectName(QStringLiteral("next_button"));
    arrow->setStyleSheet(QString::fromLatin1(device_list_image_css));
    arrow->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(arrow);
    layout->addSpacing(10);
    return row;
}

// ---- paired list

paired_device_list_widget::paired_device_list_widget() {
    // The layout's own spacing stays 0 so that m_row_spacing is the only gap between cards, the
    // one add_devices counts in the height.
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_row_spacing = 16;
}

// The rows look up receivers in this copy, so it has to hold the receivers' records as well as the
// devices'. Rows already built are not changed by a new map. The address check skips the copy when
// the caller passes the list's own map.
void paired_device_list_widget::set_devices(const device_info_map& devices) {
    if (&devices != &m_devices)
        m_devices = devices;
}

// The link's target is ignored; the click alone is passed on.
void paired_device_list_widget::on_input_monitoring_link_activated(QString) {
    OMBI_LOG_INFO("frontend", "Input Monitring link clicked from paired device.\n");
    Q_EMIT input_monitoring_link_clicked();
}

// A device on a Halcyn or Varrow receiver or on Bluetooth that runs on its battery counts as
// connected when it is present or active, as long as some charge is left: present at 40% is
// connected, at 0% it is not. While it is charging, and for devices outside those groups, only the
// active state counts and the charge is not looked at. The device must not be null.
bool paired_device_list_widget::is_device_connected(
    const ombi::devices::Device_Info_Ptr& device) const {
    const auto state = device->state();
    if ((is_on_halcyn_receiver(device, m_devices) || is_on_varrow_receiver(device, m_devices) ||
         is_bluetooth_device(device)) &&
        device_list_discharging(*device))
        return (state == device_list_pb::Device_State_PRESENT ||
                state == device_list_pb::Device_State_ACTIVE) &&
               device->battery_status().state_of_charge() != 0;
    return state == device_list_pb::Device_State_ACTIVE;
}

// Picks the battery image and the object name that colours the level text. The charging status
// goes before the level: a device charging at 5% gets the orange charging look, not the red empty
// one. Any status not named in the switch is judged by its level.
battery_look battery_look_for(const ombi::devices::Device_Info_Ptr& device, bool on_non_varrow) {
    // The empty image tells create_device_item to leave the battery icon out.
    if (on_non_varrow)
        return {QString(), QStringLiteral("red_state")};
    const auto& battery = device->battery_status();
    switch (battery.charging_status()) {
    case device_list_pb::Device_BatteryStatus_ChargingStatus_CHARGING:
    case device_list_pb::Device_BatteryStatus_ChargingStatus_CHARGING_SLOW_RATE:
        return {QStringLiteral(":/img/battery_charging_2x.png"), QStringLiteral("orange_state")};
    case device_list_pb::Device_BatteryStatus_ChargingStatus_CHARGE_COMPLETE:
        return {QStringLiteral(":/img/battery_charge_complete_2x.png"),
                QStringLiteral("green_state")};
    case device_list_pb::Device_BatteryStatus_ChargingStatus_CHARGE_ERROR:
        return {QStringLiteral(":/img/battery_charge_error_2x.png"), QStringLiteral("red_state")};
    default: break;
    }
    // A level above 100 (outside input) reads as almost full, as any other level of 66 and up.
    const auto level = battery.state_of_charge();
    // Full has to be tested before the lower bounds, or 100 would be taken by the one for 66. The
    // bounds are inclusive: 66 is almost full, 65 and 31 are mid, 30 and 11 almost empty, 10 and
    // below empty.
    if (level == 100)
        return {QStringLiteral(":/img/battery_full_2x.png"), QStringLiteral("green_state")};
    if (level >= 66)
        return {QStringLiteral(":/img/battery_almost_full_2x.png"), QStringLiteral("green_state")};
    if (level >= 31)
        return {QStringLiteral(":/img/battery_mid_2x.png"), QStringLiteral("green_state")};
    if (level >= 11)
        return {QStringLiteral(":/img/battery_almost_empty_2x.png"),
                QStringLiteral("orange_state")};
    return {QStringLiteral(":/img/battery_empty_2x.png"), QStringLiteral("red_state")};
}

// The index and the count go unused: every card has its whole border and looks the same wherever
// it stands. The card's own click is not connected to anything; in this list the unpair button
// reports the device.
QWidget* paired_device_list_widget::create_device_item(const ombi::devices::Device_Info_Ptr& device,
                                                       const int&, const int&,
                                                       focus_navigation& navigation) {
    auto* row = new QPushButton;
    row->setContentsMargins(0, 0, 0, 0);
    row->setFixedHeight(88);
    row->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    row->setStyleSheet(screens_css(QString::fromLatin1(paired_row_css)));

    const int type = device->device_type();
    // A device without a valid type gets blank space where the icon would be, so its name does not
    // move to the card's edge.
    if (type == device_list_pb::Device_Type_INVALID_TYPE) {
        layout->addSpacing(78);
    } else {
        // Each type stands in the table once, so at most one icon is added even though the loop
        // runs on after a match.
        for (const auto& icon_row : paired_icons) {
            if (icon_row.type != type)
                continue;
            layout->addSpacing(icon_row.before);
            auto* icon = new scalable_image(QString::fromLatin1(icon_row.image), icon_row.size);
            icon->setStyleSheet(QString::fromLatin1(device_list_image_css));
            layout->addWidget(icon);
            layout->addSpacing(icon_row.after);
        }
    }

    auto* text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(0);
    text->addSpacing(20);
    auto* name_label = new QLabel;
    // The name comes from the device, so a name such as "<b>x</b>" must appear as typed and not be
    // read as markup.
    name_label->setTextFormat(Qt::PlainText);
    bool cut = false;
    // `cut` reports whether the name was shortened for the card; only then is the full name needed
    // in a tool tip. A tool tip has no text format to set as the label has, so the name goes
    // through tool_tip_literal instead.
    name_label->setText(QString::fromStdString(card_display_name(device->display_name(), &cut)));
    if (cut)
        name_label->setToolTip(tool_tip_literal(device->display_name()));
    name_label->setAlignment(Qt::AlignVCenter);
    name_label->setStyleSheet(screens_css(QString::fromLatin1(paired_name_css)));
    text->addWidget(name_label);
    text->addSpacing(3);

    // Worked out once and used for the status text, the card's colours, the battery part and the
    // unpair button's sheet, so that they cannot disagree.
    const bool connected = is_device_connected(device);
    auto* status_label = new QLabel;
    status_label->setTextFormat(Qt::PlainText);
    if (!connected) {
        status_label->setText(tr("device-disconnected"));
    } else {
        QString with;
        // A Bluetooth device has no receiver id to look up, so the text names the kind of
        // connection instead.
        if (is_bluetooth_device(device)) {
            with = tr("bluetooth-connection");
        } else {
            // The receiver's record may be absent or null; `with` then stays empty and the status
            // is shown without a receiver's name.
            const auto receiver = m_devices.find(device->receiver());
            if (receiver != m_devices.end() && receiver->second)
                with = QString::fromStdString(receiver->second->display_name());
        }
        status_label->setText(tr("device-connected-with-receiver").arg(with));
    }
    status_label->setAlignment(Qt::AlignTop);
    status_label->setStyleSheet(screens_css(QString::fromLatin1(paired_status_css)));
    text->addWidget(status_label);
    text->addStretch();
    layout->addLayout(text);
    layout->addStretch(2);

    // Leads to a card without a battery image and with blank space in place of the unpair button.
    const bool on_non_varrow = is_on_non_varrow_receiver(device, m_devices);
    const QString row_name = connected ? QStringLiteral("paired_device_connected")
                                       : QStringLiteral("paired_device_disconnected");
    row->setObjectName(row_name);
    // A disconnected card has neither battery image nor level, and no space is held for them.
    if (connected) {
        const battery_look look = battery_look_for(device, on_non_varrow);
        if (!look.image.isEmpty()) {
            auto* battery = new scalable_image(look.image, QSize(9, 18));
            battery->setObjectName(QStringLiteral("battery_icon"));
            battery->setStyleSheet(QString::fromLatin1(paired_battery_css));
            // At its own height: the card's border stays whole above and below it.
            layout->addWidget(battery, 0, Qt::AlignVCenter);
        }
        layout->addSpacing(1);
        // A device on a Varrow receiver shows its percentage only while on battery power; on a
        // Halcyn receiver or Bluetooth it is shown while charging too. On Halcyn the port limit
        // applies: at port 256 the level is left out.
        const bool shows_level =
            is_paired_on_halcyn_receiver(device, m_devices) || is_bluetooth_device(device) ||
            (is_on_varrow_receiver(device, m_devices) && device_list_discharging(*device));
        if (shows_level) {
            auto* level = new QLabel;
            level->setText(QString::number(device->battery_status().state_of_charge()) +
                           QStringLiteral("%"));
            level->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            level->setFixedWidth(46);
            // The name is what paired_level_css colours by: at 20% battery_look_for gives
            // "orange_state" and the number is orange.
            level->setObjectName(look.level_name);
            level->setStyleSheet(screens_css(QString::fromLatin1(paired_level_css)));
            layout->addWidget(level, 0, Qt::AlignVCenter);
        } else {
            // As wide as the fixed width of the level label, so the battery icons and unpair
            // buttons of the cards stay in line with or without a number.
            layout->addSpacing(46);
        }
    }

    // The blank is as wide as the 32px unpair button it stands in for, which keeps the right side
    // of the cards aligned.
    if (on_non_varrow) {
        layout->addSpacing(32);
    } else {
        auto* unpair = new QPushButton;
        connect(unpair, &QPushButton::clicked, m_signal_mapper,
                QOverload<>::of(&QSignalMapper::map));
        m_signal_mapper->setMapping(unpair, QString::fromStdString(device->id()));
        // Sharing the card's name means that the card's sheet matches this button too. Its zero
        // margin and padding apply here, while the button's own sheet wins where both set a
        // property, such as the background and border.
        unpair->setObjectName(row_name);
        unpair->setFocusPolicy(Qt::NoFocus);
        // The same kind of key as in the discovered list, the device id, but set on the unpair
        // button because the card itself takes no part in the navigation.
        set_focus_key(*unpair, QString::fromStdString(device->id()));
        navigation.add_widget_with_target(unpair, OVERLAY_MENU);
        unpair->setStyleSheet(QString::fromLatin1(connected ? paired_unpair_connected_css
                                                            : paired_unpair_disconnected_css));
        layout->addWidget(unpair, 0, Qt::AlignVCenter);
    }
    layout->addSpacing(18);
    return row;
}

} // namespace ombi::frontend
