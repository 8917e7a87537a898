// The window under a real window manager (tools/with-xvfb.sh --window-manager starts openbox):
// minimised by its own button or by a task bar, restored, closed, hidden, and what a second
// start then shows, read where a task bar reads it, from the X server's properties of the
// window. Without a window manager (the off-screen platform, or a bare display) the tests skip.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#ifdef OMBI_TEST_XCB
#include <xcb/xcb.h>
#endif

#include "main_widget.h"
#include "running_instance.h"
#include "support/qt_app.h"
#include "support/window_sim.h"

namespace ombi::frontend {
namespace {

#ifdef OMBI_TEST_XCB

// ICCCM's WM_STATE values; NONE where the window has no such property.
enum class managed_wm_state { NONE = -1, WITHDRAWN = 0, NORMAL = 1, ICONIC = 3 };

const char* managed_state_name(managed_wm_state state) {
    switch (state) {
    case managed_wm_state::NONE: return "none";
    case managed_wm_state::WITHDRAWN: return "Withdrawn";
    case managed_wm_state::NORMAL: return "Normal";
    case managed_wm_state::ICONIC: return "Iconic";
    }
    return "?";
}

// What a task bar sees of a window: its WM_STATE, whether _NET_WM_STATE holds
// _NET_WM_STATE_HIDDEN, whether it is mapped and viewable, and whether the manager names it the
// active window. A connection of its own, as another program's.
struct managed_x_view {
    managed_wm_state wm_state = managed_wm_state::NONE;
    bool hidden = false;
    bool viewable = false;
    bool active = false;

    bool shown_in_front() const {
        return wm_state == managed_wm_state::NORMAL && !hidden && viewable && active;
    }
    std::string describe() const {
        return std::string("WM_STATE ") + managed_state_name(wm_state) +
               (hidden ? ", _NET_WM_STATE_HIDDEN" : "") + (viewable ? ", viewable" : ", unmapped") +
               (active ? ", active" : ", not active");
    }
};

class managed_x_connection {
public:
    managed_x_connection() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~managed_x_connection() { xcb_disconnect(m_connection); }
    managed_x_connection(const managed_x_connection&) = delete;
    managed_x_connection& operator=(const managed_x_connection&) = delete;

    bool ok() const { return xcb_connection_has_error(m_connection) == 0; }

    xcb_window_t root() const {
        return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection,
            xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::string(name).size()),
                            name),
            nullptr);
        const xcb_atom_t found = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return found;
    }

    // The 32-bit values of a property, empty without one.
    std::vector<std::uint32_t> property(xcb_window_t window, xcb_atom_t name) {
        std::vector<std::uint32_t> values;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr);
        if (reply && reply->format == 32) {
            const auto* first = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            values.assign(first, first + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }

    // Whether a window manager runs (EWMH: its check window on the root).
    bool managed() { return !property(root(), atom("_NET_SUPPORTING_WM_CHECK")).empty(); }

    managed_x_view view(xcb_window_t window) {
        managed_x_view view;
        if (const auto state = property(window, atom("WM_STATE")); !state.empty())
            view.wm_state = static_cast<managed_wm_state>(state[0]);
        const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
        for (const std::uint32_t value : property(window, atom("_NET_WM_STATE")))
            view.hidden = view.hidden || value == hidden;
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        view.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        const auto active = property(root(), atom("_NET_ACTIVE_WINDOW"));
        view.active = !active.empty() && active[0] == window;
        return view;
    }

    // A client message to the root window about `window`, as a task bar or pager sends it.
    void send_to_root(xcb_window_t window, const char* type, std::uint32_t first,
                      std::uint32_t second = XCB_CURRENT_TIME) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom(type);
        message.data.data32[0] = first;
        message.data.data32[1] = second;
        xcb_send_event(m_connection, 0, root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(m_connection);
    }

    // The initial state of the window's WM_HINTS (ICCCM 4.1.2.4), as the server holds it:
    // NONE without the property or its StateHint.
    managed_wm_state initial_state(xcb_window_t window) {
        constexpr std::uint32_t state_hint = 1u << 1;
        const auto hints = property(window, XCB_ATOM_WM_HINTS);
        if (hints.size() < 3 || (hints[0] & state_hint) == 0)
            return managed_wm_state::NONE;
        return static_cast<managed_wm_state>(hints[2]);
    }

    // From here on the window's property changes and its mapping come to this connection too.
    void watch(xcb_window_t window) {
        m_watched.clear();
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &mask);
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    // What came since watch(), in the server's order: "WM_HINTS" for a change of that property,
    // "map" for the window's mapping; the rest is left out.
    const std::vector<std::string>& watched(xcb_window_t window) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            switch (event->response_type & 0x7f) {
            case XCB_PROPERTY_NOTIFY: {
                const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (change->window == window && change->atom == XCB_ATOM_WM_HINTS)
                    m_watched.emplace_back("WM_HINTS");
                break;
            }
            case XCB_MAP_NOTIFY:
                if (reinterpret_cast<xcb_map_notify_event_t*>(event)->window == window)
                    m_watched.emplace_back("map");
                break;
            default: break;
            }
            std::free(event);
        }
        return m_watched;
    }
    std::string watched_order() const {
        std::string order;
        for (const std::string& event : m_watched)
            order += (order.empty() ? "" : ", ") + event;
        return order.empty() ? "nothing" : order;
    }

