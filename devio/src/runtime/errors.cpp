/*
 * Builds the executor and future exceptions and their message texts, which start from a printable
 * name of the error code. report_future_err() is the path that logs a future error before throwing
 * it.
 */
#include "devio/runtime/executor_error.h"
#include "devio/runtime/future_error.h"

#include <string>

#include "runtime_log.h"

namespace devio {

const char* executor_errc_name(executor_errc code) noexcept {
    // There is no default case, so compilers that check enum switches can point out a missing
    // enumerator. Values outside the enum reach the "undefined" below.
    switch (code) {
    case executor_errc::capture_expired: return "capture_expired";
    case executor_errc::invalid_executor: return "invalid_executor";
    case executor_errc::job_queue_stopped: return "job_queue_stopped";
    }
    return "undefined";
}

executor_error::executor_error(executor_errc code)
    : std::runtime_error(std::string("executor_error, ") + executor_errc_name(code)), code_(code) {}

executor_error::~executor_error() = default;

const char* future_errc_name(future_errc code) noexcept {
    switch (code) {
    case future_errc::broken_promise: return "broken_promise";
    case future_errc::future_already_retrieved: return "future_already_retrieved";
    case future_errc::promise_already_satisfied: return "promise_already_satisfied";
    case future_errc::no_state: return "no_state";
    case future_errc::will_deadlock: return "will_deadlock";
    case future_errc::unobserved_result: return "unobserved_result";
    case future_errc::must_not_wait: return "must_not_wait";
    }
    return "undefined";
}

future_error::future_error(future_errc code)
    : std::logic_error(std::string("future_error, ") + future_errc_name(code)), code_(code) {}

// Here the code name leads instead of the class name: no_state with text "x" reads "no_state, x",
// while the constructor without text gives "future_error, no_state".
future_error::future_error(future_errc code, const std::string& text)
    : std::logic_error(std::string(future_errc_name(code)) + ", " + text), code_(code) {}

future_error::~future_error() = default;

// Never returns normally. A null text is logged as "(null)" and becomes an empty string in the
// exception, since building a std::string from a null pointer is undefined.
void report_future_err(future_errc code, const char* text) {
    DEVIO_RT_LOG(0, "devio::report_future_err", "report_future_err: %d, %s", static_cast<int>(code),
                 text ? text : "(null)");
    throw future_error(code, text ? text : "");
}

} // namespace devio
