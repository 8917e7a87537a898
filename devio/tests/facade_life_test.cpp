// The library facade: when it makes a device manager, how it shuts one down and starts again,
// and what every operation answers while it has none.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devio/core/feature.h"
#include "devio/facade/cdevio.h"
#include "devio/manager/device_manager.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/executor_error.h"
#include "devio/runtime/last_error.h"
#include "ombi/testing/child_process.h"
#include "ombi/testing/eventually.h"
#include "support/fake_device_manager.h"
#include "support/xlog_line_capture.h"

namespace devio {
namespace {

using ombi::testing::eventually;
using testing::xlog_line_capture;

// A manager whose shutdown and activation a test decides.
class scripted_manager : public testing::fake_device_manager {
public:
    // When set, shutdown_async completes only when the test fulfils this promise.
    std::shared_ptr<promise<void>> shutdown_gate;
    // When set, shutdown_async fails with it.
    std::exception_ptr shutdown_failure;
    // When set, set_active_async fails with it through the returned future and does not reach the
    // fake, so the fake's active state stays as it was.
    std::exception_ptr set_active_failure;
    // The counters are atomic because shutdown_async can run on held_shutdown's thread while the
    // test's own thread polls them.
    std::atomic<int> shutdown_calls{0};
    std::atomic<int> release_calls{0};
    // The shutdown calls made before the first release.
    std::atomic<int> shutdowns_before_release{-1};

    bool release() override {
        // The old count is compared, so the first release alone records the number of shutdowns
        // and a second one cannot overwrite it. The value stays -1 as long as nobody has released
        // the manager.
        if (release_calls++ == 0)
            shutdowns_before_release = shutdown_calls.load();
        return true;
    }

    future<void> shutdown_async() override {
        // Counted before the outcome is chosen, so failed and gated shutdowns count too.
        // held_shutdown polls this number to learn that the call has arrived, which must show
        // while the gate is still closed. A failure takes precedence over a gate when both are
        // set.
        ++shutdown_calls;
        if (shutdown_failure)
            return make_exceptional_future<void>(shutdown_failure);
        if (shutdown_gate)
            return shutdown_gate->get_future();
        return make_ready_future();
    }
    future<void> set_active_async(bool active) override {
        if (set_active_failure)
            return make_exceptional_future<void>(set_active_failure);
        return fake_device_manager::set_active_async(active);
    }
};

// A facade over scripted managers that counts the managers it made. `prepare` shapes each new
// manager before the facade sees it.
class scripted_facade {
public:
    // Read each time the facade asks for a manager, so a test may replace it between two starts.
    // The default does nothing, which spares the factory a check for an empty function.
    std::function<void(scripted_manager&)> prepare = [](scripted_manager&) {};

    // The factory uses m_mutex and m_made, which are declared after the facade and so are
    // constructed after it and destroyed before it. It may therefore run neither in the facade's
    // constructor nor in its destructor.
    CDevio facade{[this] {
        auto made = std::make_shared<scripted_manager>();
        // Done before the manager is recorded, so that latest() cannot hand out one that is not
        // yet prepared, and outside the lock, so that a prepare function may itself call made() or
        // latest().
        prepare(*made);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_made.push_back(made);
        return std::shared_ptr<IDeviceManager>(made);
    }};

    int made() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_made.size());
    }
    // Gives the newest manager, or null before the first one is made. The caller shares ownership,
    // so the counters can still be read after the facade has let the manager go.
    std::shared_ptr<scripted_manager> latest() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_made.empty() ? nullptr : m_made.back();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<scripted_manager>> m_made;
};