private:
    xcb_connection_t* m_connection;
    std::vector<std::string> m_watched;
};

// One thing a person or a task bar does to the window before the program is started again.
enum class managed_step {
    MINIMISE_BY_BUTTON,    // the window's own minimise button
    MINIMISE_BY_TASK_BAR,  // WM_CHANGE_STATE IconicState, as a task bar asks for it
    RESTORE_BY_TASK_BAR,   // _NET_ACTIVE_WINDOW from a task bar
    CLOSE_BY_BUTTON,       // the window's own close button: it hides
    HIDE_BY_REQUEST,       // the hide message another start of the program can send
    ANOTHER_WINDOW_ACTIVE, // another window shown over it takes the keyboard
};

struct managed_case {
    const char* name;
    std::vector<managed_step> steps;
};

// The window on the home screen, shown and active under the window manager.
class WindowManaged : public testing::window_sim_fixture {
protected:
    void SetUp() override {
        window_sim_fixture::SetUp();
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "no X display: " << QGuiApplication::platformName().toStdString();
        if (!x.ok() || !x.managed())
            GTEST_SKIP() << "no window manager runs on this display "
                            "(tools/with-xvfb.sh --window-manager starts one)";
        start("window_roads.json", 2);
    }

    xcb_window_t id() { return static_cast<xcb_window_t>(window().winId()); }
    managed_x_view seen() { return x.view(id()); }
    bool wait_for_seen(const std::function<bool(const managed_x_view&)>& condition) {
        return wait_for([&] { return condition(seen()); });
    }

    QPushButton* frame_button(const char* name) {
        return window().findChild<QPushButton*>(name, Qt::FindDirectChildrenOnly);
    }

