// The device core's request engine and report dispatch over a simulated device: the whole
// road of a command from the engine to the model's bytes and back.

#include "ombi/testing/eventually.h"
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/report_dispatch.h"
#include "devio/core/request_engine.h"
#include "devio/core/request_retry.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/job_queue.h"
#include "devio/testing/sim_hardware_device.h"
#include "ombi/platform/clock.h"
#include "ombi/sim/simulated_device.h"
#include "sim_test_support.h"

using namespace std::chrono_literals;

namespace {

using devio::Byte;
using devio::ErrorCode;
using devio::IIDevice;
using Bytes = std::vector<Byte>;

using ombi::testing::eventually;

// Keeps what the dispatch hands to a feature. The fields are public, so a test reading them has to
// take the mutex itself.
class recording_report_sink : public devio::IFeatureReportSink {
public:
    void processFeatureReport(int function, std::vector<Byte> params) override {
        std::lock_guard<std::mutex> lock(mutex);
        reports.emplace_back(function, std::move(params));
    }
    void processUnexpectedResponse(unsigned, unsigned swid, std::vector<Byte>) override {
        std::lock_guard<std::mutex> lock(mutex);
        unexpected_swids.push_back(swid);
    }
    std::mutex mutex;
    std::vector<std::pair<int, Bytes>> reports;
    std::vector<unsigned> unexpected_swids;
};

// What the device object will do with its hardware device's events, reduced to the engine
// and the dispatch.
class core_on_sim : public devio::Subscriber<devio::IIHardwareDevice::Read>,
                    public devio::Subscriber<devio::IIHardwareDevice::FastDisconnect> {
public:
    // The clock is kept by address in both contexts, so it must outlive this object. The body runs
    // after every member is built, which is why it can use jobs and battery.
    core_on_sim(ombi::sim::device_description d, ombi::platform::clock& clock)
        : model(std::make_shared<ombi::sim::simulated_device>(std::move(d), "sim:core", clock)),
          hardware(ombi::sim::sim_hardware_device::create(model)) {
        devio::RequestEngine::Context c;
        c.hardware = hardware;
        c.jobs = jobs;
        c.clock = &clock;
        c.swid = 10;
        c.protocol = devio::ProtocolVexil20;
        // The engine comes before the dispatch, whose context holds it so that answers can be
        // matched to the waiting command.
        engine = devio::RequestEngine::create(c);
        devio::ReportDispatch::Context dc;
        dc.engine = engine;
        // Only index 05 has a feature behind it; any other index yields null. The lambda reads
        // battery through this, so the object must stay where it was built.
        dc.feature_at = [this](Byte index) -> std::shared_ptr<devio::IFeatureReportSink> {
            return index == 0x05 ? battery : nullptr;
        };
        dc.clock = &clock;
        dispatch = std::make_unique<devio::ReportDispatch>(dc);
        // Both subscriptions are in place before open, so the first report already finds its
        // receiver.
        devio::Subscriber<devio::IIHardwareDevice::Read>::subscribe(
            devio::IHardwareDevice::read_producer(hardware), devio::immediate_executor());
        devio::Subscriber<devio::IIHardwareDevice::FastDisconnect>::subscribe(
            devio::IHardwareDevice::fast_disconnect_producer(hardware),
            devio::immediate_executor());
        (void)hardware->open();
    }

    // The model's delivery thread calls onRead; it must be done before the members go.
    ~core_on_sim() override { model->set_input_sink(nullptr); }

    void onRead(std::vector<Byte> data, unsigned, unsigned) override {
        // Dispatching happens outside the lock, so a test calling seen() is not held up by the
        // engine or a sink. It also means a caller can have its answer before the type is listed,
        // hence the polling in the tests.
        const IIDevice::ReportType type = dispatch->dispatch(data);
        std::lock_guard<std::mutex> lock(mutex);
        types.push_back(type);
    }
    void onFastDisconnect() override { engine->onFastDisconnect(); }

    std::vector<IIDevice::ReportType> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return types;
    }
    // Sends one command, blocks until it ends and turns the result into a code, with Success when
    // nothing is thrown. It does not move the clock, so it suits commands that end without a
    // timeout; a silent model would leave it blocked.
    ErrorCode failure_of(Bytes request) {
        try {
            engine->send(std::move(request), devio::Cached::No, {}, nullptr, 0, 0).get();
        } catch (const devio::DevioException& e) {
            return e.info().code();
        }
        return ErrorCode::Success;
    }

