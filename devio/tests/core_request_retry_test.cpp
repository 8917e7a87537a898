/*
 * Runs devio::RequestRetry inside a real RequestEngine against a fake device, with a manual clock
 * in place of real waiting. A request goes from send() to the engine, whose retry policy writes to
 * the fake hardware. The scripted on_write callback then builds an answer and passes it through
 * ReportDispatch back to the engine. Hooks record what the retry code asked for, and the tests
 * compare these counts with the writes and the final error code. A script has to be set with
 * play() before a request that will be written, and outcome() or drive() must run to move the
 * clock, or back-offs and missing answers would never time out.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/report_dispatch.h"
#include "devio/core/request_engine.h"
#include "devio/core/request_retry.h"
#include "devio/core/vexil_report.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "support/fake_device_manager.h"
#include "support/request_outcome.h"

using namespace std::chrono_literals;

namespace {

using devio::Byte;
using devio::Cached;
using devio::ErrorCode;
using devio::testing::answer_to;
using Bytes = std::vector<Byte>;

// Byte 3 holds the function in its high nibble and the software id in its low one, so 0x1A is
// function 1 with id 0x0A. Byte 2 being zero is not enough: the command in
// PingFirstPingsBeforeTheCommand also has 0x00 there, but its function is 0, so it counts as a
// command.
bool is_ping(const Bytes& d) {
    return d.size() >= 7 && d[2] == 0x00 && (d[3] >> 4) == 1;
}

// Puts the marker in byte 2 and moves the request's bytes 2 and 3 one place along, so the error
// still names the request it belongs to. For a request 10 FF 05 0A, marker FF and number 08 this
// gives 10 FF FF 05 0A 08 before padding. The request needs at least four bytes, otherwise at()
// throws.
Bytes error_to(const Bytes& request, Byte marker, Byte number) {
    return devio::vexil::pad_input_report(
        {0x10, request.at(1), marker, request.at(2), request.at(3), number});
}

// A device scripted per written report: the function returns the report it answers with,
// or nothing for silence.
using script = std::function<Bytes(const Bytes& written, int nth_command, int nth_ping)>;

// Members are initialised in declaration order, and this order matters: engine is created from
// clock, manager and hardware, and the lambda that initialises dispatch reads engine and clock.
struct rig {
    ombi::platform::manual_clock clock;
    devio::testing::fake_device_manager manager;
    std::shared_ptr<devio::testing::fake_hardware_device> hardware =
        std::make_shared<devio::testing::fake_hardware_device>();
    std::shared_ptr<devio::RequestEngine> engine =
        devio::RequestEngine::create(devio::testing::engine_context(manager, hardware, clock));
    devio::ReportDispatch dispatch{[this] {
        devio::ReportDispatch::Context c;
        c.engine = engine;
        c.clock = &clock;
        return c;
    }()};

    // The hooks change these counters while a request is being worked on and the test thread reads
    // them, hence the atomics. The two vectors below are guarded by mutex instead.
    std::atomic<int> cookie_cleared{0};
    std::atomic<int> unresponsive{0};
    std::atomic<int> fwchecks{0};
    std::atomic<int> fwcheck_requests{0};
    std::atomic<int> cache_timer_starts{0};
    std::atomic<bool> ignore_busy{false};
    std::vector<std::int64_t> quarantine_timers;
    std::vector<std::string> sentry;
    std::mutex mutex;
    std::unique_ptr<devio::RequestRetry> retry;

    // Counted in the on_write callback that play() installs. Tests read them after outcome() has
    // returned, when the request has ended.
    int commands = 0;
    int pings = 0;

    rig() {
        devio::RequestRetry::Hooks h;
        h.fwcheck = [this] {
            ++fwchecks;
            return true;
        };
        h.need_fwcheck = [this] { ++fwcheck_requests; };
        h.clear_cookie = [this] { ++cookie_cleared; };
        h.sentry_event = [this](int, int, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            sentry.push_back(text);
        };
        h.on_unresponsive = [this] { ++unresponsive; };
        h.start_quarantine_timer = [this](std::int64_t ms) {
            std::lock_guard<std::mutex> lock(mutex);
            quarantine_timers.push_back(ms);
        };
        h.start_cache_timer = [this] { ++cache_timer_starts; };
        h.ignore_vxl20_busy = [this] { return ignore_busy.load(); };
        // Longer than what the closing-handles message shows:
        // ASilentDeviceIsQuarantinedAfterThreeSilentPasses expects its first 12 characters,
        // MPM12.05_B00.
        h.firmware_text = [] { return std::string("MPM12.05_B0049 and more"); };
        // Deterministic back-off: the random part is always 0.
        h.random_in_range = [](int min, int) { return min == 16 ? 0x5A : min; };
        h.product_id = 0x6A82;
        h.path = hardware->path();
        retry = std::make_unique<devio::RequestRetry>(dispatch, h);
        // The policy holds a plain pointer, so the engine does not keep the retry object alive;
        // the rig has to.
        devio::RequestRetry* r = retry.get();
        engine->set_retry_policy(
            [r](devio::RequestEngine& e, const std::shared_ptr<devio::DeviceRequest>& q) {
                (*r)(e, q);
            });
    }
    // Members are destroyed in reverse order, which would take retry away before engine while the
    // engine's policy still points to it. Giving up the rig's engine reference here, before any
    // member goes, avoids that order.
    ~rig() { engine.reset(); }

    // Replaces the device's behaviour but leaves the counters alone, so a test that plays a second
    // script has to reset them itself. The script gets the count that includes the current report:
    // the first command sees nth_command 1, and a ping leaves that number unchanged.
    void play(script s) {
        hardware->on_write = [this, s](const Bytes& d) {
            Bytes answer;
            if (is_ping(d))
                answer = s(d, commands, ++pings);
            else
                answer = s(d, ++commands, pings);
            // The answer is dispatched from within the write callback, so no separate reader
            // thread is needed. An empty answer dispatches nothing, which the engine sees as
            // silence.
            if (!answer.empty())
                dispatch.dispatch(answer);
        };
    }

    // Moves the clock on whenever the write thread waits for it (an answer, a back-off),
    // until the request is done; a generous real-time limit ends a stuck one.
    template <class T>
    bool drive(devio::future<T>& f) {
        auto state = f.shared_state();
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!state->is_ready() && std::chrono::steady_clock::now() < until) {
            // Time moves only while something waits on the clock, so a step is not used up before
            // the wait has begun. One step of 6 s outlasts even the 5120 ms back-off of the ninth
            // counted failure.
            if (clock.waiters() > 0)
                clock.advance(6s);
            std::this_thread::sleep_for(1ms);
        }
        return state->is_ready();
    }
    // The request's error code; Exception when it never ended.
    ErrorCode outcome(devio::future<Bytes> f) {
        // ADD_FAILURE is used because gtest's fatal assertions need a function returning void.
        // Returning here also avoids f.get(), which could block on a request that never ends.
        if (!drive(f)) {
            ADD_FAILURE() << "the request never ended";
            return ErrorCode::Exception;
        }
        // A failed request surfaces as an exception from get(), and its code is what the tests
        // compare. Exceptions of other types pass through to gtest.
        try {
            f.get();
        } catch (const devio::DevioException& e) {
            return e.info().code();
        }
        return ErrorCode::Success;
    }
    devio::future<Bytes> send(Bytes data, Cached cached = Cached::No, int options = 0) {
        return engine->send(std::move(data), cached, {}, nullptr, 0, options);
    }
    std::vector<Bytes> command_writes() {
        std::vector<Bytes> out;
        for (const Bytes& d : hardware->written_data())
            if (!is_ping(d))
                out.push_back(d);
        return out;
    }
};

// Inheriting the rig gives each TEST_F a new device, clock and set of counters. Table tests that
// need this per row use TEST and build a rig inside the loop.
struct retry_test : ::testing::Test, rig {};

TEST_F(retry_test, AnAnswerIsTakenAtOnce) {
    play([](const Bytes& d, int, int) { return answer_to(d, {0x07}); });
    EXPECT_EQ(outcome(send({0x10, 0xFF, 0x05, 0x00})), ErrorCode::Success);
    EXPECT_EQ(hardware->writes().size(), 1u);
    EXPECT_EQ(fwchecks.load(), 1);
    EXPECT_EQ(cookie_cleared.load(), 0);
}

TEST_F(retry_test, ACachedAnswerIsKeptWithTheNeutralSoftwareIdAndServedAgain) {
    play([](const Bytes& d, int, int) { return answer_to(d, {0x21}); });
    devio::future<Bytes> first = send({0x10, 0xFF, 0x03, 0x00}, Cached::Yes);
    EXPECT_EQ(outcome(std::move(first)), ErrorCode::Success);
    const auto cache = retry->cache_snapshot();
    ASSERT_EQ(cache.size(), 1u);
    // The low nibble of byte 3 is stored as 0x0A in both key and answer, so an entry does not
    // depend on the software id in use when it was made.
    EXPECT_EQ(cache.begin()->first, Bytes({0x10, 0xFF, 0x03, 0x0A}));
    EXPECT_EQ(cache.begin()->second[3], 0x0A);
    EXPECT_TRUE(retry->cache_dirty());
    EXPECT_EQ(cache_timer_starts.load(), 1);

    // With id 3 the lookup must still find the key ending in 0x0A, and the stored 0x0A in the
    // answer must come back as 0x03.
    engine->set_swid(3);
    devio::future<Bytes> again = send({0x10, 0xFF, 0x03, 0x00}, Cached::Yes);
    ASSERT_TRUE(drive(again));
    const Bytes answer = again.get();
    EXPECT_EQ(answer[3], 0x03) << "our current software id is put back";
    EXPECT_EQ(answer[4], 0x21);
    EXPECT_EQ(hardware->writes().size(), 1u) << "the second came from the cache";
}

// What a cache file brings only fills gaps: an answer the device gave in this run stays, and
// of two file entries for one request the first counts. The device then serves the merged
// table.
TEST_F(retry_test, AMergedFileFillsOnlyWhatTheTableLacks) {
    play([](const Bytes& d, int, int) { return answer_to(d, {0x21}); });
    EXPECT_EQ(outcome(send({0x10, 0xFF, 0x03, 0x00}, Cached::Yes)), ErrorCode::Success);
    const Bytes asked = {0x10, 0xFF, 0x03, 0x0A};
    const Bytes other = {0x10, 0xFF, 0x04, 0x0A};
    const Bytes from_device = retry->cache_snapshot().at(asked);
    // Differs from the device's answer in byte 4, 0x99 against 0x21, so an overwritten entry would
    // show both in the table and in the answer served below.
    const Bytes stale = devio::vexil::pad_input_report({0x11, 0xFF, 0x03, 0x0A, 0x99});
    const Bytes first = devio::vexil::pad_input_report({0x11, 0xFF, 0x04, 0x0A, 0x31});
    const Bytes second = devio::vexil::pad_input_report({0x11, 0xFF, 0x04, 0x0A, 0x32});

    retry->merge_cache({{asked, stale}, {other, first}, {other, second}});

    const auto table = retry->cache_snapshot();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at(asked), from_device) << "the device's own answer wins over the file";
    EXPECT_EQ(table.at(other), first) << "the first of two file entries wins";
    devio::future<Bytes> again = send({0x10, 0xFF, 0x03, 0x00}, Cached::Yes);
    ASSERT_TRUE(drive(again));
    EXPECT_EQ(again.get()[4], 0x21);
    devio::future<Bytes> merged = send({0x10, 0xFF, 0x04, 0x00}, Cached::Yes);
    ASSERT_TRUE(drive(merged));
    EXPECT_EQ(merged.get()[4], 0x31);
    // The one write is the request that filled the table at the start of the test.
    EXPECT_EQ(hardware->writes().size(), 1u) << "both came from the table";
}

TEST(RequestRetry, ASoftErrorIsRetriedAfterAPing) {
    struct row {
        const char* what;
        Byte marker;
        Byte number;
        bool ignore_busy;
        int pings;
    };
    const row rows[] = {
        {"Vexil 2.0 busy", 0xFF, 0x08, false, 1},
        {"Vexil 1.0 busy", 0x8F, 0x07, false, 1},
        {"Vexil 1.0 resource error", 0x8F, 0x09, false, 1},
        {"Vexil 2.0 busy, ignored: no ping", 0xFF, 0x08, true, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        rig t;
        t.ignore_busy = r.ignore_busy;
        t.play([&r](const Bytes& d, int nth, int) {
            if (is_ping(d))
                return answer_to(d, {0x04, 0x02, d[6]});
            // Only the first command fails, so success takes exactly two command writes. The
            // ignored busy is still retried; it just skips the ping in between.
            return nth == 1 ? error_to(d, r.marker, r.number) : answer_to(d, {0x01});
        });
        EXPECT_EQ(t.outcome(t.send({0x10, 0xFF, 0x05, 0x00})), ErrorCode::Success);
        EXPECT_EQ(t.command_writes().size(), 2u);
        EXPECT_EQ(t.pings, r.pings);
        EXPECT_EQ(t.cookie_cleared.load(), 0);
    }
}

TEST_F(retry_test, AHardErrorEndsTheRequestAndForgetsTheCookie) {
    play([](const Bytes& d, int, int) { return error_to(d, 0xFF, 0x02); });
    EXPECT_EQ(outcome(send({0x10, 0xFF, 0x05, 0x00})), ErrorCode::Vxl20InvalidArgument);
    EXPECT_EQ(hardware->writes().size(), 1u);
    EXPECT_EQ(cookie_cleared.load(), 1);
}

TEST_F(retry_test, ABusyPingEndsTheRequest) {
    play([](const Bytes& d, int, int) {
        return is_ping(d) ? error_to(d, 0x8F, 0x07) : error_to(d, 0x8F, 0x07);
    });
    // Vexil 1.0 busy is soft after the command, hard after the ping.
    EXPECT_EQ(outcome(send({0x10, 0xFF, 0x05, 0x00})), ErrorCode::Vxl10Busy);
    // The command is written once and fails softly, the ping that follows fails hard, and the
    // command is therefore not written a second time.
    EXPECT_EQ(command_writes().size(), 1u);
    EXPECT_EQ(pings, 1);
    EXPECT_EQ(cookie_cleared.load(), 1);
}

TEST_F(retry_test, ACommandNeverAnsweredUsesUpTheRetries) {
    // Pings are answered and other reports keep coming, so the device is not silent: every
    // failure counts.
    play([](const Bytes& d, int, int) {
        // The unrelated report carries device index 0x03 while the request went to 0xFF, so it
        // cannot answer the command, yet it shows the device is alive.
        return is_ping(d) ? answer_to(d, {0x04, 0x02, d[6]}) : Bytes{0x10, 0x03, 0x00, 0x00};
    });
    EXPECT_EQ(outcome(send({0x10, 0xFF, 0x05, 0x00})), ErrorCode::NoResponse);
    // Ten writes are the first attempt plus nine retries. A ping goes before each retry but not
    // before the first attempt, which makes nine, while the firmware check runs in all ten passes.
    EXPECT_EQ(command_writes().size(), 10u);
    EXPECT_EQ(pings, 9);
    EXPECT_EQ(fwchecks.load(), 10);
    EXPECT_EQ(fwcheck_requests.load(), 10);
    EXPECT_EQ(cookie_cleared.load(), 1);
    EXPECT_EQ(unresponsive.load(), 0);
}

TEST_F(retry_test, ASilentDeviceIsQuarantinedAfterThreeSilentPasses) {
    play([](const Bytes&, int, int) { return Bytes{}; });
    EXPECT_EQ(outcome(send({0x10, 0xFF, 0x05, 0x00})), ErrorCode::NoResponse);
    // Pass 1 writes the command; passes 2 and 3 begin with a ping, and as that stays unanswered
    // the command is not written again.
    EXPECT_EQ(command_writes().size(), 1u);
    EXPECT_EQ(pings, 2);
    EXPECT_EQ(hardware->close_calls.load(), 1) << "the handles are closed once, before pass 3";
    EXPECT_EQ(unresponsive.load(), 1);
    EXPECT_TRUE(retry->quarantined());
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(quarantine_timers, std::vector<std::int64_t>({3600000}));
        ASSERT_EQ(sentry.size(), 1u);
        EXPECT_EQ(sentry[0], "device pid 0x6a82 after 2 no response, closing handles "
                             "(MPM12.05_B00)");
    }
    // While quarantined nothing reaches the device.
    const std::size_t written = hardware->writes().size();
    EXPECT_EQ(outcome(send({0x10, 0xFF, 0x05, 0x00})), ErrorCode::NoResponse);
    EXPECT_EQ(hardware->writes().size(), written);
    EXPECT_TRUE(retry->end_quarantine());
    EXPECT_FALSE(retry->quarantined());
}

TEST_F(retry_test, WithoutAQuarantinePeriodASilentDeviceOnlyFails) {
    // The third argument is the quarantine period. With 0 the request still ends in NoResponse,
    // but the device is neither reported as unresponsive nor blocked for later requests.
    retry->set_retries(9, 2, 0);
    play([](const Bytes&, int, int) { return Bytes{}; });
    EXPECT_EQ(outcome(send({0x10, 0xFF, 0x05, 0x00})), ErrorCode::NoResponse);
    EXPECT_EQ(unresponsive.load(), 0);
    EXPECT_FALSE(retry->quarantined());
}

TEST_F(retry_test, AnEndlessQuarantineStartsNoTimer) {
    // 5000000 is above the 3600000 for which a timer was started in the earlier test. Such a
    // period still quarantines the device, but the timer hook is not called, so no timer will end
    // it.
    retry->set_retries(9, 2, 5000000);
    play([](const Bytes&, int, int) { return Bytes{}; });
    EXPECT_EQ(outcome(send({0x10, 0xFF, 0x05, 0x00})), ErrorCode::NoResponse);
    EXPECT_TRUE(retry->quarantined());
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(quarantine_timers.empty());
}

TEST_F(retry_test, PingFirstPingsBeforeTheCommand) {
    play([](const Bytes& d, int, int) {
        return is_ping(d) ? answer_to(d, {0x04, 0x02, d[6]}) : answer_to(d);
    });
    EXPECT_EQ(outcome(send({0x10, 0xFF, 0x00, 0x00, 0x00, 0x01}, Cached::No, devio::PingFirst)),
              ErrorCode::Success);
    const auto data = hardware->written_data();
    ASSERT_EQ(data.size(), 2u);
    // 0x1A is function 1 with software id 0x0A, and 0x5A is the value the rig's random_in_range
    // returns for a range starting at 16.
    EXPECT_EQ(data[0], Bytes({0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A}));
}

TEST_F(retry_test, AConflictPicksTheSoftwareIdLeastRecentlySeen) {
    // Other programs seen with 15, then 14.
    dispatch.dispatch({0x11, 0xFF, 0x03, 0x1F});
    dispatch.dispatch({0x11, 0xFF, 0x03, 0x1E});
    engine->set_swid_conflict(true);
    // The ids are the low nibbles of byte 3, 0x1F giving 15 and 0x1E giving 14. Resolving also
    // stores the chosen id in the engine and clears the conflict flag.
    EXPECT_EQ(retry->resolve_swid(*engine), 13);
    EXPECT_FALSE(engine->swid_conflict());
    EXPECT_EQ(engine->swid(), 13);
}

TEST_F(retry_test, AnEmptyRequestSucceedsWithoutBeingWritten) {
    // No script is played, since the request must end before anything is written.
    EXPECT_EQ(outcome(send({})), ErrorCode::Success);
    EXPECT_TRUE(hardware->writes().empty());
}

TEST_F(retry_test, AFailedFirmwareCheckIsSoftOrHardByItsCode) {
    struct row {
        ErrorCode code;
        ErrorCode result;
        int commands;
    };
    const row rows[] = {
        {ErrorCode::FwVersionChanged, ErrorCode::FwVersionChanged, 0},
        {ErrorCode::Vxl20Busy, ErrorCode::Success, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(devio::error_code_name(r.code));
        std::atomic<int> checks{0};
        devio::RequestRetry::Hooks h;
        h.fwcheck = [&] {
            // The check reports failure by returning false and leaving its code in the last error.
            // Only the first call fails, so a soft code lets the next pass get through, while a
            // hard one ends the request before any command is written.
            if (checks++ == 0) {
                devio::set_last_error(r.code);
                return false;
            }
            return true;
        };
        h.clear_cookie = [this] { ++cookie_cleared; };
        h.random_in_range = [](int min, int) { return min == 16 ? 0x5A : min; };
        devio::RequestRetry local(dispatch, h);
        engine->set_retry_policy(
            [&local](devio::RequestEngine& e, const std::shared_ptr<devio::DeviceRequest>& q) {
                local(e, q);
            });
        // Both rows share one rig, so the counters of the previous row must be cleared.
        commands = pings = 0;
        play([](const Bytes& d, int, int) {
            return is_ping(d) ? answer_to(d, {0x04, 0x02, d[6]}) : answer_to(d);
        });
        EXPECT_EQ(outcome(send({0x10, 0xFF, 0x05, 0x00})), r.result);
        EXPECT_EQ(commands, r.commands);
        // The policy refers to local, which is destroyed at the end of this iteration, so it has
        // to be removed from the engine first.
        engine->set_retry_policy(nullptr);
    }
}

} // namespace

namespace {

// The delay doubles with each counted failure from 20 ms, and stops doubling long before the
// shift could overflow: a device given many retries never waits negative or absurd times.
TEST(RequestRetryBackOff, DoublesThenHoldsAtItsCeiling) {
    struct row {
        int count;
        int random_part;
        int delay;
    };
    // The delays are 10 ms shifted left by the count, with the shift held at 12, plus the random
    // part: count 9 gives 10 * 512 = 5120, and counts from 12 up give 10 * 4096 = 40960. Counts 31
    // and 32 are where an unlimited shift of a 32-bit int would go wrong.
    const row rows[] = {
        {1, 0, 20},     {1, 499, 519},  {9, 0, 5120},     {9, 499, 5619},   {12, 0, 40960},
        {13, 0, 40960}, {31, 0, 40960}, {32, 499, 41459}, {1000, 0, 40960}, {0, 0, 10},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.count);
        EXPECT_EQ(devio::RequestRetry::backoff_delay_ms(r.count, r.random_part), r.delay);
    }
    // Starting from 0 makes a negative first delay fail too, and a shift that wrapped round at
    // some count would show up as a drop from the delay before it.
    int previous = 0;
    for (int count = 0; count < 100; ++count) {
        const int delay = devio::RequestRetry::backoff_delay_ms(count, 0);
        EXPECT_GE(delay, previous) << count;
        previous = delay;
    }
}

} // namespace
