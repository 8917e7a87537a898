#pragma once

#include <memory>

#include <QWidget>

#include "command_line.h"

class QSocketNotifier;
class QCloseEvent;
class QShowEvent;
class QHideEvent;

namespace ombi::platform {
class message_window;
struct window_message;
} // namespace ombi::platform

namespace ombi::frontend {

// The program's top-level window until the main window takes its place: titled
// "OmbiQuenMainWindow", it is what a second start and the updater find, and it answers their
// messages (WM_USER: to the front, WM_CLOSE: hide, WM_QUIT: end the program). Closing hides
// it; the program runs on until it is asked to quit.
class running_window : public QWidget {
    Q_OBJECT
public:
    explicit running_window(const start_options& options, QWidget* parent = nullptr);
    ~running_window() override;

    // Shows the window, unless the program was started by the system (--startup) or
    // silently (--silent): then the window exists but is never mapped.
    void show_ui_based_on_flags();

    // Whether other programs can reach this window (its message window was made).
    bool reachable() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private Q_SLOTS:
    void on_messages_waiting();

private:
    void handle_message(const ombi::platform::window_message& message);
    void show_and_activate();

    start_options options_;
    std::unique_ptr<ombi::platform::message_window> messages_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace ombi::frontend