    // Declared first and so destroyed last, after the engine that was given it.
    devio::job_queue jobs{"devio internal jobs", devio::job_queue::nonblocking, 1};
    std::shared_ptr<ombi::sim::simulated_device> model;
    std::shared_ptr<ombi::sim::sim_hardware_device> hardware;
    std::shared_ptr<devio::RequestEngine> engine;
    std::unique_ptr<devio::ReportDispatch> dispatch;
    std::shared_ptr<recording_report_sink> battery = std::make_shared<recording_report_sink>();
    std::mutex mutex;
    std::vector<IIDevice::ReportType> types;
};

struct core_test : ::testing::Test {
    // Has to stand before core, which keeps its address until it is destroyed.
    ombi::platform::manual_clock clock;
    core_on_sim core{ombi::sim::testing::mouse(), clock};
};

TEST_F(core_test, APingIsAnsweredWithItsEcho) {
    // The fourth byte leaves as 10 and returns as 1A: the high half is the function, 1, and the
    // low half is the engine's software id, 10.
    devio::future<Bytes> f = core.engine->send({0x10, 0xFF, 0x00, 0x10, 0x00, 0x00, 0x5A},
                                               devio::Cached::No, {2}, nullptr, 0, 0);
    const Bytes answer = f.get();
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 7),
              Bytes({0x11, 0xFF, 0x00, 0x1A, 0x04, 0x02, 0x5A}));
    // The type is recorded after the dispatch has already woken the engine.
    ASSERT_TRUE(eventually([&] { return !core.seen().empty(); }));
    EXPECT_EQ(core.seen(), std::vector<IIDevice::ReportType>({IIDevice::Response}));
}

TEST_F(core_test, TheDevicesErrorsArriveAsTheirCodes) {
    struct row {
        const char* what;
        std::function<void(ombi::sim::simulated_device&)> arrange;
        Bytes request;
        ErrorCode code;
    };
    // All rows run against the same core, so a row's arrange step must affect its own request
    // alone. The two armed failures name index 05 and function 0, which is what their requests 05,
    // 00 ask for.
    const row rows[] = {
        {"an index without a feature",
         [](ombi::sim::simulated_device&) {},
         {0x10, 0xFF, 0x0C, 0x00},
         ErrorCode::Vxl20InvalidFeatureIndex},
        {"a function the feature lacks",
         [](ombi::sim::simulated_device&) {},
         {0x10, 0xFF, 0x04, 0x70},
         ErrorCode::Vxl20InvalidFunctionId},
        {"a busy device",
         [](ombi::sim::simulated_device& d) {
             d.fail_next(0x05, 0, ombi::sim::error_form::vexil20, ombi::sim::ERR_BUSY);
         },
         {0x10, 0xFF, 0x05, 0x00},
         ErrorCode::Vxl20Busy},
        {"a register command",
         [](ombi::sim::simulated_device&) {},
         {0x10, 0xFF, 0x81, 0x00},
         ErrorCode::Vxl10InvalidSubid},
        {"an error of the Vexil 1.0 form",
         [](ombi::sim::simulated_device& d) {
             d.fail_next(0x05, 0, ombi::sim::error_form::vexil10, 0x03);
         },
         {0x10, 0xFF, 0x05, 0x00},
         ErrorCode::Vxl10InvalidValue},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        r.arrange(*core.model);
        EXPECT_EQ(core.failure_of(r.request), r.code);
    }
}

TEST_F(core_test, ASilentDeviceTimesOut) {
    core.model->set_silent(true);
    devio::future<Bytes> f =
        core.engine->send({0x10, 0xFF, 0x05, 0x00}, devio::Cached::No, {}, nullptr, 0, 0);
    // The engine must already be waiting when the clock moves. If the clock advanced first, the 3
    // s would be counted from the later time and f.get() would never return.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(3s);
    EXPECT_THROW(f.get(), devio::DevioExceptionNoResponse);
}

