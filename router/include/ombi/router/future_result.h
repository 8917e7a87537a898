#pragma once

#include <cstdint>
#include <memory>

#include <ombi/router/request.h>

namespace ombi::router {

// What a sender of get/set waits on: filled once with the completed request that answers
// its message (or with the router's own failure reply).
class future_result {
public:
    virtual ~future_result() = default;
    // Blocks until the reply is there; no time limit.
    virtual request_ptr get() = 0;
    // True when the reply arrived within the given milliseconds (0 only looks).
    virtual bool wait_for(std::int64_t milliseconds) = 0;
    virtual bool is_ready() = 0;
};

using future_result_ptr = std::shared_ptr<future_result>;

} // namespace ombi::router
