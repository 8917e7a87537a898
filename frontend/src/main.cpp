// Entry of OmbiQuen: brings the foundation up in start-up order, reports what it found and
// takes it down again in reverse order.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>

#include <devio/log/xlog.h>
#include <ombi/settings/app_settings.h>
#include <ombi/settings/settings.h>
#include <ombi/util/app_config.h>
#include <ombi/util/background.h>
#include <ombi/util/feature_flags.h>
#include <ombi/util/installation_utils.h>
#include <ombi/util/logging.h>
#include <ombi/util/logging_setup.h>

#include "app.h"
#include "command_line.h"

namespace {

namespace flags = ombi::util::feature_flags;

void print_line(const char* label, const std::string& value) {
    std::printf("%-22s %s\n", label, value.c_str());
}

std::string describe(const ombi::frontend::start_options& options) {
    std::string text;
    if (!options.host.isEmpty())
        text += "--host " + options.host.toStdString() + " ";
    if (options.startup)
        text += "--startup ";
    if (options.silent)
        text += "--silent ";
    if (options.log_analytic_event)
        text += "--log-analytic-event ";
    if (text.empty())
        return "(no options)";
    text.pop_back();
    return text;
}

void report(const ombi::frontend::start_options& options,
            const ombi::util::logging::setup_result& logging, bool autostart) {
    std::printf("%s %s\n", ombi::app_config::product_name().c_str(),
                ombi::app_config::app_version().c_str());
    print_line("started with:", describe(options));
    print_line("executable folder:", ombi::app_config::module_dir().string());
    for (const auto& file : flags::features::instance()->files_read())
        print_line("features read:", file.string());
    for (const auto& file : flags::features::instance()->files_ignored())
        print_line("features IGNORED:",
                   file.string() + " (writable by others or owned by another user)");
    for (const auto& [name, on] : flags::features::instance()->all())
        print_line("flag:", name + " = " + (on ? "on" : "off"));
    if (!logging.enabled)
        print_line("logging:", "off (no \"logging_enabled\" flag)");
    else
        print_line("log file:",
                   logging.log_file.string() + (logging.file_enabled ? "" : " (file logging off)"));
    for (const auto& problem : logging.problems)
        print_line("logging problem:", problem);
    print_line("user data folder:", ombi::app_config::user_data_folder().string());
    print_line("settings file:", ombi::settings::instance()->file().string());
    print_line("settings from backup:",
               ombi::settings::instance()->loaded_from_backup() ? "yes" : "no");
    print_line("log-on start entry:",
               autostart ? "written" : "not written (\"autostart\" is not true)");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    int exit_code = 0;
    std::unique_ptr<ombi::frontend::app> application;
    try {
        flags::features::create();
        flags::features::instance()->load();

        ombi::util::logging::setup_options log_options;
        log_options.product_name = ombi::app_config::product_name();
        log_options.process_name = "ui";
        log_options.device_log_switch = &devio::xlog_enable;
        const auto logging = ombi::util::logging::setup_logging(log_options);

        ombi::util::create_background_queue();

        ombi::util::installation_utils::synchronize_settings();
        ombi::settings::create();
        // The agent's own default: without an "autostart" member no log-on entry is written.
        const bool autostart =
            ombi::settings::instance()->get_bool(ombi::app_config::keys::autostart, false);
        if (autostart)
            ombi::util::installation_utils::create_autolaunch_registry_entry();

        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
            Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
        QCoreApplication::setOrganizationName("Ombrisk");
        QCoreApplication::setApplicationName("Ombi Quen");
        // The command line is parsed only once the application exists: the parser asks it for
        // the arguments and the application name of its messages.
        application = std::make_unique<ombi::frontend::app>(argc, argv);

        std::string joined;
        for (int i = 0; i < argc; ++i)
            joined += std::string(argv[i]) + " ";
        OMBI_LOG_INFO("frontend", "App CommandLine arguments: %s\n", joined.c_str());

        QCommandLineParser parser;
        ombi::frontend::add_command_line_options(parser);
        const auto options = ombi::frontend::parse_command_line(parser, *application);

        report(options, logging, autostart);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "start-up failed: %s\n", e.what());
        exit_code = 1;
    }

    ombi::settings::destroy();
    flags::features::destroy();
    ombi::util::logging::flush();
    ombi::util::destroy_background_queue();
    application.reset();
    return exit_code;
}
