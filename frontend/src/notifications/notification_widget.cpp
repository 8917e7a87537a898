/*
 * Builds the toasts shown in the screen's corner: a content widget holds labels and buttons, and a
 * frameless window around it sizes, places, fades and finally deletes itself. Setting the content
 * stores a text function and builds the inside from it; a language change runs the same build
 * again with fresh texts. The build depends on its order: texts are set first, then laid out, then
 * measured, because the preferred size is read from the measured labels. Clicks travel outwards as
 * signals, from button to content widget to toast, and the toast emits its own signal before it
 * hides and schedules its deletion.
 */
#include "notifications/notification_widget.h"

#include <algorithm>

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <ombi/util/logging.h>

#include "controls/ombi_controls.h"
#include "controls/style.h"

namespace ombi::frontend {

namespace {

// The sheet is taken by value, so the placeholder is replaced in a private copy and the caller's
// string stays as it was.
QString notification_family(QString sheet) {
    return sheet.replace(QStringLiteral("@FAMILY@"), style::brand_family());
}

// Has no parent yet: the layout it is added to takes ownership. With the margins at zero, the
// distances in a toast come from the explicit spacings, which the size sums below count on.
QHBoxLayout* notification_row() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

QVBoxLayout* notification_column() {
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    return column;
}

// The white card every toast draws its content on.
QWidget* notification_card(QLayout* content) {
    // The rule names the card by its object name, so the white background and rounded corners do
    // not pass down to the labels and buttons inside.
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("notification_card"));
    card->setStyleSheet(QStringLiteral("QWidget#notification_card {"
                                       " background-color: rgba(255, 255, 255, 255);"
                                       " border-radius: 4px; }"));
    card->setAttribute(Qt::WA_StyledBackground);
    // Setting the layout also makes the card the parent of the widgets placed in it, so they are
    // deleted along with the card.
    card->setLayout(content);
    return card;
}

// The log calls format the type with %d, and a scoped enum does not turn into an int by itself.
int notification_type_number(notification_type type) {
    return static_cast<int>(type);
}

} // namespace

// ---- notification_content_widget -----------------------------------------------------------

notification_content_widget::notification_content_widget(QWidget* parent)
    : QWidget(parent), m_title(new QLabel), m_description(new QLabel),
      m_logo(new scalable_image(QStringLiteral(":/img/logo_16x16_2x.png"), QSize(16, 16))),
      m_app_name(new QLabel), m_close(new QPushButton) {
    // The labels and buttons start without a parent. They get one when create_layout puts them
    // into the card, so that call has to follow construction.
    m_title->setObjectName(QStringLiteral("notification_title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(notification_family(
        QStringLiteral("QLabel { font-family: '@FAMILY@'; font-weight: bold; font-size: 16px;"
                       " line-height: 20px; color: #222425; }")));
    m_title->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    // Overrides the vertical half of the size policy: the title keeps one 20 pixel line and can
    // grow in width alone.
    m_title->setFixedHeight(20);
    m_description->setObjectName(QStringLiteral("notification_description"));
    m_description->setTextFormat(Qt::PlainText);
    m_description->setStyleSheet(notification_family(
        QStringLiteral("QLabel { font-family: '@FAMILY@'; font-weight: 300; font-size: 12px;"
                       " line-height: 20px; color: #222425; }")));
    m_logo->setFixedHeight(20);
    m_app_name->setObjectName(QStringLiteral("notification_app_name"));
    m_app_name->setStyleSheet(notification_family(
        QStringLiteral("QLabel { font-family: '@FAMILY@'; font-weight: 400; font-size: 14px;"
                       " line-height: 20px; color: #222425; }")));
    m_app_name->setText(tr("notification-app-name"));
    m_close->setObjectName(QStringLiteral("notification_close_button"));
    m_close->setIcon(QIcon(QStringLiteral(":/img/unpair_2x.png")));
    m_close->setIconSize(QSize(32, 32));
    m_close->setFixedSize(32, 32);
    m_close->setStyleSheet(QStringLiteral(
        "QPushButton#notification_close_button { background-color: #FFFFFF; outline: none;"
        " border: none; margin: 0px; padding: 0px; margin-top: -3px; }"));
    connect(m_close, &QPushButton::clicked, this,
            &notification_content_widget::on_close_button_clicked);
    // A starting size. The toast later fixes the content to its preferred size, which may be wider
    // for a long title.
    setFixedSize(WIDTH, HEIGHT);
    // This rule reaches the buttons inside as well, but a button's own sheet wins over it, which
    // is why the close button sets its background, border and margins itself.
    setStyleSheet(notification_family(QStringLiteral(
        "QPushButton { max-width: 100px; height: 32px; border: 1px solid rgba(0, 0, 0, 0.1);"
        " font-family: '@FAMILY@'; font-weight: bold; font-size: 12px;"
        " color: rgb(129, 78, 250); background-color: #FFFFFF; outline: none;"
        " border-radius: 4px; }")));
    setObjectName(QStringLiteral("notification_content_widget"));
}

