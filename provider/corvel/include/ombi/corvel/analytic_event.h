#pragma once

#include <cstdint>
#include <string>

namespace ombi::corvel {

// One analytics event as the endpoint builds it from a request.
struct analytic_event {
    enum : std::int32_t { KIND_ANALYTIC = 0, KIND_DEBUG = 1, KIND_UNKNOWN = 2 };
    std::int32_t kind = KIND_ANALYTIC;
    std::string category;  // "app", "config", "device", "setup", "ui", "report" or "unknown"
    std::string id;        // "install", "run", ...
    std::string timestamp; // UTC, "2021-12-14T08:28:19Z"
    std::string data;      // the event's own JSON object as text; need not be valid
    bool synchronous = false;
};

} // namespace ombi::corvel
