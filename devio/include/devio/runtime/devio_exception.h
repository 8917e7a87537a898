#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "devio/runtime/error_code.h"

namespace devio {

// One failure of the device I/O library: a code, an optional detail text of static
// lifetime, an optional system error and an optional wrapped cause.
//
// code(), detail() and sys() answer for the innermost cause, because a wrapper
// record says nothing about what actually went wrong; a cause that is neither a
// DevioException nor an executor_error propagates out of them.
class ErrorInfo {
public:
    ErrorInfo() = default;
    ErrorInfo(ErrorCode code, const char* detail, std::uint32_t sys,
              std::exception_ptr cause = nullptr)
        : code_(code), detail_(detail), sys_(sys), cause_(std::move(cause)) {}

    ErrorCode code() const;
    const char* detail() const;
    std::uint32_t sys() const;
    // Same as sys(); the name some callers use.
    std::uint32_t sys_error() const { return sys(); }

    // The record's own values, without looking at the cause.
    ErrorCode own_code() const { return code_; }
    const char* own_detail() const { return detail_; }
    std::uint32_t own_sys() const { return sys_; }
    const std::exception_ptr& cause() const { return cause_; }

    // Stores the innermost code, detail and system error as the calling thread's last
    // error. True only for a record without cause whose own code is Success.
    bool set_last_error() const;

    // The cause's what() text when there is a cause; otherwise the code's name, then
    // ", <detail>" and ", sys <n>" when present.
    std::string to_string() const;

    // Without a cause: a copy. With one: the record of the cause (an executor_error is
    // stored as the last error and read back).
    ErrorInfo resolved() const;

private:
    ErrorCode code_ = static_cast<ErrorCode>(0);
    const char* detail_ = nullptr;
    std::uint32_t sys_ = 0;
    std::exception_ptr cause_;
};

// Base of every exception of the device I/O library. The message is fixed at
// construction: "DevioException" followed directly by the record's text.
class DevioException : public std::runtime_error {
public:
    DevioException(ErrorCode code, const char* detail, std::uint32_t sys);
    explicit DevioException(ErrorInfo info);
    DevioException(const DevioException&) = default;
    DevioException& operator=(const DevioException&) = default;
    ~DevioException() override;

    ErrorInfo info() const { return info_; }
    bool set_last_error() const { return info_.set_last_error(); }

private:
    ErrorInfo info_;
};

} // namespace devio
