/*
 * Builds the rows from which the user chooses a receiver or Bluetooth, and turns a click into one
 * signal carrying the row's type and id. The receivers are split into three families; a family
 * gives one row per receiver or a single disabled placeholder, and the Bluetooth row closes the
 * list. A click goes from the row through a QSignalMapper, which replaces the row by its id, and a
 * queued call then looks up the type recorded during the build. The list must be cleared before it
 * is built again, because building only appends to the layout.
 */
#include "connection_list_widget.h"

#include <algorithm>
#include <exception>

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QSignalMapper>
#include <QVBoxLayout>

#include "controls/focus_navigation.h"
#include "controls/ombi_controls.h"
#include "frontend_values.h"
#include "ombi/protocol/devices.pb.h"
#include "ombi/util/logging.h"
#include "overlays/banners.h"
#include "screens_style.h"

namespace ombi::frontend {

namespace {

// A receiver with this many paired devices gets a disabled row and the "full" text: with 5 devices
// it can still be chosen, with 6 it cannot.
constexpr int connection_list_full_receiver = 6;
// Given to the banners when they are built and compared again in on_multi_receiver_banner_clicked,
// so the two ids must differ.
constexpr int connection_list_halcyn_banner = 1001;
constexpr int connection_list_varrow_banner = 1002;
// A limit on the reported height, not on the rows built: a longer list keeps its rows, and only
// the area that shows them stops growing.
constexpr int connection_list_most_rows_shown = 5;

const char* const connection_list_title_css =
    "QLabel { font-family: \"%font%\"; color: rgba(0, 0, 0, 1); background: none; margin: 0px; "
    "font-style: normal; font-weight: 700; font-size: 16px; line-height: 18px; }";
const char* const connection_list_description_css =
    "QLabel { font-family: \"%font%\"; color: rgba(0, 0, 0, 1); background: none; margin: 0px; "
    "font-style: normal; font-weight: 400; font-size: 12px; line-height: 18px; }";
const char* const connection_list_image_css =
    "QLabel { background-color: #FFFFFF; background: none; }";

// Every row carries the whole sheet; its object name picks the rules.
const char* const connection_list_row_css = R"css(
QPushButton { padding: 0px; margin: 0px; outline: 0px; background-color: #FFFFFF; }
QPushButton#connection_item_first { border-top-left-radius: 8px; border-top-right-radius: 8px; }
QPushButton#connection_item_middle { border-top: 1px solid #F0F0F0; border-left: 1px solid #F0F0F0;
  border-right: 1px solid #F0F0F0; }
QPushButton#connection_item_last { border: 1px solid #F0F0F0; border-bottom-left-radius: 8px;
  border-bottom-right-radius: 8px; }
QPushButton#connection_item_single { border-radius: 8px; }
QPushButton#connection_item_first:hover, QPushButton#connection_item_middle:hover,
QPushButton#connection_item_last:hover, QPushButton#connection_item_single:hover {
  background-color: #FBFBFB; padding: 0px; margin: 0px; }
QPushButton#connection_item_first:focus, QPushButton#connection_item_middle:focus,
QPushButton#connection_item_last:focus, QPushButton#connection_item_single:focus {
  background-color: #FBFBFB; border: 1px solid rgba(129, 78, 250, 1); }
QPushButton#connection_item_first:!focus { border-top: 1px solid #F0F0F0;
  border-left: 1px solid #F0F0F0; border-right: 1px solid #F0F0F0;
  border-top-left-radius: 8px; border-top-right-radius: 8px; }
QPushButton#connection_item_middle:!focus { border-top: 1px solid #F0F0F0;
  border-left: 1px solid #F0F0F0; border-right: 1px solid #F0F0F0; }
QPushButton#connection_item_last:!focus { border: 1px solid #F0F0F0;
  border-bottom-left-radius: 8px; border-bottom-right-radius: 8px; }
