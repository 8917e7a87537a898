#pragma once

#include <cstdint>

// The device I/O library's own diagnostic log. Lines go, as the per-program registry
// values say, to standard output and to a log file in the user's temporary folder; file
// lines pass through a memory buffer drained by a low-priority thread, so that logging
// never blocks the caller.

namespace devio {

// Levels: a lower number is more severe.
constexpr std::uint32_t xlog_level_error = 0;
constexpr std::uint32_t xlog_level_warning = 1;
constexpr std::uint32_t xlog_level_info = 2;
constexpr std::uint32_t xlog_level_debug = 3;
constexpr std::uint32_t xlog_level_verbose = 4;

// The tag of lines that belong to no group.
constexpr const char* xlog_default_tag = "Untagged";

// Logs one line. `function` is the qualified function name as the compiler gives it
// (__PRETTY_FUNCTION__ will do); a format that begins with "-Word- " carries its own tag,
// which replaces `tag`. Returns false only when the line was due for the file and the
// memory buffer was full: the line is then dropped everywhere, and the loss is reported
// later. Safe to call from any thread.
bool xlog_print(const char* tag, std::uint32_t level, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// False when no output would take a line of this level now, so that a caller may skip
// building its arguments. True while the settings are still to be read (the next
// xlog_print reads them) and whenever some output takes the level; the tag rules are not
// asked, so a true answer may still end in a filtered line.
bool xlog_level_wanted(std::uint32_t level);

// Switches the writer on or off. Switching on selects file output at every level, unless
// the registry says otherwise (its values are read again on the next call).
void xlog_enable(bool on);

// Logs an assertion failure at level 0 when `condition` is false; returns !condition.
bool xAssert(bool condition, const char* expression, const char* file, int line);

// Writes out everything buffered and from then on writes file lines directly. Meant for
// the last moments of a process (it also happens at exit by itself).
void xlog_shutdown();

// Forgets the tag rules read from the registry.
void disableTagFiltering();

} // namespace devio
