#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// Lowers the soft limit of descriptors so that exactly one more can be opened, and restores it:
// the next socket the test opens takes the last one, and a server that accepts finds none for
// its end (EMFILE).
//
//   {
//       ombi::testing::one_descriptor_left limit;
//       ... connect: the server cannot accept ...
//   } // or limit.restore()

namespace ombi::testing {

class one_descriptor_left {
public:
    one_descriptor_left() {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_GE(lowest_free, 0);
        ::close(lowest_free);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~one_descriptor_left() { restore(); }
    one_descriptor_left(const one_descriptor_left&) = delete;
    one_descriptor_left& operator=(const one_descriptor_left&) = delete;

    void restore() {
        if (!restored_)
            EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved_), 0);
        restored_ = true;
    }

private:
    rlimit saved_{};
    bool restored_ = false;
};

} // namespace ombi::testing
