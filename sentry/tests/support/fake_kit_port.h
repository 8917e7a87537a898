#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ombi/crash_reporting/kit_port.h"

// A kit that records what the controller asks of it; consent answers wait until the test
// gives them (as the router's callback queue would answer later).
namespace ombi::crash_reporting::testing {

struct fake_kit_state {
    std::mutex mutex;
    platform::crash_kit::init_result init_answer; // ok unless a test sets otherwise
    int inits = 0;
    int closes = 0;
    int reseeds = 0;
    bool running = false;
    std::vector<platform::crash_kit::options> init_options;
    std::vector<platform::crash_kit::breadcrumb> breadcrumbs;
    std::vector<platform::crash_kit::event> captured;
    std::vector<platform::crash_kit::user> users;
    std::vector<std::string> contexts;
    std::deque<std::function<void(bool)>> consent_questions;
    std::deque<double> draws; // empty: 0.5
    std::vector<platform::process::process_entry> processes;
    std::vector<pid_t> terminated;
    pid_t self = 1000;

    // Answers every waiting consent question (and those they raise) with the same answer.
    void answer_all(bool opted_in);
    std::vector<std::string> breadcrumb_messages();
};

class fake_kit_port : public kit_port {
public:
    explicit fake_kit_port(std::shared_ptr<fake_kit_state> state) : state_(std::move(state)) {}

    platform::crash_kit::init_result init(const platform::crash_kit::options& o) override;
    void close() override;
    void add_breadcrumb(const platform::crash_kit::breadcrumb& crumb) override;
    void set_user(const platform::crash_kit::user& who) override;
    void set_context(const std::string& key, const platform::crash_kit::fields& f) override;
    void add_stacktrace(platform::crash_kit::event& target) override;
    platform::crash_kit::capture_result capture_event(const platform::crash_kit::event& e) override;
    void ask_consent(std::function<void(bool)> answer) override;
    double draw() override;
    void reseed() override;
    std::vector<platform::process::process_entry> list_processes() override;
    bool terminate(pid_t pid) override;
    pid_t current_pid() override;

private:
    std::shared_ptr<fake_kit_state> state_;
};

} // namespace ombi::crash_reporting::testing