void notification_content_widget::set_texts(const std::string& title,
                                            const std::string& description) {
    m_title->setText(QString::fromStdString(title));
    m_description->setText(QString::fromStdString(description));
}

// Shrinks or widens the labels to their current texts. preferred_size reads the resulting title
// width, so this must run after a text change and before the size is asked for.
void notification_content_widget::adjust_sizes() {
    m_title->adjustSize();
    m_description->adjustSize();
    adjustSize();
}

QSize notification_content_widget::preferred_size() {
    // The 40 is the card's horizontal spacing: 20 on the left, 10 before the close button and 10
    // after it. A title 200 wide needs 32 + 200 + 40 = 272, so the width stays 302; one 300 wide
    // gives 372. The height does not depend on the texts.
    return {std::max(WIDTH, m_close->width() + m_title->width() + 40), HEIGHT};
}

void notification_content_widget::on_close_button_clicked() {
    Q_EMIT close_button_clicked();
}

// Runs once per content widget, since a widget accepts a single layout. That is why the toast
// makes a new content widget on a rebuild instead of laying out the old one again.
void notification_content_widget::create_layout() {
    auto* name_row = notification_row();
    name_row->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    name_row->addWidget(m_logo);
    name_row->addSpacing(8);
    name_row->addWidget(m_app_name);
    name_row->addStretch();

    auto* text_column = notification_column();
    text_column->addSpacing(20);
    text_column->addWidget(m_title);
    text_column->addSpacing(2);
    text_column->addWidget(m_description);
    text_column->addSpacing(8);
    text_column->addLayout(name_row);
    text_column->addSpacing(18);

    auto* close_column = notification_column();
    close_column->setAlignment(Qt::AlignTop);
    close_column->addSpacing(15);
    close_column->addWidget(m_close);

    auto* card_row = notification_row();
    card_row->setSpacing(0);
    card_row->setAlignment(Qt::AlignTop);
    card_row->addSpacing(20);
    card_row->addLayout(text_column);
    card_row->addSpacing(10);
    card_row->addLayout(close_column);
    card_row->addSpacing(10);

    // Passing this installs the layout on the content widget. The zero margins let the card fill
    // it to the edges.
    auto* own = new QVBoxLayout(this);
    own->setContentsMargins(0, 0, 0, 0);
    own->setSpacing(0);
    own->addWidget(notification_card(card_row));
}

// ---- update_notification_content_widget ----------------------------------------------------

update_notification_content_widget::update_notification_content_widget(QWidget* parent)
    : notification_content_widget(parent),
      m_install(new ombi_button(nullptr, true, ombi_button::PRIMARY_STYLE)) {
    setObjectName(QStringLiteral("update_notification_content_widget"));
    // An update's description may take several lines, so it wraps, and adjust_sizes works out its
    // height from the width it is given.
    m_description->setWordWrap(true);
    m_description->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    m_app_name->setText(tr("install-update-notification-app-name"));
    m_install->setObjectName(QStringLiteral("install_button"));
    m_install->setStyleSheet(notification_family(QStringLiteral(
        "QPushButton { margin: 0px; height: 40px; font-family: '@FAMILY@'; font-weight: bold;"
        " font-size: 14px; color: #FFFFFF; background-color: rgb(129, 78, 250);"
        " outline: none; border-radius: 4px; }")));
    m_install->setText(tr("install-update-notification-button"));
    show();
    connect(m_install, &QPushButton::clicked, this,
            &update_notification_content_widget::on_install_button_clicked);
}

// The order matters: the base call first fits the title to its text, then the description takes
// over that width and wraps inside it, and the height is computed for that width last.
void update_notification_content_widget::adjust_sizes() {
    notification_content_widget::adjust_sizes();
    m_install->adjustSize();
    m_description->setFixedWidth(m_title->width());
    m_description->adjustSize();
    // A wrapped text's height follows from its width, which adjustSize alone does not use.
    const int height = m_description->hasHeightForWidth()
                           ? m_description->heightForWidth(m_description->width())
                           : m_description->height();
    // Takes the larger of the two heights, so the label is not fixed lower than the one adjustSize
    // gave it.
    m_description->setFixedHeight(std::max(height, m_description->height()));
}

