/*
 * Carries termination signals from an async handler to a callback in the Qt event loop through a
 * non-blocking pipe. The constructor makes the pipe and installs the handlers, watch() attaches a
 * notifier to the read end, and read_pipe() drains it and calls the callback. The handler can
 * reach only file-level variables, so the pipe's ends and the previous actions live there, shared
 * by the whole process.
 */
#include "system/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <QSocketNotifier>

#include <ombi/util/logging.h>

namespace ombi::frontend {

namespace {

constexpr int quit_signal_numbers[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int quit_signal_count = sizeof(quit_signal_numbers) / sizeof(quit_signal_numbers[0]);

// Written by the handler only: the pipe's write end, and what was there before.
volatile sig_atomic_t quit_signal_write_fd = -1;
int quit_signal_read_fd = -1;
// Same index as quit_signal_numbers: entry i is what that signal did before.
struct sigaction quit_signal_previous[quit_signal_count];

extern "C" void quit_signal_handler(int signal) {
    // The interrupted code may be about to read errno after a failed call, and write() can change
    // it.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a request to quit: losing this one changes nothing.
    const ssize_t written = ::write(quit_signal_write_fd, &number, 1);
    (void)written;
    errno = saved;
}

} // namespace

quit_signals::quit_signals() {
    int fds[2];
    // Non-blocking on both ends: the handler never waits on a full pipe, and read_pipe() can read
    // until nothing is left. Close-on-exec keeps the pipe out of programs started from this one.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        OMBI_LOG_ERROR("frontend", "Cannot make the pipe for the quit signals: %s\n",
                       std::strerror(errno));
        return;
    }
    // Stored before the handlers are installed, since a signal may arrive right after the first
    // sigaction().
    quit_signal_read_fd = fds[0];
    quit_signal_write_fd = fds[1];
    struct sigaction action {};
    action.sa_handler = quit_signal_handler;
    sigemptyset(&action.sa_mask);
    // Lets many system calls resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < quit_signal_count; ++i) {
        if (::sigaction(quit_signal_numbers[i], &action, &quit_signal_previous[i]) != 0) {
            OMBI_LOG_ERROR("frontend", "Cannot take %s: %s\n", name_of(quit_signal_numbers[i]),
                           std::strerror(errno));
            // All or nothing: if SIGHUP (i = 2) fails, SIGTERM and SIGINT get their previous
            // actions back before the pipe they write to is closed.
            for (int j = 0; j < i; ++j)
                ::sigaction(quit_signal_numbers[j], &quit_signal_previous[j], nullptr);
            ::close(fds[0]);
            ::close(fds[1]);
            quit_signal_read_fd = -1;
            quit_signal_write_fd = -1;
            return;
        }
    }
    installed_ = true;
}

quit_signals::~quit_signals() {
    if (!installed_)
        return;
    // The notifier goes before its descriptor is closed, and the previous actions return before
    // the write end is.
    delete notifier_;
    notifier_ = nullptr;
    for (int i = 0; i < quit_signal_count; ++i)
        ::sigaction(quit_signal_numbers[i], &quit_signal_previous[i], nullptr);
    const int write_fd = quit_signal_write_fd;
    quit_signal_write_fd = -1;
    ::close(write_fd);
    ::close(quit_signal_read_fd);
    quit_signal_read_fd = -1;
}

void quit_signals::watch(std::function<void(int)> on_quit) {
    // A second call replaces the callback and keeps the notifier. If the constructor failed, the
    // callback is stored but never called.
    on_quit_ = std::move(on_quit);
    if (!installed_ || notifier_)
        return;
    notifier_ = new QSocketNotifier(quit_signal_read_fd, QSocketNotifier::Read, this);
    // A signal that came before this call waits in the pipe: the notifier sees it once the
    // event loop runs, where a quit takes effect.
    connect(notifier_, &QSocketNotifier::activated, this, [this] { read_pipe(); });
}

void quit_signals::read_pipe() {
    // One byte is one signal. With 20 waiting, the reads give 16, then 4, then EAGAIN. The
    // callback runs once for each, so it must bear repeated calls, and it must not destroy this
    // object, which the loop goes on using.
    unsigned char numbers[16];
    for (;;) {
        const ssize_t got = ::read(quit_signal_read_fd, numbers, sizeof numbers);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return; // EAGAIN: the pipe is empty
        for (ssize_t i = 0; i < got; ++i) {
            OMBI_LOG_INFO("frontend", "%s received and hence quitting the app!\n",
                          name_of(numbers[i]));
            if (on_quit_)
                on_quit_(numbers[i]);
        }
    }
}

const char* quit_signals::name_of(int signal) {
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "A signal";
    }
}

} // namespace ombi::frontend