TEST_F(core_test, ALateAnswerIsNoConflictAndTheNextCommandStillWorks) {
    core.model->set_extra_delay(5s);
    devio::future<Bytes> f =
        core.engine->send({0x10, 0xFF, 0x05, 0x00}, devio::Cached::No, {}, nullptr, 0, 0);
    // The engine waits for its 3 s, the model holds its answer for 5 s.
    ASSERT_TRUE(clock.wait_for_waiters(2));
    // The first step ends the engine's wait at 3 s, and the further 2 s release the model's answer
    // at 5 s. Taking the exception in between makes sure the command is over before its answer
    // arrives.
    clock.advance(3s);
    EXPECT_THROW(f.get(), devio::DevioExceptionNoResponse);
    clock.advance(2s);
    ASSERT_TRUE(eventually([&] { return core.seen().size() == 1; }));
    EXPECT_EQ(core.seen()[0], IIDevice::Unexpected);
    // The late answer carries the engine's own software id, yet it must not be read as another
    // program using that id.
    EXPECT_FALSE(core.engine->swid_conflict());
    // Without this the next answer would again wait on the manual clock, which nobody advances any
    // more.
    core.model->set_extra_delay(0s);
    EXPECT_EQ(core.failure_of({0x10, 0xFF, 0x05, 0x00}), ErrorCode::Success);
}

TEST_F(core_test, ARepeatedAnswerIsNotTakenForTheNextOne) {
    core.model->set_answer_twice(true);
    EXPECT_EQ(core.failure_of({0x10, 0xFF, 0x05, 0x00}), ErrorCode::Success);
    // The second copy arrives after the command has succeeded, so it needs its own wait before the
    // list is compared.
    ASSERT_TRUE(eventually([&] { return core.seen().size() >= 2; }));
    EXPECT_EQ(core.seen(),
              std::vector<IIDevice::ReportType>({IIDevice::Response, IIDevice::Unexpected}));
    EXPECT_FALSE(core.engine->swid_conflict());
}

TEST_F(core_test, AnotherProgramsTrafficIsToldApartByItsSoftwareId) {
    // Software id 3 differs from the engine's 10, so the answer goes to the feature as unexpected
    // and raises no conflict.
    core.model->answer_foreign_request(0x3, 0x05, 0);
    ASSERT_TRUE(eventually([&] { return core.seen().size() == 1; }));
    EXPECT_FALSE(core.engine->swid_conflict());
    {
        std::lock_guard<std::mutex> lock(core.battery->mutex);
        EXPECT_EQ(core.battery->unexpected_swids, std::vector<unsigned>({3}));
    }
    // Now the id is the engine's own while no command is in flight, which is what sets the
    // conflict and asks for a ping.
    core.model->answer_foreign_request(10, 0x05, 0);
    ASSERT_TRUE(eventually([&] { return core.seen().size() == 2; }));
    EXPECT_TRUE(core.engine->swid_conflict()) << "another program uses our software id";
    EXPECT_TRUE(core.engine->need_ping());
}

TEST_F(core_test, ABatteryChangeReachesItsFeature) {
    core.model->set_battery(42, 20, 1);
    ASSERT_TRUE(eventually([&] { return core.seen().size() == 1; }));
    EXPECT_EQ(core.seen()[0], IIDevice::Notification);
    // The type is listed only after the dispatch has returned, so the sink already has its report
    // by this point.
    std::lock_guard<std::mutex> lock(core.battery->mutex);
    ASSERT_EQ(core.battery->reports.size(), 1u);
    EXPECT_EQ(core.battery->reports[0].first, 0);
    EXPECT_EQ(
        Bytes(core.battery->reports[0].second.begin(), core.battery->reports[0].second.begin() + 3),
        Bytes({42, 20, 1}));
}

