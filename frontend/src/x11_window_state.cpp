/*
 * Reads and edits the X11 properties that tell whether a top-level window is iconic, over a
 * short-lived xcb connection opened for the call. Both entry points turn the widget into a window
 * id, return false without one, connect, read, and send a change only if the values found call for
 * it. The connection is not Qt's, and the server keeps requests in order only within one
 * connection, so a change is followed by a round trip before control returns to Qt. Without
 * OMBI_FRONTEND_XCB both functions only return false.
 */
#include "x11_window_state.h"

#include <QGuiApplication>
#include <QWidget>

#ifdef OMBI_FRONTEND_XCB
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <xcb/xcb.h>

#include <ombi/util/logging.h>
#endif

namespace ombi::frontend {

#ifdef OMBI_FRONTEND_XCB
namespace {

// ICCCM's WM_HINTS: flags, input, initial_state, ... (nine 32-bit values); StateHint in flags.
constexpr std::uint32_t x11_state_hint = 1u << 1;
constexpr std::uint32_t x11_normal_state = 1;
constexpr std::uint32_t x11_iconic_state = 3;
constexpr std::size_t x11_wm_hints_length = 9;

// The window's id on the display Qt uses, or 0: not on X11, or no native window yet.
xcb_window_t x11_window_id(QWidget* window) {
    if (window == nullptr || !window->isWindow())
        return 0;
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        return 0;
    // internalWinId() reports the id without creating a native window, which winId() would do as a
    // side effect.
    return static_cast<xcb_window_t>(window->internalWinId());
}

class x11_connection {
public:
    // The display Qt was started on: its DISPLAY.
    x11_connection() : m_connection(xcb_connect(nullptr, nullptr)) {
        if (!ok())
            OMBI_LOG_WARNING("frontend", "The window's state cannot be read: no connection to the "
                                         "X display\n");
    }
    // xcb_connect() returns an object even when it fails, so it is released here whether or not
    // ok() held.
    ~x11_connection() { xcb_disconnect(m_connection); }
    x11_connection(const x11_connection&) = delete;
    x11_connection& operator=(const x11_connection&) = delete;

    bool ok() const { return xcb_connection_has_error(m_connection) == 0; }

    xcb_atom_t atom(const char* name) {
        // The 0 (only_if_exists) lets the server create an unknown atom, so XCB_ATOM_NONE comes
        // back only when the request itself fails.
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection,
            xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t found = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return found;
    }

    // The property's 32-bit values and its type; empty (type none) without one.
    std::vector<std::uint32_t> property(xcb_window_t window, xcb_atom_t name,
                                        xcb_atom_t* type = nullptr) {
        std::vector<std::uint32_t> values;
        if (type)
            *type = XCB_ATOM_NONE;
        // Offset and length count 32-bit units: at most 64 values are read, and the 0 before the
        // window keeps the property in place.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
            nullptr);
        if (reply && reply->format == 32) {
            const auto* first = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            // This length is in bytes: nine hints give 36, and 36 / 4 is the count of values.
            const int length = xcb_get_property_value_length(reply);
            if (length > 0)
                values.assign(first, first + length / 4);
            if (type)
                *type = reply->type;
        }
        std::free(reply);
        return values;
    }

    void set_property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                      const std::vector<std::uint32_t>& values) {
        // Only queued by xcb, as in map(); the wait for a reply in sync() flushes it to the
        // server.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, name, type, 32,
                            static_cast<std::uint32_t>(values.size()), values.data());
    }

    void map(xcb_window_t window) { xcb_map_window(m_connection, window); }

    // Waits until the server has done what was sent, so that Qt's next requests, on its own
    // connection, come after it.
    void sync() {
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_connection_t* m_connection;
};

} // namespace

bool x11_window_start_normal(QWidget* window) {
    const xcb_window_t id = x11_window_id(window);
    if (id == 0)
        return false;
    x11_connection x;
    if (!x.ok())
        return false;
    bool changed = false;
    std::vector<std::uint32_t> hints = x.property(id, XCB_ATOM_WM_HINTS);
    // The state counts only while its flag is set. Hints {3, 1, 3, ...} have the flag but say
    // iconic, so the third value becomes 1; hints {1, 1, 1, ...} lack it, so the flag is added.
    if ((hints.size() < 3 || (hints[0] & x11_state_hint) == 0 || hints[2] != x11_normal_state)) {
        // Pads a short or absent property with zeros to the full nine values; a longer one keeps
        // its length.
        hints.resize(std::max(hints.size(), x11_wm_hints_length), 0);
        hints[0] |= x11_state_hint;
        hints[2] = x11_normal_state;
        x.set_property(id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, hints);
        changed = true;
    }
    // A manager that takes a window on reads its _NET_WM_STATE too.
    const xcb_atom_t net_wm_state = x.atom("_NET_WM_STATE");
    const xcb_atom_t hidden = x.atom("_NET_WM_STATE_HIDDEN");
    std::vector<std::uint32_t> states = x.property(id, net_wm_state);
    const auto before = states.size();
    // The other states keep their order, and the size comparison below avoids a write when nothing
    // was removed.
    states.erase(std::remove(states.begin(), states.end(), hidden), states.end());
    if (states.size() != before) {
        x.set_property(id, net_wm_state, XCB_ATOM_ATOM, states);
        changed = true;
    }
    if (changed) {
        x.sync();
        OMBI_LOG_INFO("frontend", "The hidden window's hints said it would start iconic: made "
                                  "normal before it is shown\n");
    }
    return changed;
}

bool x11_window_restore_iconic(QWidget* window) {
    const xcb_window_t id = x11_window_id(window);
    if (id == 0)
        return false;
    x11_connection x;
    if (!x.ok())
        return false;
    xcb_atom_t type = XCB_ATOM_NONE;
    const xcb_atom_t wm_state = x.atom("WM_STATE");
    const std::vector<std::uint32_t> state = x.property(id, wm_state, &type);
    // A window without WM_STATE reports type none and fails the first test. Should the atom lookup
    // fail too, both types are none and the empty list ends it.
    if (type != wm_state || state.empty() || state[0] != x11_iconic_state)
        return false;
    OMBI_LOG_INFO("frontend", "The window manager holds the window iconic: asking it to restore "
                              "the window\n");
    x.map(id);
    x.sync();
    return true;
}

#else

bool x11_window_start_normal(QWidget*) {
    return false;
}

bool x11_window_restore_iconic(QWidget*) {
    return false;
}

#endif

} // namespace ombi::frontend
