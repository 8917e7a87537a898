/*
 * Provides three banner pieces: a row with a close button that reports its id, a framed text
 * field, and a frame around a content row whose clicks it passes on. The field and the frame can
 * put off making their inner widget until it is asked for or the piece becomes visible. Text and
 * size given to the field earlier are kept and applied when its edit is made. Both override
 * setVisible so that the inner widget is in the layout before Qt shows them.
 */
#include "overlays/banners.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

#include <ombi/util/logging.h>

#include "controls/focus_navigation.h"
#include "controls/ombi_controls.h"
#include "controls/style.h"

namespace ombi::frontend {

namespace {

// Works on its own copy of the sheet and fills in the brand font, so the style strings can stay
// literals.
QString banners_family(QString sheet) {
    return sheet.replace(QStringLiteral("@FAMILY@"), style::brand_family());
}

// Rounds just the corners on the outside of a stack of rows: the first row its top, the last its
// bottom, a middle row none, a single row all four. An unknown position gives an empty string,
// which the caller takes as no change.
QString banners_row_style(int position) {
    const char* corners = nullptr;
    switch (position) {
    case row_widget::FIRST_ROW:
        corners = "border-top-left-radius: 8px; border-top-right-radius: 8px;";
        break;
    case row_widget::MIDDLE_ROW: corners = "border-radius: 0px;"; break;
    case row_widget::LAST_ROW:
        corners = "border-bottom-left-radius: 8px; border-bottom-right-radius: 8px;";
        break;
    case row_widget::SINGLE_ROW: corners = "border-radius: 8px;"; break;
    default: return QString();
    }
    return QStringLiteral(
               "QPushButton#multi_receiver { padding: 0px;"
               " border: 1px solid rgba(230, 230, 230, 1); background-color: #F0F0F0; ") +
           QString::fromLatin1(corners) + QStringLiteral(" }");
}

} // namespace

// ---- multi_receiver_widget -----------------------------------------------------------------

multi_receiver_widget::multi_receiver_widget(const QString& title, const QString& description,
                                             const QString& icon_path, int id,
                                             focus_navigation& navigation)
    : QPushButton(nullptr), m_title(new QLabel), m_description(new QLabel),
      m_close(new QPushButton), m_id(id) {
    // The row style selects by this name, so changing it here alone would leave the sheets from
    // banners_row_style without effect.
    setObjectName(QStringLiteral("multi_receiver"));
    setMinimumHeight(108);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);

    // Both icons show the same picture; the separate object names tell them apart.
    auto make_icon = [&](const char* name) {
        auto* icon = new scalable_image(icon_path, QSize(48, 48));
        icon->setObjectName(QString::fromLatin1(name));
        icon->setFixedSize(48, 48);
        icon->setStyleSheet(QStringLiteral("background: transparent;"));
        return icon;
    };
    auto* icon = make_icon("icon");
    auto* secondary = make_icon("secondary_icon");
    auto* secondary_column = new QVBoxLayout;
    secondary_column->setContentsMargins(0, 0, 0, 0);
    secondary_column->addSpacing(22);
    secondary_column->addWidget(secondary);
    auto* icon_row = new QHBoxLayout;
    icon_row->setContentsMargins(0, 0, 0, 0);
    icon_row->addSpacing(16);
    icon_row->addWidget(icon);
    // Takes back 45 of the first icon's 48 pixels, so the second overlaps it, slightly to the
    // right. The 22 pixels in its column push it lower, and the two look like a stack.
    icon_row->addSpacing(-45);
    icon_row->addLayout(secondary_column);
    auto* icon_column = new QVBoxLayout;
    icon_column->setContentsMargins(0, 0, 0, 0);
    icon_column->addSpacing(-18);
    icon_column->addLayout(icon_row);

