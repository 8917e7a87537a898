/*
 * Builds the text of log lines for the console and the log file. For the console, an embedded tag
 * is split from the message, the compiler's long function name is shortened, a repetition of that
 * name is dropped from the message, and the parts are printed into a fixed buffer, where overlong
 * text is cut and marked. File lines are built separately from a record, the process identity and
 * ready-made columns. Buffers passed in must hold line_buffer_size bytes. The only state kept
 * between calls is a per-thread cache of the wall-clock text.
 */
#include "log/xlog_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace devio::xlog_format {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// GCC's pretty names end in qualifiers and template notes that the argument-list rule
// below would otherwise mistake for the function's name.
std::string_view strip_trailing_notes(std::string_view name) {
    static constexpr std::string_view qualifiers[] = {" const", " volatile", " &&", " &",
                                                      " noexcept"};
    // Endings can be stacked, as in "f() const [with T = int]", so passes repeat until one removes
    // nothing.
    for (bool changed = true; changed;) {
        changed = false;
        if (ends_with(name, "]")) {
            const std::size_t note = name.rfind(" [with ");
            if (note != std::string_view::npos) {
                name = name.substr(0, note);
                changed = true;
            }
        }
        for (std::string_view qualifier : qualifiers) {
            if (ends_with(name, qualifier)) {
                name.remove_suffix(qualifier.size());
                changed = true;
            }
        }
    }
    return name;
}

// Skips `word` and one blank after it, but only where the message really begins with that
// word: "stopped" does not begin with the word "stop".
void skip_word(std::string_view& message, std::string_view word) {
    // An empty word would match any message and cost it a leading blank.
    if (word.empty() || !starts_with(message, word))
        return;
    if (message.size() > word.size() && message[word.size()] != ' ')
        return;
    // A message consisting of the word alone becomes empty.
    message.remove_prefix(word.size());
    if (!message.empty() && message.front() == ' ')
        message.remove_prefix(1);
}

bool is_ascii_alnum(char c) {
    // Plain ranges don't depend on the locale and accept negative char values, which isalnum does
    // not.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool format_ends_with_newline(const char* format) {
    const std::size_t length = std::strlen(format);
    return length > 0 && format[length - 1] == '\n';
}

// The format is looked at only when the text was cut: most lines fit.
std::size_t apply_cut_rules(char* buffer, int written, const char* format) {
    // The cut positions fit the notes: 1004 + 19 and 1010 + 13 both give 1023, so the terminator
    // lands at index 1023 and the buffer needs at least 1024 bytes.
    constexpr std::string_view error_note = " (vsnprintf error) ";
    constexpr std::string_view truncated_note = " (truncated) ";
    std::size_t length;
    if (written < 0) {
        // After an error the buffer may lack a terminator, so one is forced in before strlen runs.
        buffer[line_buffer_size - 1] = '\0';
        length = std::min<std::size_t>(std::strlen(buffer), 1004);
        std::memcpy(buffer + length, error_note.data(), error_note.size());
        length += error_note.size();
    } else if (static_cast<std::size_t>(written) >= line_buffer_size) {
        // vsnprintf returns the length the whole text would have had. A value equal to the buffer
        // size is already a cut, since the terminator needs a byte.
        length = 1010;
        std::memcpy(buffer + length, truncated_note.data(), truncated_note.size());
        length += truncated_note.size();
    } else {
        return static_cast<std::size_t>(written);
    }
    buffer[length] = '\0';
    // The newline replaces the note's final blank, so a cut line still ends as its format asked
    // and the length stays the same.
    if (format_ends_with_newline(format))
        buffer[length - 1] = '\n';
    return length;
}

// The wall-clock column up to the seconds, "%Y/%m/%d %H:%M:%S" (19 characters), kept for
// the second it was made for: the log thread writes many lines per second, and the local
// time conversion costs more than the rest of a line. A change of time zone (tzset) that
// changes the offset is seen; the cache is per thread, so it needs no lock.
struct second_text {
    // No real time gives -1, as the second comes from an unsigned value, so a thread's first call
    // always converts.
    std::int64_t second = -1;
    long zone = 0;
    int daylight_saving = 0;
    char text[32] = {};
    std::size_t length = 0;
};
thread_local second_text t_second;