QPushButton#connection_item_single:!focus { border: 1px solid #F0F0F0; border-radius: 8px; }
QPushButton#connection_item_first_disabled { border-top: 1px solid #F0F0F0;
  border-left: 1px solid #F0F0F0; border-right: 1px solid #F0F0F0;
  border-top-left-radius: 8px; border-top-right-radius: 8px; }
QPushButton#connection_item_middle_disabled { border-top: 1px solid #F0F0F0;
  border-left: 1px solid #F0F0F0; border-right: 1px solid #F0F0F0; }
QPushButton#connection_item_last_disabled { border-left: 1px solid #F0F0F0;
  border-right: 1px solid #F0F0F0; border-bottom: 1px solid #F0F0F0;
  border-bottom-left-radius: 8px; border-bottom-right-radius: 8px; }
QPushButton#connection_item_single_disabled { border: 1px solid #F0F0F0; border-radius: 8px; }
)css";

// Empties a layout from the front until nothing is left, nested layouts first. The widgets are
// deleted at once, not through the event loop, so no pointer to a row may be used afterwards.
void connection_list_clear_layout(QLayout* layout) {
    while (layout->count() > 0) {
        QLayoutItem* item = layout->takeAt(0);
        if (QLayout* nested = item->layout())
            connection_list_clear_layout(nested);
        // A layout item does not own its widget, so both need deleting. For a spacer the widget is
        // null and the delete does nothing; for a nested layout the item is the layout itself,
        // which the recursion has already emptied.
        delete item->widget();
        delete item;
    }
}

} // namespace

// Null devices are skipped. Each name is escaped on its own, so markup added later, such as the
// "<br/>" of a full receiver, still works: "A&B" and "C" give "A&amp;B, C". No devices give an
// empty string, which add_connection_rows replaces with its default text.
QString device_names_text(const std::vector<ombi::devices::Device_Info_Ptr>& devices) {
    QStringList names;
    for (const auto& device : devices)
        if (device)
            names << QString::fromStdString(device->display_name()).toHtmlEscaped();
    return names.join(QStringLiteral(", "));
}

QString connection_icon(int type) {
    switch (type) {
    case HALCYN_RECEIVER: return QStringLiteral(":/img/select_receiver_2x.png");
    case VARROW_RECEIVER: return QStringLiteral(":/img/varrow_receiver_icon_2x.png");
    case NON_VARROW_RECEIVER: return QStringLiteral(":/img/non_varrow_receiver_2x.png");
    case BLUETOOTH: return QStringLiteral(":/img/bluetooth_on_2x.png");
    default: return QString();
    }
}

// ---- connection_widget