// Holds the facade in its shutdown: a thread runs shutdown() and waits for the manager's gate.
class held_shutdown {
public:
    // Needs a rig that has made no manager yet: the gate is put in through prepare, which a
    // manager already made would have missed. When the constructor returns, the shutdown is under
    // way and stays there until release().
    explicit held_shutdown(scripted_facade& rig) : m_rig(rig) {
        // Only the first manager waits for the gate: a second one (made by a faulty facade
        // during the shutdown) must make the test fail, not hang.
        m_rig.prepare = [gate = m_gate, used = false](scripted_manager& m) mutable {
            // The flag lives inside the stored lambda and keeps its value from one manager to the
            // next. The first call sees false and sets the gate; later calls see true and leave
            // their manager's gate empty, so its shutdown completes at once.
            if (!used)
                m.shutdown_gate = gate;
            used = true;
        };
        m_rig.facade.is_active(); // makes the manager
        m_thread = std::thread([this] { m_result = m_rig.facade.shutdown(); });
        const auto first = m_rig.latest();
        // Starting the thread does not mean that shutdown() has begun. Waiting until the manager
        // has counted the call ensures that what a test does next falls inside the shutdown.
        EXPECT_TRUE(eventually([&] { return first->shutdown_calls.load() == 1; }));
    }
    // Also covers a test that leaves early: destroying a std::thread that is still joinable would
    // end the whole process.
    ~held_shutdown() { release(); }
    // Opens the gate, waits for the thread and returns what shutdown() answered. It may be called
    // again, as the destructor does after an explicit release: once joined, the thread is no
    // longer joinable, so the promise is not fulfilled twice and the stored result is returned.
    bool release() {
        if (m_thread.joinable()) {
            m_gate->set_value();
            m_thread.join();
        }
        return m_result;
    }

private:
    // The rig must outlive this object, because the thread is still using its facade until
    // release() has joined it. Tests therefore declare the rig first.
    scripted_facade& m_rig;
    std::shared_ptr<promise<void>> m_gate = std::make_shared<promise<void>>();
    std::thread m_thread;
    std::atomic<bool> m_result{false};
};

// What a call did, in words: "throws ShuttingDown", "fails ShuttingDown", "false", "empty", ...
template <class T>
std::string outcome_of_future(future<T> f) {
    // Sees just the failures carried by the future. An operation that throws instead of returning
    // a future does so while the argument is evaluated, before this function is entered, and
    // outcome_of reports it as "throws". That is how config_add_brennic_device is told apart from
    // config_set_async in the table.
    try {
        f.get();
        return "completes";
    } catch (const DevioException& e) {
        return std::string("fails ") + error_code_name(e.info().code());
    }
}

// Passes on the words the call returns, or turns a DevioException that left it into "throws" and
// the name of its code. Other exceptions are not caught and fail the test.
std::string outcome_of(const std::function<std::string()>& call) {
    try {
        return call();
    } catch (const DevioException& e) {
        return std::string("throws ") + error_code_name(e.info().code());
    }
}

// One operation and the answer it must give while the facade has no manager. The call puts its
// result into words, so that futures, values, lists and exceptions can all be compared as text.
struct no_manager_row {
    const char* operation;
    std::function<std::string(CDevio&)> call;
    const char* outcome;
    // The line the facade logs instead of forwarding, when it logs one.
    const char* skip_line;
    // Whether the call asked for a manager, which leaves ShuttingDown as the last error.
    bool asks_for_manager;
};

// A folder name for the calls that never reach a manager: none that exists, so that nothing is
// opened or narrowed (a shared folder such as /tmp would be, were it given).
const char* const k_facade_life_no_folder = "/nonexistent/ombi-facade-life/devio_cache";

