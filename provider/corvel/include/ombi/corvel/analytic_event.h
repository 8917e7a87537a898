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

// Whether the client took an event in, and why not.
struct event_admission {
    enum code_t : std::int32_t {
        ACCEPTED = 0,   // handed on: stored, sent, or dropped for want of consent
        TOO_LARGE = 1,  // its id and data are past the limit
        STORE_FULL = 2, // the store holds its total
        BUSY = 3,       // too many events wait to be stored
    };
    code_t code = ACCEPTED;
    std::string why; // empty when accepted
    bool accepted() const { return code == ACCEPTED; }
};

} // namespace ombi::corvel
