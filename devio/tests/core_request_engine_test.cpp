/*
 * Runs RequestEngine on fake hardware with a manual clock and checks how each request ends. A
 * request goes from send() into a queue, the engine's write thread takes it out and has it written
 * on the job queue, and then waits on the clock until offer_answer() matches, the time-out passes
 * or an event such as a disconnect cuts the wait. Tests either answer from inside the write, or
 * wait until the engine is waiting before they move time or offer reports. A later fixture keeps
 * the write thread busy so that the order and merging of queued requests can be seen.
 */
#include "ombi/testing/eventually.h"
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/request_engine.h"
#include "devio/core/vexil_report.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/named_mutex.h"
#include "ombi/testing/shared_promise.h"
#include "ombi/testing/test_root.h"
#include "support/fake_device_manager.h"
#include "support/request_outcome.h"

using namespace std::chrono_literals;

namespace {

using devio::Byte;
using devio::Cached;
using devio::ErrorCode;
using devio::testing::answer_to;
using devio::testing::ended;
using devio::testing::failure_of;
using Bytes = std::vector<Byte>;

using ombi::testing::eventually;

// The device's answer to a request: its head, then the payload, padded like every input.
class monitor : public devio::Subscriber<devio::IIDevice::CommandMonitor> {
public:
    // The engine may call from a thread other than the test's, so both vectors are used only under
    // the mutex.
    void onCommandSent(const std::vector<Byte>& data) override {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(data);
    }
    // The value depends on the code: a software id conflict brings the id, while a missing answer
    // brings 0.
    void onCommandFailed(ErrorCode code, unsigned value) override {
        std::lock_guard<std::mutex> lock(mutex);
        failed.emplace_back(code, value);
    }
    std::mutex mutex;
    std::vector<Bytes> sent;
    std::vector<std::pair<ErrorCode, unsigned>> failed;
};

struct engine_test : ::testing::Test {
    ombi::platform::manual_clock clock;
    devio::testing::fake_device_manager manager;
    std::shared_ptr<devio::testing::fake_hardware_device> hardware =
        std::make_shared<devio::testing::fake_hardware_device>();
    std::shared_ptr<devio::RequestEngine> engine =
        devio::RequestEngine::create(devio::testing::engine_context(manager, hardware, clock));

    // Answers every write that expects a reply at once, from inside the write.
    void answer_everything(Bytes payload = {0x01}) {
        // The answer is offered before the engine starts to wait for it, so tests using this need
        // not move the clock. A write that begins with 0x00 is the flush ping, which expects no
        // reply and must not get one. Setting the handler replaces the one before.
        hardware->on_write = [this, payload](const Bytes& data) {
            if (data.size() >= 4 && data[0] != 0x00)
                engine->offer_answer(answer_to(data, payload));
        };
    }
    // Always uncached, so a request made here cannot be served from an earlier answer and has to
    // reach the hardware.
    devio::future<Bytes> send(Bytes data, int options = 0, int priority = 0,
                              devio::RequestEngine::DuplicatePredicate p = nullptr) {
        return engine->send(std::move(data), Cached::No, {}, std::move(p), priority, options);
    }
    // Says only that the hardware has seen the bytes. The engine may not be waiting for the answer
    // yet, which is why many tests also wait for a waiter on the clock.
    bool written(std::size_t n) {
        return eventually([&] { return hardware->writes().size() >= n; });
    }
};

TEST_F(engine_test, ARequestIsWrittenOnTheJobQueueWithOurSoftwareIdAndAnswered) {
    answer_everything({0x04, 0x02, 0x5A});
    // Byte 3 is sent in as 0x10, function 1 with an empty software id. The engine puts its own id
    // 0xA in the low half, so 0x1A goes out and 0x1A must come back.
    devio::future<Bytes> f = send({0x10, 0xFF, 0x00, 0x10, 0x00, 0x00, 0x5A});
    const Bytes answer = f.get();
    EXPECT_EQ(answer, answer_to({0x10, 0xFF, 0x00, 0x1A}, {0x04, 0x02, 0x5A}));
    const auto writes = hardware->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].data, Bytes({0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A}));
    EXPECT_TRUE(writes[0].reply_expected);
    // The write happens on another thread than the caller's, so a slow device does not block
    // send() itself.
    EXPECT_NE(writes[0].thread, std::this_thread::get_id());
    EXPECT_EQ(engine->commands_sent(), 1u);
    EXPECT_EQ(engine->last_command()->data(), writes[0].data);
}

