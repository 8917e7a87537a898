#include "controls/focus_navigation.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>

#include <ombi/util/logging.h>

namespace ombi::frontend {

QString first_link(const QLabel& label) {
    if (!Qt::mightBeRichText(label.text()) && label.textFormat() != Qt::RichText)
        return QString();
    QTextDocument document;
    document.setHtml(label.text());
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() && !format.anchorHref().isEmpty())
                return format.anchorHref();
        }
    }
    return QString();
}

// ---- menu_behavior::entry and Current ------------------------------------------------------

menu_behavior::entry::~entry() {
    QObject::disconnect(released);
    QObject::disconnect(pressed);
    QObject::disconnect(clicked);
}

bool menu_behavior::Current::valid() const {
    return m_index >= 0 && m_index < static_cast<int>(m_entries->size());
}

namespace {

// The property of a label registered for its link.
constexpr const char* focus_link_property = "ombi_focus_link";
// The property that names a control made anew from the model (set_focus_key).
constexpr const char* focus_key_property = "ombi_focus_key";

// Enabled and not hidden; a label registered for its link only while its text holds one (a
// status line whose link comes and goes, "See release notes").
bool focus_can_take(const QWidget* widget) {
    if (!widget || !widget->isEnabled() || widget->isHidden())
        return false;
    const auto* label = qobject_cast<const QLabel*>(widget);
    return !label || !label->property(focus_link_property).toBool() ||
           !first_link(*label).isEmpty();
}

} // namespace

void set_focus_key(QWidget& widget, const QString& key) {
    widget.setProperty(focus_key_property, key);
}

bool menu_behavior::Current::skippable(const QWidget* widget) const {
    if (focus_can_take(widget))
        return false;
    // Only while something else in the ring can take the focus: a ring of nothing but disabled
    // or hidden controls must not spin.
    for (const auto& e : *m_entries)
        if (focus_can_take(e->widget))
            return true;
    return false;
}

void menu_behavior::Current::next() {
    const int count = static_cast<int>(m_entries->size());
    if (count == 0)
        return;
    QWidget* widget = nullptr;
    // A destroyed control is passed by as a hidden one is; at most once round the ring.
    for (int step = 0; step < count; ++step) {
        if (++m_index >= count)
            m_index = 0;
        widget = (*m_entries)[m_index]->widget;
        if (!skippable(widget))
            break;
    }
    if (widget)
        widget->setFocus(Qt::TabFocusReason);
}

void menu_behavior::Current::previous() {
    const int count = static_cast<int>(m_entries->size());
    if (count == 0)
        return;
    QWidget* widget = nullptr;
    for (int step = 0; step < count; ++step) {
        if (--m_index < 0)
            m_index = count - 1;
        widget = (*m_entries)[m_index]->widget;
        if (!skippable(widget))
            break;
    }
    if (widget)
        widget->setFocus(Qt::BacktabFocusReason);
}

void menu_behavior::Current::seek(int index) {
    m_remembered = nullptr;
    if (index < 0 || index >= static_cast<int>(m_entries->size())) {
        OMBI_LOG_ERROR("frontend", "Focus seek to index %d outside the ring of %d widgets\n", index,
                       static_cast<int>(m_entries->size()));
        m_index = -1;
        return;
    }
    m_index = index;
    QWidget* widget = (*m_entries)[index]->widget;
    // A control its own click took off the screen (a menu's row, which closes the menu) does not
    // take the focus from the screen that click opened.
    if (widget && !widget->hasFocus() && widget->isVisible())
        widget->setFocus(Qt::MouseFocusReason);
}

void menu_behavior::Current::peek(int index) {
    m_remembered = QApplication::focusWidget();
    if (index < 0 || index >= static_cast<int>(m_entries->size())) {
        m_remembered = nullptr;
        OMBI_LOG_ERROR("frontend", "Focus peek at index %d outside the ring of %d widgets\n", index,
                       static_cast<int>(m_entries->size()));
        return;
    }
    if (QWidget* widget = (*m_entries)[index]->widget)
        widget->setFocus(Qt::MouseFocusReason);
}

menu_behavior::entry& menu_behavior::Current::operator*() const {
    if (!valid())
        OMBI_LOG_ERROR("frontend", "Focus entry read at invalid index %d\n", m_index);
    return *(*m_entries).at(static_cast<std::size_t>(m_index));
}

// ---- menu_behavior -------------------------------------------------------------------------