// Rows that print a bool go through std::to_string, which gives "0" for false and "1" for true. So
// the "0" expected of set_active or config_set means that the call reported failure.
const std::vector<no_manager_row>& no_manager_table() {
    static const std::vector<no_manager_row> rows = {
        {"shutdown_async", [](CDevio& f) { return outcome_of_future(f.shutdown_async()); },
         "fails ShuttingDown", nullptr, true},
        {"devices_async", [](CDevio& f) { return outcome_of_future(f.devices_async()); },
         "fails ShuttingDown", nullptr, true},
        {"devices_on_bus_async",
         [](CDevio& f) { return outcome_of_future(f.devices_on_bus_async(nullptr)); },
         "fails ShuttingDown", nullptr, true},
        {"set_persistent_data_directory_async",
         [](CDevio& f) {
             return outcome_of_future(
                 f.set_persistent_data_directory_async(k_facade_life_no_folder));
         },
         "fails ShuttingDown", nullptr, true},
        {"swid setter",
         [](CDevio& f) {
             f.swid(3);
             return std::string("returns");
         },
         "throws ShuttingDown", nullptr, true},
        {"swid getter", [](CDevio& f) { return std::to_string(f.swid()); }, "throws ShuttingDown",
         nullptr, true},
        {"config_default with out-value",
         [](CDevio& f) {
             // Starts as true so that a call which fails but still stores false shows up as
             // "overwritten".
             bool value = true;
             const bool ok = f.config_default(Usb, value);
             return std::string(ok ? "true" : "false") + (value ? ", kept" : ", overwritten");
         },
         "false, kept", nullptr, true},
        {"config_default", [](CDevio& f) { return std::to_string(f.config_default(Usb)); },
         "throws ShuttingDown", nullptr, true},
        {"config_get with out-value",
         [](CDevio& f) {
             bool value = true;
             const bool ok = f.config_get(Usb, value);
             return std::string(ok ? "true" : "false") + (value ? ", kept" : ", overwritten");
         },
         "false, kept", nullptr, true},
        {"config_get", [](CDevio& f) { return std::to_string(f.config_get(Usb)); },
         "throws ShuttingDown", nullptr, true},
        {"config_set_async",
         [](CDevio& f) { return outcome_of_future(f.config_set_async(Usb, true)); },
         "fails ShuttingDown", nullptr, true},
        {"config_add_brennic_device",
         [](CDevio& f) { return outcome_of_future(f.config_add_brennic_device(0x6A40, {})); },
         "throws ShuttingDown", nullptr, true},
        {"config_get_brennic_devices",
         [](CDevio& f) { return std::to_string(f.config_get_brennic_devices().size()); },
         "throws ShuttingDown", nullptr, true},
        {"is_active", [](CDevio& f) { return std::to_string(f.is_active()); },
         "throws ShuttingDown", nullptr, true},
        {"set_active_async", [](CDevio& f) { return outcome_of_future(f.set_active_async(false)); },
         "fails ShuttingDown", nullptr, true},
        {"report_unreported_error",
         [](CDevio& f) {
             // The loop clears the last error before each row, so this row sets one for the call
             // to report. Its asks_for_manager is false, so the loop does not look at the last
             // error afterwards.
             set_last_error(ErrorCode::WriteTimeout, "late", 0);
             f.report_unreported_error("somewhere");
             return std::string("returns");
         },
         "returns", "skipping CDevio::report_unreported_error", false},
        {"sentry_event",
         [](CDevio& f) {
             f.sentry_event(IIDeviceManager::SentryEvent::Error,
                            IIDeviceManager::SentryEvent::Device, "text", false);
             return std::string("returns");
         },
         "returns", "skipping CDevio::sentry_event", false},
        {"devices", [](CDevio& f) { return f.devices().empty() ? "empty" : "devices"; }, "empty",
         nullptr, true},
        {"devices_on_bus",
         [](CDevio& f) { return f.devices_on_bus(nullptr).empty() ? "empty" : "devices"; }, "empty",
         nullptr, true},
        {"persistent_data_directory",
         [](CDevio& f) {
             return std::to_string(f.persistent_data_directory(k_facade_life_no_folder));
         },
         "0", nullptr, true},
        // Nothing was set active: it says so, rather than true as if it had been.
        {"set_active", [](CDevio& f) { return std::to_string(f.set_active(false)); }, "0", nullptr,
         true},
        {"config_set", [](CDevio& f) { return std::to_string(f.config_set(Usb, true)); }, "0",
         nullptr, true},
        {"internal_job_queue",
         [](CDevio& f) {
             const std::thread::id caller = std::this_thread::get_id();
             std::thread::id ran;
             // get() waits for the job, so ran has been written before it is compared. Without a
             // manager there is no queue thread to go to, and the job must run on the caller's own
             // thread rather than be dropped.
             f.internal_job_queue().async([&] { ran = std::this_thread::get_id(); }, "").get();
             return std::string(ran == caller ? "runs inline" : "runs elsewhere");
         },
         "runs inline", nullptr, true},
        {"arrival producer",
         [](CDevio& f) {
             std::shared_ptr<Producer<IIDeviceManager::ArrivalRemoval>> p = f;
             return std::string(p ? "a producer" : "empty");
         },
         "empty", nullptr, true},
        {"manual_unsubscribe",
         [](CDevio& f) {
             Subscriber<IIDeviceManager::ActiveChanged> s;
             f.manual_unsubscribe(&s);
             return std::string("returns");
         },
         "returns", "skipping CDevio::manual_unsubscribe", false},
    };
    return rows;
}

