/*
 * Hands jobs to whatever implementation an executor holds, and supplies the one that runs a job at
 * once on the calling thread.
 */
#include "devio/runtime/executor.h"

#include "devio/runtime/executor_error.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/safe_executor.h"
#include "runtime_log.h"

namespace devio {

IExecutor::~IExecutor() = default;
continuable::~continuable() = default;
executor::~executor() = default;
safe_executor::~safe_executor() = default;

void executor::run_job(job j) {
    if (impl_) {
        impl_->run_job(std::move(j));
        return;
    }
    // Without an implementation the job is failed rather than dropped, so the error travels
    // through the job's invoker instead of being thrown at the caller.
    j.fail(std::make_exception_ptr(executor_error(executor_errc::invalid_executor)));
}

void immediate_impl::run_job(job j) {
    const std::string& label = j.label();
    DEVIO_RT_LOG(4, "devio::immediate_impl::run_job", "starting job (%s)", label.c_str());
    j();
    DEVIO_RT_LOG(4, "devio::immediate_impl::run_job", "finished job (%s)", label.c_str());
}

executor immediate_executor() {
    // A function-local static is built once, on first use, even when several threads arrive
    // together.
    static const executor instance(std::make_shared<immediate_impl>());
    return instance;
}

} // namespace devio
