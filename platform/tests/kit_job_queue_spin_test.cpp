// A worker that has just gone idle spins for a while before it sleeps, so that the next job
// of a request-reply exchange starts without a wake-up. These tests pin what that must not
// break: a job reaches the spinner once, stop ends the spin, and the spin is bounded.
#include "ombi/platform/kit/job_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/shared_promise.h"

using namespace std::chrono_literals;

// Named, not anonymous: test files are compiled together in batches.
namespace kit_job_queue_spin {

using ombi::platform::kit::job_queue;
using ombi::platform::kit::run_loop;
using ombi::testing::eventually;

class fn_job : public run_loop::job {
public:
    explicit fn_job(std::function<void()> body) : body_(std::move(body)) {}
    void execute(const std::atomic<bool>&) override { body_(); }

private:
    std::function<void()> body_;
};

run_loop::job::ptr make_job(std::function<void()> body) {
    return std::make_shared<fn_job>(std::move(body));
}

job_queue::options spin_opts(const std::string& name, std::size_t workers,
                             std::chrono::microseconds spin) {
    job_queue::options o;
    o.name = name;
    o.worker_count = workers;
    o.spin = spin;
    return o;
}

// The process spins only where it may run on more than one processor.
bool can_spin() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

std::size_t threads_named(const std::string& prefix) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line.rfind(prefix, 0) == 0)
            ++n;
    }
    return n;
}

// Runs one job and returns once its worker spins.
std::string run_until_spinning(job_queue& q) {
    ombi::testing::shared_promise<std::string> name;
    EXPECT_TRUE(q.enqueue_job(
        make_job([&] { name.set_value(ombi::platform::kit::current_thread_name()); })));
    std::string worker = name.get_future().get();
    EXPECT_TRUE(eventually([&] { return q.spinning_worker_count() == 1; }));
    return worker;
}

// The spin is long here (a minute), so a job the spinner failed to see would wait for its
// end, and the test for its limit. A sleeping worker woken for it would show as a second
// thread or another thread name.
TEST(KitJobQueueSpin, JobsPostedWhileAWorkerSpinsRunOnceEach) {
    if (!can_spin())
        GTEST_SKIP() << "one processor: workers do not spin";
    struct row {
        const char* how;
        std::size_t jobs;
        bool batch;
    };
    const row rows[] = {
        {"one job", 1, false},
        {"one job in a batch", 1, true},
        {"a batch of three", 3, true}, // the spinner takes one, a second worker starts
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.how);
        job_queue q(spin_opts("kjqspin", 2, 60s));
        const std::string spinner = run_until_spinning(q);

        std::mutex m;
        std::map<int, int> runs;
        std::vector<std::string> ran_on;
        std::vector<run_loop::job::ptr> jobs;
        for (std::size_t i = 0; i < r.jobs; ++i)
            jobs.push_back(make_job([&, i] {
                std::lock_guard<std::mutex> lock(m);
                ++runs[static_cast<int>(i)];
                ran_on.push_back(ombi::platform::kit::current_thread_name());
            }));
        if (r.batch)
            ASSERT_EQ(q.enqueue_jobs(jobs.data(), jobs.size()), r.jobs);
        else
            ASSERT_TRUE(q.enqueue_job(jobs.front()));

        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(m);
            return runs.size() == r.jobs;
        })) << "a job posted to the spinner waits";
        ASSERT_TRUE(q.wait_idle(10s));
        std::lock_guard<std::mutex> lock(m);
        for (const auto& [job, count] : runs)
            EXPECT_EQ(count, 1) << "job " << job;
        if (r.jobs == 1) {
            ASSERT_EQ(ran_on.size(), 1u);
            EXPECT_EQ(ran_on.front(), spinner) << "the spinner takes the job";
            EXPECT_EQ(threads_named("kjqspin-"), 1u) << "no worker started for it";
        }
    }
}

// The spin looks at the queue's stop: a stop, or the queue's end, does not wait for it.
TEST(KitJobQueueSpin, StopEndsTheSpin) {
    if (!can_spin())
        GTEST_SKIP() << "one processor: workers do not spin";
    auto& real = ombi::platform::real_clock();
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destructor" : "stop");
        auto q = std::make_unique<job_queue>(spin_opts("kjqstop", 1, std::chrono::hours(1)));
        run_until_spinning(*q);
        const auto before = real.now();
        if (destroy)
            q.reset();
        else
            q->stop();
        EXPECT_LT(real.now() - before, 10s);
        if (!destroy) {
            EXPECT_EQ(q->spinning_worker_count(), 0u);
            q->start(); // and a queue started again spins again
            run_until_spinning(*q);
        }
    }
}

// A worker spins only after a job, for its spin time, and then sleeps: a queue without jobs
// costs no processor time. The spinning worker's own processor clock shows it.
TEST(KitJobQueueSpin, AQueueWithoutJobsUsesNoProcessorTime) {
    if (!can_spin())
        GTEST_SKIP() << "one processor: workers do not spin";
    job_queue q(spin_opts("kjqidle", 1, 20ms));
    ombi::testing::shared_promise<clockid_t> worker_clock;
    ASSERT_TRUE(q.enqueue_job(make_job([&] {
        clockid_t id;
        ASSERT_EQ(pthread_getcpuclockid(pthread_self(), &id), 0);
        worker_clock.set_value(id);
    })));
    const clockid_t id = worker_clock.get_future().get();
    // A worker goes idle and starts its spin in one step under the queue's lock: idle and
    // not spinning is after the spin.
    ASSERT_TRUE(eventually([&] {
        return q.idle_worker_count() == 1 && q.spinning_worker_count() == 0;
    })) << "the spin is bounded";
    auto cpu_now = [id] {
        timespec ts{};
        clock_gettime(id, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    };
    const auto before = cpu_now();
    // Processor time cannot be stepped on a manual clock: this waits in real time.
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(cpu_now() - before, 20ms) << "the sleeping worker uses the processor";
}

} // namespace kit_job_queue_spin
