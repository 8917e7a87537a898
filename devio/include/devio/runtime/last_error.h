#pragma once

#include <cstdint>

#include "devio/runtime/devio_exception.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/executor_error.h"

namespace devio {

// Each thread keeps the error of its last failed synchronous call: code, detail and
// system error, starting as Success, null, 0. Setters return the code they stored so
// that a failing path can return it directly.
ErrorCode set_last_error(ErrorCode code, const char* detail, std::uint32_t sys);
ErrorCode set_last_error(ErrorCode code);

// The thread's last error as a record without cause.
ErrorInfo get_last_error();

// A DevioException made from the thread's last error.
DevioException last_error_exception();

// capture_expired -> CaptureExpired, invalid_executor -> InvalidExecutor,
// job_queue_stopped -> JobQueueStopped; anything else -> Failure with the detail
// "unexpected executor_errc value" and the raw value as system error.
void set_last_error_from_executor_error(const executor_error& error);

} // namespace devio
