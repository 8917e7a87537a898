#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace devio {

// A unit of asynchronous work with a label for log lines and an invoker through
// which the parties that move the job along can guard the work.
class job {
public:
    using work_type = std::function<void()>;
    using wrapper_type = std::function<void(std::function<void()>)>;

    // Holds the current guard of a job's work. Guards chain: a party takes the old
    // wrapper out and installs its own that calls the old one when it lets the work
    // through, so the newest guard runs first.
    class invoker {
    public:
        invoker() = default;

        // Moves the wrapper and its label into a new invoker and leaves this one bare.
        std::shared_ptr<invoker> take();
        void set_wrapper(wrapper_type wrapper, std::string label);
        // Through the wrapper when there is one, else the work directly.
        void invoke(const std::function<void()>& work) const;

        bool has_wrapper() const { return static_cast<bool>(wrapper_); }
        const std::string& wrapper_label() const { return label_; }

    private:
        wrapper_type wrapper_;
        std::string label_;
    };

    static std::shared_ptr<invoker> make_invoker();

    job() = default;
    job(work_type work, std::shared_ptr<invoker> inv, std::string label);
    job(job&&) noexcept = default;
    job& operator=(job&&) noexcept = default;
    job(const job&) = delete;
    job& operator=(const job&) = delete;

    // Runs the work; an empty work throws std::bad_function_call.
    void operator()() const { work_(); }
    bool has_work() const { return static_cast<bool>(work_); }

    const std::string& label() const { return label_; }
    std::shared_ptr<invoker> get_invoker() const { return invoker_; }

    // For executors that cannot run the job: makes the work's guarded part throw e
    // and runs the work here, so that whoever waits on the work learns the outcome.
    // Without an invoker the work cannot report anything and is dropped.
    void fail(std::exception_ptr e);

private:
    work_type work_;
    std::string label_;
    std::shared_ptr<invoker> invoker_;
};

// Logs that the event handler run as the job `label` failed with `what`: at level 1 when
// the handler threw, at level 3 when it did not run because its subscriber was gone
// (`skipped`). Producers keep such failures inside the job and tell them here.
void log_handler_failure(const std::string& label, const char* what, bool skipped);

} // namespace devio
