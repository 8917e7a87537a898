#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <ombi/platform/crash_kit.h>
#include <ombi/platform/process.h>

// What the crash-reporting controller needs of the world around it, as one seam: the
// crash-report kit, the consent question, the sampling draw and the process list. The
// program uses real_kit_port(); tests put doubles behind it.

namespace ombi::crash_reporting {

class kit_port {
public:
    virtual ~kit_port() = default;

    virtual platform::crash_kit::init_result init(const platform::crash_kit::options& o) = 0;
    virtual void close() = 0;
    virtual void add_breadcrumb(const platform::crash_kit::breadcrumb& crumb) = 0;
    virtual void set_user(const platform::crash_kit::user& who) = 0;
    virtual void set_context(const std::string& key, const platform::crash_kit::fields& f) = 0;
    virtual void add_stacktrace(platform::crash_kit::event& target) = 0;
    virtual platform::crash_kit::capture_result
    capture_event(const platform::crash_kit::event& e) = 0;

    // Asks for the user's consent; `answer` runs later, on another thread, never inside.
    virtual void ask_consent(std::function<void(bool opted_in)> answer) = 0;
    // A draw from [0, 1) for sampling; reseed() is called at each start of the kit.
    virtual double draw() = 0;
    virtual void reseed() = 0;

    virtual std::vector<platform::process::process_entry> list_processes() = 0;
    virtual bool terminate(pid_t pid) = 0;
    virtual pid_t current_pid() = 0;
};

// The kit of this process, the consent asked of "/crash_reporting/status" over the router, a
// Mersenne Twister reseeded from the random device, and /proc.
std::unique_ptr<kit_port> real_kit_port();

} // namespace ombi::crash_reporting
