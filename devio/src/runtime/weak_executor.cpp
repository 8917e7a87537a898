/*
 * Runs jobs on an inner executor only while an owner object is alive. run_job wraps the job's
 * invoker and passes the job on; the owner is checked when the work is due, not on submission, and
 * an expired one gives capture_expired.
 */
#include "devio/runtime/weak_executor.h"

#include "devio/runtime/executor_error.h"

namespace devio {
namespace {

class weak_executor_impl : public IExecutor {
public:
    weak_executor_impl(executor inner, std::weak_ptr<void> owner)
        : inner_(std::move(inner)), owner_(std::move(owner)) {}

    void run_job(job j) override {
        if (std::shared_ptr<job::invoker> inv = j.get_invoker()) {
            std::shared_ptr<job::invoker> previous = inv->take();
            // A local copy lets the lambda do without this, so a queued job may outlive the
            // executor.
            std::weak_ptr<void> owner = owner_;
            inv->set_wrapper(
                [owner, previous](std::function<void()> work) {
                    // Held until the work returns, so the owner cannot go while it runs.
                    std::shared_ptr<void> alive = owner.lock();
                    if (!alive)
                        throw executor_error(executor_errc::capture_expired);
                    previous->invoke(work);
                },
                "weak_executor");
        }
        inner_.run_job(std::move(j));
    }

private:
    executor inner_;
    std::weak_ptr<void> owner_;
};

} // namespace

weak_executor::weak_executor(const continuable& inner, std::weak_ptr<void> owner)
    : safe_executor(executor(
          std::make_shared<weak_executor_impl>(executor(inner.get_impl()), std::move(owner)))) {}

weak_executor::~weak_executor() = default;

} // namespace devio
