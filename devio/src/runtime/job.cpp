/*
 * Implements a unit of work together with the invoker it shares with others. An invoker runs work
 * directly or through a wrapper that may check, replace or refuse it. Because the invoker is held
 * by shared pointer, changing its wrapper affects every holder, which is how a job is made to
 * fail.
 */
#include "devio/runtime/job.h"

#include "runtime_log.h"

namespace devio {

// Moves wrapper and label into a new invoker and leaves this one running work directly until
// set_wrapper() is called.
std::shared_ptr<job::invoker> job::invoker::take() {
    auto previous = std::make_shared<invoker>();
    previous->wrapper_ = std::move(wrapper_);
    previous->label_ = std::move(label_);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly for the
    // test in invoke().
    wrapper_ = nullptr;
    label_.clear();
    return previous;
}

void job::invoker::set_wrapper(wrapper_type wrapper, std::string label) {
    wrapper_ = std::move(wrapper);
    label_ = std::move(label);
}

void job::invoker::invoke(const std::function<void()>& work) const {
    if (wrapper_)
        wrapper_(work);
    else
        work();
}

std::shared_ptr<job::invoker> job::make_invoker() {
    return std::make_shared<invoker>();
}

job::job(work_type work, std::shared_ptr<invoker> inv, std::string label)
    : work_(std::move(work)), label_(std::move(label)), invoker_(std::move(inv)) {}

void job::fail(std::exception_ptr e) {
    // The exception can only be delivered through the invoker. Without one, it is logged and
    // dropped, and work_ is not called.
    if (!invoker_) {
        DEVIO_RT_LOG(1, "devio::job::fail", "job (%s) failing silently (no invoker)",
                     label_.c_str());
        return;
    }
    DEVIO_RT_LOG(2, "devio::job::fail", "job (%s) failing", label_.c_str());
    // Replaces, not chains: no older check may run, and the work itself never does.
    invoker_->set_wrapper([e](std::function<void()>) { std::rethrow_exception(e); }, "job_fail");
    // Called after the wrapper is swapped, so an invoke() on this invoker from within it throws e.
    // In the opposite order it would still meet the old wrapper.
    work_();
}

// A handler that was skipped is logged at level 3, one that threw at level 1.
void log_handler_failure(const std::string& label, const char* what, bool skipped) {
    if (skipped) {
        DEVIO_RT_LOG(3, "devio::Producer::produce", "handler of %s not run: %s", label.c_str(),
                     what);
    } else {
        DEVIO_RT_LOG(1, "devio::Producer::produce", "handler of %s threw: %s", label.c_str(), what);
    }
}

} // namespace devio
