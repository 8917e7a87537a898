#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace ombi::frontend {

// The keyboard focus rings of the window. Other values are free for further menus.
enum MENU_IDS : int {
    NO_MENU = 0,
    MAIN_MENU = 1,
    MORE_SETTINGS_MENU = 3,
    OVERLAY_MENU = 4,
};

// One ring of controls the keyboard may reach, in registration order, and the cursor on it.
class menu_behavior {
public:
    struct entry {
        entry() = default;
        entry(const entry&) = delete;
        entry& operator=(const entry&) = delete;
        ~entry();

        // Not owned: a widget destroyed while registered reads as none.
        QPointer<QWidget> widget;
        MENU_IDS target = NO_MENU;
        std::function<void(MENU_IDS)> callback;
        QMetaObject::Connection released;
        QMetaObject::Connection pressed;
        QMetaObject::Connection clicked;
    };
    using entries = std::vector<std::unique_ptr<entry>>;

    class Current {
    public:
        explicit Current(entries* ring) : m_entries(ring) {}
        void next();
        void previous();
        void seek(int index);
        void peek(int index);
        entry& operator*() const;
        bool valid() const;
        int index() const { return m_index; }
        void set_index(int index) { m_index = index; }
        QWidget* remembered() const { return m_remembered.data(); }
        void remember(QWidget* widget) { m_remembered = widget; }

    private:
        bool skippable(const QWidget* widget) const;

        entries* m_entries;
        int m_index = -1;
        QPointer<QWidget> m_remembered;
    };

    menu_behavior();
    virtual ~menu_behavior();
    menu_behavior(const menu_behavior&) = delete;
    menu_behavior& operator=(const menu_behavior&) = delete;

    virtual void clear(MENU_IDS id);
    virtual MENU_IDS leave();

    void add_widget(QWidget* widget, std::function<void(MENU_IDS)> callback, MENU_IDS target);
    // Clicks the entry under the cursor, which holds the keyboard focus, and gives its target;
    // nothing when the cursor is on no entry or the focus is elsewhere.
    std::optional<MENU_IDS> click_current();
    // Whether one of the ring's entries is on screen (a popup's ring: whether it is open).
    bool shown() const;

    Current& current() { return m_current; }
    const Current& current() const { return m_current; }
    const entries& ring() const { return m_entries; }

private:
    void on_pressed(int index);
    void on_released(int index);
    void on_clicked(int index);

    entries m_entries;
    Current m_current{&m_entries};
};

// A ring held by a popup: leaving it hides the popup.
class sub_menu_behavior : public menu_behavior {
public:
    sub_menu_behavior(QWidget* parent, MENU_IDS id);
    MENU_IDS leave() override;
    MENU_IDS id() const { return m_id; }

private:
    QPointer<QWidget> m_parent;
    MENU_IDS m_id;
};

// The address of the first link in a label's text; empty when it holds none. A label with a
// link is an entry of a ring like a button: Return opens its link (the label's linkActivated),
// as a click on the link would.
QString first_link(const QLabel& label);

// The window's own Tab chain: its frameless screens keep most controls out of Qt's, so each
// screen registers what the keyboard may reach every time it is rebuilt, and the window hands
// its key releases here.
class focus_navigation {
public:
    focus_navigation() = default;
    focus_navigation(const focus_navigation&) = delete;
    focus_navigation& operator=(const focus_navigation&) = delete;

    void add_widget(QWidget* widget);
    void add_widget_with_target(QWidget* widget, MENU_IDS target);
    void add_menu_widget(QWidget* widget, MENU_IDS id);
    void add_sub_menu_widget(QPushButton* button, QWidget* parent, MENU_IDS id);
    // `add_widget` of a label whose text holds a link, in the main ring or in menu `id`; a label
    // without one is left out, unless `kept`: a label whose link comes and goes with its text
    // stays in the ring, and Tab passes it by while it holds none.
    void add_link(QLabel* label, MENU_IDS id = MAIN_MENU, bool kept = false);

    // Where the main ring's cursor stands: its index and widget, and whether that widget has
    // the focus of its window.
    struct place {
        int index = -1;
        QPointer<QWidget> widget;
        bool focused = false;
    };
    place main_place() const;
    // Gives the focus to the first entry of the main ring from `index` on that can take it,
    // as Tab would, the cursor with it; nothing when the ring ends before `index`.
    void focus_main_from(int index);
    // The focus back where `before` was in a ring built anew: on the same widget when the
    // ring holds it again, else on the entry at the same place (the last, when fewer).
    void restore_main(const place& before);

    void focus_next();
    void focus_previous();
    // Clicks the entry under the cursor of the current ring. With none under it (no Tab or
    // arrow has put the cursor on an entry yet) nothing is activated, and an open menu keeps
    // the keys.
    MENU_IDS activate_current();
    void escape();
    // Empties the main ring for a screen built anew; a menu open over it keeps the keys.
    void reset();
    // A popup's ring takes the keys as the popup opens, with the cursor on no entry yet.
    void open(MENU_IDS id);

    // Tab, Backtab, Escape, Space, Return and Enter, and Down and Up in an open menu (as Tab
    // and Backtab); returns whether the key was one of them. A menu that closed without a key
    // (a click elsewhere) hands the keys back to the main ring first.
    bool handle_key_release(int key);

    MENU_IDS current_menu() const { return m_current; }
    // The ring of `id`, null when none was made.
    menu_behavior* menu(MENU_IDS id) const;

private:
    menu_behavior* lookup(MENU_IDS id);
    std::function<void(MENU_IDS)> target_callback();
    // The ring of a popup that is open (the overlay's before the more-settings menu's), or
    // `otherwise` when none is.
    MENU_IDS open_menu_or(MENU_IDS otherwise) const;
    // A popup's ring that holds the keys though the popup is no longer open gives them back.
    void settle();

    std::map<MENU_IDS, std::unique_ptr<menu_behavior>> m_menus;
    MENU_IDS m_current = NO_MENU;
};

} // namespace ombi::frontend