// Writes the text with its terminator to out and returns the length without it.
std::size_t wall_seconds_text(std::uint64_t wall_us, char* out) {
    const auto second = static_cast<std::int64_t>(wall_us / 1000000u);
    if (second != t_second.second || ::timezone != t_second.zone ||
        ::daylight != t_second.daylight_saving) {
        const std::time_t seconds = static_cast<std::time_t>(second);
        std::tm parts{};
        localtime_r(&seconds, &parts);
        t_second.length =
            std::strftime(t_second.text, sizeof t_second.text, "%Y/%m/%d %H:%M:%S", &parts);
        t_second.second = second;
        t_second.zone = ::timezone;
        t_second.daylight_saving = ::daylight;
    }
    std::memcpy(out, t_second.text, t_second.length + 1);
    return t_second.length;
}

int as_int(std::size_t size) {
    // printf takes a precision as int. A size that turned negative would count as no precision at
    // all, and printf would read on for a terminator that a string_view need not have.
    return static_cast<int>(std::min<std::size_t>(size, 1u << 30));
}

} // namespace

// Finds a tag written as "-net- connected", giving "net". The tag may be neither empty nor contain
// a blank, and a blank must follow the closing dash: "-- x", "-a b- x" and a bare "-net-" yield
// nothing. The result points into the caller's text.
std::string_view embedded_tag(std::string_view text) {
    if (text.size() < 3 || text[0] != '-')
        return {};
    const std::size_t close = text.find_first_of("- ", 1);
    if (close == std::string_view::npos || close == 1 || text[close] != '-')
        return {};
    if (close + 1 >= text.size() || text[close + 1] != ' ')
        return {};
    return text.substr(1, close - 1);
}

std::string_view after_embedded_tag(std::string_view text) {
    const std::string_view tag = embedded_tag(text);
    if (tag.empty())
        return text;
    // The 3 covers both dashes and the blank, so "-net- connected" loses 6 characters and leaves
    // "connected".
    return text.substr(tag.size() + 3);
}

// Turns "void devio::Foo::bar(int) const" into name "Foo::bar" and method "bar". The order
// matters: qualifiers hide the closing parenthesis, and blanks within the arguments would mislead
// the search for the return type. The results point into the given text, which must outlive them.
short_function shorten_function(std::string_view function) {
    // A missing name reads as "(null)", which is no argument list to strip.
    if (function == "(null)")
        return {function, {}};
    std::string_view name = strip_trailing_notes(function);
    if (ends_with(name, ")")) {
        int depth = 0;
        // Walks back to the parenthesis that matches the last one, so nested ones as in "run(void
        // (*)(int))" still leave "run".
        for (std::size_t i = name.size(); i-- > 0;) {
            if (name[i] == ')') {
                ++depth;
            } else if (name[i] == '(' && --depth == 0) {
                name = name.substr(0, i);
                break;
            }
        }
    }
    // The star counts as a separator too, for return types written as "char *name".
    const std::size_t last = name.find_last_of(" *");
    if (last != std::string_view::npos)
        name.remove_prefix(last + 1);
    if (name.size() > 6 && starts_with(name, "devio::"))
        name.remove_prefix(7);

    short_function result;
    result.name = name;
    // Split at the first "::", so "Foo::Bar::go" has the method "Bar::go"; a free function has an
    // empty method.
    const std::size_t scope = name.find("::");
    if (scope != std::string_view::npos)
        result.method = name.substr(scope + 2);
    return result;
}

// With the function Foo::bar, both "bar stopped" and "Foo::bar stopped" become "stopped". Without
// a method the name is tried twice, so "run run now" becomes "now".
std::string_view shorten_message(std::string_view message, const short_function& function) {
    skip_word(message, function.method.empty() ? function.name : function.method);
    skip_word(message, function.name);
    return message;
}

// Returns the length of what the buffer really holds, after any cut. The arguments are used up by
// the call, and va_end remains the caller's duty.
std::size_t format_message(char* buffer, const char* format, std::va_list args) {
    if (format == nullptr)
        format = "(null)";
    // If vsnprintf fails without writing, the error note then follows an empty text instead of old
    // contents.
    buffer[0] = '\0';
    const int written = std::vsnprintf(buffer, line_buffer_size, format, args);
    return apply_cut_rules(buffer, written, format);
}

std::size_t format_message_printf(char* buffer, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::size_t length = format_message(buffer, format, args);
    va_end(args);
    return length;
}

const char* level_name(std::uint32_t level) {
    static constexpr const char* names[] = {"ERROR", "WARNING", "INFO", "DEBUG", "VERBOSE"};
    // Levels from 5 up have no name, so callers must be ready for null.
    return level < 5 ? names[level] : nullptr;
}