menu_behavior::menu_behavior() = default;
menu_behavior::~menu_behavior() = default;

void menu_behavior::add_widget(QWidget* widget, std::function<void(MENU_IDS)> callback,
                               MENU_IDS target) {
    for (const auto& e : m_entries) {
        if (e->widget == widget) {
            OMBI_LOG_WARNING("frontend", "Adding duplicated widget to tab focus\n");
            return;
        }
    }
    auto e = std::make_unique<entry>();
    e->widget = widget;
    e->target = target;
    e->callback = std::move(callback);
    const int index = static_cast<int>(m_entries.size());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        e->released = QObject::connect(button, &QAbstractButton::released, button,
                                       [this, index] { on_released(index); });
        e->pressed = QObject::connect(button, &QAbstractButton::pressed, button,
                                      [this, index] { on_pressed(index); });
        e->clicked = QObject::connect(button, &QAbstractButton::clicked, button,
                                      [this, index](bool) { on_clicked(index); });
    }
    m_entries.push_back(std::move(e));
}

void menu_behavior::on_pressed(int index) {
    m_current.peek(index);
}

void menu_behavior::on_released(int index) {
    const bool valid = index >= 0 && index < static_cast<int>(m_entries.size());
    const bool still_down = (QApplication::mouseButtons() & Qt::LeftButton) != 0;
    if (valid && !still_down) {
        m_current.remember(nullptr);
        return;
    }
    // The press was dragged off the button and cancelled: the focus goes back where it was.
    if (QWidget* before = m_current.remembered()) {
        before->setFocus(Qt::MouseFocusReason);
    } else if (valid && still_down) {
        QWidget* widget = m_entries[index]->widget;
        if (widget && widget->hasFocus())
            widget->clearFocus();
    }
    m_current.remember(nullptr);
}

void menu_behavior::on_clicked(int index) {
    m_current.seek(index);
    if (!m_current.valid() || m_current.index() != index)
        return;
    entry& e = *m_entries[index];
    if (!e.widget)
        return;
    // A copy: the callback's owner may clear this ring while it runs.
    auto callback = e.callback;
    const MENU_IDS target = e.target;
    if (callback)
        callback(target);
}

void menu_behavior::clear(MENU_IDS id) {
    if (id != OVERLAY_MENU && m_current.valid()) {
        if (QWidget* widget = (*m_current).widget)
            widget->clearFocus();
    }
    m_current.set_index(-1);
    m_current.remember(nullptr);
    m_entries.clear();
}

MENU_IDS menu_behavior::leave() {
    if (m_current.valid()) {
        if (QWidget* widget = (*m_current).widget)
            widget->clearFocus();
    }
    m_current.set_index(-1);
    m_current.remember(nullptr);
    return MAIN_MENU;
}

bool menu_behavior::shown() const {
    for (const auto& e : m_entries)
        if (e->widget && e->widget->isVisible())
            return true;
    return false;
}

std::optional<MENU_IDS> menu_behavior::click_current() {
    QWidget* focused = QApplication::focusWidget();
    if (!m_current.valid() || !(*m_current).widget || !focused)
        return std::nullopt;
    // A label's link opens as its click would: a click in the middle of a paragraph would miss
    // the link. The label keeps the focus, as a button does once its click has run.
    if (auto* label = qobject_cast<QLabel*>(focused)) {
        const QString link = first_link(*label);
        if (!link.isEmpty()) {
            const MENU_IDS target = (*m_current).target;
            Q_EMIT label->linkActivated(link);
            return target;
        }
    }
    const QPointF centre = QRectF(focused->rect()).center();
    auto* press = new QMouseEvent(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton,
                                  Qt::NoModifier);
    auto* release = new QMouseEvent(QEvent::MouseButtonRelease, centre, Qt::LeftButton,
                                    Qt::LeftButton, Qt::NoModifier);
    // A button's click gives it the focus back (its clicked handler seeks the cursor there);
    // nothing does for another control (the language list), which keeps it: its popup then
    // hands the focus back to it when it closes, where the keys go on.
    if (qobject_cast<QAbstractButton*>(focused))
        focused->clearFocus();
    QCoreApplication::postEvent(focused, press);
    QCoreApplication::postEvent(focused, release);
    return (*m_current).target;
}

// ---- sub_menu_behavior ---------------------------------------------------------------------

sub_menu_behavior::sub_menu_behavior(QWidget* parent, MENU_IDS id) : m_parent(parent), m_id(id) {}

