/*
 * Makes a top-level window that other processes can steer. Its constructor opens a message window
 * under the shared name and has a socket notifier watch its descriptor; waiting messages are read
 * in a batch and handled by id as showing, hiding or quitting. A close by the user and WM_CLOSE
 * take the same path through closeEvent, which hides. A window whose message window could not be
 * made still works on screen but gets no messages.
 */
#include "running_window.h"

#include <exception>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHideEvent>
#include <QShowEvent>
#include <QSocketNotifier>

#include <ombi/platform/message_window.h>
#include <ombi/util/app_config.h>
#include <ombi/util/logging.h>

#include "running_instance.h"

namespace ombi::frontend {

running_window::running_window(const start_options& options, QWidget* parent)
    : QWidget(parent), options_(options) {
    const QString title = QString::fromStdString(ombi::app_config::main_window_name());
    setObjectName(title);
    setWindowTitle(title);
    resize(516, 600);
    std::string error;
    messages_ =
        ombi::platform::message_window::create(ombi::app_config::main_window_name(), &error);
    if (!messages_) {
        OMBI_LOG_ERROR("frontend", "The window cannot be reached by other programs: %s\n",
                       error.c_str());
        return;
    }
    // The notifier fires from Qt's event loop when the descriptor has something to read, so
    // messages are handled on the window's own thread.
    notifier_ = new QSocketNotifier(messages_->descriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &running_window::on_messages_waiting);
}

running_window::~running_window() {
    // The notifier watches the message window's descriptor: it goes first.
    delete notifier_;
    notifier_ = nullptr;
    messages_.reset();
}

bool running_window::reachable() const {
    return messages_ != nullptr;
}

void running_window::show_ui_based_on_flags() {
    // Either flag alone keeps the window off the screen; with both set, the log gives the system
    // launch as the reason.
    if (!options_.startup && !options_.silent) {
        show();
        return;
    }
    // Made, but never mapped: without a compositor a window of opacity 0 would still show.
    (void)winId();
    OMBI_LOG_INFO("frontend", "App made to run in background because %s\n",
                  options_.startup ? "App was launched by system" : "it is a silent launch");
    hide_running_instance();
}

void running_window::on_messages_waiting() {
    try {
        for (const auto& message : messages_->read())
            handle_message(message);
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("frontend", "Window message failed: %s\n", e.what());
    } catch (...) {
        OMBI_LOG_ERROR("frontend", "Window message failed\n");
    }
}

void running_window::handle_message(const ombi::platform::window_message& message) {
    switch (message.id) {
    case ombi::platform::WM_USER:
        OMBI_LOG_INFO("frontend", "WM_USER_BRING_APP_TO_FRONT message received and hence bring "
                                  "app to the front\n");
        show_and_activate();
        break;
    case ombi::platform::WM_CLOSE: close(); break;
    case ombi::platform::WM_QUIT:
        OMBI_LOG_INFO("frontend", "WM_QUIT message received and hence quitting the app!\n");
        QCoreApplication::quit();
        break;
    default: break;
    }
}

void running_window::show_and_activate() {
    // show() alone would leave a minimized window minimized, so showNormal() restores it. raise()
    // then lifts it above other windows and activateWindow() asks for the keyboard focus.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void running_window::closeEvent(QCloseEvent* event) {
    try {
        hide();
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("frontend", "Closing the window failed: %s\n", e.what());
    }
    // Refusing the close leaves the window hidden but alive, so a later WM_USER can show it, and
    // Qt does not count it as the last window closed.
    event->ignore();
}

void running_window::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    OMBI_LOG_INFO("frontend", "running_window shown\n");
}

void running_window::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    OMBI_LOG_INFO("frontend", "running_window hidden\n");
}

} // namespace ombi::frontend
