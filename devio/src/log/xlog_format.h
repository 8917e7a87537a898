#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Text rules of the device I/O log lines, kept free of any state so that the exact bytes
// of console and file lines can be checked on their own.

namespace devio::xlog_format {

// Every line is built in a buffer of this size (terminator included).
constexpr std::size_t line_buffer_size = 1024;

// A text of the form "-Word- ..." where Word has no dash and no blank: returns Word, or an
// empty view when the text carries no such tag.
std::string_view embedded_tag(std::string_view text);

// The text after an embedded tag and its blank (the whole text when there is none).
std::string_view after_embedded_tag(std::string_view text);

// A qualified function name reduced to what a log line shows: without return type,
// argument list, compiler template notes and the library's own namespace.
struct short_function {
    std::string_view name;   // "job_queue_impl::stop"
    std::string_view method; // "stop"; empty when the name has no "::"
};
short_function shorten_function(std::string_view function);

// The message without a leading repetition of the method name or of the shortened function
// name (callers often begin their messages with them).
std::string_view shorten_message(std::string_view message, const short_function& function);

// vsnprintf into `buffer` (line_buffer_size bytes) with the writer's cut rules: a text that
// does not fit keeps 1010 bytes and gets " (truncated) "; a formatting failure keeps at
// most 1004 bytes and gets " (vsnprintf error) "; in both cases a format ending in a
// newline keeps its newline as the last character. Returns the length.
std::size_t format_message(char* buffer, const char* format, std::va_list args);
std::size_t format_message_printf(char* buffer, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// "ERROR" .. "VERBOSE", or nullptr for a level without a name.
const char* level_name(std::uint32_t level);

// The console line of a message: the line's own newline follows the whole message, so a
// message that ends in a newline is followed by a blank line.
std::string console_line(std::uint32_t level, std::string_view function, std::string_view message);

// The identity columns of file lines.
struct process_identity {
    std::uint32_t pid = 0;
    std::string process_name;
};

struct file_record {
    std::uint64_t steady_us = 0;
    std::uint64_t wall_us = 0;
    std::uint32_t thread_id = 0;
    std::uint32_t level = 0;
    std::string_view tag_column; // the record's tag between dashes, "-Device-"
    std::string_view function;
    std::string_view message;
};

// Calls `sink(line, length)` once per file line of the record (one per message line).
template <typename Sink>
void file_lines(const file_record& record, const process_identity& identity, Sink&& sink);

// One file line for one message segment; `function_column` is the shortened name or ">".
// Returns the length written to `buffer` (line_buffer_size bytes).
std::size_t file_line(char* buffer, const file_record& record, const process_identity& identity,
                      std::string_view tag_column, std::string_view function_column,
                      std::string_view segment);

// Local time as "%Y/%m/%d %H:%M:%S.mmm" (23 characters); the form with a buffer writes
// into `out` (wall_text_size bytes) and returns the length.
constexpr std::size_t wall_text_size = 64;
std::string local_time_with_millis(std::uint64_t wall_us);
std::size_t local_time_with_millis(std::uint64_t wall_us, char* out);
// Local time with a strftime format.
std::string local_time(std::uint64_t wall_us, const char* strftime_format);

// The process name of a program path: from the file name, the letters, digits and dots up
// to the first dot, at most 19 of them ("/opt/OmbiQuen" gives "OmbiQuen").
std::string process_name_of(std::string_view program_path);

// Null texts print as "(null)".
inline const char* safe_text(const char* text) {
    return text ? text : "(null)";
}

template <typename Sink>
void file_lines(const file_record& record, const process_identity& identity, Sink&& sink) {
    std::string_view tag_column = record.tag_column;
    std::string_view message = record.message;
    const std::string_view embedded = embedded_tag(message);
    if (!embedded.empty()) {
        tag_column = message.substr(0, embedded.size() + 2);
        message = after_embedded_tag(message);
    }
    const short_function function = shorten_function(record.function);
    message = shorten_message(message, function);

    char buffer[line_buffer_size];
    bool first = true;
    while (first || !message.empty()) {
        const std::size_t end = message.find('\n');
        const std::string_view segment = message.substr(0, end);
        const std::size_t length =
            file_line(buffer, record, identity, tag_column,
                      first ? function.name : std::string_view(">"), segment);
        sink(static_cast<const char*>(buffer), length);
        first = false;
        if (end == std::string_view::npos)
            break;
        message.remove_prefix(end + 1);
    }
}

} // namespace devio::xlog_format
