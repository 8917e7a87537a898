#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

class QCommandLineParser;
class QCoreApplication;

namespace ombi::protocol::corvel {
class Event;
} // namespace ombi::protocol::corvel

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

// The same over the arguments themselves (the program path first), without an application
// object and so without a display: nothing when an option is unknown, with `error` set to the
// line Qt's own parser prints for it ("Ombi Quen: Unknown option 'help'.\n").
std::optional<start_options> parse_arguments(QCommandLineParser& parser,
                                             const QStringList& arguments, QString* error);

// The installer hook: the event named after `option_text` and its values, or null when there
// is none (no option, no name, an unsupported name).
std::shared_ptr<ombi::protocol::corvel::Event>
parse_command_line_for_analytic_event_to_log(int argc, const char* const* argv,
                                             const char* option_text);

// How long the GUI thread waits for the analytics endpoint before it gives the event up.
inline constexpr std::int64_t analytics_event_limit_ms = 30000;

// Sends the event with SET "/corvel/event" and waits for the answer, at most
// analytics_event_limit_ms of the router's clock (a request left open is logged as
// UNREACHABLE). True when the request succeeded.
bool set_synchronous_analytics_event(const std::shared_ptr<ombi::protocol::corvel::Event>& event);

} // namespace ombi::frontend
