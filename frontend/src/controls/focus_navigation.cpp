#include "controls/focus_navigation.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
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
    do {
        if (++m_index >= count)
            m_index = 0;
        widget = (*m_entries)[m_index]->widget;
        if (!widget)
            return;
    } while (skippable(widget));
    widget->setFocus(Qt::TabFocusReason);
}

void menu_behavior::Current::previous() {
    const int count = static_cast<int>(m_entries->size());
    if (count == 0)
        return;
    QWidget* widget = nullptr;
    do {
        if (--m_index < 0)
            m_index = count - 1;
        widget = (*m_entries)[m_index]->widget;
        if (!widget)
            return;
    } while (skippable(widget));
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
    auto* m = lookup(m_current);
    if (m && m->shown())
        return;
    if (m) {
        if (m_current == OVERLAY_MENU)
            m->clear(OVERLAY_MENU);
        else
            (void)m->leave();
    }
    m_current = open_menu_or(MAIN_MENU);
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

void focus_navigation::restore_main(const place& before) {
    const menu_behavior* m = menu(MAIN_MENU);
    if (!m || before.index < 0 || m->ring().empty())
        return;
    const auto& ring = m->ring();
    if (before.widget) {
        for (std::size_t i = 0; i < ring.size(); ++i) {
            if (ring[i]->widget == before.widget) {
                focus_main_from(static_cast<int>(i));
                return;
            }
        }
    }
    focus_main_from(std::min(before.index, static_cast<int>(ring.size()) - 1));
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
    auto* m = lookup(m_current);
    if (!m)
        return;
    if (m_current == OVERLAY_MENU) {
        m->clear(OVERLAY_MENU);
        m_current = MAIN_MENU;
        return;
    }
    const MENU_IDS result = m->leave();
    m_current = result == NO_MENU ? MAIN_MENU : result;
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
    m_current = id;
}

bool focus_navigation::handle_key_release(int key) {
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

} // namespace ombi::frontend
