// Entry of OmbiQuen: brings the foundation up in start-up order, reports what it found and
// takes it down again in reverse order.
#include <cstdio>
#include <exception>
#include <string>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <devio/log/xlog.h>
#include <ombi/platform/known_folders.h>
#include <ombi/settings/app_settings.h>
#include <ombi/settings/settings.h>
#include <ombi/util/app_config.h>
#include <ombi/util/background.h>
#include <ombi/util/feature_flags.h>
#include <ombi/util/installation_utils.h>
#include <ombi/util/logging.h>
#include <ombi/util/logging_setup.h>

namespace {

namespace flags = ombi::util::feature_flags;

struct command_line {
    bool startup = false;
    bool silent = false;
};

// Returns false (after printing why) when the program should stop at once.
bool parse_command_line(int argc, char** argv, command_line& out, int& exit_code) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription("Pairs wireless devices to receivers and Bluetooth.");
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption startup(
        "startup", "Started at log-on: stay hidden until the window is asked for.");
    const QCommandLineOption silent("silent", "Do not bring a running instance to the front.");
    parser.addOption(startup);
    parser.addOption(silent);
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s\n", parser.errorText().toLocal8Bit().constData());
        exit_code = 2;
        return false;
    }
    if (parser.isSet(help)) {
        std::printf("%s", parser.helpText().toLocal8Bit().constData());
        exit_code = 0;
        return false;
    }
    out.startup = parser.isSet(startup);
    out.silent = parser.isSet(silent);
    return true;
}

void print_line(const char* label, const std::string& value) {
    std::printf("%-22s %s\n", label, value.c_str());
}

} // namespace

int main(int argc, char** argv) {
    command_line options;
    int exit_code = 0;
    if (!parse_command_line(argc, argv, options, exit_code))
        return exit_code;
    QCoreApplication::setOrganizationName("Ombrisk");
    QCoreApplication::setApplicationName(QString::fromStdString(ombi::app_config::product_name()));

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

        std::printf("%s %s\n", ombi::app_config::product_name().c_str(),
                    ombi::app_config::app_version().c_str());
        print_line("started with:",
                   std::string(options.startup ? "--startup " : "") +
                       (options.silent ? "--silent" : "") +
                       (!options.startup && !options.silent ? "(no options)" : ""));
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
            print_line("log file:", logging.log_file.string() +
                                        (logging.file_enabled ? "" : " (file logging off)"));
        for (const auto& problem : logging.problems)
            print_line("logging problem:", problem);
        print_line("user data folder:", ombi::app_config::user_data_folder().string());
        print_line("settings file:", ombi::settings::instance()->file().string());
        print_line("settings from backup:",
                   ombi::settings::instance()->loaded_from_backup() ? "yes" : "no");
        print_line("log-on start entry:",
                   autostart ? "written" : "not written (\"autostart\" is not true)");
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "start-up failed: %s\n", e.what());
        exit_code = 1;
    }

    ombi::settings::destroy();
    flags::features::destroy();
    ombi::util::logging::flush();
    ombi::util::destroy_background_queue();
    return exit_code;
}
