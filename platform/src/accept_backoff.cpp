#include "ombi/platform/accept_backoff.h"

#include <algorithm>
#include <cerrno>

#include "ombi/platform/kit/logger_mgr.h"

namespace ombi::platform {

accept_backoff::accept_backoff(std::string channel, clock& time)
    : channel_(std::move(channel)), clock_(time) {}

bool accept_backoff::may_succeed_later(int error_number) {
    return error_number == EMFILE || error_number == ENFILE || error_number == ENOBUFS ||
           error_number == ENOMEM;
}

std::chrono::milliseconds accept_backoff::failed(const std::string& reason) {
    const std::chrono::milliseconds delay = next_;
    if (!short_) {
        log(kit::LOG_LEVEL_ERROR, "Cannot accept connections (" + reason +
                                      "); trying again until the process has descriptors to "
                                      "spare.\n");
        short_ = true;
    } else if (kit::global_logger_mgr::might_log(kit::LOG_LEVEL_DEBUG)) {
        log(kit::LOG_LEVEL_DEBUG, "Accepting still fails (" + reason + "); next try in " +
                                      std::to_string(delay.count()) + " ms.\n");
    }
    next_ = std::min(next_ * 2, longest_delay);
    retry_at_ = clock_.deadline_after(delay);
    return delay;
}

void accept_backoff::accepted() {
    if (!short_)
        return;
    log(kit::LOG_LEVEL_INFO, "Accepting connections again.\n");
    short_ = false;
    next_ = first_delay;
    retry_at_ = {};
}

bool accept_backoff::due() const {
    return clock_.now() >= retry_at_;
}

void accept_backoff::log(std::uint32_t level, const std::string& text) const {
    if (kit::global_logger_mgr::might_log(level))
        kit::global_logger_mgr::instance()->log(channel_, level, __FILE__, __func__, __LINE__, "",
                                                text);
}

} // namespace ombi::platform