TEST_F(engine_test, OnlyTheMatchingReportAnswersTheCommandInProgress) {
    devio::future<Bytes> f = send({0x10, 0xFF, 0x02, 0x10});
    ASSERT_TRUE(written(1));
    ASSERT_TRUE(clock.wait_for_waiters(1));
    const Bytes request = hardware->writes()[0].data;
    // This report differs from the request in the feature index and the next one in the software
    // id, 0xB instead of 0xA. Either difference is enough to refuse it.
    EXPECT_FALSE(engine->offer_answer(answer_to({0x10, 0xFF, 0x03, 0x1A})));
    EXPECT_FALSE(engine->offer_answer(answer_to({0x10, 0xFF, 0x02, 0x1B})));
    EXPECT_TRUE(engine->offer_answer(answer_to(request, {0x07})));
    EXPECT_FALSE(engine->offer_answer(answer_to(request, {0x07}))) << "a repeat answers nothing";
    EXPECT_EQ(f.get()[4], 0x07);
}

TEST_F(engine_test, ARepeatOfTheAnswerIsKnownAsOursBeforeTheWriteThreadWakes) {
    bool repeat_is_ours = false;
    hardware->on_write = [&](const Bytes& data) {
        // Both arrive while the write is still finishing, as from a fast receiver.
        ASSERT_TRUE(engine->offer_answer(answer_to(data)));
        EXPECT_FALSE(engine->offer_answer(answer_to(data)));
        // Asked while the write has not returned, so the write thread cannot have handled the
        // answer yet. The engine must therefore know the command as its last one by now, or the
        // repeat would look like another program's report.
        repeat_is_ours = engine->matches_last_command(answer_to(data));
    };
    EXPECT_NO_THROW(send({0x10, 0xFF, 0x05, 0x10}).get());
    EXPECT_TRUE(repeat_is_ours);
}

TEST_F(engine_test, AnErrorReportFailsTheRequestWithItsCode) {
    hardware->on_write = [this](const Bytes& d) {
        // An error report has 0xFF in place of the feature index, followed by the failed request's
        // own index and function byte, by which the engine finds the request, and then the error
        // code, here 4.
        engine->offer_answer(devio::vexil::pad_input_report({0x10, 0xFF, 0xFF, d[2], d[3], 0x04}));
    };
    EXPECT_EQ(failure_of(send({0x10, 0xFF, 0x03, 0x10})), ErrorCode::Vxl20HwError);
}

TEST_F(engine_test, NoAnswerWithinTheTimeoutIsNoResponseAndTheNextWriteVerifiesTheLink) {
    monitor m;
    m.subscribe(engine, devio::immediate_executor());
    engine->set_command_timeout(3000);
    devio::future<Bytes> f = send({0x10, 0xFF, 0x00, 0x10});
    ASSERT_TRUE(written(1));
    ASSERT_TRUE(clock.wait_for_waiters(1));
    // One millisecond short of the limit the engine must still be waiting. The check for a waiter
    // proves that before the last millisecond ends the wait.
    clock.advance(2999ms);
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(1ms);
    EXPECT_EQ(failure_of(std::move(f)), ErrorCode::NoResponse);
    // Silence leaves it open whether the link still works, so the engine marks it for a check
    // before the next write.
    EXPECT_TRUE(engine->need_verify_connect());
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        ASSERT_EQ(m.sent.size(), 1u);
        ASSERT_EQ(m.failed.size(), 1u);
        EXPECT_EQ(m.failed[0], std::make_pair(ErrorCode::NoResponse, 0u));
    }

    answer_everything();
    EXPECT_NO_THROW(send({0x10, 0xFF, 0x00, 0x10}).get());
    // The check runs once, before the write, and its success clears the mark.
    EXPECT_EQ(hardware->verify_calls.load(), 1);
    EXPECT_FALSE(engine->need_verify_connect());
}

