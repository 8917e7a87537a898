/*
 * Turns an error record into a code, detail text, system number and message, and wraps such a
 * record in a throwable exception. A record either holds its own values or points at a cause, and
 * the accessors then answer from the innermost record of that chain. Each step down the chain
 * rethrows the stored cause to learn its type.
 */
#include "devio/runtime/devio_exception.h"

#include "devio/runtime/executor_error.h"
#include "devio/runtime/last_error.h"

namespace devio {
namespace {

// Follows the chain of causes down to the record that has none.
ErrorInfo innermost(const ErrorInfo& info) {
    ErrorInfo current = info;
    while (current.cause())
        current = current.resolved();
    return current;
}

} // namespace

ErrorCode ErrorInfo::code() const {
    return cause_ ? innermost(*this).own_code() : code_;
}

const char* ErrorInfo::detail() const {
    return cause_ ? innermost(*this).own_detail() : detail_;
}

std::uint32_t ErrorInfo::sys() const {
    return cause_ ? innermost(*this).own_sys() : sys_;
}

// Returns true only for a record without a cause whose code is 0. The chain is walked once, before
// the store, because resolving an executor_error itself writes the last error.
bool ErrorInfo::set_last_error() const {
    if (!cause_) {
        devio::set_last_error(code_, detail_, sys_);
        return code_ == static_cast<ErrorCode>(0);
    }
    ErrorInfo inner = innermost(*this);
    devio::set_last_error(inner.own_code(), inner.own_detail(), inner.own_sys());
    return false;
}

std::string ErrorInfo::to_string() const {
    if (cause_) {
        try {
            std::rethrow_exception(cause_);
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    std::string text = error_code_name(code_);
    if (detail_) {
        text += ", ";
        text += detail_;
    }
    if (sys_ != 0) {
        text += ", sys ";
        text += std::to_string(sys_);
    }
    return text;
}

// Goes down one step only. A DevioException yields the record it carries, which may have a cause
// of its own, hence the loop in innermost().
ErrorInfo ErrorInfo::resolved() const {
    if (!cause_)
        return *this;
    try {
        std::rethrow_exception(cause_);
    } catch (const executor_error& e) {
        set_last_error_from_executor_error(e);
        return get_last_error();
    } catch (const DevioException& e) {
        return e.info();
    }
}

DevioException::DevioException(ErrorCode code, const char* detail, std::uint32_t sys)
    : DevioException(ErrorInfo(code, detail, sys)) {}

// The base class is initialised before info_, so to_string() reads the record before it is moved
// from.
DevioException::DevioException(ErrorInfo info)
    : std::runtime_error("DevioException" + info.to_string()), info_(std::move(info)) {}

DevioException::~DevioException() = default;

} // namespace devio