QSize update_notification_content_widget::preferred_size() {
    // Both values have a floor. A description 60 high gives 60 + 150 = 210, while one of 30 or
    // less stays at 180. A title wider than 262 pushes the width past 334.
    return {std::max(MINIMUM_WIDTH, m_close->width() + m_title->width() + 40),
            std::max(MINIMUM_HEIGHT, m_description->height() + 150)};
}

void update_notification_content_widget::on_install_button_clicked() {
    Q_EMIT install_button_clicked();
}

// Replaces the base layout without calling it, since the widget can hold one layout. Here the name
// row lies below the text and the close button, with the install button under it.
void update_notification_content_widget::create_layout() {
    auto* name_row = notification_row();
    name_row->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // This row sits outside card_row, so it needs its own 20 pixels to line up with the title
    // above.
    name_row->addSpacing(20);
    name_row->addWidget(m_logo);
    name_row->addSpacing(8);
    name_row->addWidget(m_app_name);
    name_row->addStretch();

    auto* text_column = notification_column();
    text_column->addSpacing(20);
    text_column->addWidget(m_title);
    text_column->addSpacing(2);
    text_column->addWidget(m_description);
    text_column->addSpacing(8);

    auto* close_column = notification_column();
    close_column->setAlignment(Qt::AlignTop);
    close_column->addSpacing(15);
    close_column->addWidget(m_close);

    auto* card_row = notification_row();
    card_row->setSpacing(0);
    card_row->setAlignment(Qt::AlignTop);
    card_row->addSpacing(20);
    card_row->addLayout(text_column);
    card_row->addSpacing(10);
    card_row->addLayout(close_column);
    card_row->addSpacing(10);

    auto* button_row = notification_row();
    button_row->setSpacing(0);
    button_row->setAlignment(Qt::AlignHCenter);
    button_row->addSpacing(16);
    button_row->addWidget(m_install);
    button_row->addSpacing(16);

    auto* card_column = new QVBoxLayout;
    card_column->setContentsMargins(0, 0, 0, 20);
    card_column->addLayout(card_row);
    card_column->addLayout(name_row);
    card_column->addLayout(button_row);

    auto* own = new QVBoxLayout(this);
    own->setContentsMargins(0, 0, 0, 0);
    own->setSpacing(0);
    own->addWidget(notification_card(card_column));

    // The button's width is derived from the measured title, so the texts must already be set when
    // this layout is made. At the minimum width of 334 the button becomes 294 by 40.
    adjust_sizes();
    m_install->setFixedSize(preferred_size().width() - 40, 40);
}

// ---- notification_widget -------------------------------------------------------------------

notification_widget::notification_widget(notification_type type) : QWidget(nullptr), m_type(type) {
    // setWindowFlags replaces the whole set of flags, so the last call decides: a frameless window
    // that stays on top.
    const Qt::WindowFlags toast = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    setWindowFlags(toast);
    setWindowFlags(toast | Qt::SubWindow);
    setWindowFlags(toast);
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_TranslucentBackground);
    // A toast tells; it must not take the keyboard from what the user is typing in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowOpacity(1.0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Keeps the toast fully transparent until fade_in puts another effect in its place. A plain
    // show() would therefore leave nothing to see.
    auto* hidden = new QGraphicsOpacityEffect(this);
    hidden->setOpacity(0);
    setGraphicsEffect(hidden);
}

void notification_widget::set_content(const std::string& title, const std::string& description) {
    // The lambda holds copies of both strings, so a rebuild after a language change gives the same
    // texts again.
    set_content([title, description] { return std::make_pair(title, description); });
}

void notification_widget::set_content(std::function<std::pair<std::string, std::string>()> texts) {
    m_texts = std::move(texts);
    build_content();
}