TEST_F(core_test, AFastDisconnectFailsTheCommandInFlight) {
    core.model->set_silent(true);
    devio::future<Bytes> f =
        core.engine->send({0x10, 0xFF, 0x05, 0x00}, devio::Cached::No, {}, nullptr, 0, 0);
    // Makes sure the command is really in flight, so the disconnect has something to fail.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    core.model->disconnect_fast();
    EXPECT_THROW(f.get(), devio::DevioExceptionNotConnected);
    // A command sent after the disconnect has to fail as well, without the clock being moved.
    EXPECT_EQ(core.failure_of({0x10, 0xFF, 0x05, 0x00}), ErrorCode::NotConnected);
}

// The same road with the retry policy around each attempt.
struct retrying_core : core_test {
    // Atomic so the hook may count from whichever thread calls it.
    std::atomic<int> unresponsive{0};
    std::unique_ptr<devio::RequestRetry> retry;

    void SetUp() override {
        devio::RequestRetry::Hooks h;
        h.on_unresponsive = [this] { ++unresponsive; };
        h.product_id = core.model->product_id();
        retry = std::make_unique<devio::RequestRetry>(*core.dispatch, h);
        devio::RequestRetry* r = retry.get();
        // The policy holds a bare pointer to retry, which is destroyed before the engine in the
        // base class. TearDown therefore clears the policy while retry is still alive.
        core.engine->set_retry_policy(
            [r](devio::RequestEngine& e, const std::shared_ptr<devio::DeviceRequest>& q) {
                (*r)(e, q);
            });
    }
    void TearDown() override { core.engine->set_retry_policy(nullptr); }

    // Moves the clock on by `step` whenever someone waits on it, until the request is done.
    // While the model still answers, steps must stay short: its answers come in real time,
    // and a long step would time a command out before its answer arrives.
    ErrorCode outcome(devio::future<Bytes> f, ombi::platform::clock::duration step) {
        // The state is polled instead of blocking in get(), because this same thread has to keep
        // the clock moving.
        auto state = f.shared_state();
        // Real time, independent of the manual clock, so a request that never ends fails the test
        // instead of hanging it.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!state->is_ready() && std::chrono::steady_clock::now() < until) {
            // With nobody waiting, a step would bring no deadline nearer, since a wait that starts
            // later counts from the time already reached.
            if (clock.waiters() > 0)
                clock.advance(step);
            // Gives the other threads real time to deliver answers or begin their next wait.
            std::this_thread::sleep_for(1ms);
        }
        if (!state->is_ready()) {
            ADD_FAILURE() << "the request never ended";
            return ErrorCode::Exception;
        }
        try {
            f.get();
        } catch (const devio::DevioException& e) {
            return e.info().code();
        }
        return ErrorCode::Success;
    }
    devio::future<Bytes> send(Bytes data) {
        return core.engine->send(std::move(data), devio::Cached::No, {}, nullptr, 0, 0);
    }
};

TEST_F(retrying_core, ABusyDeviceIsPingedAndAskedAgain) {
    core.model->fail_next(0x05, 0, ombi::sim::error_form::vexil20, ombi::sim::ERR_BUSY);
    // At 1 ms a step and at least 1 ms of sleep between steps, the engine's 3 s limit takes about
    // 3000 rounds, so real answers have some 3 s to arrive.
    EXPECT_EQ(outcome(send({0x10, 0xFF, 0x05, 0x00}), 1ms), ErrorCode::Success);
    // The command, a ping, the command again.
    EXPECT_EQ(core.model->reports_received(), 3u);
}

TEST_F(retrying_core, ASilentDeviceEndsInQuarantine) {
    core.model->set_silent(true);
    // The model never answers, so long steps are harmless here: 6 s exceeds the engine's 3 s wait,
    // and a single step ends it.
    EXPECT_EQ(outcome(send({0x10, 0xFF, 0x05, 0x00}), 6s), ErrorCode::NoResponse);
    // The hook fires once for the whole request, not once for each unanswered report.
    EXPECT_EQ(unresponsive.load(), 1);
    EXPECT_TRUE(retry->quarantined());
    EXPECT_EQ(core.model->reports_received(), 3u) << "the command and two pings";
}

} // namespace
