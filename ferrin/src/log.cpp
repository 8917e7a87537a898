#include "ombi/ferrin/log.h"

#include <mutex>

#include <ombi/platform/process.h>

namespace ferrin {

namespace {

// The level threshold lets every level through; only the output stream gates a line.
constexpr int k_log_threshold = LOG_DEBUG4;

struct log_state {
    std::mutex mutex;
    std::FILE* out = stderr;
};

log_state& the_log_state() {
    static log_state state; // taken on first use, thread-safe
    return state;
}

} // namespace

const char* log_level_name(int level) {
    static const char* const names[] = {"ERROR",  "WARNING", "INFO",   "DEBUG",
                                        "DEBUG1", "DEBUG2",  "DEBUG3", "DEBUG4"};
    if (level < 0 || level > LOG_DEBUG4)
        return "DEBUG4";
    return names[level];
}

bool would_log(int level) {
    if (level > k_log_threshold)
        return false;
    log_state& state = the_log_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.out != nullptr;
}

void Enable(bool flag) {
    if (flag)
        return;
    log_state& state = the_log_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.out = nullptr;
}

void set_log_stream(std::FILE* stream) {
    log_state& state = the_log_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.out = stream;
}

std::string qualified_function_name(const char* pretty_function) {
    std::string text = pretty_function ? pretty_function : "";
    // Clang spells an unnamed scope "(anonymous namespace)" (or "class", "struct", "union"),
    // whose parenthesis is not a parameter list: name it as GCC does, "{anonymous}".
    static const char* const k_unnamed_scopes[] = {"(anonymous namespace)", "(anonymous class)",
                                                   "(anonymous struct)", "(anonymous union)"};
    for (const char* scope : k_unnamed_scopes) {
        const std::string unnamed(scope);
        for (std::size_t at = text.find(unnamed); at != std::string::npos;
             at = text.find(unnamed, at))
            text.replace(at, unnamed.size(), "{anonymous}");
    }
    // The parameter list opens at the first '(' outside template arguments.
    int depth = 0;
    std::size_t open = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<')
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if (c == '(' && depth == 0) {
            open = i;
            break;
        }
    }
    if (open == std::string::npos)
        return text;
    // The name starts after the last blank outside template arguments (the return type).
    std::size_t start = 0;
    depth = 0;
    for (std::size_t i = open; i-- > 0;) {
        const char c = text[i];
        if (c == '>')
            ++depth;
        else if (c == '<' && depth > 0)
            --depth;
        else if (c == ' ' && depth == 0) {
            start = i + 1;
            break;
        }
    }
    return text.substr(start, open - start);
}

OmbiLog::OmbiLog(int level, const char* /*file*/, int /*line*/, const char* pretty_function) {
    stream_ << '[' << ombi::platform::process::current_tid() << "] " << log_level_name(level)
            << " - " << qualified_function_name(pretty_function) << "() - ";
}

OmbiLog::~OmbiLog() {
    std::string text = stream_.str();
    if (text.empty() || text.back() != '\n')
        text.push_back('\n');
    log_state& state = the_log_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.out) {
        std::fwrite(text.data(), 1, text.size(), state.out);
        std::fflush(state.out);
    }
}

} // namespace ferrin