MENU_IDS sub_menu_behavior::leave() {
    if (!m_parent)
        return NO_MENU;
    menu_behavior::leave();
    m_parent->hide();
    return MAIN_MENU;
}

// ---- focus_navigation ----------------------------------------------------------------------

menu_behavior* focus_navigation::lookup(MENU_IDS id) {
    return m_menus[id].get();
}

menu_behavior* focus_navigation::menu(MENU_IDS id) const {
    const auto found = m_menus.find(id);
    return found == m_menus.end() ? nullptr : found->second.get();
}

std::function<void(MENU_IDS)> focus_navigation::target_callback() {
    return [this](MENU_IDS target) {
        if (target != NO_MENU && target != OVERLAY_MENU)
            m_current = target;
    };
}

void focus_navigation::add_widget(QWidget* widget) {
    add_widget_with_target(widget, NO_MENU);
}

MENU_IDS focus_navigation::open_menu_or(MENU_IDS otherwise) const {
    for (const MENU_IDS id : {OVERLAY_MENU, MORE_SETTINGS_MENU}) {
        if (const auto* m = menu(id); m && m->shown())
            return id;
    }
    return otherwise;
}

void focus_navigation::settle() {
    if (m_current == MAIN_MENU || m_current == NO_MENU)
        return;
    const auto* m = menu(m_current);
    if (m && m->shown())
        return;
    close(m_current);
}

void focus_navigation::add_widget_with_target(QWidget* widget, MENU_IDS target) {
    auto& slot = m_menus[MAIN_MENU];
    if (!slot)
        slot = std::make_unique<menu_behavior>();
    slot->add_widget(widget, target_callback(), target);
    // A screen built anew under an open menu: the menu keeps the keys.
    m_current = open_menu_or(MAIN_MENU);
}

void focus_navigation::add_menu_widget(QWidget* widget, MENU_IDS id) {
    auto& slot = m_menus[id];
    if (!slot)
        slot = std::make_unique<menu_behavior>();
    slot->add_widget(widget, target_callback(), NO_MENU);
    m_current = id;
}

void focus_navigation::add_sub_menu_widget(QPushButton* button, QWidget* parent, MENU_IDS id) {
    auto& slot = m_menus[id];
    if (!slot)
        slot = std::make_unique<sub_menu_behavior>(parent, id);
    slot->add_widget(button, target_callback(), NO_MENU);
    m_current = id;
}

void focus_navigation::add_link(QLabel* label, MENU_IDS id, bool kept) {
    if (!label || (!kept && first_link(*label).isEmpty()))
        return;
    label->setProperty(focus_link_property, true);
    if (id == MAIN_MENU)
        add_widget(label);
    else
        add_menu_widget(label, id);
}

focus_navigation::place focus_navigation::main_place() const {
    place p;
    const menu_behavior* m = menu(MAIN_MENU);
    if (!m || !m->current().valid())
        return p;
    p.index = m->current().index();
    p.widget = m->ring()[static_cast<std::size_t>(p.index)]->widget;
    if (p.widget)
        p.key = p.widget->property(focus_key_property).toString();
    p.focused = p.widget && p.widget->window()->focusWidget() == p.widget.data();
    return p;
}

void focus_navigation::focus_main_from(int index) {
    menu_behavior* m = menu(MAIN_MENU);
    if (!m || index < 0 || index >= static_cast<int>(m->ring().size()))
        return;
    m->current().set_index(index - 1);
    m->current().next();
}

bool focus_navigation::focus_main_on(const place& where) {
    const menu_behavior* m = menu(MAIN_MENU);
    if (!m)
        return false;
    const auto& ring = m->ring();
    const auto find = [&](const auto& matches) -> int {
        for (std::size_t i = 0; i < ring.size(); ++i)
            if (ring[i]->widget && matches(*ring[i]->widget))
                return static_cast<int>(i);
        return -1;
    };
    int index = -1;
    if (where.widget)
        index = find([&](const QWidget& w) { return &w == where.widget.data(); });
    if (index < 0 && !where.key.isEmpty())
        index = find([&](const QWidget& w) {
            return w.property(focus_key_property).toString() == where.key;
        });
    if (index < 0 || !focus_can_take(ring[static_cast<std::size_t>(index)]->widget))
        return false;
    focus_main_from(index);
    return true;
}