TEST(FacadeWithoutManager, EveryOperationGivesItsAnswerAndMakesNoManager) {
    scripted_facade rig;
    held_shutdown hold(rig);
    for (const no_manager_row& row : no_manager_table()) {
        SCOPED_TRACE(row.operation);
        xlog_line_capture log;
        // Clears what the previous row left behind. Otherwise the ShuttingDown checked below could
        // stem from an earlier call and would prove nothing about this one.
        set_last_error(ErrorCode::Success, nullptr, 0);
        EXPECT_EQ(outcome_of([&] { return row.call(rig.facade); }), row.outcome);
        if (row.skip_line) {
            EXPECT_EQ(log.lines_containing(row.skip_line).size(), 1u);
        }
        if (row.asks_for_manager) {
            // Exactly one line: the operation asks for a manager a single time and does not try
            // again after the refusal. The text has to match the facade's log line letter for
            // letter.
            EXPECT_EQ(log.lines_containing("retuning nullptr due to shutdown").size(), 1u);
            EXPECT_EQ(get_last_error().code(), ErrorCode::ShuttingDown);
        }
        EXPECT_EQ(rig.made(), 1) << "a second manager beside the one shutting down";
    }
    EXPECT_TRUE(hold.release());
}

TEST(FacadeWithoutManager, SubscriptionsDuringShutdownAreRecordedNowhere) {
    scripted_facade rig;
    // Lives outside the block so that it is still there when the counts are read. A subscriber
    // that is destroyed leaves its producer, and a count of 0 would then say nothing about whether
    // it had been recorded.
    Subscriber<IIDeviceManager::ActiveChanged> subscriber;
    {
        held_shutdown hold(rig);
        rig.facade.manual_subscribe(&subscriber, immediate_executor());
    }
    // The block's end has opened the gate and joined the shutdown, so the old manager is finished.
    // No new one has been made yet, so latest() is still the first.
    const auto first = rig.latest();
    EXPECT_EQ(first->Producer<IIDeviceManager::ActiveChanged>::subscriber_count(), 0);
    // The manager of the new start has not heard of it either.
    rig.facade.is_active();
    // Stops the test on failure, since latest() would otherwise be the old manager again and the
    // next check would merely repeat the one above.
    ASSERT_EQ(rig.made(), 2);
    EXPECT_EQ(rig.latest()->Producer<IIDeviceManager::ActiveChanged>::subscriber_count(), 0);
}

// Each operation on a fresh facade: whether its first call makes a manager, and that a second
// call does not make another.
struct first_call_row {
    const char* operation;
    std::function<void(CDevio&)> call;
    bool makes_manager;
};