    m_title->setObjectName(QStringLiteral("title"));
    m_title->setMinimumHeight(24);
    // With a fixed width and word wrap, a long text grows downwards. The row can follow, since 108
    // is its minimum height and not a fixed one.
    m_title->setFixedWidth(304);
    m_title->setWordWrap(true);
    m_title->setText(title);
    m_title->setStyleSheet(banners_family(
        QStringLiteral("QLabel { font-family: '@FAMILY@'; font-weight: 700; font-size: 16px;"
                       " line-height: 18px; color: #000000; background: transparent; }")));
    m_description->setFixedWidth(304);
    m_description->setWordWrap(true);
    m_description->setText(description);
    m_description->setStyleSheet(banners_family(
        QStringLiteral("QLabel { background: none; font-family: '@FAMILY@'; font-weight: 400;"
                       " font-size: 14px; line-height: 18px; color: #000000; margin: 0px; }")));
    auto* text_column = new QVBoxLayout;
    text_column->setContentsMargins(0, 0, 0, 0);
    text_column->setAlignment(Qt::AlignTop);
    text_column->addSpacing(20);
    text_column->addWidget(m_title);
    text_column->addSpacing(-7);
    text_column->addWidget(m_description);
    text_column->addSpacing(7);

    m_close->setObjectName(QStringLiteral("close_button"));
    // Leaves the button out of Qt's own Tab and click focus; it is handed to the focus navigation
    // below instead.
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setFixedSize(32, 32);
    m_close->setStyleSheet(
        QStringLiteral("QPushButton#close_button { outline: none; border-radius: 4px; border: none;"
                       " background-color: #FFFFFF; image: url(:/img/unpair_2x.png); }"
                       "QPushButton#close_button:hover { image: url(:/img/unpair_hover_2x.png);"
                       " background-color: #FBFBFB; border: 1px solid #F0F0F0; }"
                       "QPushButton#close_button:focus { image: url(:/img/unpair_hover_2x.png);"
                       " border: 2px solid rgb(129, 78, 250); }"));
    navigation.add_widget(m_close);
    connect(m_close, &QPushButton::clicked, this, &multi_receiver_widget::on_close_clicked);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addLayout(icon_column);
    row->addSpacing(4);
    row->addLayout(text_column);
    row->addStretch();
    row->addWidget(m_close);
    row->addSpacing(26);
}

// The constructor sets no sheet for the row itself, so its border and background come from here.
// An unknown position leaves the current look in place.
void multi_receiver_widget::set_row_position(int position) {
    const QString sheet = banners_row_style(position);
    if (!sheet.isEmpty())
        setStyleSheet(sheet);
}

// Sends the id given at construction, so one receiver can serve several rows. The row does not
// hide or delete itself.
void multi_receiver_widget::on_close_clicked() {
    Q_EMIT close_clicked(m_id);
}

// ---- keyboard_confirmation_field -----------------------------------------------------------

keyboard_confirmation_field::keyboard_confirmation_field(QWidget* parent) : QFrame(parent) {
    auto* layout = new QVBoxLayout(this);
    // The 16 pixels above and below are the 32 that set_fixed_size adds to the frame's height; the
    // two must change together.
    layout->setContentsMargins(0, 16, 0, 16);
}

// Makes the edit on the first call and returns the same one afterwards. The layout gives it this
// frame as parent, which then owns it.
QLineEdit* keyboard_confirmation_field::line_edit() {
    if (m_edit)
        return m_edit;
    m_edit = new QLineEdit;
    layout()->addWidget(m_edit);
    // A size is valid once set_fixed_size has stored one; until then the edit keeps its natural
    // size.
    if (m_edit_size.isValid())
        m_edit->setFixedSize(m_edit_size);
    m_edit->setText(m_text);
    m_edit->setObjectName(QStringLiteral("keyboard_confirmation_edit"));
    m_edit->setStyleSheet(banners_family(QStringLiteral(
        "QLineEdit { background: transparent; border: 1px solid #D9D9D9; border-radius: 4px;"
        " font-family: '@FAMILY@'; font-size: 16px; color: #000000; }"
        "QLineEdit:hover { background: #FBFBFB; padding: 0px; margin: 0px; }"
        "QLineEdit:focus { background: #FBFBFB; border: 1px solid rgba(129, 78, 250, 1); }")));
    return m_edit;
}