void focus_navigation::restore_main(const place& before) {
    const menu_behavior* m = menu(MAIN_MENU);
    if (!m || before.index < 0 || m->ring().empty())
        return;
    if (focus_main_on(before))
        return;
    // A row of the model that is gone (its device unpaired) leaves no place of its own.
    if (!before.key.isEmpty()) {
        focus_first();
        return;
    }
    focus_main_from(std::min(before.index, static_cast<int>(m->ring().size()) - 1));
}

void focus_navigation::focus_next() {
    if (auto* m = lookup(m_current))
        m->current().next();
}

void focus_navigation::focus_previous() {
    if (auto* m = lookup(m_current))
        m->current().previous();
}

MENU_IDS focus_navigation::activate_current() {
    auto* m = lookup(m_current);
    if (!m)
        return NO_MENU;
    const std::optional<MENU_IDS> clicked = m->click_current();
    if (!clicked) {
        // Nothing activated, and nothing changes: an open menu stays the ring that Escape
        // closes and Tab moves in.
        if (m_current == NO_MENU ||
            (m_current != OVERLAY_MENU && m_current != MAIN_MENU && !m->shown()))
            m_current = MAIN_MENU;
        return NO_MENU;
    }
    const MENU_IDS result = *clicked;
    if (m_current != OVERLAY_MENU)
        m_current = result;
    if (m_current == NO_MENU)
        m_current = MAIN_MENU;
    return result;
}

void focus_navigation::escape() {
    // In the window's own ring there is nothing to close: the control that has the focus keeps
    // it, so that the next Tab moves on from it and Return still presses it.
    if (m_current != MAIN_MENU && m_current != NO_MENU && lookup(m_current))
        close(m_current);
}

namespace {

// Whether the control under the main ring's cursor still stands where the person saw the focus:
// shown in its window (not hidden, nor replaced by another), and a label registered for its
// link still holding one. A control disabled while what it started runs keeps the focus.
bool focus_still_shown(const QWidget* widget) {
    if (!widget || !widget->isVisibleTo(widget->window()))
        return false;
    const auto* label = qobject_cast<const QLabel*>(widget);
    return !label || !label->property(focus_link_property).toBool() ||
           !first_link(*label).isEmpty();
}

} // namespace

