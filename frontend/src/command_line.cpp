#include "command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace ombi::frontend {

namespace {

constexpr const char* host_option = "host";
constexpr const char* no_host = "NONE";

} // namespace

void add_command_line_options(QCommandLineParser& parser) {
    QCommandLineOption host(
        host_option, QCoreApplication::translate("main", "The host who started this process"),
        QCoreApplication::translate("main", "host"), no_host);
    host.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(host);
    parser.addOption(QCommandLineOption(
        "startup", QCoreApplication::translate("main", "Is App started by system ?")));
    parser.addOption(QCommandLineOption(
        "silent", QCoreApplication::translate("main", "Should App be launched silently ?")));
    parser.addOption(QCommandLineOption(
        "log-analytic-event", QCoreApplication::translate("main", "Log Analytic event ?")));
}

start_options parse_command_line(QCommandLineParser& parser, const QCoreApplication& application) {
    parser.process(application);
    start_options options;
    const QString host = parser.value(host_option);
    if (host != no_host)
        options.host = host;
    options.startup = parser.isSet("startup");
    options.silent = parser.isSet("silent");
    options.log_analytic_event = parser.isSet("log-analytic-event");
    return options;
}

} // namespace ombi::frontend