TEST(FacadeLife, TheFirstCallThatNeedsAManagerMakesItOnce) {
    const std::vector<first_call_row> rows = {
        {"devices", [](CDevio& f) { f.devices(); }, true},
        {"swid", [](CDevio& f) { f.swid(); }, true},
        {"config_get", [](CDevio& f) { f.config_get(Usb); }, true},
        {"config_set", [](CDevio& f) { (void)f.config_set(Usb, true); }, true},
        {"set_active", [](CDevio& f) { (void)f.set_active(true); }, true},
        {"internal_job_queue", [](CDevio& f) { f.internal_job_queue(); }, true},
        {"arrival producer",
         [](CDevio& f) { std::shared_ptr<Producer<IIDeviceManager::ArrivalRemoval>> p = f; }, true},
        {"report_unreported_error",
         [](CDevio& f) {
             // Set inside the call because the row runs twice, and each run should find an error
             // to report.
             set_last_error(ErrorCode::WriteTimeout, "late", 0);
             f.report_unreported_error("somewhere");
         },
         false},
        {"sentry_event",
         [](CDevio& f) {
             f.sentry_event(IIDeviceManager::SentryEvent::Info,
                            IIDeviceManager::SentryEvent::General, "text", true);
         },
         false},
        {"manual_unsubscribe",
         [](CDevio& f) {
             Subscriber<IIDeviceManager::SentryEvent> s;
             f.manual_unsubscribe(&s);
         },
         false},
    };
    for (const first_call_row& row : rows) {
        SCOPED_TRACE(row.operation);
        // A fresh rig for each row, so that a manager made by one operation cannot hide that the
        // next one makes none.
        scripted_facade rig;
        xlog_line_capture log;
        row.call(rig.facade);
        row.call(rig.facade);
        EXPECT_EQ(rig.made(), row.makes_manager ? 1 : 0);
        EXPECT_EQ(log.lines_containing("creating cdevio DeviceManager").size(),
                  row.makes_manager ? 1u : 0u);
    }
}

// The facade's own lines of a shutdown, in order, without their level and function prefix.
std::vector<std::string> shutdown_lines(const xlog_line_capture& log) {
    std::vector<std::string> found;
    for (const std::string& line : log.lines()) {
        // The name must be followed by a space to count, so a line of a longer name such as
        // CDevio::shutdown_async is left out. What is kept runs from the name to the end of the
        // line, which drops the prefix before it.
        for (const char* function : {"CDevio::shutdown", "CDevio::reset"}) {
            const std::size_t at = line.find(function);
            if (at != std::string::npos && line.compare(at, std::string(function).size() + 1,
                                                        std::string(function) + " ") == 0)
                found.push_back(line.substr(at));
        }
    }
    // Trims line ends and trailing spaces. The bare "CDevio::reset" step depends on this: its line
    // matched above because a space follows the name, and that space has to go before the
    // comparison.
    for (std::string& line : found)
        while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
            line.pop_back();
    return found;
}

// The same list is expected in both cases, so a shutdown without a manager still logs the start
// and completion of shutdown_async. Comparing whole lists also catches a missing, extra or
// misplaced line.
TEST(FacadeLife, ShutdownLogsItsStepsWithAndWithoutAManager) {
    const std::vector<std::string> steps = {
        "CDevio::shutdown enter",
        "CDevio::reset",
        "CDevio::reset shutdown_async started",
        "CDevio::reset shutdown_async completed",
        "CDevio::reset exit",
        "CDevio::shutdown exit",
    };
    for (bool with_manager : {true, false}) {
        SCOPED_TRACE(with_manager ? "with a manager" : "without one");
        scripted_facade rig;
        if (with_manager)
            rig.facade.is_active();
        xlog_line_capture log;
        EXPECT_TRUE(rig.facade.shutdown());
        EXPECT_EQ(shutdown_lines(log), steps);
        EXPECT_EQ(get_last_error().code(), ErrorCode::Success);
        // Without a manager latest() is null, so there are no counters to read.
        if (with_manager) {
            EXPECT_EQ(rig.latest()->shutdown_calls.load(), 1);
        }
    }
}

