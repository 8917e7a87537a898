/*
 * Stores the exception's text and writes it to the log at DEBUG level on construction.
 */
#include "ombi/concurrent/concurrent_exception.h"

#include "ombi/concurrent/logger.h"

namespace ombi::concurrent {

ConcurrentException::ConcurrentException(std::string message) : message_(std::move(message)) {
    log_message(DEBUG, "ConcurrentException: %s\n", message_.c_str());
}

} // namespace ombi::concurrent
