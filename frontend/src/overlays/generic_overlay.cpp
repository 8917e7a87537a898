#include "overlays/generic_overlay.h"

#include <algorithm>

#include <QBoxLayout>
#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QSpacerItem>
#include <QUrl>

#include <ombi/util/logging.h>

#include "controls/focus_navigation.h"
#include "controls/ombi_controls.h"
#include "controls/style.h"

namespace ombi::frontend {

generic_overlay::generic_overlay(QWidget* parent)
    : QDialog(parent), m_title(new QLabel), m_description(new QLabel),
      m_yes(new ombi_button(this, true, ombi_button::PRIMARY_STYLE)),
      m_no(new ombi_button(this, false, ombi_button::SECONDARY_STYLE)) {
    setWindowModality(Qt::WindowModal);
    setContentsMargins(8, 8, 8, 8);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setMinimumHeight(MINIMUM_HEIGHT);
    setFixedWidth(WIDTH);
    setStyleSheet(QStringLiteral("QDialog { background-color: #FFFFFF;"
                                 " border: 1px solid rgba(0, 0, 0, 0.1); border-radius: 8px; }"));

    const QString family = style::brand_family();
    m_title->setObjectName(QStringLiteral("overlay_title"));
    m_title->setWordWrap(true);
    m_title->setAlignment(Qt::AlignHCenter);
    // The texts draw on the sheet's own white: the window's style sheet, which gives its frames
    // (a label is one) the window's grey, reaches the sheet too, as the window's child.
    m_title->setStyleSheet(QStringLiteral("QLabel { margin: 0px; font-family: '%1';"
                                          " font-weight: bold; font-size: 20px; color: #222425;"
                                          " background: transparent; }")
                               .arg(family));
    m_description->setObjectName(QStringLiteral("overlay_description"));
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignHCenter);
    m_description->setContentsMargins(0, 0, 0, 10);
    m_description->setStyleSheet(
        QStringLiteral("QLabel { margin: 0px; margin-bottom: 16px; font-family: '%1';"
                       " font-size: 14px; font-weight: 300; color: #222425;"
                       " background: transparent; }"
                       " QLabel:focus { background-color: #EFE9FE; border-radius: 4px; }")
            .arg(family));
    m_yes->setObjectName(QStringLiteral("overlay_yes_button"));
    m_yes->setFixedHeight(40);
    m_no->setObjectName(QStringLiteral("overlay_no_button"));
    m_no->setFixedHeight(40);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->addSpacing(24);
    column->addWidget(m_title);
    column->addSpacing(10);
    column->addWidget(m_description);
    column->addWidget(m_yes);
    column->addSpacing(7);
    column->addWidget(m_no);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 14);
    row->addLayout(column);

    connect(m_yes, &QPushButton::clicked, this, &generic_overlay::on_yes_button_clicked);
    connect(m_no, &QPushButton::clicked, this, &generic_overlay::on_no_button_clicked);
    connect(m_description, &QLabel::linkActivated, this,
            &generic_overlay::on_description_link_activated);
}

void generic_overlay::set_content(const QString& title, const QString& description,
                                  const QString& yes_text, const QString& no_text,
                                  focus_navigation& navigation) {
    m_navigation = &navigation;
    navigation.open(OVERLAY_MENU);
    m_title->setText(title);
    m_title->show();
    if (description.isEmpty()) {
        m_description->hide();
    } else {
        m_description->setText(description);
        m_description->show();
        // A link in the text (the support site) comes before the answers.
        navigation.add_link(m_description, OVERLAY_MENU);
    }
    for (auto [button, text] : {std::pair{m_yes, &yes_text}, std::pair{m_no, &no_text}}) {
        if (text->isEmpty()) {
            button->hide();
        } else {
            button->setText(*text);
            button->show();
            navigation.add_menu_widget(button, OVERLAY_MENU);
        }
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // The sheet opens with its default answer focused, so that Return does at once what
    // Escape would: the answer that leaves things as they are (keep the device, go on pairing,
    // not now), or the only one a message has.
    navigation.focus_on(OVERLAY_MENU, no_text.isEmpty() ? m_yes : m_no);
    // A window's size hint is as wide as its texts' lines would like, wider than the sheet for
    // a long text, and its height the wrapped texts' height at that width: the sheet is WIDTH
    // wide, so its height is what its layout needs at that width.
    adjustSize();
    if (layout() && layout()->hasHeightForWidth())
        resize(WIDTH, std::max(minimumHeight(), layout()->totalHeightForWidth(WIDTH)));
}

void generic_overlay::done(int result) {
    QDialog::done(result);
    if (m_navigation)
        m_navigation->close(OVERLAY_MENU);
}

void generic_overlay::on_yes_button_clicked() {
    done(1);
}

void generic_overlay::on_no_button_clicked() {
    done(0);
}

void generic_overlay::on_description_link_activated(QString link) {
    if (!QDesktopServices::openUrl(QUrl(link)))
        OMBI_LOG_WARNING("frontend", "Could not open the link %s\n", link.toStdString().c_str());
}

void generic_overlay::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().brush(QPalette::Window));
    painter.drawRoundedRect(rect(), 8, 8, Qt::AbsoluteSize);
    QWidget::paintEvent(event);
}

// ---- overlay_window_growth -----------------------------------------------------------------

overlay_window_growth::overlay_window_growth(QWidget& window, QBoxLayout& layout,
                                             std::function<void()> adjust_sizes)
    : m_window(&window), m_layout(&layout), m_adjust_sizes(std::move(adjust_sizes)),
      m_old_height(window.height()) {
    if (m_old_height >= OVERLAY_WINDOW_HEIGHT)
        return;
    OMBI_LOG_INFO("frontend", "Window height is expanding to %d from %d for showing overlay\n",
                  OVERLAY_WINDOW_HEIGHT, m_old_height);
    m_spacer = new QSpacerItem(window.width(), OVERLAY_WINDOW_HEIGHT - m_old_height,
                               QSizePolicy::Minimum, QSizePolicy::Minimum);
    layout.addItem(m_spacer);
    if (m_adjust_sizes)
        m_adjust_sizes();
}

overlay_window_growth::~overlay_window_growth() {
    if (!m_spacer)
        return;
    // The window may have gone while the overlay ran (the program quitting).
    if (!m_window || !m_layout)
        return;
    m_layout->removeItem(m_spacer);
    delete m_spacer;
    if (m_adjust_sizes)
        m_adjust_sizes();
    OMBI_LOG_INFO("frontend", "Window height is adjusted back to %d\n", m_old_height);
}

} // namespace ombi::frontend
