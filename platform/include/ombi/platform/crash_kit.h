#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The crash-report kit: catches a crash of this process and turns it into a fatal event with
// the crashing thread's stack, the breadcrumbs and the scope set here, and sends it, and the
// events captured while the program runs, to the crash-report service a DSN names.
//
// Pieces:
// - this process: init() makes the database folder, starts the handler program
//   (`ombi_crashpad_handler`) as a child over a socketpair, and installs handlers for SIGSEGV,
//   SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP on an alternate stack. The scope (breadcrumbs,
//   user, contexts, tags, release, environment, attachments) lives in a fixed-size file mapped
//   into memory in the database folder, so that recording a breadcrumb costs no system call
//   and the handler can still read it after a crash.
// - a crash: the signal handler does signal-safe work only: it unwinds the crashing thread into
//   a preallocated record, writes the record into the database, tells the handler and waits a
//   bounded time for its answer, then restores the default action and raises the signal again,
//   so that the program still dies by its own signal (and the parent sees it).
// - the handler program reads the crashed process's memory map while it waits, names the
//   frames, builds the fatal event and sends it. It also sends the events this process captured
//   while running (capture_event()), and retries unsent ones at the next start or capture.
//
// Sending: one envelope per event to "<scheme>://<host>[:port]/api/<project id>/envelope/",
// with the DSN's public key in the service's auth header. An envelope waits in
// "<database>/pending/" until the service answers 2xx; at most `max_pending_envelopes` are
// kept (the oldest dropped). An empty DSN starts the kit without a service: crashes are still
// caught (and the program still dies by its signal), nothing is sent or kept.
//
// Texts are taken as given: removing personal data is the caller's job. The kit's own texts
// are not: in module paths "/home/<x>/" and "/Users/<x>/" become "/home/<name>/" and
// "/Users/<name>/". The scope starts with the context "os" (name "Linux", version the
// kernel's release); set_context("os", ...) replaces it.
//
// Threading: every call may come from any thread; the kit is process-wide (signal handlers
// are). init() and close() must not race each other or flush(). The alternate signal stack
// is the calling thread's of init(): a stack overflow is caught on that thread only (other
// threads' crashes are caught on their own stacks). add_breadcrumb() and the scope setters
// take a short lock of the kit's own and do no system call; capture_event() writes one file
// and wakes the handler. Nothing here blocks on the network: the handler program sends.
//
// Lifetime: between init() and close() (or the end of the process). Calls while the kit is not
// started do nothing (setters, breadcrumbs) or return status::not_started.
//
// Errors: init() and capture_event() say why in their result and log one line on channel
// "platform"; nothing here throws.

namespace ombi::platform {
class wall_clock;
}

namespace ombi::platform::crash_kit {

// The kit's levels: -1 debug, 0 info, 1 warning, 2 error, 3 fatal.
enum class level : std::int32_t { debug = -1, info = 0, warning = 1, error = 2, fatal = 3 };
// "debug", "info", "warning", "error", "fatal"; any other number "unknown".
const char* level_name(std::int32_t number);

enum class status {
    ok,
    not_started,      // the kit is not running
    already_started,  // init() while running: the running kit is left as it is
    bad_dsn,          // the DSN does not parse (see parse_dsn)
    no_database,      // no database folder could be made
    handler_failed,   // the handler program could not be started
    io_failed,        // a file of the database could not be written
    invalid_argument, // an option or argument out of range
};
const char* status_name(status code);

struct result {
    status code = status::ok;
    std::string text; // why, for the log; empty on success
    bool ok() const { return code == status::ok; }
};

// A DSN: "<scheme>://<public key>@<host>[:<port>]/<project id>". The public key is 32
// hexadecimal digits, the scheme http or https, the project id decimal digits; a secret part
// after the key (":secret") is accepted and ignored.
struct dsn {
    std::string scheme;
    std::string public_key;
    std::string host; // as written (a bracketed IPv6 address keeps its brackets)
    std::optional<std::uint16_t> port;
    std::string project_id;