TEST(FacadeLife, AfterShutdownANewManagerStartsWithTheDefaults) {
    int made = 0;
    CDevio facade([&made] {
        ++made;
        return std::shared_ptr<IDeviceManager>(DeviceManager::create());
    });
    EXPECT_TRUE(facade.config_set(Usb, true));
    EXPECT_TRUE(facade.config_get(Usb));
    EXPECT_TRUE(facade.set_active(false));
    EXPECT_FALSE(facade.is_active());
    EXPECT_TRUE(facade.shutdown());
    EXPECT_EQ(made, 1) << "shutdown itself makes no manager";

    // The first call after the shutdown makes the second manager. The checks that follow read it:
    // Usb is false and the facade is active again, although both were changed on the first
    // manager.
    EXPECT_TRUE(facade.devices().empty());
    EXPECT_EQ(made, 2);
    EXPECT_FALSE(facade.config_get(Usb));
    EXPECT_TRUE(facade.is_active());
    // No swid was set on this manager, so the test accepts a range, 10 to 14 with both ends
    // included, rather than one value.
    EXPECT_GE(facade.swid(), 10u);
    EXPECT_LE(facade.swid(), 14u);
    EXPECT_TRUE(facade.shutdown());
}

// While the old manager is still shutting down, nobody may make a new one beside it: the new
// start begins once the shutdown has returned.
TEST(FacadeLife, ACallDuringShutdownMakesNoSecondManager) {
    scripted_facade rig;
    {
        held_shutdown hold(rig);
        EXPECT_TRUE(rig.facade.devices().empty());
        // devices() has no way to fail in its result, so an empty list during the shutdown is
        // explained by the last error alone. swid() below throws instead.
        EXPECT_EQ(get_last_error().code(), ErrorCode::ShuttingDown);
        EXPECT_THROW(rig.facade.swid(), DevioExceptionShuttingDown);
        EXPECT_EQ(rig.made(), 1);
        EXPECT_TRUE(hold.release());
    }
    EXPECT_NO_THROW(rig.facade.swid());
    EXPECT_EQ(rig.made(), 2);
}

TEST(FacadeLife, OverlappingShutdownsKeepTheFacadeClosedUntilBothEnd) {
    scripted_facade rig;
    held_shutdown hold(rig);
    // A second shutdown finds no manager and returns at once; the first still waits.
    EXPECT_TRUE(rig.facade.shutdown());
    // The second shutdown has returned while the first still waits at the gate. If the end of any
    // one shutdown reopened the facade, this call would make a second manager beside the first.
    EXPECT_THROW(rig.facade.swid(), DevioExceptionShuttingDown);
    EXPECT_EQ(rig.made(), 1);
    EXPECT_TRUE(hold.release());
    EXPECT_NO_THROW(rig.facade.swid());
    EXPECT_EQ(rig.made(), 2);
}

struct shutdown_failure_row {
    const char* name;
    std::exception_ptr failure;
    ErrorCode code;
};

// The rows cover three kinds of exception: a DevioException keeps its own code, an executor_error
// is mapped to the matching code, and anything else becomes the general Failure. In each case
// shutdown() returns false rather than throwing.
TEST(FacadeLife, AFailedShutdownIsReportedAndTheNextStartStillWorks) {
    const std::vector<shutdown_failure_row> rows = {
        {"device error", std::make_exception_ptr(DevioExceptionWriteTimeout("slot 2")),
         ErrorCode::WriteTimeout},
        {"queue stopped", std::make_exception_ptr(executor_error(executor_errc::job_queue_stopped)),
         ErrorCode::JobQueueStopped},
        {"foreign exception", std::make_exception_ptr(std::runtime_error("bad")),
         ErrorCode::Failure},
    };
    for (const shutdown_failure_row& row : rows) {
        SCOPED_TRACE(row.name);
        scripted_facade rig;
        rig.prepare = [&row](scripted_manager& m) { m.shutdown_failure = row.failure; };
        rig.facade.is_active();
        xlog_line_capture log;
        EXPECT_FALSE(rig.facade.shutdown());
        EXPECT_EQ(get_last_error().code(), row.code);
        EXPECT_EQ(log.important_lines_containing("shutdown_async exception").size(), 1u);
        // This line is expected after a failure too: it marks the end of the wait, not its
        // success.
        EXPECT_EQ(log.lines_containing("shutdown_async completed").size(), 1u);
        // The manager of the next start gets no failure, so what follows tests an ordinary start
        // after a failed shutdown.
        rig.prepare = [](scripted_manager&) {};
        EXPECT_NO_THROW(rig.facade.is_active());
        EXPECT_EQ(rig.made(), 2);
    }
}

