/*
 * Builds the strip at the top of the window and the small popup menu that goes with its button. A
 * click on either popup row runs through one signal mapper, which turns the button into its item
 * number, and leaves as a single signal; a hiding of the popup leaves as a second one. A flag that
 * is up only during prepare keeps that call's own hiding out of the second signal. The style
 * sheets select by object name and by one dynamic property, so names and sheets must change
 * together.
 */
#include "overlays/header_app_widget.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalMapper>
#include <QStyle>
#include <QVBoxLayout>

#include "controls/focus_navigation.h"
#include "controls/ombi_controls.h"
#include "controls/style.h"

namespace ombi::frontend {

namespace {

// The QWidget rule reaches the children too, so the label sets its own 12-pixel height here and
// the button overrides the 34 pixels with a sheet of its own.
QString header_style() {
    return QStringLiteral("QWidget { min-height: 34px; max-height: 34px; background-color: #FBFBFB;"
                          " border-top-left-radius: 8px; border-top-right-radius: 8px; }"
                          "QFrame#header-app { border-bottom: 1px solid rgba(0, 0, 0, 0.1); }"
                          "QLabel#header_app_label { min-height: 12px; max-height: 12px;"
                          " font-family: '@FAMILY@'; font-weight: bold; font-size: 10px;"
                          " color: rgb(0, 0, 0); background: transparent; }")
        .replace(QStringLiteral("@FAMILY@"), style::brand_family());
}

QString header_button_style() {
    return QStringLiteral(
        "QPushButton { min-width: 32px; max-width: 32px; min-height: 32px; max-height: 32px;"
        " background-color: #FBFBFB; color: rgb(129, 78, 250); border-radius: 4px;"
        " outline: none; border: none; image: url(:/img/settings_button_2x.png); }"
        "QPushButton:hover { image: url(:/img/settings_button_hover_2x.png); }"
        "QPushButton:focus { image: url(:/img/settings_button_hover_2x.png);"
        " border: 2px solid rgb(129, 78, 250); }");
}

constexpr int more_settings_width = 172;
// The sheet below gives each row the same 40 pixels, so change both together; two rows make the
// full popup 80 high.
constexpr int more_settings_row_height = 40;

// The first row has no bottom border, because the top border of the last row draws the line
// between them. The alone property marks a last row that stands by itself and then needs its top
// corners rounded as well.
QString more_settings_style() {
    return QStringLiteral("QFrame { margin: 0px; padding: 0px; border-radius: 4px; }"
                          "QPushButton { min-height: 40px; max-height: 40px; min-width: 140px;"
                          " max-width: 140px; padding-left: 16px; background: none;"
                          " background-color: #FFFFFF; font-family: '@FAMILY@'; font-weight: bold;"
                          " font-size: 14px; color: #222425; text-align: left; }"
                          "QPushButton#item_first { border-top: 1px solid rgba(0, 0, 0, 0.1);"
                          " border-left: 1px solid rgba(0, 0, 0, 0.1);"
                          " border-right: 1px solid rgba(0, 0, 0, 0.1);"
                          " border-top-left-radius: 4px; border-top-right-radius: 4px; }"
                          "QPushButton#item_last { border: 1px solid rgba(0, 0, 0, 0.1);"
                          " border-bottom-left-radius: 4px; border-bottom-right-radius: 4px; }"
                          "QPushButton#item_last[alone=\"true\"] { border-top-left-radius: 4px;"
                          " border-top-right-radius: 4px; }"
                          "QPushButton:hover { background-color: #FBFBFB; color: #814EFA; }"
                          "QPushButton:focus { background-color: #FBFBFB; color: #814EFA;"
                          " border: 2px solid #814EFA; outline: none; }")
        .replace(QStringLiteral("@FAMILY@"), style::brand_family());
}

} // namespace

// ---- header_app_widget ---------------------------------------------------------------------

header_app_widget::header_app_widget(QWidget* analytics_parent) : ombi_frame(analytics_parent) {
    setObjectName(QStringLiteral("header-app"));
    setFixedHeight(34);
    setCursor(Qt::OpenHandCursor);
    // Before the children: set on a header that holds them, it would polish each one again.
    setStyleSheet(header_style());
    m_more_settings_button =
        new ombi_button(this, false, ombi_button::PRIMARY_STYLE, analytics_parent);
    m_more_settings_button->setObjectName(QStringLiteral("more-settings-button"));
    m_more_settings_button->setStyleSheet(header_button_style());
    m_more_settings_button->setFixedSize(32, 32);
    m_more_settings_button->setFocusPolicy(Qt::NoFocus);
    // Without a cursor of its own the button would inherit the header's open hand.
    m_more_settings_button->setCursor(Qt::ArrowCursor);
    m_title_label = new QLabel;
    m_title_label->setObjectName(QStringLiteral("header_app_label"));

    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(7);
    layout->addWidget(m_more_settings_button, 0, Qt::AlignLeft);
    // With the 7 before the button and its 32 this starts the title 223 pixels from the left edge;
    // the stretch at the end takes the remaining width.
    layout->addSpacing(184);
    layout->addWidget(m_title_label, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    retranslate();
}

void header_app_widget::retranslate() {
    m_title_label->setText(tr("wemb-pairing-tool-title"));
}

// ---- more_settings_overlay -----------------------------------------------------------------

more_settings_overlay::more_settings_overlay(QWidget* parent, focus_navigation& navigation)
    : ombi_frame(parent), m_layout(new QVBoxLayout(this)), m_mapper(new QSignalMapper(this)),
      m_first(new QPushButton), m_last(new QPushButton), m_shadow(new QGraphicsDropShadowEffect) {
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_first->setObjectName(QStringLiteral("item_first"));
    m_last->setObjectName(QStringLiteral("item_last"));
    m_layout->addWidget(m_first);
    m_layout->addWidget(m_last);
    // The mapper sends out the number stored for the clicked button, so on_row_clicked need not
    // look at the sender. A further row needs both a mapping and a connection to map.
    m_mapper->setMapping(m_first, SETTINGS_ITEM);
    m_mapper->setMapping(m_last, QUIT_APP_ITEM);
    connect(m_first, &QPushButton::clicked, m_mapper, qOverload<>(&QSignalMapper::map));
    connect(m_last, &QPushButton::clicked, m_mapper, qOverload<>(&QSignalMapper::map));
    connect(m_mapper, &QSignalMapper::mappedInt, this, &more_settings_overlay::on_row_clicked);
    navigation.add_sub_menu_widget(m_first, this, MORE_SETTINGS_MENU);
    navigation.add_sub_menu_widget(m_last, this, MORE_SETTINGS_MENU);
    setFixedSize(more_settings_width, 2 * more_settings_row_height);
    // In the parent's coordinates: 36 leaves 2 pixels below a 34-pixel header that starts at the
    // parent's top.
    move(18, 36);
    m_shadow->setBlurRadius(20);
    m_shadow->setOffset(5, 5);
    m_shadow->setColor(QColor(0, 0, 0, 50));
    setGraphicsEffect(m_shadow);
    setStyleSheet(more_settings_style());
    retranslate();
}

// The shadow is the widget's graphics effect, which QWidget deletes.
more_settings_overlay::~more_settings_overlay() = default;

void more_settings_overlay::retranslate() {
    m_first->setText(tr("settings-menu-option"));
    m_last->setText(tr("quit-app-menu-option"));
}

// The flag starts as true, matching the two rows the constructor lays out, so a first call with
// true changes nothing.
void more_settings_overlay::offer_settings(bool offered) {
    if (offered == m_settings_offered)
        return;
    m_settings_offered = offered;
    // A hidden row is out of the keyboard's ring as well.
    m_first->setVisible(offered);
    // Qt does not apply property selectors again when a property changes, so the row is unpolished
    // and polished to take on the corners of its new state.
    m_last->setProperty("alone", !offered);
    style()->unpolish(m_last);
    style()->polish(m_last);
    setFixedSize(more_settings_width,
                 offered ? 2 * more_settings_row_height : m_last->sizeHint().height());
}

void more_settings_overlay::on_row_clicked(int item) {
    Q_EMIT more_settings_overlay_clicked(item);
}

// Qt also delivers this event when a parent hides while the popup is showing, so that is reported
// as a hiding too.
void more_settings_overlay::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_preparing)
        m_preparing = false;
    else
        Q_EMIT more_settings_overlay_hidden();
}

void more_settings_overlay::prepare() {
    // The hide event arrives inside hide(), finds the flag up, lowers it and sends no signal. A
    // flag left up would swallow the report of the next real hiding.
    m_preparing = true;
    raise();
    show();
    hide();
    // A hide of a widget that never showed (its parent not shown yet) delivers no hide event.
    m_preparing = false;
}

} // namespace ombi::frontend
