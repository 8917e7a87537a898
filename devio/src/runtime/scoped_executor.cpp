/*
 * Ties jobs to a scope whose end waits for the ones in progress. run_job wraps the job's invoker
 * and passes the job to the inner executor; when the work is due, run_guarded either counts it in
 * and runs it or throws job_queue_stopped. The running count and the stopped flag share one mutex,
 * which stop uses to wait for zero and close the scope.
 */
#include "devio/runtime/scoped_executor.h"

#include <condition_variable>
#include <mutex>

#include "devio/runtime/executor_error.h"
#include "runtime_log.h"

namespace devio {
namespace {

class scoped_executor_impl : public IExecutor,
                             public std::enable_shared_from_this<scoped_executor_impl> {
public:
    explicit scoped_executor_impl(executor inner) : inner_(std::move(inner)) {
        DEVIO_RT_LOG(4, "devio::scoped_executor_impl::scoped_executor_impl",
                     "scoped executor %p constructor", static_cast<void*>(this));
    }

    ~scoped_executor_impl() override {
        DEVIO_RT_LOG(4, "devio::scoped_executor_impl::~scoped_executor_impl",
                     "scoped executor %p destructor", static_cast<void*>(this));
    }

    void run_job(job j) override {
        const std::string label = j.label();
        DEVIO_RT_LOG(4, "devio::scoped_executor_impl::run_job",
                     "scoped_executor %p starting job (%s)", static_cast<void*>(this),
                     label.c_str());
        // The wrapper captures this reference, so a job that comes due after the scoped_executor
        // is destroyed still finds the stopped flag.
        std::shared_ptr<scoped_executor_impl> self = shared_from_this();
        if (std::shared_ptr<job::invoker> inv = j.get_invoker()) {
            // The earlier invoker is taken out and called from inside the new wrapper, so wrappers
            // added by other executors still apply.
            std::shared_ptr<job::invoker> previous = inv->take();
            inv->set_wrapper(
                [self, previous](std::function<void()> work) {
                    self->run_guarded(*previous, work);
                },
                "scoped_executor");
        }
        inner_.run_job(std::move(j));
        DEVIO_RT_LOG(4, "devio::scoped_executor_impl::run_job",
                     "scoped_executor %p finished job (%s)", static_cast<void*>(this),
                     label.c_str());
    }

    void stop() {
        DEVIO_RT_LOG(4, "devio::scoped_executor_impl::stop", "scoped executor %p stop",
                     static_cast<void*>(this));
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The wait returns with the lock held, so no job can enter between the count reaching
            // zero and the flag being set. A job of this scope must not call stop, as its own
            // entry keeps the count above zero.
            idle_.wait(lock, [this] { return running_ == 0; });
            stopped_ = true;
        }
        DEVIO_RT_LOG(4, "devio::scoped_executor_impl::stop", "scoped executor %p stop exit",
                     static_cast<void*>(this));
    }

private:
    void run_guarded(const job::invoker& previous, const std::function<void()>& work) {
        bool admitted = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Tested and counted under one lock, so stop either sees this job in running_ or has
            // already closed the scope.
            admitted = !stopped_;
            if (admitted)
                ++running_;
        }
        if (!admitted) {
            DEVIO_RT_LOG(4, "devio::scoped_executor_impl::run_guarded",
                         "scoped_executor %p throwing "
                         "devio::executor_error(executor_errc::job_queue_stopped)",
                         static_cast<void*>(this));
            throw executor_error(executor_errc::job_queue_stopped);
        }
        // Leaves the count whether the work returns or throws.
        struct leave {
            scoped_executor_impl& scope;
            ~leave() {
                std::lock_guard<std::mutex> lock(scope.mutex_);
                // With two jobs running, the first to leave makes the count 1 and wakes nobody;
                // the second makes it 0 and wakes stop.
                if (--scope.running_ == 0)
                    scope.idle_.notify_all();
            }
        } guard{*this};
        previous.invoke(work);
    }

    executor inner_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::int32_t running_ = 0;
    bool stopped_ = false;
};

} // namespace

scoped_executor::scoped_executor(const continuable& inner)
    : safe_executor(executor(std::make_shared<scoped_executor_impl>(executor(inner.get_impl())))) {}

scoped_executor::~scoped_executor() {
    stop();
}

void scoped_executor::stop() {
    if (auto impl = std::static_pointer_cast<scoped_executor_impl>(get_impl()))
        impl->stop();
}

} // namespace devio