    // "<scheme>://<host>[:port]/api/<project id>/envelope/"
    std::string envelope_url() const;
    // The value of the service's auth header ("X-Sentry-Auth", see auth_header_name).
    std::string auth_header(const std::string& client) const;
};
constexpr const char* auth_header_name = "X-Sentry-Auth";

// nullopt for a malformed DSN, with `why` (one line) saying what was wrong.
std::optional<dsn> parse_dsn(std::string_view text, std::string* why = nullptr);

struct breadcrumb {
    std::string type = "default";
    std::string message;
    std::string category;
    std::string level = "info"; // a level name (level_name)
    // Seconds since the epoch; 0 takes the time of add_breadcrumb().
    double timestamp = 0;
};

struct user {
    std::string id;
    std::string username;
};

// An object of text members, in the order given (a context such as "os": name, version).
using fields = std::vector<std::pair<std::string, std::string>>;

struct exception_value {
    std::string type;
    std::string value;
    std::string module;
};

struct frame {
    std::uint64_t instruction_address = 0;
    std::string function; // empty when no symbol covers the address
    std::uint64_t symbol_offset = 0;
    std::string module;   // the file the address belongs to; empty when none
    std::string build_id; // hexadecimal; empty when the file has none
    std::uint64_t module_base = 0;
};

struct event {
    std::int32_t level = 0; // the kit's level number
    std::string logger;     // a message event's logger
    std::string message;    // a message event's text
    std::string transaction;
    std::string release; // empty: the kit's release
    std::optional<exception_value> exception;
    // The stack, innermost frame first (add_stacktrace() fills it).
    std::vector<frame> frames;
    // Members set later win over the kit's scope for this event.
    fields tags;
};

// A message event (the "new message event" of the kit: level, logger, text).
event message_event(std::int32_t level, std::string logger, std::string text);
// Replaces the event's stack with the calling thread's, innermost first, without the kit's own
// frames; at most max_frames.
void add_stacktrace(event& target);

struct options {
    std::string dsn;                     // empty: no service (see above)
    std::filesystem::path database_path; // made 0700 with its parents when missing
    std::filesystem::path handler_path;  // the handler program
    bool debug = false;                  // the kit's own diagnostic lines on "platform"
    std::string environment;
    std::string release;
    // Files sent with every event (a crash's and captured ones), read when the event is
    // built; a file missing then, or longer than 4 MiB, is left out.
    std::vector<std::filesystem::path> attachments;
    std::size_t max_breadcrumbs = 100; // 1 to max_breadcrumbs_limit; the latest are kept
    // How long the crashing process waits for the handler to take its crash.
    std::chrono::milliseconds crash_wait{std::chrono::seconds(10)};
    // Time-out of one upload; at most 64 KiB of the service's answer is read.
    std::chrono::milliseconds upload_timeout{std::chrono::seconds(15)};
    // The time of captured events and of breadcrumbs recorded without one, in whole seconds;
    // null: the system's, to the microsecond. It must outlive the kit.
    const wall_clock* clock = nullptr;
};

constexpr std::size_t max_breadcrumbs_limit = 100;
constexpr std::size_t max_frames = 64;
constexpr std::size_t max_pending_envelopes = 32;

struct init_result : result {
    // The folder the kit uses; when the one asked for could not be made the kit falls back
    // to a folder of the same name in the user's private temporary folder and sets
    // `database_fallback` (the caller may want to say so).
    std::filesystem::path database_path;
    bool database_fallback = false;
};

// Starts the kit. A malformed DSN, a database folder that cannot be made (neither the one
// asked for nor the fallback) or a handler that does not start leave it not started.
[[nodiscard]] init_result init(const options& settings);
// Restores the signal handlers, ends the handler program (a send in progress gets at most
// two seconds; an envelope it cuts off stays pending for the next start) and unmaps the
// scope. Does nothing when not started.
void close();
bool is_started();

// Scope. Each replaces what was set before; the handler reads the scope at a crash, and
// capture_event() copies it into the event.
void add_breadcrumb(const breadcrumb& crumb);
void set_user(const user& who);
void remove_user();
void set_context(const std::string& key, const fields& members);
void remove_context(const std::string& key);
void set_tag(const std::string& key, const std::string& value);
void remove_tag(const std::string& key);
void set_release(const std::string& release);
void set_environment(const std::string& environment);
void add_attachment(const std::filesystem::path& file);

struct capture_result : result {
    std::string event_id; // 32 lower-case hexadecimal digits; empty on failure
};

// Queues the event for sending: it becomes an envelope in the pending folder, with the scope
// (breadcrumbs, user, contexts, tags, release, environment) added, and the handler is told to
// send it. Returns before the service answers.
[[nodiscard]] capture_result capture_event(const event& what);

// Waits until the handler has tried to send every pending envelope, at most `timeout`. False
// when the kit is not started or the time ran out.
bool flush(std::chrono::milliseconds timeout);

} // namespace ombi::platform::crash_kit
