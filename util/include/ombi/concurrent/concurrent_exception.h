#pragma once

#include <exception>
#include <string>

namespace ombi::concurrent {

// The concurrency library's exception. Every construction writes
// "ConcurrentException: <message>" through the library logger at DEBUG level.
class ConcurrentException : public std::exception {
public:
    explicit ConcurrentException(std::string message);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace ombi::concurrent
