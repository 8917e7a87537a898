#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

class QKeyEvent;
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

// Names a control of a ring that its screen makes anew from the model on every rebuild (a
// device's row or its ×), so that the focus finds it again in the new screen, and knows when it
// is gone (the device unpaired).
void set_focus_key(QWidget& widget, const QString& key);

// The window's own Tab chain: its frameless screens keep most controls out of Qt's, so each
// screen registers what the keyboard may reach every time it is rebuilt, and the window hands
// its key presses here (focus_keys).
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
        // The widget's focus key, empty when it has none.
        QString key;
        bool focused = false;
    };
    place main_place() const;
    // Gives the focus to the first entry of the main ring from `index` on that can take it,
    // as Tab would, the cursor with it; nothing when the ring ends before `index`.
    void focus_main_from(int index);
    // The focus back where `before` was in a ring built anew: on the same widget, or the one
    // made anew under its focus key, when the ring holds it again; on the first control when
    // a widget with a key is gone; else on the entry at the same place (the last, when fewer).
    void restore_main(const place& before);
    // Where the screen's first control stands in the main ring (the window's header comes
    // before it): a new screen, and a popup whose opener is gone, give the focus there.
    void set_first_control(int index) { m_first_control = index; }
    void focus_first() { focus_main_from(m_first_control); }

    void focus_next();
    void focus_previous();
    // Clicks the entry under the cursor of the current ring. With none under it (no Tab or
    // arrow has put the cursor on an entry yet) nothing is activated, and an open menu keeps
    // the keys.
    MENU_IDS activate_current();
    // Closes the open popup; in the window's own ring the focus stays where it is.
    void escape();
    // Holds the main ring's rule: after any key and any change of a screen, and when the window
    // comes back to the front, the control that had the focus has it still, or, when it was
    // hidden, replaced or destroyed meanwhile, the next one that can take it (as Tab would), so
    // that exactly one control is framed and Tab moves on from it. Nothing while a popup holds
    // the keys, or while the screen keeps no control focused (the cursor on no entry).
    void keep_focus();
    // Empties the main ring for a screen built anew; a menu open over it keeps the keys.
    void reset();
    // A popup's ring takes the keys as the popup opens, with the cursor on no entry yet; the
    // control of the main ring that had the focus is the popup's opener.
    void open(MENU_IDS id);
    // Puts the cursor of ring `id` on `widget`, which takes the focus (a popup not shown yet:
    // once it shows): a popup opens with its default control focused.
    void focus_on(MENU_IDS id, QWidget* widget);
    // The popup of ring `id` closed (by a key, a click on one of its entries or elsewhere):
    // when its ring holds the keys, they go back to the main ring, and the focus to the
    // opener, or to the first control when the opener is gone. Nothing otherwise.
    void close(MENU_IDS id);
    // A click on `widget`, a control of the main ring that is no button (a button's own
    // press does the same): the cursor and the focus go to it.
    void follow_click(QWidget* widget);

    // Tab, Backtab, Escape, Space, Return and Enter, and Down and Up in an open menu (as Tab
    // and Backtab), as they are pressed; returns whether the key was one of them. A menu that
    // closed without a key (a click elsewhere) hands the keys back to the main ring first.
    bool handle_key(int key);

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

    // Focuses the entry of the main ring that `where` names (its widget, else the one with
    // its key); false when the ring holds none that can take the focus.
    bool focus_main_on(const place& where);

    std::map<MENU_IDS, std::unique_ptr<menu_behavior>> m_menus;
    MENU_IDS m_current = NO_MENU;
    int m_first_control = 0;
    // The control of the main ring that had the focus when the open popup opened.
    place m_opener;
};

// The navigation keys of the windows `serves` accepts (the main window, its modal overlay),
// taken from the application's events before any control sees them: each acts once, on its
// press, on the control that has the focus then, and its release does nothing (a release may
// follow a list or popup that the press closed, and lands on whatever has the focus after
// it). Shift+Tab moves back however its two keys are let go, a held Return acts once, and
// Escape in a dialog closes it. A click on a control of the main ring that is no button
// puts the cursor there (follow_click). After every key, a control of the windows hidden and
// the window activated, the focus is kept (focus_navigation::keep_focus). Installs itself on
// the application while it lives.
class focus_keys : public QObject {
public:
    focus_keys(focus_navigation& navigation, std::function<bool(const QWidget* window)> serves,
               QObject* parent = nullptr);
    ~focus_keys() override;
    focus_keys(const focus_keys&) = delete;
    focus_keys& operator=(const focus_keys&) = delete;

    // The ring's key a press stands for (Tab with Shift held is Backtab), 0 for one the rings
    // leave to the controls.
    static int ring_key(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A press of the ring's key `ring` on `widget`; false when the rings leave it to the
    // control.
    bool act_on_press(QWidget& widget, int ring);
    // focus_navigation::keep_focus once the events under way have run; once for many asks.
    void keep_focus_later();

    focus_navigation& m_navigation;
    std::function<bool(const QWidget*)> m_serves;
    bool m_keep_queued = false;
};

} // namespace ombi::frontend