// Runs for the first content and for each rebuild. The cast relies on the constructor having
// installed a QVBoxLayout.
void notification_widget::build_content() {
    auto* box = static_cast<QVBoxLayout*>(layout());
    if (m_content) {
        // Still a child for the rest of the event that replaces it.
        m_content->hide();
        m_content->deleteLater();
        m_content = nullptr;
        // Removes the old widget's item and the stretch. Deleting a layout item leaves its widget
        // alone; deleteLater takes care of that one.
        while (QLayoutItem* item = box->takeAt(0))
            delete item;
    }
    if (m_type == notification_type::app_update) {
        auto* update = new update_notification_content_widget(this);
        connect(update, &update_notification_content_widget::install_button_clicked, this,
                &notification_widget::on_app_update_install_button_clicked);
        m_content = update;
    } else {
        m_content = new notification_content_widget(this);
    }
    // Calling an empty std::function would throw, so a missing one counts as two empty texts.
    const auto [title, description] =
        m_texts ? m_texts() : std::make_pair(std::string(), std::string());
    // Texts come before the layout because the update content measures them while it lays itself
    // out.
    m_content->set_texts(title, description);
    m_content->create_layout();
    connect(m_content, &notification_content_widget::close_button_clicked, this,
            &notification_widget::on_close_button_clicked);
    box->addWidget(m_content);
    box->addStretch();

    m_content->adjust_sizes();
    QSize size = m_content->preferred_size();
    const auto screens = QGuiApplication::screens();
    // Without a screen the rectangle is empty, its width is 0 and widest becomes -40, which skips
    // the shortening below.
    const QRect available = screens.isEmpty() ? QRect() : screens.first()->availableGeometry();
    // A title longer than the screen (a device name of a few hundred characters) is cut with an
    // ellipsis so that the toast stays on the screen.
    const int widest = available.width() - 2 * SCREEN_MARGIN;
    if (widest > 0 && size.width() > widest) {
        QLabel* title_label = m_content->title_label();
        // The same sum as in preferred_size, solved for the title: on a screen 1920 wide, widest
        // is 1880 and the title gets 1880 - 32 - 40 = 1808. The lower bound keeps a very narrow
        // screen from giving a negative width.
        const int room = std::max(0, widest - m_content->close_button()->width() - 40);
        title_label->setText(
            title_label->fontMetrics().elidedText(title_label->text(), Qt::ElideRight, room));
        title_label->setFixedWidth(room);
        size.setWidth(widest);
    }
    m_content->setFixedSize(size);
    // A child added to a window already on screen stays hidden until it is shown. On the first
    // build the toast is not visible yet, and the content appears along with it.
    if (isVisible())
        m_content->show();
    // Offsets from the available size only, not its origin: the toast's corner is the same
    // wherever the taskbar is.
    setGeometry(available.width() - size.width() - SCREEN_MARGIN,
                available.height() - size.height() - SCREEN_MARGIN, size.width(), size.height());
}

void notification_widget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Made again, as a toast shown fresh in the new language is.
    if (event->type() == QEvent::LanguageChange && m_content)
        build_content();
}

// The window is shown first, still transparent through the constructor's effect, so it does not
// flash at full opacity before the fade starts.
void notification_widget::show_with_fade_in() {
    show();
    fade_in();
}

void notification_widget::fade_in() {
    auto* opacity = new QGraphicsOpacityEffect(this);
    opacity->setOpacity(0);
    // A widget has one graphics effect and owns it: this call deletes the transparent one from the
    // constructor.
    setGraphicsEffect(opacity);
    // Owned by the effect it animates, so that a toast closed or deleted mid-fade takes its
    // animation with it instead of leaving it to the animation timer.
    auto* animation = new QPropertyAnimation(opacity, "opacity", opacity);
    animation->setDuration(500);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::InCurve);
    // Queued: replacing the effect deletes it, which must not happen inside its animation.
    connect(
        animation, &QAbstractAnimation::finished, this,
        [this] {
            auto* shadow = new QGraphicsDropShadowEffect(this);
            shadow->setBlurRadius(4);
            shadow->setOffset(20, 20);
            shadow->setColor(QColor(0, 0, 0, 26));
            setGraphicsEffect(shadow);
        },
        Qt::QueuedConnection);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Called from a button's signal or the toast's own mouse event, so deletion waits for the event
// loop; deleting at once would destroy objects whose code is still running. Hiding makes the toast
// vanish immediately.
void notification_widget::close_and_destroy() {
    hide();
    deleteLater();
}

// Reacts to the press, not the release. Presses on the labels and the card arrive here because
// those widgets ignore them, while the buttons keep their own.
void notification_widget::mousePressEvent(QMouseEvent* event) {
    if (!m_clickable) {
        event->accept();
        return;
    }
    OMBI_LOG_INFO("frontend", "Notification widget itself is clicked on notification of type: %d\n",
                  notification_type_number(m_type));
    // The signal goes out while the toast is still whole, so directly connected receivers can
    // still use it.
    Q_EMIT notification_clicked();
    close_and_destroy();
}

void notification_widget::on_close_button_clicked() {
    OMBI_LOG_INFO("frontend", "Close button clicked on notificaiton of type: %d\n",
                  notification_type_number(m_type));
    Q_EMIT notification_dismissed();
    close_and_destroy();
}

// The toast installs nothing itself: it passes the request on as a signal and closes, without
// reporting a dismissal or a click.
void notification_widget::on_app_update_install_button_clicked() {
    OMBI_LOG_INFO("frontend", "Install button clicked on notificaiton of type: %d\n",
                  notification_type_number(m_type));
    Q_EMIT notification_install_button_clicked();
    close_and_destroy();
}

} // namespace ombi::frontend
