#include "system/display_loss.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <ombi/util/logging.h>

namespace ombi::frontend {

namespace {

QtMessageHandler display_loss_previous = nullptr;
std::function<void()>* display_loss_quit = nullptr;
bool display_loss_quitting = false;

// Says why in a line on standard error and in the log, runs the program's quit and ends the
// process with 1: whoever found the display gone must not get control back.
[[noreturn]] void quit_without_display(bool broke, const char* what) {
    display_loss_quitting = true;
    if (broke) {
        std::fputs("OmbiQuen: the connection to the display broke; quitting.\n", stderr);
        OMBI_LOG_ERROR("frontend", "The connection to the display broke (%s): quitting\n", what);
    } else {
        std::fputs("OmbiQuen: the display cannot be opened; quitting.\n", stderr);
        OMBI_LOG_ERROR("frontend", "The display cannot be opened (%s): quitting\n", what);
    }
    try {
        (*display_loss_quit)();
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("frontend", "Quitting without the display failed: %s\n", e.what());
    } catch (...) {
        OMBI_LOG_ERROR("frontend", "Quitting without the display failed\n");
    }
    std::fflush(nullptr);
    ::_exit(1);
}

void display_loss_handler(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
    if (display_loss_previous)
        display_loss_previous(type, context, message);
    if (display_loss_quitting || !display_loss_quit)
        return;
    const QByteArray text = message.toUtf8();
    const bool broke = display_loss::is_broken_connection(text.constData());
    const bool unreachable =
        type == QtFatalMsg && display_loss::is_unreachable_display(text.constData());
    if (!broke && !unreachable)
        return;
    // Qt ends the process as soon as this returns: the quit runs here, and nothing returns.
    quit_without_display(broke, text.constData());
}

// Xlib's handler of a broken connection: int handler(Display*), set with XSetIOErrorHandler.
using x_io_handler = int (*)(void*);
using x_set_io_handler = x_io_handler (*)(x_io_handler);
x_set_io_handler display_loss_x_set = nullptr;
x_io_handler display_loss_x_previous = nullptr;

// Xlib's own default prints "X connection to ... broken" and calls exit(), as Qt's does.
int display_loss_x_io_error(void* display) {
    if (display_loss_quitting || !display_loss_quit) {
        if (display_loss_x_previous)
            display_loss_x_previous(display);
        ::_exit(1);
    }
    quit_without_display(true, "Xlib lost the connection to the X server");
}

} // namespace

display_loss::display_loss(std::function<void()> quit) {
    display_loss_quit = new std::function<void()>(std::move(quit));
    display_loss_quitting = false;
    display_loss_previous = qInstallMessageHandler(display_loss_handler);
    // Qt's X11 platform opens the display with Xlib, which finds a broken connection in its own
    // calls too (while the platform starts, say) and then ends the process with exit() before
    // Qt says a word. Its handler is set in the copy of the library the platform will use
    // (loaded here when it is not yet); a system without it has no X11 platform either.
    if (void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL)) {
        display_loss_x_set = reinterpret_cast<x_set_io_handler>(::dlsym(x11, "XSetIOErrorHandler"));
        if (display_loss_x_set)
            display_loss_x_previous = display_loss_x_set(&display_loss_x_io_error);
    }
}

display_loss::~display_loss() {
    // Put back only if it is still ours: Qt's platform may set a handler of its own once it has
    // opened the display, which stays.
    if (display_loss_x_set) {
        const x_io_handler current = display_loss_x_set(display_loss_x_previous);
        if (current != &display_loss_x_io_error)
            display_loss_x_set(current);
    }
    display_loss_x_set = nullptr;
    display_loss_x_previous = nullptr;
    qInstallMessageHandler(display_loss_previous);
    display_loss_previous = nullptr;
    delete display_loss_quit;
    display_loss_quit = nullptr;
}

bool display_loss::is_unreachable_display(const char* message) {
    static constexpr char prefix[] =
        "This application failed to start because no Qt platform plugin could be initialized";
    return message && std::strncmp(message, prefix, sizeof prefix - 1) == 0;
}

bool display_loss::is_broken_connection(const char* message) {
    static constexpr char prefix[] = "The X11 connection broke";
    return message && std::strncmp(message, prefix, sizeof prefix - 1) == 0;
}

} // namespace ombi::frontend
