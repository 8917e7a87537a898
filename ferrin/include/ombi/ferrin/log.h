#pragma once

#include <cstdio>
#include <sstream>
#include <string>

// The updater's diagnostic log: one line per OmbiLog object, written to standard error when
// it is destroyed, as "[<thread id>] <LEVEL> - <qualified function>() - <message>". Nothing is
// written unless the run switched logging on (Enable), and a line that will not be written is
// not formed: use the FERRIN_LOG_* macros, which check the gate first.

namespace ferrin {

enum log_level {
    LOG_ERROR = 0,
    LOG_WARNING = 1,
    LOG_INFO = 2,
    LOG_DEBUG = 3,
    LOG_DEBUG1 = 4,
    LOG_DEBUG2 = 5,
    LOG_DEBUG3 = 6,
    LOG_DEBUG4 = 7,
};

const char* log_level_name(int level);

// Whether a line of `level` would be written.
bool would_log(int level);
// Switches the log on or off for the rest of the process. Off drops the output stream, so no
// line is formed at all.
void Enable(bool flag);
// Where lines go while the log is on (standard error unless a test says otherwise); null
// stops the output like Enable(false).
void set_log_stream(std::FILE* stream);

// The qualified function name out of the compiler's full signature text.
std::string qualified_function_name(const char* pretty_function);

class OmbiLog {
public:
    OmbiLog(int level, const char* file, int line, const char* pretty_function);
    virtual ~OmbiLog();
    OmbiLog(const OmbiLog&) = delete;
    OmbiLog& operator=(const OmbiLog&) = delete;

    std::ostringstream& stream() { return stream_; }

private:
    std::ostringstream stream_;
};

} // namespace ferrin

#define FERRIN_LOG(level)                                                                          \
    if (!::ferrin::would_log(level)) {                                                             \
    } else                                                                                         \
        ::ferrin::OmbiLog(level, __FILE__, __LINE__, __PRETTY_FUNCTION__).stream()

#define FERRIN_LOG_ERROR FERRIN_LOG(::ferrin::LOG_ERROR)
#define FERRIN_LOG_INFO FERRIN_LOG(::ferrin::LOG_INFO)
#define FERRIN_LOG_DEBUG FERRIN_LOG(::ferrin::LOG_DEBUG)
