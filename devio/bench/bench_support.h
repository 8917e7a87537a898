// What the device library's benchmark programs share: the socketpair their baselines move bytes
// over, the percentile of a run's samples, scratch folders for the files a run writes, and the
// timed report log their traces print.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace devio::bench {

// Both ends of a packet socketpair, as a device node keeps report boundaries; the program ends
// when none can be had, as nothing could be measured.
struct socket_pair {
    int a = -1;
    int b = -1;
    socket_pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
            std::perror("socketpair");
            std::exit(1);
        }
        a = fds[0];
        b = fds[1];
    }
    ~socket_pair() {
        ::close(a);
        ::close(b);
    }
    socket_pair(const socket_pair&) = delete;
    socket_pair& operator=(const socket_pair&) = delete;
};

// The sample at `fraction` (0.5: the median) of the sorted samples, nearest below; 0 for none.
inline double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

// Keeps the settings, cache and log files of the run away from the user's own, in a fresh
// folder from `pattern` (ending in "XXXXXX").
inline void use_scratch_folders(std::string pattern) {
    if (!::mkdtemp(pattern.data()))
        return;
    const std::string& root = pattern;
    ::setenv("OMBI_TEMP_DIR", root.c_str(), 1);
    ::setenv("OMBI_REGISTRY_FILE", (root + "/registry.json").c_str(), 1);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
}

// The reports of a traced run, each with when it was sent or read; filled from any thread.
class timed_report_log {
public:
    struct event {
        std::chrono::steady_clock::time_point at;
        bool sent; // else read
        std::vector<std::uint8_t> bytes;
    };
    void add(bool sent, const std::vector<std::uint8_t>& bytes) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back({now, sent, bytes});
    }
    std::vector<event> events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<event> m_events;
};

// The first bytes of a report in hex, enough to tell one command from another in a trace.
inline std::string hex_head(const std::vector<std::uint8_t>& bytes, std::size_t count = 7) {
    std::string out;
    char pair[4];
    for (std::size_t i = 0; i < bytes.size() && i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02x ", bytes[i]);
        out += pair;
    }
    return out;
}

} // namespace devio::bench
