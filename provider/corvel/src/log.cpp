/*
 * Formats printf-style messages and hands each one, as a finished string, to the callback set for
 * its level. The four log functions come from one macro and pass their arguments to corvel_emit,
 * which copies the level's callback under the lock and calls it after release, so a callback may
 * itself log or replace a hook. A level with no callback skips the formatting.
 */
#include <ombi/corvel/log.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace ombi::corvel {

namespace {

// corvel_levels must stay last: its value is the number of levels and sizes the slot array.
enum corvel_log_level { corvel_debug, corvel_info, corvel_warning, corvel_error, corvel_levels };

// The hooks are set once before the library runs, but a copy taken while another thread
// replaces one would tear the callable: the short lock keeps a copy whole.
std::mutex& corvel_log_mutex() {
    static std::mutex m;
    return m;
}

log_callback& corvel_log_slot(int level) {
    static log_callback slots[corvel_levels];
    return slots[level];
}

void corvel_set(int level, log_callback callback) {
    std::lock_guard<std::mutex> lock(corvel_log_mutex());
    corvel_log_slot(level) = std::move(callback);
}

void corvel_emit(int level, const char* format, va_list args) {
    log_callback callback;
    {
        std::lock_guard<std::mutex> lock(corvel_log_mutex());
        callback = corvel_log_slot(level);
    }
    if (!callback)
        return;
    // The counting pass uses up the list it is given, so it works on a copy and leaves `args` for
    // the second pass.
    va_list counting;
    va_copy(counting, args);
    const int needed = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    if (needed < 0)
        return;
    // vsnprintf counts without the closing zero: "id %d" with 12 needs 5 characters, so the buffer
    // has 6 and the string takes 5.
    std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    callback(std::string(buffer.data(), static_cast<std::size_t>(needed)));
}

} // namespace

void set_debug_log_callback(log_callback callback) {
    corvel_set(corvel_debug, std::move(callback));
}
void set_info_log_callback(log_callback callback) {
    corvel_set(corvel_info, std::move(callback));
}
void set_warning_log_callback(log_callback callback) {
    corvel_set(corvel_warning, std::move(callback));
}
void set_error_log_callback(log_callback callback) {
    corvel_set(corvel_error, std::move(callback));
}

// va_start works only inside the variadic function itself, hence a full body per level around the
// shared va_list function.
#define OMBI_CORVEL_EMITTER(name, level)                                                           \
    void name(const char* format, ...) {                                                           \
        va_list args;                                                                              \
        va_start(args, format);                                                                    \
        corvel_emit(level, format, args);                                                          \
        va_end(args);                                                                              \
    }
OMBI_CORVEL_EMITTER(log_debug, corvel_debug)
OMBI_CORVEL_EMITTER(log_info, corvel_info)
OMBI_CORVEL_EMITTER(log_warning, corvel_warning)
OMBI_CORVEL_EMITTER(log_error, corvel_error)
#undef OMBI_CORVEL_EMITTER

} // namespace ombi::corvel