    // Does `step` and waits until the X server shows it done.
    void apply(managed_step step, QWidget& other) {
        using s = managed_step;
        switch (step) {
        case s::MINIMISE_BY_BUTTON:
        case s::MINIMISE_BY_TASK_BAR:
            if (step == s::MINIMISE_BY_BUTTON)
                click(frame_button("MinimizeButton"));
            else
                x.send_to_root(id(), "WM_CHANGE_STATE", 3);
            ASSERT_TRUE(wait_for_seen([](const managed_x_view& v) {
                return v.wm_state == managed_wm_state::ICONIC && v.hidden && !v.viewable;
            })) << seen().describe();
            break;
        case s::RESTORE_BY_TASK_BAR:
            // Source 2: a pager or task bar, which a manager obeys at once.
            x.send_to_root(id(), "_NET_ACTIVE_WINDOW", 2);
            ASSERT_TRUE(wait_for_seen([](const managed_x_view& v) {
                return v.wm_state == managed_wm_state::NORMAL && !v.hidden && v.viewable;
            })) << seen().describe();
            break;
        case s::CLOSE_BY_BUTTON:
        case s::HIDE_BY_REQUEST:
            if (step == s::CLOSE_BY_BUTTON)
                click(frame_button("CloseButton"));
            else
                hide_running_instance();
            ASSERT_TRUE(wait_for([&] { return !window().isVisible(); }));
            // The manager lets the window go (withdrawn), as it has long done by the time
            // a person starts the program again.
            ASSERT_TRUE(wait_for_seen([](const managed_x_view& v) {
                return !v.viewable && (v.wm_state == managed_wm_state::NONE ||
                                       v.wm_state == managed_wm_state::WITHDRAWN);
            })) << seen().describe();
            break;
        case s::ANOTHER_WINDOW_ACTIVE:
            other.show();
            other.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
            ASSERT_TRUE(wait_for_seen([](const managed_x_view& v) { return !v.active; }))
                << seen().describe();
            break;
        }
    }

    managed_x_connection x;
};

// Every earlier state a second start can meet: it shows the window normal, in front and active.
TEST_F(WindowManaged, ASecondStartShowsTheWindowFromAnyEarlierState) {
    using s = managed_step;
    const managed_case cases[] = {
        {"minimised, restored by the task bar, closed",
         {s::MINIMISE_BY_BUTTON, s::RESTORE_BY_TASK_BAR, s::CLOSE_BY_BUTTON}},
        {"minimised", {s::MINIMISE_BY_BUTTON}},
        {"closed", {s::CLOSE_BY_BUTTON}},
        {"hidden", {s::HIDE_BY_REQUEST}},
        {"minimised, then hidden", {s::MINIMISE_BY_BUTTON, s::HIDE_BY_REQUEST}},
        {"minimised by the task bar, restored, closed",
         {s::MINIMISE_BY_TASK_BAR, s::RESTORE_BY_TASK_BAR, s::CLOSE_BY_BUTTON}},
        {"minimised and restored twice, closed",
         {s::MINIMISE_BY_BUTTON, s::RESTORE_BY_TASK_BAR, s::MINIMISE_BY_TASK_BAR,
          s::RESTORE_BY_TASK_BAR, s::CLOSE_BY_BUTTON}},
        {"minimised by its button twice, restored each time, closed",
         {s::MINIMISE_BY_BUTTON, s::RESTORE_BY_TASK_BAR, s::MINIMISE_BY_BUTTON,
          s::RESTORE_BY_TASK_BAR, s::CLOSE_BY_BUTTON}},
        {"behind another window", {s::ANOTHER_WINDOW_ACTIVE}},
        {"shown and active", {}},
    };
    ASSERT_TRUE(wait_for_seen([](const managed_x_view& v) { return v.shown_in_front(); }))
        << seen().describe();
    QWidget other;
    other.setWindowTitle(QStringLiteral("another program"));
    other.resize(600, 500);
    for (const managed_case& row : cases) {
        SCOPED_TRACE(row.name);
        for (const managed_step step : row.steps)
            ASSERT_NO_FATAL_FAILURE(apply(step, other));
        // The second start: what it sends the running window.
        bring_running_instance_to_front();
        EXPECT_TRUE(wait_for_seen([](const managed_x_view& v) { return v.shown_in_front(); }))
            << seen().describe();
        EXPECT_TRUE(wait_for([&] {
            return window().isVisible() && !window().isMinimized() && window().isActiveWindow();
        })) << "visible "
            << window().isVisible() << ", minimised " << window().isMinimized() << ", active "
            << window().isActiveWindow();
        EXPECT_FALSE(window().windowState() & Qt::WindowMinimized);
        other.hide();
        testing::pump();
        // The next row starts from a window shown in front, whatever this one left.
        if (!seen().shown_in_front()) {
            x.send_to_root(id(), "_NET_ACTIVE_WINDOW", 2);
            ASSERT_TRUE(wait_for([&] {
                return seen().shown_in_front() && window().isActiveWindow();
            })) << seen().describe();
        }
    }
}

