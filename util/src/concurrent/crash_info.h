#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "ombi/concurrent/job.h"

namespace ombi::concurrent {

// Failure record of one job whose run ended with an exception.
class CrashInfo {
public:
    CrashInfo(std::unique_ptr<Job> job, std::uint64_t job_id, std::string job_name,
              std::exception_ptr error)
        : job(std::move(job)), job_id(job_id), job_name(std::move(job_name)),
          error(std::move(error)) {}
    virtual ~CrashInfo() = default;

    std::unique_ptr<Job> job;
    std::uint64_t job_id;
    std::string job_name;
    std::exception_ptr error;
};

} // namespace ombi::concurrent
