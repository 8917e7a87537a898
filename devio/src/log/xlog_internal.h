#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "log/xlog_format.h"

// The writer's file side and its own lines, shared by the writer and the memory buffer.

namespace devio {

// Writes one record as file lines; nothing happens while no file is open. A failed write
// closes the file (LogFpErrorAndClose).
void output_to_file(const xlog_format::file_record& record);

// Flushes the open file; a failure closes it, naming `place`.
void flush_logfile(const char* place);

// Closes the file after `operation` failed in `place`, keeping the failure's errno for the
// log line. Later file lines are dropped until a file is opened again.
void LogFpErrorAndClose(const char* operation, const char* place);

// Opens this process's log file in the log folder and writes the header.
void open_logfile();
// Closes the file, if open (switching the writer off).
void close_logfile();

// The header lines.
void xlog_info();

// The log folder: the user's temporary folder followed by "xlog_ombrisk/". Empty on failure
// (no usable temporary folder, or the log folder is a symbolic link or someone else's).
std::string log_folder();

struct XLogPlatformSpecific {
    // Deletes this program's log files whose last write lies 7 or more days before that of
    // the newest of them.
    static void purgeOldLogFiles(const char* process_name, const char* name_space);
};

// A line of the writer itself. `header` lines pass the level and tag rules whatever the
// settings (the header must reach the file).
bool xlog_print_line(const char* tag, std::uint32_t level, const char* function, bool header,
                     const char* format, ...) __attribute__((format(printf, 5, 6)));

} // namespace devio
