#include "system/display_loss.h"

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
    display_loss_quitting = true;
    if (broke) {
        std::fputs("OmbiQuen: the connection to the display broke; quitting.\n", stderr);
        OMBI_LOG_ERROR("frontend", "The connection to the display broke (%s): quitting\n",
                       text.constData());
    } else {
        std::fputs("OmbiQuen: the display cannot be opened; quitting.\n", stderr);
        OMBI_LOG_ERROR("frontend", "The display cannot be opened (%s): quitting\n",
                       text.constData());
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

} // namespace

display_loss::display_loss(std::function<void()> quit) {
    display_loss_quit = new std::function<void()>(std::move(quit));
    display_loss_quitting = false;
    display_loss_previous = qInstallMessageHandler(display_loss_handler);
}

display_loss::~display_loss() {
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
