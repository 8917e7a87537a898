/*
 * Turns the command line into start options and, separately, into an analytics event that is sent
 * while the caller waits. The options go through Qt's parser, which must first be given them by
 * add_command_line_options. The event is read from the raw argument array instead, without a
 * parser or an application object, and comes back null when there is nothing valid to send. That
 * result can be handed directly to set_synchronous_analytics_event, which accepts null.
 */
#include "command_line.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <ombi/protocol/corvel.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/request.h>
#include <ombi/router/router.h>
#include <ombi/util/logging.h>

namespace ombi::frontend {

namespace {

constexpr const char* host_option = "host";
constexpr const char* no_host = "NONE";
constexpr const char* analytics_event_route = "/corvel/event";

start_options read_options(const QCommandLineParser& parser) {
    start_options options;
    const QString host = parser.value(host_option);
    // The placeholder is the option's default value, so a missing host and one given as NONE both
    // leave options.host untouched.
    if (host != no_host)
        options.host = host;
    options.startup = parser.isSet("startup");
    options.silent = parser.isSet("silent");
    options.log_analytic_event = parser.isSet("log-analytic-event");
    return options;
}

// strtol's reading: leading digits only ("abc" is 0), clamped at the ends of long.
long command_line_duration(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 10);
}

} // namespace

void add_command_line_options(QCommandLineParser& parser) {
    QCommandLineOption host(
        host_option, QCoreApplication::translate("main", "The host who started this process"),
        QCoreApplication::translate("main", "host"), no_host);
    // The option is accepted as usual but left out of the help text.
    host.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(host);
    parser.addOption(QCommandLineOption(
        "startup", QCoreApplication::translate("main", "Is App started by system ?")));
    parser.addOption(QCommandLineOption(
        "silent", QCoreApplication::translate("main", "Should App be launched silently ?")));
    // Declared without a value, so Qt takes the words after it as positional arguments; declaring
    // it also keeps the parser from rejecting it as unknown.
    parser.addOption(QCommandLineOption(
        "log-analytic-event", QCoreApplication::translate("main", "Log Analytic event ?")));
}

start_options parse_command_line(QCommandLineParser& parser, const QCoreApplication& application) {
    // On a wrong option process() prints the error and ends the program, and it also answers the
    // built-in help and version options; parse_arguments is the variant that returns to its caller
    // instead.
    parser.process(application);
    return read_options(parser);
}

std::optional<start_options> parse_arguments(QCommandLineParser& parser,
                                             const QStringList& arguments, QString* error) {
    if (parser.parse(arguments))
        return read_options(parser);
    if (error)
        *error = QCoreApplication::applicationName() + QLatin1String(": ") + parser.errorText() +
                 QLatin1Char('\n');
    return std::nullopt;
}

std::shared_ptr<ombi::protocol::corvel::Event>
parse_command_line_for_analytic_event_to_log(int argc, const char* const* argv,
                                             const char* option_text) {
    if (argc < 2 || !argv || !option_text)
        return nullptr;
    std::vector<std::string> arguments;
    // A null entry becomes an empty string, so the positions stay those of argv.
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(argv[i] ? argv[i] : "");
    std::size_t at = 0;
    // The whole argument must match, dashes included; the first match counts.
    while (at < arguments.size() && arguments[at] != option_text)
        ++at;
    if (at == arguments.size())
        return nullptr;
    if (at + 1 == arguments.size()) {
        OMBI_LOG_ERROR("frontend", "Log analytic event argument found but no event id was "
                                   "specified.\n");
        return nullptr;
    }
    const std::string name = arguments[at + 1];
    if (name.empty())
        return nullptr;
    // The names of the values that follow the event name, by position.
    std::vector<const char*> keys;
    if (name == "install" || name == "uninstall")
        keys = {"role", "dursec", "parent_bundle"};
    else if (name == "update")
        keys = {"bundle", "dursec"};
    else {
        OMBI_LOG_ERROR("frontend",
                       "Log analytic event \"%s\" is unsupported. Analytic event will not be "
                       "sent.\n",
                       name.c_str());
        return nullptr;
    }
    nlohmann::json data; // null until a value is stored; an object keeps its keys sorted
    // Missing values leave their keys out and surplus ones are ignored. For install at index 2,
    // followed by admin and 12, role becomes "admin", dursec the number 12, and parent_bundle is
    // absent, which gives {"dursec":12,"role":"admin"}. Without any value the text is null.
    for (std::size_t i = 0; i < keys.size() && at + 2 + i < arguments.size(); ++i) {
        const std::string& value = arguments[at + 2 + i];
        const std::string key = keys[i];
        if (key == "dursec")
            data[key] = static_cast<std::int64_t>(command_line_duration(value));
        else
            data[key] = value;
    }
    // The values come from the command line: text that is no UTF-8 is replaced, not thrown.
    const std::string text = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    OMBI_LOG_DEBUG("frontend", "Log analytic event \"%s\", data: %s\n", name.c_str(), text.c_str());
    auto event = std::make_shared<ombi::protocol::corvel::Event>();
    event->set_category(ombi::protocol::corvel::Event::APP);
    event->set_id(name);
    event->set_data(text);
    return event;
}

bool set_synchronous_analytics_event(const std::shared_ptr<ombi::protocol::corvel::Event>& event) {
    if (!event)
        return false;
    // Changes the caller's event, which is shared and not copied here.
    event->set_synchronous(true);
    OMBI_LOG_INFO("frontend", "SET_ANALYTICS_EVENT_START => route: %s\n", analytics_event_route);
    const auto pending = ombi::router::set(analytics_event_route, event.get());
    // Blocks the calling thread up to the limit. The UNREACHABLE code is made up for the log, as
    // no reply exists at this point; the caller just gets false, as it does for a reply that
    // reports failure.
    if (!pending->wait_for(analytics_event_limit_ms)) {
        OMBI_LOG_INFO("frontend", "SET_ANALYTICS_EVENT_END => route: %s, result_code: %d\n",
                      analytics_event_route, static_cast<int>(ombi::protocol::Result::UNREACHABLE));
        return false;
    }
    const auto reply = pending->get();
    OMBI_LOG_INFO("frontend", "SET_ANALYTICS_EVENT_END => route: %s, result_code: %d\n",
                  analytics_event_route, static_cast<int>(reply->result_code()));
    return reply->succeeded();
}

} // namespace ombi::frontend