void focus_navigation::keep_focus() {
    // A popup's ring that holds the keys is left alone, also while its popup is still to show
    // (a control's click opens it a moment after the key).
    if (m_current != MAIN_MENU)
        return;
    menu_behavior* m = menu(MAIN_MENU);
    // A screen that keeps no control focused (the consent question) gets none here.
    if (!m || !m->current().valid())
        return;
    QWidget* widget = (*m->current()).widget;
    if (focus_still_shown(widget)) {
        if (widget->window()->focusWidget() != widget)
            widget->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Gone or hidden: the focus goes on as Tab would, to the control that took its place (the
    // update check's result after the check) or the next after it.
    m->current().next();
}

void focus_navigation::reset() {
    if (auto* m = lookup(MAIN_MENU))
        m->clear(MAIN_MENU);
    m_current = open_menu_or(MAIN_MENU);
}

void focus_navigation::open(MENU_IDS id) {
    if (id == MAIN_MENU || id == NO_MENU)
        return;
    if (auto* m = lookup(id)) {
        m->current().set_index(-1);
        m->current().remember(nullptr);
    }
    // A popup opened over another keeps the first one's opener.
    if (m_current == MAIN_MENU || m_current == NO_MENU || m_current == id)
        m_opener = main_place();
    m_current = id;
}

void focus_navigation::focus_on(MENU_IDS id, QWidget* widget) {
    menu_behavior* m = menu(id);
    if (!m || !widget)
        return;
    const auto& ring = m->ring();
    for (std::size_t i = 0; i < ring.size(); ++i) {
        if (ring[i]->widget == widget) {
            m->current().set_index(static_cast<int>(i));
            m->current().remember(nullptr);
            widget->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    OMBI_LOG_WARNING("frontend", "A control to focus is not in ring %d\n", static_cast<int>(id));
}

void focus_navigation::close(MENU_IDS id) {
    if (id == MAIN_MENU || id == NO_MENU || m_current != id)
        return;
    // Before the ring is left: hiding its popup reports the closing here once more.
    m_current = MAIN_MENU;
    if (auto* m = lookup(id)) {
        if (id == OVERLAY_MENU)
            m->clear(OVERLAY_MENU);
        else
            (void)m->leave();
    }
    m_current = open_menu_or(MAIN_MENU);
    if (m_current != MAIN_MENU)
        return;
    const place opener = std::exchange(m_opener, place{});
    if (!focus_main_on(opener))
        focus_first();
}

void focus_navigation::follow_click(QWidget* widget) {
    menu_behavior* m = menu(MAIN_MENU);
    if (!m || !widget)
        return;
    const auto& ring = m->ring();
    for (std::size_t i = 0; i < ring.size(); ++i) {
        if (ring[i]->widget == widget) {
            m->current().seek(static_cast<int>(i));
            return;
        }
    }
}

bool focus_navigation::handle_key(int key) {
    settle();
    switch (key) {
    case Qt::Key_Escape: escape(); return true;
    case Qt::Key_Tab: focus_next(); return true;
    case Qt::Key_Backtab: focus_previous(); return true;
    case Qt::Key_Down:
    case Qt::Key_Up:
        // In the main ring the arrows are the controls' own (the language list's).
        if (m_current == MAIN_MENU || m_current == NO_MENU)
            return false;
        if (key == Qt::Key_Down)
            focus_next();
        else
            focus_previous();
        return true;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: activate_current(); return true;
    default: return false;
    }
}

// ---- focus_keys ----------------------------------------------------------------------------

focus_keys::focus_keys(focus_navigation& navigation,
                       std::function<bool(const QWidget* window)> serves, QObject* parent)
    : QObject(parent), m_navigation(navigation), m_serves(std::move(serves)) {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

focus_keys::~focus_keys() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

namespace {

// A key that moves the cursor, which repeats while it is held; the others act once.
bool moving_key(int ring) {
    return ring == Qt::Key_Tab || ring == Qt::Key_Backtab || ring == Qt::Key_Up ||
           ring == Qt::Key_Down;
}

} // namespace

int focus_keys::ring_key(const QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Tab:
        return (event.modifiers() & Qt::ShiftModifier) ? Qt::Key_Backtab : Qt::Key_Tab;
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Up:
    case Qt::Key_Down: return event.key();
    default: return 0;
    }
}

void focus_keys::keep_focus_later() {
    if (m_keep_queued)
        return;
    m_keep_queued = true;
    // After what is under way has run: a control hidden to show another in its place (the
    // update check's result) is looked at once both are done, and a key's posted click first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_keep_queued = false;
            m_navigation.keep_focus();
        },
        Qt::QueuedConnection);
}

bool focus_keys::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
        type != QEvent::MouseButtonPress && type != QEvent::Hide && type != QEvent::WindowActivate)
        return false;
    if (!watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!m_serves || !m_serves(widget->window()))
        return false;
    // A control hidden while it may have had the focus, and the window back in front.
    if (type == QEvent::Hide || type == QEvent::WindowActivate) {
        if (type == QEvent::WindowActivate || !widget->isWindow())
            keep_focus_later();
        return false;
    }
    if (type == QEvent::MouseButtonPress) {
        // A list opened by a click gets the focus back when it closes, as a button does.
        if (qobject_cast<QComboBox*>(widget))
            m_navigation.follow_click(widget);
        return false;
    }
    // Asked once the key has done what it does here, after what that posted (a click).
    struct kept_after_key {
        focus_keys& keys;
        bool press;
        ~kept_after_key() {
            if (press)
                keys.keep_focus_later();
        }
    } kept{*this, type == QEvent::KeyPress};
    auto& key = static_cast<QKeyEvent&>(*event);
    const int ring = ring_key(key);
    if (ring == 0)
        return false;
    // A space typed into a text field is a character.
    if (ring == Qt::Key_Space && qobject_cast<QLineEdit*>(widget))
        return false;
    if (type == QEvent::KeyPress && !(key.isAutoRepeat() && !moving_key(ring)) &&
        !act_on_press(*widget, ring))
        return false; // the arrows of the main ring are the controls' own (the language list's)
    key.accept();
    return true;
}

bool focus_keys::act_on_press(QWidget& widget, int ring) {
    try {
        if (auto* dialog = qobject_cast<QDialog*>(widget.window());
            dialog && ring == Qt::Key_Escape) {
            dialog->reject();
            return true;
        }
        return m_navigation.handle_key(ring);
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("frontend", "A key threw: %s\n", e.what());
    } catch (...) {
        OMBI_LOG_ERROR("frontend", "A key threw an unknown exception\n");
    }
    return true;
}

} // namespace ombi::frontend
