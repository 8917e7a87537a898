/*
 * Gives the settings tests a private folder tree, recorders for crash reports and log lines, and
 * control over the steps of a file write. SetUp installs the recorders and a hook that the file
 * writer calls at its steps; the hook can throw to fail a write, and counts a write once its
 * temporary file has become the target. Tests make a store, change it and wait on that count.
 * Writes may come from another thread, so one mutex guards the counters, times and planned
 * failures. Stores must be destroyed before TearDown removes the hook, or their last write goes
 * uncounted.
 */
#pragma once

#include "ombi/testing/files.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <ombi/crash_reporting/crash_reporting.h>
#include <ombi/platform/clock.h>
#include <ombi/platform/deployment_config.h>
#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/platform/kit/logger_outputs.h>
#include <ombi/settings/settings.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/file.h>

namespace settings_test {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// Creates missing parent folders and replaces earlier content. Binary mode keeps the bytes as
// given, and the temporary stream is closed at the end of the statement, so the file is complete
// before a store reads it.
inline void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// module holds the category for a breadcrumb; type stays empty except for exception events.
struct report {
    std::string kind;
    std::int32_t level;
    std::string module;
    std::string type;
    std::string message;
};

class recording_sink : public ombi::crash_reporting::sink {
public:
    void breadcrumb(std::int32_t level, const std::string& category,
                    const std::string& message) override {
        add({"breadcrumb", level, category, "", message});
    }
    void exception_event(std::int32_t level, const std::string& module, const std::string& type,
                         const std::string& message) override {
        add({"exception", level, module, type, message});
    }
    void simple_event(std::int32_t level, const std::string& module,
                      const std::string& message) override {
        add({"simple", level, module, "", message});
    }
    std::vector<report> reports() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    // reports() locks and hands back a copy, so the loop runs without the mutex. An entry reads
    // like "simple: Settings loaded from backup", which lets a test compare kind and text at once.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : reports())
            out.push_back(r.kind + ": " + r.message);
        return out;
    }

private:
    void add(report r) {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(std::move(r));
    }
    mutable std::mutex mutex_;
    std::vector<report> reports_;
};

// A fresh folder tree, a crash-report sink, a log recorder and a count of completed
// replacements of the settings file.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ombi::platform::deployment_config::reset();
        ombi::platform::kit::global_logger_mgr::reset();
        ombi::platform::kit::global_logger_mgr::create(5, 0, "test")->add_default_logger(log_);
        ombi::crash_reporting::install_sink(sink_);
        // The hook captures this, so TearDown has to clear it before the fixture goes away.
        ombi::util::file::testing::set_fault_hook(
            [this](ombi::util::file::write_step step) { on_step(step); });
    }
    void TearDown() override {
        ombi::util::file::testing::set_fault_hook({});
        ombi::crash_reporting::install_sink(nullptr);
        ombi::platform::kit::global_logger_mgr::reset();
        ombi::platform::deployment_config::reset();
    }

    fs::path settings_file() const { return root_.local_app_data() / "OmbiQuen" / "settings.json"; }
    fs::path backup_file() const { return root_.local_app_data() / "OmbiQuen" / "settings.backup"; }

    std::unique_ptr<ombi::settings>
    make_store(std::chrono::milliseconds delay = std::chrono::milliseconds(100)) {
        ombi::settings::options opts;
        opts.flush_delay = delay;
        return std::make_unique<ombi::settings>(opts);
    }
    // A store whose flush delay runs on clock_, which moves only when the test moves it.
    std::unique_ptr<ombi::settings> make_manual_store(std::chrono::milliseconds delay) {
        ombi::settings::options opts;
        opts.flush_delay = delay;
        opts.clock = clock_;
        return std::make_unique<ombi::settings>(opts);
    }
    // clock_'s time at each completed replacement.
    std::vector<ombi::platform::clock::time_point> manual_write_times() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return manual_write_times_;
    }
    // Polls (in real time, up to a generous limit) for an effect of another thread.
    template <typename Predicate>
    static bool eventually(Predicate ready,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        const auto deadline = clock_type::now() + limit;
        // The predicate is tested before the deadline, so it runs at least once, even with a limit
        // of zero. It runs on the calling thread without mutex_ held, so it may call writes().
        while (!ready()) {
            if (clock_type::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    int writes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }
    std::vector<clock_type::time_point> write_times() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return write_times_;
    }
    // Waits until `count` replacements have completed or the time is up (generous: a write syncs
    // to the disk, which a busy machine makes take seconds).
    bool wait_for_writes(int count,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // count is a total since the fixture was made, not since this call: after 3 earlier
        // writes, waiting for one more means passing 4. A write finished before the call counts
        // too, because the condition is tested before sleeping.
        return written_.wait_for(lock, limit, [&] { return writes_ >= count; });
    }
    // Makes the next `count` replacements fail at `step`.
    void fail_next(int count, ombi::util::file::write_step step) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Replaces what is left of an earlier call rather than adding to it.
        failures_left_ = count;
        fail_step_ = step;
    }

    ombi::testing::test_root root_;
    ombi::platform::manual_clock clock_;
    std::shared_ptr<recording_sink> sink_ = std::make_shared<recording_sink>();
    std::shared_ptr<ombi::platform::kit::recording_logger> log_ =
        std::make_shared<ombi::platform::kit::recording_logger>();

private:
    void on_step(ombi::util::file::write_step step) {
        std::lock_guard<std::mutex> lock(mutex_);
        // After fail_next(2, temp_written) the next two attempts throw at that step, and the third
        // passes and is counted below. Throwing before the count keeps a failed temp_to_target out
        // of writes_.
        if (failures_left_ > 0 && step == fail_step_) {
            --failures_left_;
            throw fs::filesystem_error("injected failure",
                                       std::make_error_code(std::errc::io_error));
        }
        if (step == ombi::util::file::write_step::temp_to_target) {
            ++writes_;
            // Both times are added under one lock, so the same index in the two lists means the
            // same write.
            write_times_.push_back(clock_type::now());
            manual_write_times_.push_back(clock_.now());
            written_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable written_;
    int writes_ = 0;
    std::vector<clock_type::time_point> write_times_;
    std::vector<ombi::platform::clock::time_point> manual_write_times_;
    int failures_left_ = 0;
    ombi::util::file::write_step fail_step_ = ombi::util::file::write_step::temp_written;
};

} // namespace settings_test
