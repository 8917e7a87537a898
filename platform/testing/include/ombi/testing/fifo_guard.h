#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

// Runs `call`, which must not wait on the FIFOs at `fifos`. A call that waits in the open of
// one (for a writer that never comes) fails the test after a generous limit instead of hanging
// it: the guard then opens each FIFO for writing and closes it, which lets a waiting open
// return and its reads see the end of the file.
template <typename Call>
void expect_no_wait_on_fifos(const std::vector<std::filesystem::path>& fifos, Call call) {
    auto done = std::async(std::launch::async, call);
    bool reported = false;
    auto limit = std::chrono::seconds(10);
    while (done.wait_for(limit) != std::future_status::ready) {
        if (!reported)
            ADD_FAILURE() << "the call waits on a FIFO";
        reported = true;
        limit = std::chrono::seconds(1);
        for (const auto& fifo : fifos) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    }
    done.get();
}

inline void make_fifo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}
