#include "system/display_loss.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#ifdef OMBI_FRONTEND_XCB
#include <xcb/xcb.h>
#endif

#include <ombi/util/logging.h>

namespace ombi::frontend {

namespace {

QtMessageHandler display_loss_previous = nullptr;
std::function<void()>* display_loss_quit = nullptr;
bool display_loss_quitting = false;

// A message of Qt's held while its platform starts, with copies of what its context points to.
struct display_loss_message {
    QtMsgType type;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};
// Messages come from any thread: the held ones are taken under the lock.
std::vector<display_loss_message>* display_loss_held = nullptr;
std::mutex display_loss_held_mutex;

std::vector<display_loss_message>* display_loss_take_held() {
    std::lock_guard<std::mutex> lock(display_loss_held_mutex);
    return std::exchange(display_loss_held, nullptr);
}

void display_loss_pass_on(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
    if (display_loss_previous)
        display_loss_previous(type, context, message);
}

// Hands the messages held so far on, in their order, and holds no more.
void display_loss_release() {
    std::vector<display_loss_message>* held = display_loss_take_held();
    if (!held)
        return;
    for (const auto& m : *held) {
        const QMessageLogContext context(m.file.isEmpty() ? nullptr : m.file.constData(), m.line,
                                         m.function.isEmpty() ? nullptr : m.function.constData(),
                                         m.category.isEmpty() ? nullptr : m.category.constData());
        display_loss_pass_on(m.type, context, m.text);
    }
    delete held;
}

// Qt's words as one line of the log: "<category>: <text>", its line breaks as spaces.
QByteArray display_loss_words(const char* category, const QString& text) {
    QByteArray words = text.simplified().toUtf8();
    if (category && *category && std::strcmp(category, "default") != 0)
        words = QByteArray(category) + ": " + words;
    return words;
}

// Why the program quits without a display.
enum class display_loss_reason { BROKE, UNREACHABLE, NO_PLATFORM };

// Whether Qt said, while its platform started, that the platform named is not there at all
// (QT_QPA_PLATFORM names one that is not installed): then no display was tried.
bool display_loss_platform_missing() {
    std::lock_guard<std::mutex> lock(display_loss_held_mutex);
    if (!display_loss_held)
        return false;
    for (const auto& m : *display_loss_held)
        if (m.text.startsWith(QLatin1String("Could not find the Qt platform plugin")))
            return true;
    return false;
}

// Says why in one line on standard error, keeps Qt's words (those it held back as well) in the
// log, runs the program's quit and ends the process with 1: whoever found the display gone must
// not get control back. Where the platform named is not installed, Qt's word of it goes to
// standard error too: it names the platform, and the program's line cannot.
[[noreturn]] void quit_without_display(display_loss_reason reason, const QByteArray& what) {
    display_loss_quitting = true;
    if (std::vector<display_loss_message>* held = display_loss_take_held()) {
        for (const auto& m : *held) {
            const QByteArray words = display_loss_words(m.category.constData(), m.text);
            OMBI_LOG_INFO("frontend", "Qt while its platform started: %s\n", words.constData());
            if (reason == display_loss_reason::NO_PLATFORM && m.type != QtDebugMsg &&
                m.type != QtInfoMsg)
                std::fprintf(stderr, "%s\n", words.constData());
        }
        delete held;
    }
    switch (reason) {
    case display_loss_reason::BROKE:
        std::fputs("OmbiQuen: the connection to the display broke; quitting.\n", stderr);
        OMBI_LOG_ERROR("frontend", "The connection to the display broke (%s): quitting\n",
                       what.constData());
        break;
    case display_loss_reason::UNREACHABLE:
        std::fputs("OmbiQuen: the display cannot be opened; quitting.\n", stderr);
        OMBI_LOG_ERROR("frontend", "The display cannot be opened (%s): quitting\n",
                       what.constData());
        break;
    case display_loss_reason::NO_PLATFORM:
        std::fputs("OmbiQuen: the Qt platform that QT_QPA_PLATFORM names is not installed; "
                   "quitting.\n",
                   stderr);
        OMBI_LOG_ERROR("frontend", "No Qt platform could start (%s): quitting\n", what.constData());
        break;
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

// Whether the X server the program was started on (DISPLAY) still takes a connection.
bool display_loss_server_answers() {
#ifdef OMBI_FRONTEND_XCB
    xcb_connection_t* probe = xcb_connect(nullptr, nullptr);
    const bool answers = probe && xcb_connection_has_error(probe) == 0;
    if (probe)
        xcb_disconnect(probe);
    return answers;
#else
    return true; // not known: Qt's word that the connection broke decides
#endif
}

// Whether `message` is Qt's X11 platform failing at a request of its own (a shared memory
// segment for a picture, say) because the server has ended: it says so before its word that
// the connection broke, which may never come once the program goes on.
bool display_loss_failed_for_the_ended_server(QtMsgType type, const QMessageLogContext& context) {
    if (type != QtWarningMsg && type != QtCriticalMsg)
        return false;
    if (!context.category || std::strncmp(context.category, "qt.qpa.xcb", 10) != 0)
        return false;
    return !display_loss_server_answers();
}

void display_loss_handler(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
    if (!display_loss_quit) {
        display_loss_pass_on(type, context, message);
        return;
    }
    if (display_loss_quitting) {
        // The program's line has been said: what Qt says while the program quits (of the
        // display it lost, mostly) goes to the log. A fatal message ends the process as before.
        if (type == QtFatalMsg)
            display_loss_pass_on(type, context, message);
        else
            OMBI_LOG_INFO("frontend", "Qt while quitting without the display: %s\n",
                          display_loss_words(context.category, message).constData());
        return;
    }
    const QByteArray text = message.toUtf8();
    const bool broke = display_loss::is_broken_connection(text.constData());
    const bool unreachable =
        type == QtFatalMsg && display_loss::is_unreachable_display(text.constData());
    // Qt ends the process as soon as this returns: the quit runs here, and nothing returns.
    if (broke)
        quit_without_display(display_loss_reason::BROKE,
                             display_loss_words(context.category, message));
    if (unreachable)
        quit_without_display(display_loss_platform_missing() ? display_loss_reason::NO_PLATFORM
                                                             : display_loss_reason::UNREACHABLE,
                             display_loss_words(context.category, message));
    if (type != QtFatalMsg) {
        std::lock_guard<std::mutex> lock(display_loss_held_mutex);
        if (display_loss_held) {
            display_loss_held->push_back({type, QByteArray(context.file), context.line,
                                          QByteArray(context.function),
                                          QByteArray(context.category), message});
            return;
        }
    }
    if (display_loss_failed_for_the_ended_server(type, context))
        quit_without_display(display_loss_reason::BROKE,
                             display_loss_words(context.category, message));
    display_loss_release();
    display_loss_pass_on(type, context, message);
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
    quit_without_display(display_loss_reason::BROKE,
                         QByteArrayLiteral("Xlib lost the connection to the X server"));
}

} // namespace

display_loss::display_loss(std::function<void()> quit) {
    display_loss_quit = new std::function<void()>(std::move(quit));
    display_loss_quitting = false;
    {
        std::lock_guard<std::mutex> lock(display_loss_held_mutex);
        display_loss_held = new std::vector<display_loss_message>;
    }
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
    display_loss_release();
    qInstallMessageHandler(display_loss_previous);
    display_loss_previous = nullptr;
    delete display_loss_quit;
    display_loss_quit = nullptr;
}

void display_loss::platform_started() {
    display_loss_release();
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
