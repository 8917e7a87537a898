/*
 * Checks that qt_executor runs its jobs through a Qt event loop. With a null target the jobs land
 * on the thread that built the executor, so such a test must pump its own loop with pump_until
 * before anything runs; with a target they land on the target's thread. The fixture creates the
 * application object before each body, since events need one, and two tests also read the captured
 * log lines.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devio/runtime/executor_error.h"
#include "devio/runtime/future.h"
#include "devio/runtime/qt_executor.h"
#include "runtime_test_log.h"
#include "support/executor_outcome.h"

namespace devio {
namespace {

using devio::testing::error_code_of;
using testing::log_capture;

QCoreApplication& app() {
    static int argc = 1;
    // QCoreApplication keeps using argc and argv after its constructor returns, so they are static
    // like the instance itself.
    static char name[] = "devio_runtime_qt_executor";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Runs the calling thread's event loop until pred holds or two seconds pass.
template <class Pred>
bool pump_until(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!pred() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Asks once more, so a condition met by the last round of events counts even when the deadline
    // has passed.
    return pred();
}

class QtExecutorTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
};

TEST_F(QtExecutorTest, WithANullTargetJobsRunOnTheConstructingThreadInOrder) {
    qt_executor ex(nullptr);
    const auto gui = std::this_thread::get_id();
    std::vector<int> order;
    std::vector<std::thread::id> where;
    std::thread submitter([&] {
        for (int i = 0; i < 5; ++i)
            ex.async(
                  [&, i] {
                      order.push_back(i);
                      where.push_back(std::this_thread::get_id());
                  },
                  "in order")
                .ignore();
    });
    // Joining before any pumping means all five jobs are submitted while none can have run. The
    // vectors need no lock, because the jobs run on this thread.
    submitter.join();
    EXPECT_TRUE(order.empty()) << "jobs ran before the event loop did";
    ASSERT_TRUE(pump_until([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (auto id : where)
        EXPECT_EQ(id, gui);
}

TEST_F(QtExecutorTest, AJobSubmittedFromARunningJobRunsAfterItInALaterEvent) {
    qt_executor ex(nullptr);
    std::vector<std::string> trace;
    ex.async(
          [&] {
              trace.push_back("outer start");
              // Submitted while the outer job is still running: an executor that ran it inline
              // would put "inner" before "outer end".
              ex.async([&] { trace.push_back("inner"); }, "inner").ignore();
              trace.push_back("outer end");
          },
          "outer")
        .ignore();
    ASSERT_TRUE(pump_until([&] { return trace.size() == 3; }));
    EXPECT_EQ(trace, (std::vector<std::string>{"outer start", "outer end", "inner"}));
}

TEST_F(QtExecutorTest, JobsRunOnTheTargetsThread) {
    QThread worker;
    worker.start();
    QObject target;
    target.moveToThread(&worker);
    std::thread::id ran_on;
    {
        qt_executor ex(&target);
        auto f = ex.async([&] { ran_on = std::this_thread::get_id(); }, "on the worker");
        // Blocks this thread without pumping it, so only the worker's loop can finish the job.
        f.get();
    }
    EXPECT_NE(ran_on, std::this_thread::get_id());
    // A default id belongs to no thread, so this catches a job that never stored its own.
    EXPECT_NE(ran_on, std::thread::id());
    // The loop has to end before target and worker are destroyed, as destroying a running QThread
    // aborts the program.
    worker.quit();
    worker.wait();
}

TEST_F(QtExecutorTest, DestroyingTheExecutorFailsWaitingJobsAndLaterDeliveriesRunNothing) {
    struct row {
        const char* name;
        bool with_target;
    };
    const row rows[] = {{"null target", false}, {"living target", true}};
    for (const row& r : rows) {
        log_capture log;
        QObject target;
        std::atomic<int> ran{0};
        std::vector<future<void>> waiting;
        {
            // Both rows deliver to this thread, whose loop is not pumped inside the block, so the
            // three jobs are still waiting when the executor goes.
            qt_executor ex(r.with_target ? &target : nullptr);
            for (int i = 0; i < 3; ++i)
                waiting.push_back(ex.async([&] { ++ran; }, "waits"));
        }
        for (auto& f : waiting)
            EXPECT_EQ(error_code_of(f), 3) << r.name;
        // Gives events left in the queue their chance to arrive after the executor has gone.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(ran, 0) << r.name;
        EXPECT_EQ(log.count_containing("job not found"), 0) << r.name;
    }
}

TEST_F(QtExecutorTest, TwoExecutorsOnOneTargetNumberTheirMessagesIndependently) {
    log_capture log;
    QObject target;
    qt_executor a(&target);
    qt_executor b(&target);
    std::atomic<int> ran{0};
    a.async([&] { ++ran; }, "a").ignore();
    b.async([&] { ++ran; }, "b").ignore();
    ASSERT_TRUE(pump_until([&] { return ran == 2; }));
    // Numbering per executor gives two messages with id 0; a shared counter would give ids 0 and 1
    // and leave this at 1.
    int first_ids = 0;
    for (const auto& l : log.lines())
        if (l.text.find("signal sending id 0") != std::string::npos)
            ++first_ids;
    EXPECT_EQ(first_ids, 2);
    EXPECT_EQ(log.count_containing("connection succeeded"), 2);
}

} // namespace
} // namespace devio
