#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The caller's side of the updater's result messages for tests: a socket named like the
// window of /window H in the runtime folder, taking every 24-byte record that arrives.

namespace ferrin_testing {

struct received_result {
    std::uint32_t id = 0;
    std::uint64_t wparam = 0;
    std::uint64_t lparam = 0;

    // "id context progress result high": the fields the messages carry, for goldens.
    std::string text() const;
};

class result_receiver {
public:
    explicit result_receiver(std::uint64_t window);
    ~result_receiver();
    result_receiver(const result_receiver&) = delete;
    result_receiver& operator=(const result_receiver&) = delete;

    bool listening() const { return listener_ >= 0; }
    std::vector<received_result> messages() const;
    // Each message's text(), one per line.
    std::string transcript() const;
    // Waits (real time, generous limit) until `count` messages have arrived.
    bool wait_for(std::size_t count) const;

private:
    void serve();

    int listener_ = -1;
    std::string path_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<received_result> messages_;
    std::thread thread_;
};

} // namespace ferrin_testing
