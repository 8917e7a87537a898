#pragma once

#include <QString>

class QCommandLineParser;
class QCoreApplication;

namespace ombi::frontend {

struct start_options {
    QString host; // empty unless --host named a program other than "NONE"
    bool startup = false;
    bool silent = false;
    bool log_analytic_event = false;
};

// The program's options. There is deliberately no help or version option: the program is
// started by the system, the installer and the updater, not by people at a terminal.
void add_command_line_options(QCommandLineParser& parser);

// Parses the application's arguments. An unknown option prints Qt's error text and ends the
// process with exit code 1, so this needs the application object to exist.
start_options parse_command_line(QCommandLineParser& parser, const QCoreApplication& application);

} // namespace ombi::frontend