connection_widget::connection_widget(const QString& title, const QString& description,
                                     const QString& icon_path, bool enabled)
    : QPushButton(nullptr), m_enabled(enabled) {
    setMinimumHeight(88);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    // Keeps Tab and clicks from focusing the row by Qt's own rules; update_connections hands the
    // rows that take part in key navigation to focus_navigation.
    setFocusPolicy(Qt::NoFocus);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    row->addSpacing(14);

    // Made without a parent, like the labels below: the row becomes the parent once the column is
    // added to its layout, and deletes them with itself.
    m_icon = new scalable_image(icon_path, QSize(48, 48));
    m_icon->set_image(icon_path);
    m_icon->setStyleSheet(QString::fromLatin1(connection_list_image_css));
    auto* icon_column = new QVBoxLayout;
    icon_column->setContentsMargins(0, 0, 0, 0);
    icon_column->setSpacing(0);
    icon_column->setAlignment(Qt::AlignCenter);
    icon_column->addWidget(m_icon);
    row->addLayout(icon_column);
    row->addSpacing(16);

    auto* text_column = new QVBoxLayout;
    text_column->setContentsMargins(0, 0, 0, 0);
    text_column->setSpacing(0);
    text_column->setAlignment(Qt::AlignVCenter);
    m_title = new QLabel;
    m_title->setFixedHeight(20);
    m_title->setStyleSheet(screens_css(QString::fromLatin1(connection_list_title_css)));
    // A receiver's name is the device's own: never read as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setText(title);
    text_column->addWidget(m_title);
    text_column->addSpacing(5);
    m_description = new QLabel;
    m_description->setFixedWidth(320);
    m_description->setStyleSheet(screens_css(QString::fromLatin1(connection_list_description_css)));
    m_description->setWordWrap(true);
    // The names come escaped and may be broken by "<br/>". A rich-text label takes the mouse
    // for its links; without a link in it, the click goes on to the row, as on the title.
    m_description->setTextFormat(Qt::RichText);
    if (!description.contains(QStringLiteral("<a "), Qt::CaseInsensitive))
        m_description->setTextInteractionFlags(Qt::NoTextInteraction);
    connect(m_description, &QLabel::linkActivated, this,
            &connection_widget::on_description_link_activated);
    m_description->setText(description);
    text_column->addWidget(m_description);
    row->addLayout(text_column);

    row->addStretch(2);
    m_next_button = new scalable_image(QStringLiteral(":/img/next_button_2x.png"), QSize(32, 32));
    m_next_button->setStyleSheet(QString::fromLatin1(connection_list_image_css));
    m_next_button->setObjectName(QStringLiteral("next_button"));
    row->addWidget(m_next_button);
    row->addSpacing(10);
    // Comes after addWidget on purpose: by then the arrow is a child of the row, whereas showing a
    // widget that has no parent would open it as a window of its own.
    m_next_button->setVisible(m_enabled);

    if (!m_enabled) {
        // Only the look changes here. The button stays enabled for Qt and still receives clicks,
        // so on_clicked has to hold them back. The widget owns the effect.
        auto* opacity = new QGraphicsOpacityEffect(this);
        opacity->setOpacity(0.7);
        setGraphicsEffect(opacity);
    }

    setStyleSheet(QString::fromLatin1(connection_list_row_css));
    // A provisional name that only the sheet's general QPushButton rule matches. Borders and
    // corners appear once set_row_position gives the row its final name.
    setObjectName(QStringLiteral("connection_item"));
    connect(this, &QPushButton::clicked, this, &connection_widget::on_clicked);
}

void connection_widget::on_clicked() {
    if (m_enabled)
        Q_EMIT connection_clicked();
}

void connection_widget::on_description_link_activated(QString link) {
    Q_EMIT description_link_activated(link);
}

// A disabled row keeps its arrow hidden, so the hover image is swapped for enabled rows only. Both
// event handlers still call the base class, which does the button's own hover handling.
void connection_widget::show_next_image(const QString& path) {
    if (m_enabled && m_next_button)
        m_next_button->set_image(path);
}

void connection_widget::enterEvent(QEvent* event) {
    show_next_image(QStringLiteral(":/img/next_button_hover_2x.png"));
    QPushButton::enterEvent(event);
}

void connection_widget::leaveEvent(QEvent* event) {
    show_next_image(QStringLiteral(":/img/next_button_2x.png"));
    QPushButton::leaveEvent(event);
}

// Positions are 0 first, 1 middle, 2 last and 3 single; any other value leaves the name as it was.
// A disabled row at position 2 becomes "connection_item_last_disabled", and the "_disabled" names
// have no hover or focus rules, so such a row does not react.
void connection_widget::set_row_position(int position) {
    static const char* const names[] = {"connection_item_first", "connection_item_middle",
                                        "connection_item_last", "connection_item_single"};
    if (position < 0 || position > 3)
        return;
    QString name = QString::fromLatin1(names[position]);
    if (!m_enabled)
        name += QStringLiteral("_disabled");
    setObjectName(name);
    // The sheet's rules are chosen by name: apply them again for the new one.
    style()->unpolish(this);
    style()->polish(this);
}

// ---- connection_list_widget