// The size is meant for the edit, and the frame adds its margins: a height of 40 makes the frame
// 72 high. It may be called before the edit exists, as the size is stored.
void keyboard_confirmation_field::set_fixed_size(int width, int height) {
    m_edit_size = QSize(width, height);
    if (m_edit)
        m_edit->setFixedSize(m_edit_size);
    setFixedSize(width, height + 32);
}

void keyboard_confirmation_field::set_text(const QString& text) {
    // Kept even when an edit exists, but what the user types is not copied back here: the edit
    // itself holds the current text.
    m_text = text;
    if (m_edit)
        m_edit->setText(text);
}

// Makes the edit if needed, since the navigation takes a real widget.
void keyboard_confirmation_field::add_to_focus_navigation(focus_navigation& navigation) {
    navigation.add_widget(line_edit());
}

// show() also ends up here, so the edit exists before the frame first appears.
void keyboard_confirmation_field::setVisible(bool visible) {
    if (visible)
        (void)line_edit();
    QFrame::setVisible(visible);
}

void keyboard_confirmation_field::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Each showing puts the keyboard focus in the edit, so the user can type without clicking it
    // first.
    line_edit()->setFocus(Qt::PopupFocusReason);
}

// ---- input_monitoring_banner_widget --------------------------------------------------------

input_monitoring_banner_widget::input_monitoring_banner_widget(QWidget* content_row)
    : QFrame(nullptr) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 16);
    layout->setSpacing(0);
    take_content_row(content_row);
}

// Stores the maker without calling it. The row is built by the first content_row call, which
// setVisible(true) also makes; until then the height is not fixed.
input_monitoring_banner_widget::input_monitoring_banner_widget(
    std::function<QWidget*()> make_content_row)
    : QFrame(nullptr), m_make_content(std::move(make_content_row)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 16);
    layout->setSpacing(0);
}

QWidget* input_monitoring_banner_widget::content_row() {
    if (m_make_content) {
        // The maker is moved out and cleared before it runs, so a nested or later call does not
        // build a second row. The explicit nullptr is needed because a moved-from std::function
        // may be in an unspecified state.
        auto make = std::move(m_make_content);
        m_make_content = nullptr;
        take_content_row(make());
    }
    return m_content;
}

void input_monitoring_banner_widget::setVisible(bool visible) {
    if (visible)
        (void)content_row();
    QFrame::setVisible(visible);
}

// Shared by both ways of construction. A null row is logged and leaves the banner empty, without a
// fixed height.
void input_monitoring_banner_widget::take_content_row(QWidget* content_row) {
    m_content = content_row;
    auto* layout = this->layout();
    if (!m_content) {
        OMBI_LOG_ERROR("frontend", "Input monitoring banner built without its content row\n");
        return;
    }
    layout->addWidget(m_content);
    // The height is read right after, so the row must first take its natural size. A row 108 high
    // makes the banner 124, with 16 for the bottom margin.
    m_content->adjustSize();
    setFixedHeight(m_content->height() + 16);
    // The row stands alone in the banner, so all its corners are rounded. Content of another class
    // keeps its own look.
    if (auto* row = dynamic_cast<row_widget*>(m_content))
        row->set_row_position(row_widget::SINGLE_ROW);
    // The content is known just as a QWidget, so the signal is looked up by name at run time.
    // Content without it is still shown, but the banner then emits no click for it.
    if (m_content->metaObject()->indexOfSignal("connection_clicked()") >= 0)
        connect(m_content, SIGNAL(connection_clicked()), this, SLOT(on_content_widget_clicked()));
}

void input_monitoring_banner_widget::on_content_widget_clicked() {
    Q_EMIT clicked();
}

} // namespace ombi::frontend
