#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ombi/sim/device_description.h"
#include "ombi/sim/simulated_device.h"

namespace ombi::sim::testing {

// Found from the test's own folder (OMBI_TEST_SOURCE_DIR), so that devio's tests of the
// simulator under the library find the same files.
inline std::filesystem::path data_file(const std::string& name) {
    const char* source = std::getenv("OMBI_TEST_SOURCE_DIR");
    return std::filesystem::path(source ? source : "sim") / ".." / "sim" / "tests" / "data" / name;
}

// The smallest device description the loader takes: one feature and nothing else.
inline const std::string k_minimal_device =
    R"({"product_id": 1, "name": "D", "features": [{"id": 0}]})";

// The file's lines without their line ends; none when it cannot be read.
inline std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline device_description mouse() {
    return load_description(data_file("mouse.json"));
}

// Collects what a simulated device or receiver sends to the host.
class collector {
public:
    void attach(endpoint& device) {
        device.set_input_sink([this](const report& r) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                reports_.push_back(r);
            }
            cv_.notify_all();
        });
    }

    // Waits (in real time, generously) until `count` reports have arrived.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return reports_.size() >= count; });
    }

    std::vector<report> reports() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_.size();
    }
    report take_one() {
        if (!wait_for(1))
            return {};
        std::lock_guard<std::mutex> lock(mutex_);
        report r = reports_.front();
        reports_.erase(reports_.begin());
        return r;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<report> reports_;
};

// A long answer: head, then the payload filled up to 16 bytes.
inline report long_answer(std::vector<std::uint8_t> head, std::vector<std::uint8_t> payload) {
    report r = std::move(head);
    payload.resize(16, 0);
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

} // namespace ombi::sim::testing