// Level 2, function "void devio::Foo::bar()" and message "-net- connected" give "INFO - Foo::bar
// -net- connected" and a newline. Both formats end in a newline, so a cut line keeps one as well.
std::string console_line(std::uint32_t level, std::string_view function, std::string_view message) {
    const std::string_view tag = embedded_tag(message);
    const short_function shortened = shorten_function(function);
    // The message goes out whole, its own trailing newline included: the console shows a
    // message that ends in a newline followed by a blank line.
    const std::string_view body = shorten_message(after_embedded_tag(message), shortened);

    char buffer[line_buffer_size];
    const char* name = safe_text(level_name(level));
    std::size_t length;
    if (!tag.empty()) {
        length =
            format_message_printf(buffer, "%s - %.*s -%.*s- %.*s\n", name,
                                  as_int(shortened.name.size()), shortened.name.data(),
                                  as_int(tag.size()), tag.data(), as_int(body.size()), body.data());
    } else {
        length =
            format_message_printf(buffer, "%s - %.*s %.*s\n", name, as_int(shortened.name.size()),
                                  shortened.name.data(), as_int(body.size()), body.data());
    }
    return std::string(buffer, length);
}

std::string local_time(std::uint64_t wall_us, const char* strftime_format) {
    const std::time_t seconds = static_cast<std::time_t>(wall_us / 1000000u);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char buffer[128];
    // strftime returns 0 when the text doesn't fit into the 128 bytes, and the result is then
    // empty.
    const std::size_t length = std::strftime(buffer, sizeof buffer, strftime_format, &parts);
    return std::string(buffer, length);
}

// Appends the milliseconds digit by digit: for 1234567890 microseconds the cached part covers
// second 1234 and ".567" follows. With the usual 19 characters before it, out needs 24 bytes
// including the terminator.
std::size_t local_time_with_millis(std::uint64_t wall_us, char* out) {
    std::size_t length = wall_seconds_text(wall_us, out);
    const auto millis = static_cast<unsigned>((wall_us / 1000u) % 1000u);
    out[length++] = '.';
    out[length++] = static_cast<char>('0' + millis / 100);
    out[length++] = static_cast<char>('0' + millis / 10 % 10);
    out[length++] = static_cast<char>('0' + millis % 10);
    out[length] = '\0';
    return length;
}

std::string local_time_with_millis(std::uint64_t wall_us) {
    char text[wall_text_size];
    const std::size_t length = local_time_with_millis(wall_us, text);
    return std::string(text, length);
}

std::size_t file_line(char* buffer, const file_record& record, const process_identity& identity,
                      std::string_view tag_column, std::string_view function_column,
                      std::string_view segment) {
    char wall[wall_text_size];
    local_time_with_millis(record.wall_us, wall);

    // The first column is the steady clock with the microseconds padded to six digits, so 12000042
    // reads "12.000042". Tags are padded to 20 characters but not shortened.
    const int written = std::snprintf(
        buffer, line_buffer_size, "%llu.%06u\t%s\t%d\t<%05d>.%s.%s\t%u\t%-20.*s\t%.*s %.*s\n",
        static_cast<unsigned long long>(record.steady_us / 1000000u),
        static_cast<unsigned>(record.steady_us % 1000000u), wall, static_cast<int>(identity.pid),
        static_cast<int>(record.thread_id), "devio", identity.process_name.c_str(), record.level,
        as_int(tag_column.size()), tag_column.data(), as_int(function_column.size()),
        function_column.data(), as_int(segment.size()), segment.data());
    if (written < 0) {
        constexpr std::string_view failed = "xLog fputs == 0\n";
        // The extra byte copies the literal's terminator, which the view's size leaves out.
        std::memcpy(buffer, failed.data(), failed.size() + 1);
        return failed.size();
    }
    if (static_cast<std::size_t>(written) >= line_buffer_size) {
        // Three dots and a terminator fill the last four bytes, and the returned length excludes
        // the terminator.
        std::memcpy(buffer + line_buffer_size - 4, "...", 4);
        return line_buffer_size - 1;
    }
    return static_cast<std::size_t>(written);
}

// "/opt/my-tool.bin" gives "mytool": the folder goes, reading stops at the first dot or after 19
// characters, and other signs are left out. Without underscores or slashes the result can't
// disturb the parts of a log file name. A name that starts with a dot gives an empty string.
std::string process_name_of(std::string_view program_path) {
    const std::size_t slash = program_path.find_last_of("/\\");
    if (slash != std::string_view::npos)
        program_path.remove_prefix(slash + 1);
    std::string name;
    for (char c : program_path) {
        if (c == '.' || name.size() == 19)
            break;
        if (is_ascii_alnum(c))
            name.push_back(c);
    }
    return name;
}

} // namespace devio::xlog_format
