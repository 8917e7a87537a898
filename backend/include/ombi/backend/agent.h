#pragma once

#include <functional>
#include <memory>

#include <ombi/util/non_copyable.h>

namespace ombi::router {
class endpoint_base;
} // namespace ombi::router

namespace ombi::backend {

struct agent_options {
    // Where the agent hands each endpoint it makes; the process-wide router's
    // register_endpoint when empty. Tests look at the order here.
    std::function<void(std::unique_ptr<ombi::router::endpoint_base>)> register_endpoint;
};

// Assembles the backend: the settings file and store, the log-on start entry, and every
// backend endpoint registered with the router in a fixed order. Made once by the program
// entry after the router exists and before it starts; deleted first at shut-down, while the
// router still runs. Log channel "backend".
class agent : private ombi::util::non_copyable {
public:
    agent();
    explicit agent(agent_options options);
    ~agent();

    // Once the router runs, on the normal start of the first instance: adjusts the analytics
    // configuration in test mode.
    void initialize();

private:
    agent_options options_;
};

} // namespace ombi::backend
