/*
 * Implements the widgets used across the screens: buttons and labels that report clicks, a
 * hover-sensitive scroll bar, a drop-down, a density-aware image and a busy spinner. A button's
 * click travels from QPushButton::clicked(bool) through on_clicked to the two-string signal, and
 * from there to the analytics slot if the receiver has one; a label emits that signal straight
 * from the mouse press. The image and the spinner keep derived drawing state, a scaled pixmap and
 * an inset arc with its pen, which they recompute when their inputs change. Sizes of rich text are
 * delegated to rich_label_metrics.
 */
#include "controls/ombi_controls.h"

#include <algorithm>
#include <cmath>

#include <QAbstractItemView>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>

#include "controls/picture_prefetch.h"
#include "controls/rich_label_metrics.h"
#include "controls/style.h"

namespace ombi::frontend {

namespace {

// A string-based connection to a receiver without the slot would only print Qt's warning;
// looking first keeps the log clean and loses nothing but the analytics event.
QMetaObject::Connection connect_analytics(QObject* sender, QObject* receiver) {
    // A null receiver or a missing slot gives an empty Connection, which the destructors can still
    // pass to disconnect: it does nothing there.
    if (!receiver)
        return {};
    if (receiver->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(
            "on_handle_click_for_analytics(std::string,std::string)")) < 0)
        return {};
    return QObject::connect(sender, SIGNAL(clicked(std::string, std::string)), receiver,
                            SLOT(on_handle_click_for_analytics(std::string, std::string)));
}

} // namespace

// ---- ombi_button ---------------------------------------------------------------------------

ombi_button::ombi_button(QWidget* parent, bool with_shadow, int style_type)
    : ombi_button(parent, with_shadow, style_type, parent) {}

ombi_button::ombi_button(QWidget* parent, bool with_shadow, int style_type,
                         QObject* analytics_receiver)
    : QPushButton(parent), m_with_shadow(with_shadow), m_style_type(style_type) {
    apply_style();
    m_analytics_connection = connect_analytics(this, analytics_receiver);
    // The inherited clicked(bool) has to be named through QPushButton, because the two-string
    // signal hides it.
    m_clicked_connection =
        connect(this, &QPushButton::clicked, this, [this](bool) { on_clicked(); });
    // Virtual dispatch stops at this class during construction, so a subclass's add_shadow is not
    // the one that runs here.
    if (m_with_shadow)
        add_shadow();
}

ombi_button::~ombi_button() {
    disconnect(m_analytics_connection);
    disconnect(m_clicked_connection);
    // The effect is the widget's: QWidget deletes it with the button.
}

// A style type other than the two constants leaves the current sheet in place.
void ombi_button::apply_style() {
    if (m_style_type == PRIMARY_STYLE)
        style::set_sheet(this, style::primary_button());
    else if (m_style_type == SECONDARY_STYLE)
        style::set_sheet(this, style::secondary_button());
}

void ombi_button::on_clicked() {
    Q_EMIT clicked(m_page_name, objectName().toStdString());
}

void ombi_button::set_page_name(std::string page_name) {
    m_page_name = std::move(page_name);
}

void ombi_button::set_button_style(int style_type) {
    m_style_type = style_type;
    apply_style();
}

// Disabling drops the shadow and enabling builds a fresh one. A button made without a shadow ends
// up with none either way, even if add_shadow was called on it directly.
void ombi_button::set_enabled(bool enabled) {
    setEnabled(enabled);
    if (enabled && m_with_shadow)
        add_shadow();
    else
        remove_shadow();
}

void ombi_button::remove_shadow() {
    // Clearing the effect deletes the installed object, so pointers obtained earlier from shadow()
    // dangle after this.
    setGraphicsEffect(nullptr);
    m_shadow = nullptr;
}

void ombi_button::add_shadow() {
    setGraphicsEffect(nullptr);
    auto* shadow = new QGraphicsDropShadowEffect;
    shadow->setBlurRadius(20);
    shadow->setOffset(5, 5);
    shadow->setColor(QColor(0, 0, 0, 50));
    m_shadow = shadow;
    setGraphicsEffect(shadow);
}

QGraphicsDropShadowEffect* ombi_button::shadow() const {
    return m_shadow.data();
}

// ---- ombi_label ----------------------------------------------------------------------------

ombi_label::ombi_label(QObject* analytics_receiver, bool clickable) : m_clickable(clickable) {
    // A label that is not clickable never connects to the receiver and keeps its inherited cursor.
    if (m_clickable) {
        setCursor(Qt::PointingHandCursor);
        m_analytics_connection = connect_analytics(this, analytics_receiver);
    }
}

ombi_label::~ombi_label() {
    disconnect(m_analytics_connection);
}

