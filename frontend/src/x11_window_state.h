#pragma once

class QWidget;

// What the window manager holds of a top-level window on X11, read and written through a
// connection of our own to the display Qt shows the window on. On another platform (or in a
// build without libxcb) each is a no-op that returns false.

namespace ombi::frontend {

// Before a hidden window is mapped again: its WM_HINTS say that it starts normal (ICCCM
// 4.1.2.4), and its _NET_WM_STATE no longer holds _NET_WM_STATE_HIDDEN. Qt writes "iconic"
// there when it minimises the window, and leaves it when the window manager, not Qt, restores
// the window (a task bar's activation): the next map would start the window iconic, there but
// out of sight. True when a hint was changed.
bool x11_window_start_normal(QWidget* window);

// Whether the window manager holds the window iconic (WM_STATE IconicState); if so, the window
// is mapped, which is how a client asks to have an iconic window restored (ICCCM 4.1.4),
// whether or not Qt has heard that the window was minimised.
bool x11_window_restore_iconic(QWidget* window);

} // namespace ombi::frontend