connection_list_widget::connection_list_widget() : QFrame(nullptr) {
    // The window may take the choice through a queued connection.
    qRegisterMetaType<ConnectionType>("ConnectionType");
    // A queued connection finds an argument's type by its name as written in the signal, so both
    // the short and the qualified spelling are registered.
    qRegisterMetaType<ConnectionType>("ombi::frontend::ConnectionType");
    m_layout = new QVBoxLayout;
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
    setLayout(m_layout);
}

// Deletes banners, rows and spacing but leaves the signal mapper and the recorded types, which the
// next update_connections replaces.
void connection_list_widget::clear() {
    connection_list_clear_layout(m_layout);
}

// Appends banners first, then the three families, then Bluetooth, and measures the frame last,
// when all of them are in the layout. The mapper has to be new before the first create_row, which
// connects the row to it.
std::pair<unsigned, int>& connection_list_widget::update_connections(
    std::pair<unsigned, int>& result, const device_info_map& receivers,
    const receiver_device_ids_map& receiver_device_ids, const device_info_map& paired_devices,
    focus_navigation& navigation) {
    // The rows of the last build are gone or going (the window clears first): so is their map.
    if (m_signal_mapper)
        m_signal_mapper->deleteLater();
    m_signal_mapper = new QSignalMapper(this);
    // Queued: a choice may show a pop-up (Bluetooth without a settings program), whose own event
    // loop can rebuild the list and delete the row and map whose click is still being delivered.
    connect(m_signal_mapper, &QSignalMapper::mappedString, this,
            &connection_list_widget::on_connection_selected, Qt::QueuedConnection);

    const device_info_map halcyn = halcyn_receivers(receivers);
    const device_info_map varrow = varrow_receivers(receivers);
    // A banner needs at least two receivers of its family and a closed flag that is not set. The
    // flag is read on each build, so a change to it shows only after the next one.
    const bool halcyn_banner = halcyn.size() >= 2 && !get_multi_quen_receivers_banner_closed();
    const bool varrow_banner = varrow.size() >= 2 && !get_multi_varrow_receivers_banner_closed();

    // An empty family still takes a row for its placeholder, hence the minimum of 1: no receivers
    // in the first family and three in the second give 1 + 3 = 4. Banners and the remaining rows
    // are added further down.
    unsigned row_count = static_cast<unsigned>(std::max<std::size_t>(1, halcyn.size()) +
                                               std::max<std::size_t>(1, varrow.size()));
    std::vector<multi_receiver_widget*> banners;
    if (halcyn_banner) {
        auto* banner = new multi_receiver_widget(tr("multi-quen-receivers-detected-title"),
                                                 tr("multi-quen-receivers-detected-description"),
                                                 QStringLiteral(":/img/select_receiver_2x.png"),
                                                 connection_list_halcyn_banner, navigation);
        banner->setFocusPolicy(Qt::NoFocus);
        connect(banner, &multi_receiver_widget::close_clicked, this,
                &connection_list_widget::on_multi_receiver_banner_clicked);
        m_layout->addWidget(banner);
        banners.push_back(banner);
        ++row_count;
    }
    if (varrow_banner) {
        auto* banner =
            new multi_receiver_widget(tr("multi-varrow-receivers-detected-title"),
                                      tr("multi-varrow-receivers-detected-description"),
                                      QStringLiteral(":/img/varrow_receiver_icon_2x.png"),
                                      connection_list_varrow_banner, navigation);
        banner->setFocusPolicy(Qt::NoFocus);
        connect(banner, &multi_receiver_widget::close_clicked, this,
                &connection_list_widget::on_multi_receiver_banner_clicked);
        m_layout->addWidget(banner);
        banners.push_back(banner);
        ++row_count;
    }
    // The banners form a group of their own, apart from the rows: one alone is single (3), two are
    // first (0) and last (2).
    if (banners.size() == 1) {
        banners.front()->set_row_position(3);
    } else if (banners.size() == 2) {
        banners.front()->set_row_position(0);
        banners.back()->set_row_position(2);
    }
    if (!banners.empty())
        m_layout->addSpacing(16);

    m_connection_types.clear();
    std::vector<connection_widget*> rows;

    // One template serves all three families. Its description and enabled = false are set once and
    // carry over; they matter only for a placeholder, as a receiver's row sets its own. The same
    // goes for the dummy ids.
    connection_row_data row;
    row.type = HALCYN_RECEIVER;
    row.title = tr("connection-type-quen");
    row.description = tr("no-receiver-connected");
    row.icon = connection_icon(HALCYN_RECEIVER);
    row.receiver_id = "dummy_quen_id";
    add_connection_rows(row, halcyn, receiver_device_ids, paired_devices,
                        tr("no-quen-devices-paired-message"), navigation, rows);

    row.type = VARROW_RECEIVER;
    row.title = tr("connection-type-varrow");
    row.icon = connection_icon(VARROW_RECEIVER);
    row.receiver_id = "dummy_varrow_id";
    add_connection_rows(row, varrow, receiver_device_ids, paired_devices,
                        tr("no-varrow-devices-paired-message"), navigation, rows);

    const device_info_map non_varrow = non_varrow_receivers(receivers);
    row.type = NON_VARROW_RECEIVER;
    row.title = tr("connection-type-non-varrow");
    row.icon = connection_icon(NON_VARROW_RECEIVER);
    row.receiver_id = "dummy_non_varrow_id";
    add_connection_rows(row, non_varrow, receiver_device_ids, paired_devices,
                        tr("no-non-varrow-devices-paired-message"), navigation, rows);

    // This row exists on every build and has no receiver behind it, so the dummy id is what
    // select_connection delivers for it.
    m_connection_types["dummy_bluetooth_id"] = BLUETOOTH;
    connection_widget* bluetooth = create_row(bluetooth_row_data(paired_devices));
    connect(bluetooth, &connection_widget::description_link_activated, this,
            &connection_list_widget::on_permission_link_activated);
    m_layout->addWidget(bluetooth);
    set_focus_key(*bluetooth, QStringLiteral("dummy_bluetooth_id"));
    navigation.add_widget(bluetooth);
    rows.push_back(bluetooth);

    // Empty families leave placeholders, so fewer than four rows can come about only when a family
    // holds nothing but null receivers.
    if (rows.size() == 1) {
        rows.front()->set_row_position(3);
    } else {
        // Four rows get 0, 1, 1, 2.
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i]->set_row_position(i == 0 ? 0 : i + 1 == rows.size() ? 2 : 1);
    }

    setLayout(m_layout);
    // Lays out the new rows now, so that the size hint read next already includes them.
    m_layout->activate();
    int height = sizeHint().height();
    // The last 1 is the Bluetooth row. Above five rows the height shrinks in proportion,
    // multiplying first so that integer division loses little: two receivers in the first family,
    // their banner and nothing else plugged give 2 + 1 + 1 + 1 + 1 = 6, and a hint of 600 becomes
    // 600 * 5 / 6 = 500. The count returned stays 6.
    row_count += static_cast<unsigned>(std::max<std::size_t>(1, non_varrow.size()) + 1);
    if (row_count > connection_list_most_rows_shown)
        height = height * connection_list_most_rows_shown / static_cast<int>(row_count);
    result = {row_count, height};
    return result;
}

