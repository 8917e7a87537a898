#pragma once

#include <functional>

// The display going away under the program (the X server ends first at some log-outs, or
// crashes). Qt's xcb platform then says "The X11 connection broke" and calls exit(), which
// runs the static destructors while the program's threads still run: the process crashed,
// with its sockets left behind and the settings changed in the last second lost. Qt gives no
// other sign of it, so that line is the hook: Qt's message handler hears it and, instead of
// returning to Qt, runs the program's quit (`quit`, on the GUI thread, with the event loop
// held where Qt stopped it, so it must not need the loop), says so in a line on standard
// error and in the log, and ends the process with 1. Xlib, which the platform opens the
// display with, may find the connection broken first, in a call of its own (while the platform
// starts, say): its handler of a broken connection does the same. And Qt's X11 platform may fail
// at a request of its own first (a picture's shared memory) and warn of it: such a warning, when
// the server no longer takes a connection, is the display going as well.
//
// The same holds at the start, when the display named (DISPLAY) cannot be opened: Qt's fatal
// message that no platform could be initialised would abort the process, with the sockets of
// the parts already started left behind.
//
// Either way standard error gets the program's one line, and the log Qt's own words: what Qt
// says while its platform starts is held back until `platform_started`, since a start that
// cannot open the display ends in Qt's lines of a plugin that could not be loaded and its advice
// to reinstall the application, which sends a person the wrong way; what it says while the
// program quits without its display goes to the log as well.
//
// One object at a time; the destructor puts the previous message handler back. Every other
// message goes on to that handler as before (those held back, once the platform has started or
// the object ends).

namespace ombi::frontend {

class display_loss {
public:
    explicit display_loss(std::function<void()> quit);
    ~display_loss();
    display_loss(const display_loss&) = delete;
    display_loss& operator=(const display_loss&) = delete;

    // The platform is up (the application object is made): Qt's messages held back so far go on
    // to the previous handler, in their order, and the next ones go there at once.
    void platform_started();

    // Whether `message` is Qt's word that the display's connection broke.
    static bool is_broken_connection(const char* message);
    // Whether `message` is Qt's last word when no display could be opened at the start (its
    // fatal message, which would abort the process).
    static bool is_unreachable_display(const char* message);
};

} // namespace ombi::frontend