TEST_F(engine_test, ALinkThatFailsVerificationIsReportedLost) {
    std::atomic<int> lost{0};
    auto context = devio::testing::engine_context(manager, hardware, clock);
    context.on_lost_connection = [&] { ++lost; };
    // The callback is part of the context, which is handed over on creation, so the fixture's
    // engine is replaced.
    engine = devio::RequestEngine::create(context);
    devio::future<Bytes> f = send({0x10, 0xFF, 0x00, 0x10});
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(3s);
    EXPECT_EQ(failure_of(std::move(f)), ErrorCode::NoResponse);
    // The time-out above left the link marked for a check. This makes the check fail, so the
    // second request ends before any write and the loss is reported once.
    hardware->verify_ok = false;
    EXPECT_EQ(failure_of(send({0x10, 0xFF, 0x00, 0x10})), ErrorCode::NotConnected);
    EXPECT_EQ(lost.load(), 1);
    EXPECT_EQ(hardware->writes().size(), 1u) << "the second request never reached the wire";
}

// The link came up again while the attempt waited for its answer (a newly paired device's
// first request can be written just before its link is up): the silence belongs to the old
// link, and the fresh one is not checked, which would report it lost for good.
TEST_F(engine_test, AConnectDuringAnAttemptAsksNoCheckOfTheNewLink) {
    // Connecting from inside the write places the event after the attempt has begun and before its
    // wait ends.
    hardware->on_write = [this](const Bytes&) { engine->onConnect(); };
    devio::future<Bytes> f = send({0x10, 0xFF, 0x00, 0x10});
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(3s);
    EXPECT_EQ(failure_of(std::move(f)), ErrorCode::NoResponse);
    EXPECT_FALSE(engine->need_verify_connect());
    hardware->on_write = nullptr;
    // A check would now fail the request with NotConnected, so its success proves that none was
    // made.
    hardware->verify_ok = false;
    answer_everything();
    EXPECT_NO_THROW(send({0x10, 0xFF, 0x00, 0x10}).get()) << "the new link carries the request";
}

TEST_F(engine_test, NoReplyCompletesRightAfterTheWrite) {
    devio::future<void> f = engine->send_no_reply({0x10, 0xFF, 0x04, 0x10, 0x12, 0x34});
    EXPECT_NO_THROW(f.get());
    // Nobody waits on the clock: the request ended with the write and never began to wait for an
    // answer.
    EXPECT_EQ(clock.waiters(), 0u);
    EXPECT_EQ(hardware->writes().size(), 1u);
}

TEST_F(engine_test, AWriteFailureFailsTheRequestWithTheWritesError) {
    hardware->write_fails = true;
    EXPECT_EQ(failure_of(send({0x10, 0xFF, 0x00, 0x10})), ErrorCode::WriteError);
    EXPECT_TRUE(engine->need_verify_connect());
    // Writing works again but opening does not. The request must fail with the error of the step
    // that broke, not with the write error of the request before.
    hardware->open_ok = false;
    hardware->write_fails = false;
    EXPECT_EQ(failure_of(send({0x10, 0xFF, 0x00, 0x10})), ErrorCode::FailedToOpenDevice);
}

TEST_F(engine_test, SendSyncReturnsTheAnswerOrLeavesTheError) {
    answer_everything({0x09});
    Bytes response;
    EXPECT_TRUE(engine->send_sync({0x10, 0xFF, 0x01, 0x00}, response, Cached::No, {}));
    EXPECT_EQ(response[4], 0x09);
    hardware->write_fails = true;
    EXPECT_FALSE(engine->send_sync({0x10, 0xFF, 0x01, 0x00}, response, Cached::No, {}));
    // The first call filled the response; a failed call has to empty it, so a caller cannot take
    // the old answer for a new one.
    EXPECT_TRUE(response.empty());
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::WriteError);
}

TEST_F(engine_test, WhileFastDisconnectedUncachedSendsFailAtOnce) {
    engine->onFastDisconnect();
    EXPECT_EQ(failure_of(send({0x10, 0xFF, 0x00, 0x10})), ErrorCode::NotConnected);
    // An uncached request can only be answered by the device, so it is refused in send() itself,
    // before the write thread is even started.
    EXPECT_FALSE(engine->write_thread_started());
    // A cached request is queued (it might be answered from the cache) and its attempt fails.
    devio::future<Bytes> cached =
        engine->send({0x10, 0xFF, 0x00, 0x10}, Cached::Yes, {}, nullptr, 0, 0);
    EXPECT_TRUE(engine->write_thread_started());
    EXPECT_EQ(failure_of(std::move(cached)), ErrorCode::NotConnected);
    EXPECT_TRUE(hardware->writes().empty());
    // A connect ends the fast-disconnected state, and the same engine carries requests again.
    engine->onConnect();
    answer_everything();
    EXPECT_NO_THROW(send({0x10, 0xFF, 0x00, 0x10}).get());
}