void connection_list_widget::add_connection_rows(const connection_row_data& row_template,
                                                 const device_info_map& family,
                                                 const receiver_device_ids_map& receiver_device_ids,
                                                 const device_info_map& paired_devices,
                                                 const QString& default_description,
                                                 focus_navigation& navigation,
                                                 std::vector<connection_widget*>& rows) {
    // The placeholder is disabled and gets neither a focus key nor a place in the navigation,
    // unlike a receiver's row, which gets both even when it is full.
    if (family.empty()) {
        m_connection_types[row_template.receiver_id] = row_template.type;
        connection_widget* placeholder = create_row(row_template);
        m_layout->addWidget(placeholder);
        rows.push_back(placeholder);
        return;
    }
    for (const auto& [key, receiver] : family) {
        if (!receiver)
            continue;
        const auto devices = receiver_devices(receiver->id(), receiver_device_ids, paired_devices);
        const int count = static_cast<int>(devices.size());
        QString description = device_names_text(devices);
        // Six devices give "A, B, C, D, E, F", a line break and the message. The default text is
        // used only when nothing was written at all.
        if (count >= connection_list_full_receiver)
            description += QStringLiteral("<br/>") + tr("receiver-is-full");
        if (description.isEmpty())
            description = default_description;

        connection_row_data data;
        data.type = row_template.type;
        // Not escaped, unlike the device names, because the title label shows plain text and would
        // display the entities.
        data.title = QString::fromStdString(receiver->display_name());
        data.description = description;
        data.icon = row_template.icon;
        data.receiver_id = receiver->id();
        data.enabled = count < connection_list_full_receiver;

        // Must use the same id that create_row gives the mapper, since on_connection_selected
        // finds the type by it.
        m_connection_types[data.receiver_id] = data.type;
        connection_widget* row = create_row(data);
        m_layout->addWidget(row);
        // The receiver's id stays valid as a key across rebuilds, while each build makes new row
        // widgets.
        set_focus_key(*row, QString::fromStdString(receiver->id()));
        navigation.add_widget(row);
        rows.push_back(row);
    }
}

