/*
 * Numbers jobs from 0 across the process with one atomic counter.
 */
#include "ombi/concurrent/job.h"

#include <atomic>

namespace ombi::concurrent {
namespace {
std::atomic<std::uint64_t> g_next_job_id{0};
}

// A null name becomes "?".
Job::Job(const char* name) : id_(g_next_job_id.fetch_add(1)), name_(name ? name : "?") {}

Job::Job(const std::string& name) : id_(g_next_job_id.fetch_add(1)), name_(name) {}

} // namespace ombi::concurrent