rich_label_metrics* ombi_label::metrics() const {
    if (!rich_label_metrics::applies(*this))
        return nullptr;
    // Made on the first size question for which rich_label_metrics applies, so other labels never
    // pay for one. The member is mutable because the const size methods get here.
    if (!m_metrics)
        m_metrics = std::make_unique<rich_label_metrics>();
    return m_metrics.get();
}

void ombi_label::setText(const QString& text) {
    // The hints go before QLabel takes the text, since setting it can make the layout ask for
    // sizes at once. QLabel::setText is not virtual: a call through a QLabel pointer skips this
    // step.
    if (m_metrics && text != QLabel::text())
        m_metrics->forget_hints();
    QLabel::setText(text);
}

QSize ombi_label::sizeHint() const {
    if (rich_label_metrics* m = metrics())
        return m->size_hint(*this);
    return QLabel::sizeHint();
}

QSize ombi_label::minimumSizeHint() const {
    if (rich_label_metrics* m = metrics())
        return m->minimum_size_hint(*this);
    return QLabel::minimumSizeHint();
}

int ombi_label::heightForWidth(int width) const {
    if (rich_label_metrics* m = metrics())
        return m->height_for_width(*this, width);
    return QLabel::heightForWidth(width);
}

void ombi_label::mousePressEvent(QMouseEvent* event) {
    // Both signals fire on the press, not the release, with the analytics one first.
    if (m_clickable) {
        Q_EMIT clicked(m_page_name, objectName().toStdString());
        Q_EMIT clicked();
    }
    // The pointing hand is what tells a press meant for the label's own text (a link) from
    // one the label has taken as a click.
    if (cursor().shape() == Qt::PointingHandCursor)
        QLabel::mousePressEvent(event);
    else
        event->accept();
}

ombi_label_underline_focused::ombi_label_underline_focused(QObject* analytics_receiver,
                                                           bool clickable)
    : ombi_label(analytics_receiver, clickable) {}

void ombi_label_underline_focused::set_underline(bool on) {
    QFont f = font();
    f.setUnderline(on);
    setFont(f);
}

void ombi_label_underline_focused::enterEvent(QEvent* event) {
    // Focus already holds the underline, so hovering changes nothing then; leaveEvent makes the
    // same test so that the pointer's departure does not strip it.
    if (!hasFocus())
        set_underline(true);
    QWidget::enterEvent(event);
}

void ombi_label_underline_focused::leaveEvent(QEvent* event) {
    if (!hasFocus())
        set_underline(false);
    QWidget::leaveEvent(event);
}

void ombi_label_underline_focused::focusInEvent(QFocusEvent* event) {
    set_underline(true);
    QLabel::focusInEvent(event);
}

void ombi_label_underline_focused::focusOutEvent(QFocusEvent* event) {
    // With the pointer still over the label the underline stays, and leaveEvent removes it later.
    if (!testAttribute(Qt::WA_UnderMouse))
        set_underline(false);
    QLabel::focusOutEvent(event);
}

// ---- ombi_scroll_bar -----------------------------------------------------------------------

ombi_scroll_bar::ombi_scroll_bar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {
    style::set_sheet(this, style::scroll_bar_thin());
}

void ombi_scroll_bar::enterEvent(QEvent* event) {
    style::set_sheet(this, style::scroll_bar_wide());
    QWidget::enterEvent(event);
}

void ombi_scroll_bar::leaveEvent(QEvent* event) {
    style::set_sheet(this, style::scroll_bar_thin());
    QWidget::leaveEvent(event);
}

// ---- QDropDownList -------------------------------------------------------------------------

QDropDownList::QDropDownList() : QComboBox(nullptr) {
    setStyleSheet(style::drop_down_list());
    setFocusPolicy(Qt::NoFocus);
}

void QDropDownList::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // With the list closed these keys only open it and are consumed, so the choice stays as it
        // was. Once it is visible, they go on to QComboBox like other keys.
        if (!view()->isVisible()) {
            showPopup();
            event->accept();
            return;
        }
        break;
    default: break;
    }
    QComboBox::keyPressEvent(event);
}

// ---- scalable_image ------------------------------------------------------------------------

scalable_image::scalable_image() : QLabel(nullptr) {}

scalable_image::scalable_image(QSize target_size) : QLabel(nullptr), m_target_size(target_size) {}

// The file is read right here, so the prefetch, which can only be set later, is not consulted for
// this first picture.
scalable_image::scalable_image(const QString& path, QSize target_size)
    : QLabel(nullptr), m_target_size(target_size), m_path(path), m_source(path) {
    rescale();
}

void scalable_image::set_image(const QString& path) {
    if (path == m_path)
        return;
    // Dropping the old source makes rescale fetch the new path, and the dirty flag forces that
    // even when the target size is unchanged.
    m_source = QPixmap();
    m_path = path;
    m_dirty = true;
    rescale();
}

// Only stores the size; the next rescale, at the latest the one in paintEvent, applies it.
void scalable_image::set_target_size(QSize target_size) {
    m_target_size = target_size;
}