// Qt marks a window it minimises as starting iconic (WM_HINTS) and does not take that mark back
// when a task bar, not Qt, restores the window: a second start of a hidden window so marked
// must take the mark back before it maps the window, or the manager takes the window on
// iconic, there but out of sight. The window goes the way of the older table's row "minimised
// and restored twice" (by its button, then by the task bar, each time restored by the task bar)
// to the state that row reaches when Qt has heard the last restore: Qt holds the window as
// normal, so that it leaves the hints alone at the next showing, and the hints hold its iconic
// mark. Qt hears a restore or misses it as its events happen to come (it holds the window
// minimised then, and its own restoring at the next start writes the hints normal, hiding the
// fault): the task bar minimises and restores the window again until Qt has heard. Then the
// window is closed. What the manager reads is checked where it reads it, in the X server at the
// mapping, not by how the window looks afterwards (it may still come up when the program asks
// the manager again in time).
TEST_F(WindowManaged, AHiddenWindowIsMappedAgainStartingNormal) {
    ASSERT_TRUE(wait_for_seen([](const managed_x_view& v) { return v.shown_in_front(); }))
        << seen().describe();
    QWidget other;
    for (const managed_step step :
         {managed_step::MINIMISE_BY_BUTTON, managed_step::RESTORE_BY_TASK_BAR,
          managed_step::MINIMISE_BY_TASK_BAR, managed_step::RESTORE_BY_TASK_BAR})
        ASSERT_NO_FATAL_FAILURE(apply(step, other));
    const auto heard = [&] { return !(window().windowState() & Qt::WindowMinimized); };
    for (int again = 0; again < 20 && !wait_for(heard, std::chrono::seconds(2)); ++again)
        for (const managed_step step :
             {managed_step::MINIMISE_BY_TASK_BAR, managed_step::RESTORE_BY_TASK_BAR})
            ASSERT_NO_FATAL_FAILURE(apply(step, other));
    ASSERT_TRUE(heard()) << "Qt holds the restored window minimised";
    ASSERT_NO_FATAL_FAILURE(apply(managed_step::CLOSE_BY_BUTTON, other));
    ASSERT_TRUE(heard()) << "Qt holds the closed window minimised";
    ASSERT_EQ(x.initial_state(id()), managed_wm_state::ICONIC)
        << "the hints do not hold Qt's iconic mark: " << managed_state_name(x.initial_state(id()));
    x.watch(id());

    bring_running_instance_to_front();
    const auto mapped = [&] {
        const auto& events = x.watched(id());
        return std::find(events.begin(), events.end(), "map") != events.end();
    };
    ASSERT_TRUE(wait_for(mapped)) << "the window was not mapped again (" << x.watched_order()
                                  << "), its hints saying it starts "
                                  << managed_state_name(x.initial_state(id()));
    const managed_wm_state at_mapping = x.initial_state(id());
    EXPECT_TRUE(wait_for_seen([](const managed_x_view& v) { return v.shown_in_front(); }))
        << seen().describe();
    // What the hints held when the mapping was seen is what the manager read, unless they
    // changed after it.
    EXPECT_EQ(at_mapping, managed_wm_state::NORMAL)
        << "mapped starting " << managed_state_name(at_mapping) << " (" << x.watched_order() << ")";
    const auto& events = x.watched(id());
    EXPECT_EQ(std::find(std::find(events.begin(), events.end(), "map"), events.end(), "WM_HINTS"),
              events.end())
        << "the hints changed after the mapping: " << x.watched_order();
}

#endif

} // namespace
} // namespace ombi::frontend