TEST_F(engine_test, AFastDisconnectAbandonOrRemovalEndsTheWaitAtOnce) {
    struct row {
        const char* what;
        void (devio::RequestEngine::*event)();
        ErrorCode code;
    };
    // Each event is a member function without arguments, so the rows differ only in what is called
    // and in the error the waiting request must get.
    const row rows[] = {
        {"fast disconnect", &devio::RequestEngine::onFastDisconnect, ErrorCode::NotConnected},
        {"abandon", &devio::RequestEngine::abandon, ErrorCode::Abandoned},
        // Removed: its reads are no longer taken, so no answer can come.
        {"removal", &devio::RequestEngine::set_removed, ErrorCode::DeviceRemoved}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        auto hw = std::make_shared<devio::testing::fake_hardware_device>();
        // Removal and abandoning leave their mark on an engine, so each row gets its own engine
        // and hardware. The clock is shared, which works because each row ends its wait before the
        // next one begins.
        auto e = devio::RequestEngine::create(devio::testing::engine_context(manager, hw, clock));
        devio::future<Bytes> f = e->send({0x10, 0xFF, 0x00, 0x10}, Cached::No, {}, nullptr, 0, 0);
        ASSERT_TRUE(eventually([&] { return hw->writes().size() == 1; }));
        ASSERT_TRUE(clock.wait_for_waiters(1));
        ((*e).*(r.event))();
        // The clock is not moved here, so only the event can have ended the wait.
        const bool at_once = eventually([&] { return ended(f); });
        if (!at_once)
            clock.advance(10min); // its time-out, so that the test ends
        EXPECT_TRUE(at_once) << "the wait went on";
        EXPECT_EQ(failure_of(std::move(f)), r.code);
    }
}

TEST_F(engine_test, AnotherProgramUsingOurSoftwareIdFailsTheAttempt) {
    monitor m;
    m.subscribe(engine, devio::immediate_executor());
    // The flag is set by hand here; in use it is raised when a report with the engine's id matches
    // none of its commands.
    engine->set_swid_conflict(true);
    EXPECT_EQ(failure_of(send({0x10, 0xFF, 0x00, 0x10})), ErrorCode::SwidConflict);
    // The attempt stops before the write, because with a shared id the answers of both programs
    // could not be told apart.
    EXPECT_TRUE(hardware->writes().empty());
    std::lock_guard<std::mutex> lock(m.mutex);
    ASSERT_EQ(m.failed.size(), 1u);
    // The value 10 is the engine's software id, the 0xA in the low half of the function byte.
    EXPECT_EQ(m.failed[0], std::make_pair(ErrorCode::SwidConflict, 10u));
}

// Holds the write thread on a first command, so later sends stay queued.
struct busy_engine : engine_test {
    devio::future<Bytes> first;
    Bytes first_bytes;

    // The first command is written and left unanswered. As long as the clock stands still, the
    // write thread stays in that wait and everything sent later piles up in the queue.
    void SetUp() override {
        first = send({0x10, 0xFF, 0x07, 0x10});
        ASSERT_TRUE(written(1));
        ASSERT_TRUE(clock.wait_for_waiters(1));
        first_bytes = hardware->writes()[0].data;
    }
    void release_and_answer_all() {
        // The handler has to be in place before the first command is answered. Otherwise the next
        // queued command could be written without an answer and wait for time that nobody moves.
        answer_everything();
        ASSERT_TRUE(engine->offer_answer(answer_to(first_bytes)));
    }
};

