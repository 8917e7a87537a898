#pragma once

#include <cstdint>
#include <stdexcept>

namespace devio {

enum class executor_errc : std::int32_t {
    capture_expired = 1,
    invalid_executor = 2,
    job_queue_stopped = 3,
};

// Raised when an executor cannot run a job. The message is "executor_error, "
// followed by the code's name ("undefined" for a value outside the table).
class executor_error : public std::runtime_error {
public:
    explicit executor_error(executor_errc code);
    executor_error(const executor_error&) = default;
    executor_error& operator=(const executor_error&) = default;
    ~executor_error() override;

    executor_errc code() const noexcept { return code_; }

private:
    executor_errc code_;
};

const char* executor_errc_name(executor_errc code) noexcept;

} // namespace devio