TEST(FacadeLife, SetActiveReportsWhatTheManagersJobDid) {
    scripted_facade failing;
    failing.prepare = [](scripted_manager& m) {
        m.set_active_failure = std::make_exception_ptr(DevioExceptionJobQueueStopped());
    };
    scripted_facade working;
    for (bool active : {false, true}) {
        SCOPED_TRACE(active);
        EXPECT_FALSE(failing.facade.set_active(active));
        EXPECT_EQ(get_last_error().code(), ErrorCode::JobQueueStopped);
        EXPECT_TRUE(working.facade.set_active(active));
        // The failing facade has just left JobQueueStopped on this same thread, so Success here
        // shows that a working set_active clears the earlier error.
        EXPECT_EQ(get_last_error().code(), ErrorCode::Success);
        EXPECT_EQ(working.facade.is_active(), active);
    }
}

TEST(FacadeLife, TheManagerIsReleasedOnlyOnceItsShutdownHasCompleted) {
    scripted_facade rig;
    held_shutdown hold(rig);
    // Taken while the gate is closed and kept by the test, so the counters remain readable once
    // the facade has dropped its manager.
    const auto first = rig.latest();
    EXPECT_EQ(first->release_calls.load(), 0) << "released while its shutdown still ran";
    EXPECT_TRUE(hold.release());
    EXPECT_EQ(first->release_calls.load(), 1);
    EXPECT_EQ(first->shutdowns_before_release.load(), 1);
}