TEST_F(busy_engine, ANewerDuplicateUpdatesTheOldestAndCancelsTheOnesBetween) {
    // Supersedes any queued command to the same function.
    auto any = [](const Bytes&, const Bytes&) { return true; };
    devio::future<Bytes> a = send({0x10, 0xFF, 0x08, 0x3A, 0x01});
    devio::future<Bytes> b = send({0x10, 0xFF, 0x08, 0x3A, 0x02});
    // The new request finds a and b queued for the same function. The oldest, a, keeps its place
    // and takes over the new bytes, b in the middle is cancelled, and c itself is queued as well.
    devio::future<Bytes> c = send({0x10, 0xFF, 0x08, 0x3A, 0x03}, 0, 0, any);
    // The predicate would accept this too, but it goes to feature 0x09. The engine compares the
    // head of the commands itself, so nothing is superseded.
    devio::future<Bytes> other = send({0x10, 0xFF, 0x09, 0x3A, 0x04}, 0, 0, any);
    release_and_answer_all();
    EXPECT_EQ(failure_of(std::move(b)), ErrorCode::RequestCancelled);
    EXPECT_EQ(a.get()[2], 0x08);
    EXPECT_NO_THROW(c.get());
    EXPECT_NO_THROW(other.get());
    // The bytes ending in 0x03 go out twice, once for a and once for c; those ending in 0x01 and
    // 0x02 are never written.
    EXPECT_EQ(hardware->written_data(), std::vector<Bytes>({first_bytes,
                                                            {0x10, 0xFF, 0x08, 0x3A, 0x03},
                                                            {0x10, 0xFF, 0x08, 0x3A, 0x03},
                                                            {0x10, 0xFF, 0x09, 0x3A, 0x04}}));
}

TEST_F(busy_engine, APredicateThatRefusesKeepsBothRequests) {
    // The predicate gets the parameters, not the whole report: the first bytes compared are 0x01
    // and 0x02. In whole reports both would be 0x10, and the requests would merge.
    auto same_target = [](const Bytes& queued, const Bytes& fresh) {
        return !queued.empty() && !fresh.empty() && queued[0] == fresh[0];
    };
    devio::future<Bytes> a = send({0x10, 0xFF, 0x08, 0x3A, 0x01, 0x10});
    devio::future<Bytes> b = send({0x10, 0xFF, 0x08, 0x3A, 0x02, 0x20}, 0, 0, same_target);
    release_and_answer_all();
    EXPECT_NO_THROW(a.get());
    EXPECT_NO_THROW(b.get());
    // The command from SetUp and the two kept requests.
    EXPECT_EQ(hardware->writes().size(), 3u);
}

TEST_F(busy_engine, HigherPriorityGoesFirstAndEqualPrioritiesKeepTheirOrder) {
    devio::future<Bytes> x = send({0x10, 0xFF, 0x01, 0x00, 0x01}, 0, 0);
    devio::future<Bytes> y = send({0x10, 0xFF, 0x01, 0x00, 0x02}, 0, 5);
    devio::future<Bytes> z = send({0x10, 0xFF, 0x01, 0x00, 0x03}, 0, 0);
    devio::future<Bytes> w = send({0x10, 0xFF, 0x01, 0x00, 0x04}, 0, 5);
    release_and_answer_all();
    for (auto* f : {&x, &y, &z, &w})
        EXPECT_NO_THROW(f->get());
    // The fifth byte tells the requests apart. The command from SetUp is only four bytes long and
    // is listed as 0.
    std::vector<Byte> order;
    for (const Bytes& d : hardware->written_data())
        order.push_back(d.size() > 4 ? d[4] : 0);
    // The held command was already written, so priority cannot overtake it. Then 2 and 4 with
    // priority 5 go out in the order they were sent, followed by 1 and 3 with priority 0.
    EXPECT_EQ(order, std::vector<Byte>({0, 2, 4, 1, 3}));
}

TEST_F(busy_engine, DestroyingTheEngineFailsEverythingStillWaiting) {
    std::vector<devio::future<Bytes>> queued;
    for (Byte i = 0; i < 3; ++i)
        queued.push_back(send({0x10, 0xFF, 0x01, 0x00, i}));
    // The write thread keeps the engine while an attempt runs; it goes when that ends.
    engine.reset();
    // Time ends the attempt in progress as unanswered. Only after that does the write thread let
    // go of the engine, whose end fails the three queued requests.
    clock.advance(3s);
    EXPECT_EQ(failure_of(std::move(first)), ErrorCode::NoResponse);
    for (auto& f : queued)
        EXPECT_EQ(failure_of(std::move(f)), ErrorCode::DeviceRemoved);
    // None of the queued requests may be written on the way out.
    EXPECT_EQ(hardware->writes().size(), 1u);
}

