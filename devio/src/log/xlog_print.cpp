/*
 * Takes printf-style log calls and turns each into a record for the log buffer, a console line, or
 * both. The first call after start, or after the writer is enabled anew, loads the settings from
 * the registry store while other threads wait briefly. From then on a line passes the enabled
 * switch, the level limits and the tag rule before it is formatted once for both outputs. The
 * settings are shared atomics, so the load flags decide when a thread may rely on them.
 */
#include "devio/log/xlog.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "log/log_buffer.h"
#include "log/xlog_internal.h"
#include "log/xlog_platform.h"
#include "log/xlog_state.h"
#include "log/xlog_testing.h"
#include "ombi/platform/known_folders.h"
#include "ombi/platform/registry_store.h"

namespace devio {

namespace {

using ombi::platform::registry_root;
using ombi::platform::registry_store;

// The per-program key of the settings; built once, from the program's real file name.
const std::string& settings_key() {
    // Never destroyed: objects destroyed at exit still log, and a first line may load then.
    static const std::string& key = *new std::string([] {
        std::string name;
        try {
            name = ombi::platform::executable_path().filename().string();
        } catch (const std::exception&) {
        }
        return std::string("SOFTWARE\\Ombrisk\\xLog\\devio\\") + name;
    }());
    return key;
}

// An absent value is not the same as zero: callers keep the current setting when nothing comes
// back, whereas a stored 0 for "logging" switches the writer off.
std::optional<std::uint32_t> read_number(const registry_store& store, const char* name) {
    const auto value = store.query_value(registry_root::current_user, settings_key(), name);
    if (!value)
        return std::nullopt;
    return value->as_dword();
}

// Each value overrides its setting on its own, so a store that throws halfway leaves the values
// read before it in force.
void read_registry_switches(xlog_state::settings& settings) {
    const registry_store store;
    if (!store.key_exists(registry_root::current_user, settings_key()))
        return;
    if (const auto value = read_number(store, "logging"))
        settings.enabled.store(*value != 0);
    if (const auto value = read_number(store, "logginglevel"))
        settings.logging_level.store(*value);
    if (const auto value = read_number(store, "loggingoutput"))
        settings.outputs.store(*value);
}

void read_registry_tags(xlog_state::settings& settings) {
    const registry_store store;
    if (!store.key_exists(registry_root::current_user, settings_key()))
        return;
    if (const auto value = read_number(store, "logTagLevel"))
        settings.console_level.store(*value);
    const auto tags = store.query_value(registry_root::current_user, settings_key(), "LogTags");
    if (!tags)
        return;
    if (const auto text = tags->as_string()) {
        // The value was read into a buffer of 1024 bytes.
        xlog_state::apply_log_tags(std::string_view(*text).substr(0, 1023));
    }
}

// Runs on the one thread that won the load. The switches come first because "logging" decides
// whether the tag sets and the log file are needed at all.
void load_settings() {
    xlog_state::settings& settings = xlog_state::current();
    try {
        read_registry_switches(settings);
    } catch (const std::exception&) {
        // An unreadable store keeps the settings as they are.
    }
    if (!settings.enabled.load())
        return;

    xlog_state::create_tag_sets();
    try {
        read_registry_tags(settings);
    } catch (const std::exception&) {
    }

    const bool to_file = (settings.outputs.load() & xlog_state::output_file) != 0;
    log_buffer_set_output_to_file(to_file);
    if (to_file) {
        open_logfile();
        std::string process_name;
        {
            // The name is copied so that the lock can be released before the purge: deleting old
            // files then holds up no thread that needs the log file.
            std::lock_guard<std::recursive_mutex> lock(xlog_state::file_mutex());
            process_name = xlog_state::file().identity.process_name;
        }
        XLogPlatformSpecific::purgeOldLogFiles(process_name.c_str(), "devio");
    } else {
        // open_logfile writes the header itself, so it is printed here only when there is no file
        // output.
        xlog_info();
    }
}

// The loading thread's own lines go on with what is loaded so far.
thread_local bool t_loading = false;

// Never destroyed, like the settings key: a line logged during static destruction may still have
// to lock or wait here.
std::mutex& load_mutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::condition_variable& load_done() {
    static std::condition_variable* done = new std::condition_variable;
    return *done;
}

// The flag is set under the mutex so that a waiter between its check and its sleep cannot miss the
// notification and sit out the full timeout. The release store makes the loaded settings visible
// to threads that read the flag with acquire.
void finish_load(xlog_state::settings& settings) {
    {
        std::lock_guard<std::mutex> lock(load_mutex());
        settings.load_finished.store(true, std::memory_order_release);
    }
    load_done().notify_all();
}

// Lines of other threads wait for a load in progress rather than being judged by settings
// not read yet (which would drop them). The wait is bounded: a thread that holds what the
// loader needs (the log file) must not wait for it for ever.
void wait_for_load(xlog_state::settings& settings) {
    std::unique_lock<std::mutex> lock(load_mutex());
    // The result is ignored on purpose: after 200 ms the line is judged by whatever is stored by
    // then.
    load_done().wait_for(lock, std::chrono::milliseconds(200),
                         [&settings] { return settings.load_finished.load(); });
}

// Returns false only when the log buffer refuses the record; a line that is filtered out or
// switched off counts as success. A refused record also ends the call before its console line is
// written.
bool xlog_vprint(const char* tag, std::uint32_t level, const char* function, bool header,
                 const char* format, std::va_list args) {
    xlog_state::settings& settings = xlog_state::current();
    // The plain load keeps the common path free of the exchange, and the exchange lets exactly one
    // thread in. Because the flag is set before loading starts, lines logged by the loader itself
    // do not start a second load.
    if (!settings.loaded.load(std::memory_order_acquire) && !settings.loaded.exchange(true)) {
        t_loading = true;
        load_settings();
        t_loading = false;
        finish_load(settings);
    }
    if (!settings.load_finished.load(std::memory_order_acquire) && !t_loading)
        wait_for_load(settings);
    if (!settings.enabled.load(std::memory_order_relaxed))
        return true;

    const xlog_platform::clock_pair clocks = xlog_platform::now();
    const std::uint32_t outputs = settings.outputs.load(std::memory_order_relaxed);
    std::uint32_t logging_level = settings.logging_level.load(std::memory_order_relaxed);
    std::uint32_t file_level = settings.file_level.load(std::memory_order_relaxed);
    // Header lines get fixed limits in place of the configured ones, so a level 2 line reaches the
    // file even with a file level of 0. The console level still applies to them.
    if (header) {
        logging_level = 2;
        file_level = 2;
    }

    bool console = (outputs & (xlog_state::output_stdout | xlog_state::output_debugger)) != 0 &&
                   level <= settings.console_level.load(std::memory_order_relaxed);
    const bool file = (outputs & (xlog_state::output_file | xlog_state::output_memory)) != 0 &&
                      level <= file_level;
    // With a logging level of 2 and a console level of 4, level 2 prints whatever its tag, level 3
    // only if its tag passes, and level 5 was already ruled out above. A tag embedded in the
    // format wins over the argument; it is sought before formatting, so one supplied through "%s"
    // does not count.
    if (console && level > logging_level) {
        const std::string_view embedded = xlog_format::embedded_tag(xlog_format::safe_text(format));
        const std::string_view line_tag =
            embedded.empty() ? std::string_view(xlog_format::safe_text(tag)) : embedded;
        if (!line_tag.empty() && !xlog_state::tag_passes(line_tag))
            console = false;
    }
    if (!console && !file)
        return true;
    // Under overload the line would be refused after formatting: refuse it before, so that a
    // writer never pays more than the checks for a line that is lost anyway.
    if (file && !console && log_buffer_drop_if_full(tag, function, xlog_format::line_buffer_size))
        return false;

    char message[xlog_format::line_buffer_size];
    const std::size_t length = xlog_format::format_message(message, format, args);

    if (file) {
        log_record_in record;
        record.steady_us = clocks.steady_us;
        record.wall_us = clocks.wall_us;
        record.thread_id = xlog_platform::thread_id();
        record.level = level;
        record.tag = xlog_format::safe_text(tag);
        record.function = xlog_format::safe_text(function);
        record.message = message;
        record.message_length = length;
        if (!log_buffer_insert(record))
            return false;
    }
    if (console) {
        const std::string line = xlog_format::console_line(level, xlog_format::safe_text(function),
                                                           std::string_view(message, length));
        if (outputs & xlog_state::output_stdout) {
            std::FILE* out = xlog_platform::console();
            std::fwrite(line.data(), 1, line.size(), out);
            // After shutdown each line is flushed at once instead of staying in the stream's
            // buffer.
            if (log_buffer_is_shut_down())
                std::fflush(out);
        }
        if (outputs & xlog_state::output_debugger)
            xlog_platform::debugger_output(line);
    }
    return true;
}

} // namespace

// A cheap check to make before preparing a line. It answers true until the load has finished,
// since it is the print call that starts the load. True is no promise, as the tag rule can still
// drop the line. The level tests must match those in xlog_vprint.
bool xlog_level_wanted(std::uint32_t level) {
    const xlog_state::settings& settings = xlog_state::current();
    if (!settings.load_finished.load(std::memory_order_acquire))
        return true;
    if (!settings.enabled.load(std::memory_order_relaxed))
        return false;
    const std::uint32_t outputs = settings.outputs.load(std::memory_order_relaxed);
    const bool console =
        (outputs & (xlog_state::output_stdout | xlog_state::output_debugger)) != 0 &&
        level <= settings.console_level.load(std::memory_order_relaxed);
    const bool file = (outputs & (xlog_state::output_file | xlog_state::output_memory)) != 0 &&
                      level <= settings.file_level.load(std::memory_order_relaxed);
    return console || file;
}

bool xlog_print(const char* tag, std::uint32_t level, const char* function, const char* format,
                ...) {
    std::va_list args;
    va_start(args, format);
    const bool result = xlog_vprint(tag, level, function, false, format, args);
    va_end(args);
    return result;
}

bool xlog_print_line(const char* tag, std::uint32_t level, const char* function, bool header,
                     const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const bool result = xlog_vprint(tag, level, function, header, format, args);
    va_end(args);
    return result;
}

// Switching off shuts down and closes the file while the writer is still enabled, so the lines of
// disableTagFiltering get past the enabled check. The next line reloads the settings, and a stored
// "logging" value then overrides `on`.
void xlog_enable(bool on) {
    xlog_state::settings& settings = xlog_state::current();
    if (settings.enabled.load() && !on) {
        LogBuffer::shutdown();
        disableTagFiltering();
        close_logfile();
    }
    settings.enabled.store(on);
    settings.outputs.store(xlog_state::output_file);
    settings.file_level.store(xlog_state::default_file_level);
    // Cleared before `loaded`: in the reverse order another thread could finish a load in between,
    // and this store would undo its flag, leaving every later line to wait out the timeout.
    settings.load_finished.store(false);
    settings.loaded.store(false, std::memory_order_release);
}

// Returns true when the assertion failed, the reverse of `condition`, and lets the program go on.
// Level 0 is within every level limit and is never subject to the tag rule.
bool xAssert(bool condition, const char* expression, const char* file, int line) {
    if (condition)
        return false;
    xlog_print("xlog", 0, "devio::xAssert", "%s(%d): ASSERT FAILURE! Expression: %s\n",
               xlog_format::safe_text(file), line, xlog_format::safe_text(expression));
    return true;
}

// Unlike xlog_enable(false), this leaves the enabled switch and the log file alone.
void xlog_shutdown() {
    LogBuffer::shutdown();
    disableTagFiltering();
}

// If nothing was logged before, the first line triggers the load, which may create the tag sets,
// so they are freed only after it.
void disableTagFiltering() {
    xlog_print("xlog", 2, "devio::disableTagFiltering", "freeing tag info");
    xlog_state::free_tag_sets();
    xlog_print("xlog", 2, "devio::disableTagFiltering", "all tags enabled");
}

namespace xlog_testing {

// Clears both load flags so that the next line reads the registry again. The settings are stored
// one by one, so no other thread should be logging meanwhile.
void reset_writer() {
    xlog_state::settings& settings = xlog_state::current();
    settings.enabled.store(xlog_state::default_enabled != 0);
    settings.outputs.store(xlog_state::default_outputs);
    settings.logging_level.store(xlog_state::default_logging_level);
    settings.console_level.store(xlog_state::default_console_level);
    settings.file_level.store(xlog_state::default_file_level);
    settings.load_finished.store(false);
    settings.loaded.store(false);
    xlog_state::reset_tag_rules();
    close_logfile();
    std::lock_guard<std::recursive_mutex> lock(xlog_state::file_mutex());
    xlog_state::file().identity = {};
    xlog_state::file().program_path.clear();
}

} // namespace xlog_testing

} // namespace devio