// The row is enabled even with Bluetooth off, so it can still be chosen then; in that state the
// paired devices are not looked at.
connection_row_data
connection_list_widget::bluetooth_row_data(const device_info_map& paired_devices) const {
    connection_row_data data;
    data.title = tr("connection-type-bluetooth");
    data.type = BLUETOOTH;
    data.receiver_id = "dummy_bluetooth_id";
    data.enabled = true;
    if (!get_bluetooth_enabled()) {
        data.icon = QStringLiteral(":/img/bluetooth_off_2x.png");
        data.description = tr("bluetooth-state-off");
        return data;
    }
    data.icon = QStringLiteral(":/img/bluetooth_on_2x.png");
    const auto devices = bluetooth_devices(paired_devices);
    data.description = devices.empty() ? tr("bluetooth-state-on") : device_names_text(devices);
    return data;
}

// Needs the mapper that update_connections has just made. The map() overload without arguments
// identifies the row by the signal's sender, so the connection must come directly from the row.
// The row has no parent until the caller adds it to the layout.
connection_widget* connection_list_widget::create_row(const connection_row_data& data) {
    auto* row = new connection_widget(data.title, data.description, data.icon, data.enabled);
    connect(row, &connection_widget::connection_clicked, m_signal_mapper,
            QOverload<>::of(&QSignalMapper::map));
    m_signal_mapper->setMapping(row, QString::fromStdString(data.receiver_id));
    return row;
}

void connection_list_widget::on_connection_selected(QString receiver_id) {
    // A receiver of the window's that throws must not take Qt's event loop down.
    try {
        const ConnectionType type = m_connection_types[receiver_id.toStdString()];
        Q_EMIT select_connection(type, receiver_id);
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("frontend", "Connection choice failed: %s\n", e.what());
    }
}

// Only passes the click on, as the signal of the family whose id came back; it neither stores that
// the banner was closed nor rebuilds the list.
void connection_list_widget::on_multi_receiver_banner_clicked(int id) {
    if (id == connection_list_halcyn_banner)
        Q_EMIT multi_quen_receivers_banner_clicked();
    else if (id == connection_list_varrow_banner)
        Q_EMIT multi_varrow_receivers_banner_clicked();
}

void connection_list_widget::on_permission_link_activated(QString) {
    // A link in the Bluetooth row has nothing to open on this platform.
}

} // namespace ombi::frontend
