#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace devio {

enum class future_errc : std::int32_t {
    broken_promise = 1,
    future_already_retrieved = 2,
    promise_already_satisfied = 3,
    no_state = 4,
    will_deadlock = 5,
    unobserved_result = 6,
    must_not_wait = 7,
};

// Misuse of a future or a promise.
class future_error : public std::logic_error {
public:
    // Message: "future_error, <name>".
    explicit future_error(future_errc code);
    // Message: "<name>, <text>".
    future_error(future_errc code, const std::string& text);
    future_error(const future_error&) = default;
    future_error& operator=(const future_error&) = default;
    ~future_error() override;

    future_errc code() const noexcept { return code_; }

private:
    future_errc code_;
};

// The code's name, "undefined" for a value outside the table.
const char* future_errc_name(future_errc code) noexcept;

// Logs the failure at level 0 and throws future_error(code, text).
[[noreturn]] void report_future_err(future_errc code, const char* text);

} // namespace devio