qreal scalable_image::device_pixel_ratio() {
    const auto screens = QGuiApplication::screens();
    return screens.isEmpty() ? 1.0 : screens.first()->devicePixelRatio();
}

// Rounds to the nearest pixel: 33 x 20 at a ratio of 1.5 is 49.5 x 30 and becomes 50 x 30.
QSize scalable_image::device_size(QSize target_size) {
    const qreal ratio = device_pixel_ratio();
    return QSize(static_cast<int>(std::round(target_size.width() * ratio)),
                 static_cast<int>(std::round(target_size.height() * ratio)));
}

void scalable_image::rescale() {
    const qreal ratio = device_pixel_ratio();
    const QSize target = device_size(m_target_size);
    // Runs on every paint, so a pixmap already at the target size must end it here; setPixmap
    // would otherwise schedule another paint. Both sizes are in device pixels.
    if (m_scaled.size() == target && !m_dirty)
        return;
    // take can block until the picture is made, and hands it out once. m_source stays null on this
    // path, so a later change of size falls through to reading the file.
    if (m_source.isNull() && m_prefetch && !m_path.isEmpty()) {
        QImage ready = m_prefetch->take(m_path, target);
        if (!ready.isNull()) {
            m_scaled = QPixmap::fromImage(std::move(ready));
            m_scaled.setDevicePixelRatio(ratio);
            m_dirty = false;
            setPixmap(m_scaled);
            return;
        }
    }
    if (m_source.isNull() && !m_path.isEmpty())
        m_source = QPixmap(m_path);
    // The ratio makes the label lay the pixmap out in logical units: 80 x 80 pixels at a ratio of
    // 2 show as 40 x 40.
    m_source.setDevicePixelRatio(ratio);
    m_scaled = m_source.isNull() || target.isEmpty()
                   ? QPixmap()
                   : m_source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_dirty = false;
    setPixmap(m_scaled);
}

void scalable_image::paintEvent(QPaintEvent* event) {
    // Catches a target size or screen ratio that changed since the last paint.
    rescale();
    QLabel::paintEvent(event);
}

// ---- spinner_image -------------------------------------------------------------------------

spinner_image::spinner_image(QSize size, int pen_width_divisor)
    : QLabel(nullptr), m_divisor(pen_width_divisor),
      m_pen(QColor(0x81, 0x4E, 0xFA), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin),
      m_animation(new QPropertyAnimation(this, "angle")) {
    // One turn takes 1000 ms and -1 loops it without end. The values reach set_angle through the
    // "angle" property.
    m_animation->setDuration(1000);
    m_animation->setStartValue(0);
    m_animation->setEndValue(359);
    m_animation->setLoopCount(-1);
    setFixedSize(size);
}

spinner_image::~spinner_image() {
    // The animation was given a target but no parent, so nothing else deletes it.
    delete m_animation;
}

void spinner_image::start() {
    show();
    // KeepWhenStopped lets the same animation be started again after stop and leaves its deletion
    // to the destructor.
    m_animation->start(QAbstractAnimation::KeepWhenStopped);
}

void spinner_image::stop() {
    hide();
    m_animation->stop();
}

bool spinner_image::is_spinning() const {
    return m_animation->state() == QAbstractAnimation::Running;
}

void spinner_image::set_angle(int angle) {
    // Out-of-range angles become 359 rather than wrapping: 360 and -1 both end there.
    if (angle < 0 || angle > 359)
        angle = 359;
    if (angle == m_angle)
        return;
    m_angle = angle;
    Q_EMIT angleChanged();
    update();
}

void spinner_image::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int side = std::min(width(), height());
    m_arc_rect = QRect(0, 0, side, side);
    // A side below the divisor (or no divisor) would divide by zero: such a spinner draws with
    // the thinnest pen instead.
    const int steps = m_divisor > 0 ? std::max(1, side / m_divisor) : 1;
    // With a side of 40 and a divisor of 8, steps is 5 and the pen is 8 wide. The inset is then 5,
    // half the pen plus one pixel, which keeps the stroke inside the widget and leaves an arc
    // square of 30.
    const int pen_width = std::max(1, side / steps);
    m_pen.setWidth(pen_width);
    const int inset = pen_width / 2 + 1;
    m_arc_rect.adjust(inset, inset, -inset, -inset);
}

void spinner_image::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    QPainter painter(this);
    // Qt 5.15 folds its high-quality antialiasing into the ordinary one.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(m_pen);
    // drawArc counts sixteenths of a degree, counter-clockwise when positive, so the negative
    // values run clockwise. Angle 0 starts at -270 degrees, the top, and 90 starts at the right;
    // the span of -4320 is 270 degrees.
    painter.drawArc(m_arc_rect, ((m_angle + 270) % 360) * -16, -4320);
}

} // namespace ombi::frontend
