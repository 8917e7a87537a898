// Entry of OmbiQuen: decides first whether another instance of the user runs (and then only
// brings that one to the front), starts the backend and the router in the first instance, runs
// the window and takes everything down again in reverse order.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QString>
#include <QStringList>

#include <devio/log/xlog.h>
#include <ombi/backend/agent.h>
#include <ombi/platform/clock.h>
#include <ombi/platform/http.h>
#include <ombi/protocol/corvel.pb.h>
#include <ombi/router/router.h>
#include <ombi/settings/settings.h>
#include <ombi/sim/process_simulation.h>
#include <ombi/util/app_config.h>
#include <ombi/util/background.h>
#include <ombi/util/feature_flags.h>
#include <ombi/util/logging.h>
#include <ombi/util/logging_setup.h>
#include <ombi/util/single_instance_guard.h>

#include "app.h"
#include "command_line.h"
#include "controls/brand_font.h"
#include "main_widget.h"
#include "notifications/notification_provider.h"
#include "running_instance.h"
#include "system/display_loss.h"
#include "system/quit_signals.h"

namespace {

namespace flags = ombi::util::feature_flags;

constexpr auto installer_hook_linger = std::chrono::seconds(2);

// The user name of the single-instance key: USER when it is set and not empty, else USERNAME.
QByteArray user_name() {
    const char* user = std::getenv("USER");
    if (user && *user)
        return QByteArray(user);
    const char* fallback = std::getenv("USERNAME");
    return QByteArray(fallback ? fallback : "");
}

QString make_single_instance_key(const std::string& product_name) {
    return QString::fromUtf8(user_name() + "_") + QString::fromStdString(product_name);
}

// A window nobody can see is worse than none: an instance started without a display would
// hold the single-instance key, and every later start from the desktop would only bring that
// invisible window to the front. Without a display the program does not start, unless a Qt
// platform was chosen for it (QT_QPA_PLATFORM=offscreen runs it without one).
bool has_display_platform() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

void second_instance(const ombi::frontend::start_options& options, const QString& key) {
    if (options.startup) {
        OMBI_LOG_INFO("frontend", "Even though a second instance is running, not bringing that "
                                  "instance to front since this instance is launched by the "
                                  "system\n");
    }
    if (options.silent) {
        OMBI_LOG_INFO("frontend", "Even though a second instance is running, not bringing that "
                                  "instance to front since this instance was launched "
                                  "silently\n");
    }
    if (!options.startup && !options.silent)
        ombi::frontend::bring_running_instance_to_front();
    OMBI_LOG_INFO("frontend",
                  "Another instance of the App is already running under the key: %s and hence "
                  "exiting this instance.\n",
                  key.toUtf8().constData());
}

// What start-up made, for the shut-down to take down in reverse order.
struct program_parts {
    std::unique_ptr<ombi::app_config::single_instance_guard> guard;
    // What the simulator plugged in when its backends are the chosen ones: alive until the
    // router, and with it the device library, has stopped.
    std::unique_ptr<ombi::sim::process_simulation> simulation;
    std::unique_ptr<ombi::backend::agent> agent;
    std::unique_ptr<ombi::frontend::app> application;
    std::unique_ptr<QFont> font;
    bool router_started = false;
};

// Takes down, in reverse order, what start-up made and needs no event loop to end: the
// backend, the router with its endpoints (their sockets go with them), the simulation, and
// the settings store, which writes what changed within the last flush delay (an exit would
// lose it); then the single-instance key is given back. No step waits for a service: the
// exchanges under way (uploads, the brand fetch) are given up first, and what was not
// confirmed stays stored for the next start.
void shut_down(program_parts& parts) {
    ombi::platform::http::give_up_all();
    parts.agent.reset();
    if (ombi::router::router::instance()) {
        if (parts.router_started)
            ombi::router::router::instance()->stop();
        ombi::router::router::destroy();
    }
    parts.router_started = false;
    parts.simulation.reset();
    // The agent leaves the store to the end of the process; taking it down here writes what
    // changed within the last flush delay, which an exit would lose.
    ombi::settings::destroy();
    flags::features::destroy();
    ombi::util::logging::flush();
    ombi::util::destroy_background_queue();
    if (parts.guard)
        parts.guard->release();
    parts.guard.reset();
}

int start_and_run(program_parts& parts, int argc, char** argv) {
    // Ready by the time the brand font registers, which would otherwise load it first.
    ombi::frontend::font_configuration_preload font_configuration;
    const std::string product_name = ombi::app_config::product_name();

    if (!flags::features::instance())
        flags::features::create();
    flags::features::instance()->load();

    ombi::util::logging::setup_options log_options;
    log_options.product_name = product_name;
    log_options.process_name = "ui";
    log_options.device_log_switch = &devio::xlog_enable;
    (void)ombi::util::logging::setup_logging(log_options);
    ombi::util::create_background_queue();

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setOrganizationName("Ombrisk");
    // Also the window's class (WM_CLASS), which the desktop entries name as StartupWMClass.
    QCoreApplication::setApplicationName(
        QString::fromStdString(ombi::app_config::application_name()));

    std::string joined;
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        joined += std::string(argv[i]) + " ";
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    OMBI_LOG_INFO("frontend", "App CommandLine arguments: %s\n", joined.c_str());

    // Parsed before anything starts, and without the application object: a refusal needs no
    // display, starts no endpoint and ends through the same shut-down as the rest.
    QCommandLineParser parser;
    ombi::frontend::add_command_line_options(parser);
    QString refusal;
    const auto parsed = ombi::frontend::parse_arguments(parser, arguments, &refusal);
    if (!parsed) {
        std::fputs(refusal.toLocal8Bit().constData(), stderr);
        return 1;
    }
    const ombi::frontend::start_options options = *parsed;

    // Before the single-instance decision and before any file or socket is made.
    if (!has_display_platform()) {
        std::fputs("OmbiQuen: no display: neither DISPLAY nor WAYLAND_DISPLAY is set, and "
                   "QT_QPA_PLATFORM names no Qt platform. Start it in a desktop session, or "
                   "with QT_QPA_PLATFORM=offscreen to run it without a window.\n",
                   stderr);
        OMBI_LOG_ERROR("frontend", "No display: neither DISPLAY nor WAYLAND_DISPLAY nor "
                                   "QT_QPA_PLATFORM is set; not starting\n");
        return 1;
    }

    // Decided before the backend exists: a second instance starts no endpoint.
    const QString key = make_single_instance_key(product_name);
    parts.guard = std::make_unique<ombi::app_config::single_instance_guard>(key);
    if (!parts.guard->try_acquire()) {
        // Not knowing whether another instance runs, this start does not become one: two would
        // write the same settings.
        if (!parts.guard->error().empty()) {
            std::fprintf(stderr,
                         "OmbiQuen: not starting: the single-instance lock cannot be taken (%s), "
                         "so there is no telling whether OmbiQuen already runs for this user.\n",
                         parts.guard->error().c_str());
            OMBI_LOG_ERROR("frontend",
                           "The single-instance lock cannot be taken (%s); not starting\n",
                           parts.guard->error().c_str());
            return 1;
        }
        second_instance(options, key);
        return 0;
    }

    // The simulated hardware is in place before the device library first looks for it; a bad
    // scenario file ends the start here with its reason.
    auto simulation = ombi::sim::start_simulation_if_chosen();
    if (!simulation.ok()) {
        std::fprintf(stderr, "%s\n", simulation.error.c_str());
        OMBI_LOG_ERROR("frontend", "The simulated hardware cannot start: %s\n",
                       simulation.error.c_str());
        return 1;
    }
    parts.simulation = std::move(simulation.running);

    if (!ombi::router::router::instance())
        ombi::router::router::create(product_name);
    parts.agent = std::make_unique<ombi::backend::agent>();

    // Without its display the program cannot go back to its event loop (or, at the start,
    // reach it): it quits from where Qt found the display gone or unreachable. The window's
    // own socket goes first, then the rest.
    ombi::frontend::main_widget* live_window = nullptr;
    ombi::frontend::display_loss on_display_loss([&live_window, &parts] {
        if (live_window)
            live_window->close_message_window();
        shut_down(parts);
    });
    parts.application = std::make_unique<ombi::frontend::app>(argc, argv);
    on_display_loss.platform_started();
    // From here SIGTERM, SIGINT and SIGHUP end the program through its orderly quit; they are
    // handled again by default once the event loop has returned.
    ombi::frontend::quit_signals quit_signals;

    ombi::router::router::instance()->start();
    parts.router_started = true;

    if (auto event = ombi::frontend::parse_command_line_for_analytic_event_to_log(
            argc, argv, "--log-analytic-event")) {
        auto& time = ombi::platform::real_clock();
        (void)ombi::frontend::set_synchronous_analytics_event(event);
        time.sleep_until(time.deadline_after(installer_hook_linger));
        return 0;
    }

    font_configuration.wait();
    parts.font = ombi::frontend::install_brand_font();
    parts.agent->initialize();
    auto& notifications = ombi::frontend::process_notification_provider();

    ombi::frontend::main_widget window(parts.application->ui_endpoint, options, &notifications);
    live_window = &window;
    struct forget_window {
        ombi::frontend::main_widget*& window;
        ~forget_window() { window = nullptr; }
    } forget{live_window};
    window.show_ui_based_on_flags();
    quit_signals.watch([&window](int) { window.quit_app(); });
    const int code = parts.application->exec();
    // Before the window goes: nothing on its way out waits for a service.
    ombi::platform::http::give_up_all();
    return code;
}

} // namespace

int main(int argc, char** argv) {
    int exit_code = 1;
    program_parts parts;
    try {
        exit_code = start_and_run(parts, argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "start-up failed: %s\n", e.what());
        OMBI_LOG_ERROR("frontend", "Start-up failed: %s\n", e.what());
        exit_code = 1;
    }

    shut_down(parts);
    parts.font.reset();
    parts.application.reset();
    return exit_code;
}
