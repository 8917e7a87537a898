#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP as a request to quit, taken into the Qt event loop: the handler
// only writes the signal's number into a pipe (write(2) is async-signal-safe), and a socket
// notifier on the pipe's other end hands it to the quit callback on the GUI thread. A session
// that ends sends SIGTERM; without this the default action would end the process before the
// settings store wrote its last change and before any clean-up ran.
//
// One object at a time. The handlers are in place from construction, so a signal that comes
// before watch() waits in the pipe; the destructor puts the previous handlers back.

namespace ombi::frontend {

class quit_signals : public QObject {
    Q_OBJECT
public:
    quit_signals();
    ~quit_signals() override;
    quit_signals(const quit_signals&) = delete;
    quit_signals& operator=(const quit_signals&) = delete;

    // From now on each signal received calls `on_quit` with its number, on this object's thread.
    void watch(std::function<void(int)> on_quit);

    // The name the log gives a signal ("SIGTERM").
    static const char* name_of(int signal);

private:
    void read_pipe();

    bool installed_ = false;
    QSocketNotifier* notifier_ = nullptr;
    std::function<void(int)> on_quit_;
};

} // namespace ombi::frontend
