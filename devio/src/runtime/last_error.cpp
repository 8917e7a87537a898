/*
 * Remembers the latest error of each thread, so one thread never sees another's. Setters overwrite
 * the whole record, and the getters build an ErrorInfo or an exception from it without clearing
 * it.
 */
#include "devio/runtime/last_error.h"

namespace devio {
namespace {

struct thread_last_error {
    ErrorCode code = static_cast<ErrorCode>(0);
    std::uint32_t sys = 0;
    // Only the pointer is kept, so the text must outlive the record; a string literal does.
    const char* detail = nullptr;
};

thread_local thread_last_error t_last_error;

} // namespace

ErrorCode set_last_error(ErrorCode code, const char* detail, std::uint32_t sys) {
    t_last_error.code = code;
    t_last_error.detail = detail;
    t_last_error.sys = sys;
    return code;
}

ErrorCode set_last_error(ErrorCode code) {
    return set_last_error(code, nullptr, 0);
}

ErrorInfo get_last_error() {
    return ErrorInfo(t_last_error.code, t_last_error.detail, t_last_error.sys);
}

DevioException last_error_exception() {
    return DevioException(get_last_error());
}

void set_last_error_from_executor_error(const executor_error& error) {
    switch (error.code()) {
    case executor_errc::capture_expired: set_last_error(CaptureExpired); return;
    case executor_errc::invalid_executor: set_last_error(InvalidExecutor); return;
    case executor_errc::job_queue_stopped: set_last_error(JobQueueStopped); return;
    }
    // Reached only by a value outside the cases above; its number is kept in sys.
    set_last_error(Failure, "unexpected executor_errc value",
                   static_cast<std::uint32_t>(error.code()));
}

} // namespace devio