TEST_F(engine_test, TheFlushWorkaroundFollowsEachCommandWithAPingThatExpectsNoReply) {
    answer_everything();
    engine->set_brb_workaround(true);
    EXPECT_NO_THROW(send({0x10, 0x01, 0x03, 0x10}).get());
    const auto writes = hardware->writes();
    ASSERT_EQ(writes.size(), 2u);
    // The ping starts with 0x00 but still carries the engine's id in 0x1A. The fixture's handler
    // gives no answer to it, and the request must end all the same.
    EXPECT_EQ(writes[1].data, Bytes({0x00, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(writes[1].reply_expected);
}

TEST_F(engine_test, UnsequencedWritesBypassTheQueueAndAreMonitored) {
    monitor m;
    m.subscribe(engine, devio::immediate_executor());
    EXPECT_NO_THROW(engine->unsequenced_write({0x10, 0x02, 0x00, 0x1A}, false).get());
    hardware->write_fails = true;
    EXPECT_THROW(engine->unsequenced_write({0x10, 0x02, 0x00, 0x1A}, false).get(),
                 devio::DevioExceptionWriteError);
    // After removal an unsequenced write is refused as well, with the removal as its error.
    engine->set_removed();
    EXPECT_THROW(engine->unsequenced_write({0x10, 0x02, 0x00, 0x1A}, false).get(),
                 devio::DevioExceptionDeviceRemoved);
    // These writes do not pass through the queue, so they need no write thread.
    EXPECT_FALSE(engine->write_thread_started());
    std::lock_guard<std::mutex> lock(m.mutex);
    // The monitor hears of all three as sent, including the two that fail; a failure follows as a
    // second notice.
    EXPECT_EQ(m.sent.size(), 3u);
    ASSERT_EQ(m.failed.size(), 2u);
    EXPECT_EQ(m.failed[0].first, ErrorCode::WriteError);
    EXPECT_EQ(m.failed[0].second, 31u);
    EXPECT_EQ(m.failed[1].first, ErrorCode::DeviceRemoved);
}

TEST_F(engine_test, WithTheSystemMutexOnEachAttemptHoldsItUntilItsAnswer) {
    ombi::testing::test_root root;
    // Switched on before the first request, since the mutex is taken for each attempt. The probe
    // below uses the shared name that belongs to the fake hardware's path.
    manager.config_set(devio::testing::config_system_command_mutex, true);
    ombi::platform::named_mutex probe("ombi.vxl:/dev/hidraw-fake");
    bool held_during_write = false;
    // Asked from inside the write, to show that the mutex is taken before the bytes go out.
    hardware->on_write = [&](const Bytes&) { held_during_write = !probe.try_lock(); };
    devio::future<Bytes> f = send({0x10, 0xFF, 0x00, 0x10});
    ASSERT_TRUE(written(1));
    ASSERT_TRUE(clock.wait_for_waiters(1));
    EXPECT_TRUE(held_during_write);
    // Releasing it after the write would let another program send its command between this one and
    // its answer.
    EXPECT_FALSE(probe.try_lock()) << "still held while the answer is awaited";
    ASSERT_TRUE(engine->offer_answer(answer_to(hardware->writes()[0].data)));
    EXPECT_NO_THROW(f.get());
    // The future can be ready a moment before the write thread has released the mutex, so the
    // probe tries repeatedly.
    EXPECT_TRUE(eventually([&] { return probe.try_lock(); }));
}

TEST_F(engine_test, ABackOffEndsWithItsTimeOrAtOnceOnAFastDisconnect) {
    auto waited = std::async(std::launch::async, [&] { return engine->wt_delay(500ms); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    // Still waiting at 499 of 500 ms; the last millisecond ends the delay, and true means that it
    // ran in full.
    clock.advance(499ms);
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(1ms);
    EXPECT_TRUE(waited.get()) << "the full delay";

    auto cut = std::async(std::launch::async, [&] { return engine->wt_delay(500ms); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    // No time passes here, so only the disconnect can end the delay. The false result tells the
    // caller that it was cut short.
    engine->onFastDisconnect();
    ASSERT_EQ(cut.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(cut.get());
}

TEST_F(engine_test, ClosingTheHandlesRunsOnTheJobQueueAndReturnsWhenDone) {
    engine->wt_close_handles();
    // Read right after the call, without waiting: the close on the job queue must be finished when
    // the call returns.
    EXPECT_EQ(hardware->close_calls.load(), 1);
    manager.jobs.stop();
    // A stopped queue cannot hold the write thread.
    engine->wt_close_handles();
    // The call came back without closing again, since a stopped queue runs no more jobs. Waiting
    // for that job would block for good.
    EXPECT_EQ(hardware->close_calls.load(), 1);
}

} // namespace

namespace {

// Whether the request has ended (its future would not block).
TEST_F(engine_test, AWriteThreadEndedByAnExceptionFailsTheQueuedAndLaterRequestsAtOnce) {
    // Holds the write thread inside the policy until the second and third requests are queued.
    // Without it the exception could come first, and they would be refused on sending instead of
    // failed in the queue.
    ombi::testing::shared_promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> in_policy{false};
    engine->set_retry_policy(
        [&](devio::RequestEngine&, const std::shared_ptr<devio::DeviceRequest>&) {
            in_policy = true;
            released.wait();
            throw std::runtime_error("retry step broke");
        });
    devio::future<Bytes> first = send({0x10, 0xFF, 0x01, 0x10});
    // Once the policy has been entered, the first request is off the queue and the write thread is
    // held.
    ASSERT_TRUE(eventually([&] { return in_policy.load(); }));
    devio::future<Bytes> second = send({0x10, 0xFF, 0x02, 0x10});
    devio::future<Bytes> third = send({0x10, 0xFF, 0x03, 0x10});
    release.set_value();
    // The engine is still alive: nobody waits for its destruction to be told.
    ASSERT_TRUE(eventually([&] { return ended(first) && ended(second) && ended(third); }));
    EXPECT_EQ(failure_of(std::move(first)), ErrorCode::UnexpectedException);
    EXPECT_EQ(failure_of(std::move(second)), ErrorCode::UnexpectedException);
    EXPECT_EQ(failure_of(std::move(third)), ErrorCode::UnexpectedException);
    devio::future<Bytes> later = send({0x10, 0xFF, 0x04, 0x10});
    // No thread is left to take this request, so it must have ended when send() returns. In the
    // queue it would wait forever.
    ASSERT_TRUE(ended(later));
    EXPECT_EQ(failure_of(std::move(later)), ErrorCode::UnexpectedException);
}

TEST(RequestEngineThreadFailure, IsReportedToWhoeverHearsUnreportedErrors) {
    ombi::platform::manual_clock clock;
    devio::testing::fake_device_manager manager;
    auto hardware = std::make_shared<devio::testing::fake_hardware_device>();
    devio::RequestEngine::Context context =
        devio::testing::engine_context(manager, hardware, clock);
    // The callback belongs to the context, so it is set before the engine is created.
    context.on_thread_failure = [&manager](const char* where) {
        manager.report_unreported_error(where);
    };
    auto engine = devio::RequestEngine::create(context);
    engine->set_retry_policy(
        [](devio::RequestEngine&, const std::shared_ptr<devio::DeviceRequest>&) {
            throw std::logic_error("retry step broke");
        });
    devio::future<Bytes> f = engine->send({0x10, 0xFF, 0x01, 0x10}, Cached::No, {}, nullptr, 0, 0);
    EXPECT_EQ(failure_of(std::move(f)), ErrorCode::UnexpectedException);
    // Read as soon as the request has failed, with no further wait, so the engine must report the
    // failure before it ends the request.
    const auto reported = manager.unreported_errors();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].context, "Device::write_thread_proc");
    EXPECT_EQ(reported[0].code, ErrorCode::UnexpectedException);
}

TEST_F(engine_test, AStoppedEngineRefusesNewRequestsWithDeviceRemoved) {
    answer_everything();
    // An answered request first, so that the engine being stopped has a running write thread.
    EXPECT_NO_THROW(send({0x10, 0xFF, 0x01, 0x10}).get());
    engine->stop();
    devio::future<Bytes> later = send({0x10, 0xFF, 0x02, 0x10});
    // Refused at once instead of being queued for a thread that has stopped.
    ASSERT_TRUE(ended(later));
    EXPECT_EQ(failure_of(std::move(later)), ErrorCode::DeviceRemoved);
    // Requests without a reply take the same refusal, given through their future and not thrown by
    // the call.
    devio::future<void> no_reply = engine->send_no_reply({0x10, 0xFF, 0x02, 0x10});
    EXPECT_THROW(no_reply.get(), devio::DevioExceptionDeviceRemoved);
}

} // namespace
