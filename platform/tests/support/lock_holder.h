#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "ombi/platform/clock.h"
#include "ombi/platform/file_lock.h"

namespace ombi::platform_testing {

// Another process's hold on a file's flock: an open file of its own, locked as given, until
// released or destroyed.
class lock_holder {
public:
    lock_holder(const std::filesystem::path& file, int operation)
        : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_GE(fd_, 0) << file;
        EXPECT_EQ(::flock(fd_, operation | LOCK_NB), 0) << file;
    }
    ~lock_holder() { release(); }
    lock_holder(const lock_holder&) = delete;
    lock_holder& operator=(const lock_holder&) = delete;
    void release() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Steps `time` on by `span`, checking that `call` (started on another thread, waiting on
// `time`) still waits all along. False, with a failure, when it ended or stopped waiting.
template <typename T>
bool still_waits_through(ombi::platform::manual_clock& time, std::future<T>& call,
                         std::chrono::milliseconds span) {
    using namespace std::chrono_literals;
    for (auto passed = 0ms; passed < span;) {
        if (!time.wait_for_waiters(1)) {
            ADD_FAILURE() << "the call does not wait on its clock after " << passed.count()
                          << " ms";
            return false;
        }
        const auto step = std::min(50ms, span - passed);
        time.advance(step);
        passed += step;
        if (call.wait_for(0s) == std::future_status::ready) {
            ADD_FAILURE() << "ended after " << passed.count() << " ms";
            return false;
        }
    }
    return true;
}

// Steps `time` on by `step`, after which `call` must end. Returns whether it ended; on false
// the caller lets go of the lock so that the call can end.
template <typename T>
bool ends_after(ombi::platform::manual_clock& time, std::future<T>& call,
                std::chrono::milliseconds step) {
    using namespace std::chrono_literals;
    if (!time.wait_for_waiters(1))
        ADD_FAILURE() << "the call does not wait on its clock";
    time.advance(step);
    if (call.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting after the limit";
        return false;
    }
    return true;
}

// Steps `time` to just short of the lock limit, checking that `call` still waits, then to the
// limit, after which it must end. Returns whether it ended.
template <typename T>
bool ends_only_at_the_lock_limit(ombi::platform::manual_clock& time, std::future<T>& call) {
    using namespace std::chrono_literals;
    const auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(ombi::platform::file_lock_limit);
    if (!still_waits_through(time, call, limit - 1ms))
        return call.wait_for(0s) == std::future_status::ready;
    return ends_after(time, call, 1ms);
}

} // namespace ombi::platform_testing