// However the facade lets its manager go, the manager is released before that returns.
TEST(FacadeLife, EveryWayOfLettingTheManagerGoReleasesIt) {
    struct row {
        const char* name;
        // Takes the owning pointer by reference, so that a row can destroy the facade as well as
        // call it.
        std::function<void(std::unique_ptr<scripted_facade>&)> let_go;
        int shutdowns;
    };
    const std::vector<row> rows = {
        {"shutdown", [](std::unique_ptr<scripted_facade>& r) { EXPECT_TRUE(r->facade.shutdown()); },
         1},
        {"failed shutdown",
         [](std::unique_ptr<scripted_facade>& r) {
             // Set on the manager that already exists. That is early enough, because
             // shutdown_async looks at the failure when it is called.
             r->latest()->shutdown_failure =
                 std::make_exception_ptr(DevioExceptionWriteTimeout("slot 1"));
             EXPECT_FALSE(r->facade.shutdown());
         },
         1},
        {"the facade destroyed", [](std::unique_ptr<scripted_facade>& r) { r.reset(); }, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto rig = std::make_unique<scripted_facade>();
        rig->facade.is_active();
        const auto manager = rig->latest();
        r.let_go(rig);
        EXPECT_EQ(manager->release_calls.load(), 1);
        // Destroying the facade expects 0 here: the manager is released without a shutdown first.
        // The value cannot be confused with "not released", which would be -1.
        EXPECT_EQ(manager->shutdowns_before_release.load(), r.shutdowns);
    }
}

// The feature registry's start-up sequence makes the facade between its two protocols; only a
// fresh process shows that sequence.
TEST(FacadeStartupChild, LogsItsConstructionBetweenTheTwoProtocolsRegistrations) {
    if (!ombi::testing::is_child())
        GTEST_SKIP() << "runs only as a child";
    // Must exist before instance() is called, or the lines logged by the start-up sequence would
    // be missed.
    xlog_line_capture log;
    CDevio::instance();
    // Runs of equal steps, each with its length: "Vexil 2.0" registrations, the facade, ...
    std::vector<std::pair<std::string, int>> runs;
    // The Vexil 2.0 ids in the order they were registered.
    std::vector<std::string> vexil_ids;
    for (const std::string& line : log.lines()) {
        std::string step;
        if (const auto at = line.find("registering feature id "); at != std::string::npos) {
            // A registration line that does not name the second protocol counts as one of the
            // first. The text searched for is 23 characters long, so the id begins at offset 23
            // from the match and takes six characters, such as "0x1b04".
            step = line.find("protocol Brennic++") != std::string::npos ? "Brennic++" : "Vexil 2.0";
            if (step == "Vexil 2.0")
                vexil_ids.push_back(line.substr(at + 23, 6));
        } else if (line.find("CDevio constructor") != std::string::npos)
            step = "facade";
        else
            continue;
        // A new run starts at 0 and is raised right below. For example, two registrations, the
        // facade and two registrations of the other protocol become runs of 2, 1 and 2. If the
        // protocols were mixed, there would be more runs than expected.
        if (runs.empty() || runs.back().first != step)
            runs.emplace_back(step, 0);
        ++runs.back().second;
    }
    // The first count is read from the registry, so it follows the table as that grows, while the
    // last run is fixed at 2.
    const std::vector<std::pair<std::string, int>> expected = {
        {"Vexil 2.0",
         static_cast<int>(
             Feature::FeatureFactory::instance().registered_ids(ProtocolVexil20).size())},
        {"facade", 1},
        {"Brennic++", 2}};
    EXPECT_EQ(runs, expected);
    // The rows of the start-up table stand in its order.
    const std::vector<std::string> table_order = {
        "0x0000", "0x0001", "0x0003", "0x0005", "0x0007", "0x0008", "0x0009", "0x0020", "0x0021",
        "0x00c0", "0x00c1", "0x00c2", "0x00c3", "0x00d0", "0x1000", "0x1001", "0x1004", "0x1010",
        "0x1300", "0x1500", "0x1800", "0x1801", "0x1802", "0x1806", "0x1814", "0x1815", "0x18a1",
        "0x1890", "0x1981", "0x1982", "0x1983", "0x1990", "0x1b00", "0x1b03", "0x1b04", "0x1bc0",
        "0x1c00", "0x1d4b", "0x1e00", "0x1f1f", "0x1f20", "0x2005", "0x2006", "0x2110", "0x2111",
        "0x2121", "0x2130", "0x2150", "0x2201", "0x2205", "0x2230", "0x2240", "0x2400", "0x2250",
        "0x40a0", "0x40a2", "0x4220", "0x4521", "0x4522", "0x4530", "0x4531", "0x4540", "0x4600",
        "0x6010", "0x6012", "0x6100", "0x6500", "0x6501", "0x8010", "0x8020", "0x8030", "0x8040",
        "0x8060", "0x8070", "0x8071", "0x807a", "0x807b", "0x8080", "0x8081", "0x80a3", "0x80a4",
        "0x8090", "0x80d0", "0x8100", "0x8110", "0x8111", "0x8120", "0x8123", "0x8127", "0x8130",
        "0x8131", "0x8133", "0x8132", "0x8134", "0x8135", "0x8136", "0x8137", "0x8138", "0x8139",
        "0x8300", "0x8305", "0x8310", "0x8320", "0x8330", "0x8350", "0x8360", "0x8370", "0x9001",
        "0x1a00", "0x40a3", "0x1805", "0x1a01", "0x1816"};
    // Order matters here, not just content, and it is not numeric: 0x18a1 stands before 0x1890,
    // and 0x2400 before 0x2250. Sorting the list would break the comparison.
    EXPECT_EQ(vexil_ids, table_order);
}

TEST(FacadeStartup, TheFacadeIsMadeBetweenTheTwoProtocolsRegistrations) {
    // The name has to match the child test's suite and name exactly, so renaming that test means
    // changing this string too.
    const auto child = ombi::testing::run_self(
        "FacadeStartupChild.LogsItsConstructionBetweenTheTwoProtocolsRegistrations");
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 0) << child.output;
    // An exit code of 0 is not enough, because a run whose test was skipped or not found also ends
    // with 0. The summary line shows that one test really passed.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

} // namespace
} // namespace devio
