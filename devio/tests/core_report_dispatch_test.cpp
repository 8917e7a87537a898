/*
 * Feeds hand-built report bytes to ReportDispatch and checks three results: the type it returns,
 * the calls that reach the feature at the report's index, and the state left in the request
 * engine. The fixture joins a real engine on fake hardware with recording features. A test sets
 * the fixture's fields first and calls make_dispatch() afterwards, because the engine and the
 * connection type are copied into the context there. Tests that need a command in flight send it
 * through the same engine, so dispatch can match reports against it.
 */
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/report_dispatch.h"
#include "devio/core/vexil_report.h"
#include "devio/runtime/exceptions.h"
#include "ombi/platform/clock.h"
#include "support/fake_device_manager.h"

using namespace std::chrono_literals;

namespace {

using devio::Byte;
using devio::IIDevice;
using Bytes = std::vector<Byte>;

// One call as a feature received it. Ordinary reports carry no software id, so their swid is
// recorded as 0.
struct feature_call {
    std::string kind;
    unsigned function;
    unsigned swid;
    Bytes params;
    bool operator==(const feature_call& o) const {
        return kind == o.kind && function == o.function && swid == o.swid && params == o.params;
    }
};

class recording_feature : public devio::IFeatureReportSink {
public:
    void processFeatureReport(int function, std::vector<Byte> params) override {
        calls.push_back({"report", static_cast<unsigned>(function), 0, std::move(params)});
    }
    void processUnexpectedResponse(unsigned function, unsigned swid,
                                   std::vector<Byte> params) override {
        calls.push_back({"unexpected", function, swid, std::move(params)});
    }
    std::vector<feature_call> calls;
};

// A feature gets 16 parameter bytes even from a short report: {0x05} arrives as 0x05 followed by
// fifteen zeros.
Bytes padded_params(Bytes first) {
    first.resize(16, 0);
    return first;
}

struct dispatch_test : ::testing::Test {
    ombi::platform::manual_clock clock;
    devio::testing::fake_device_manager manager;
    std::shared_ptr<devio::testing::fake_hardware_device> hardware =
        std::make_shared<devio::testing::fake_hardware_device>();
    std::shared_ptr<devio::RequestEngine> engine =
        devio::RequestEngine::create(devio::testing::engine_context(manager, hardware, clock));
    // Index 0x02 stands for an ordinary feature. 0x41 is also the id of a Vexil 1.0 notification,
    // which lets a test see which of the two meanings wins.
    std::map<Byte, std::shared_ptr<recording_feature>> features = {
        {0x02, std::make_shared<recording_feature>()},
        {0x41, std::make_shared<recording_feature>()},
    };
    // Read through a callback at the time of use, unlike connection_type, which is fixed when the
    // dispatch is made.
    bool varrow_brb = false;
    int connection_type = devio::BusTypeUsbHid;

    std::unique_ptr<devio::ReportDispatch> make_dispatch() {
        devio::ReportDispatch::Context c;
        c.engine = engine;
        c.feature_at = [this](Byte index) -> std::shared_ptr<devio::IFeatureReportSink> {
            auto it = features.find(index);
            // An index without a feature gives null, which dispatch has to accept: the rows with
            // index 0x07 rely on it.
            return it == features.end() ? nullptr : it->second;
        };
        c.varrow_brb = [this] { return varrow_brb; };
        c.connection_type = connection_type;
        c.clock = &clock;
        return std::make_unique<devio::ReportDispatch>(c);
    }

    // Puts a command in flight and returns its bytes as written.
    Bytes in_flight(Bytes data, devio::future<Bytes>& f) {
        f = engine->send(std::move(data), devio::Cached::No, {}, nullptr, 0, 0);
        // A waiter on the clock shows that the write is done and the engine now awaits the answer.
        // Only then is the last write surely this command, with the engine's software id filled
        // in.
        EXPECT_TRUE(clock.wait_for_waiters(1));
        return hardware->writes().back().data;
    }
};

TEST_F(dispatch_test, ReportsWithoutACommandInFlightAreClassifiedAndRouted) {
    struct row {
        const char* what;
        devio::ProtocolType protocol;
        Bytes report;
        IIDevice::ReportType type;
        Byte feature;                    // which feature must have been called (0: none)
        std::vector<feature_call> calls; // what it got
    };
    // Byte 1 is the device index, byte 2 the feature index, and byte 3 holds the function in its
    // high half and the software id in its low half. So 0x30 is function 3 with id 0, a
    // notification, while 0x13 is function 1 with id 3, an answer meant for another program.
    const row rows[] = {
        {"a feature notification, padded",
         devio::ProtocolVexil20,
         {0x10, 0xFF, 0x02, 0x00, 0x01, 0x02, 0x03},
         IIDevice::Notification,
         0x02,
         {{"report", 0, 0, padded_params({0x01, 0x02, 0x03})}}},
        {"a notification with device index 0",
         devio::ProtocolVexil20,
         {0x10, 0x00, 0x02, 0x30, 0x05},
         IIDevice::Notification,
         0x02,
         {{"report", 3, 0, padded_params({0x05})}}},
        {"a Vexil 1.0 notification wins over the feature at that index",
         devio::ProtocolVexil20,
         {0x10, 0xFF, 0x41, 0x00, 0x01},
         IIDevice::Notification,
         0x41,
         {}},
        {"another program's answer at a feature",
         devio::ProtocolVexil20,
         {0x10, 0xFF, 0x02, 0x03, 0x01, 0x02, 0x03},
         IIDevice::Unexpected,
         0x02,
         {{"unexpected", 0, 3, padded_params({0x01, 0x02, 0x03})}}},
        {"another program's protocol check",
         devio::ProtocolVexil20,
         {0x10, 0xFF, 0x00, 0x13, 0x04, 0x02, 0x00},
         IIDevice::Unexpected,
         0,
         {}},
        {"another program's answer at an unknown index",
         devio::ProtocolVexil20,
         {0x10, 0xFF, 0x07, 0x13, 0x04},
         IIDevice::Unexpected,
         0,
         {}},
        {"a notification at an unknown index",
         devio::ProtocolVexil20,
         {0x10, 0xFF, 0x07, 0x00, 0x04},
         IIDevice::Unexpected,
         0,
         {}},
        {"a report for another device",
         devio::ProtocolVexil20,
         {0x10, 0x03, 0x02, 0x00, 0x04},
         IIDevice::OtherDevice,
         0x02,
         {}},
        {"a stray answer on a device without features",
         devio::ProtocolVexil10,
         {0x10, 0xFF, 0x02, 0x03, 0x01},
         IIDevice::Unexpected,
         0x02,
         {}},
        {"a short report", devio::ProtocolVexil20, {0x10}, IIDevice::Unexpected, 0, {}},
        {"an empty report", devio::ProtocolVexil20, {}, IIDevice::Unexpected, 0, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The features are shared by all rows, so calls left from the row before would be counted
        // again.
        for (auto& f : features)
            f.second->calls.clear();
        // The protocol is kept in the engine. With Vexil 1.0 the same stray answer that reaches
        // feature 0x02 under 2.0 is delivered to nobody.
        engine->set_protocol(r.protocol);
        auto dispatch = make_dispatch();
        EXPECT_EQ(dispatch->dispatch(r.report), r.type);
        for (auto& f : features) {
            // A row that names a feature but lists no calls expects silence there too, just like
            // the features it does not name.
            if (f.first == r.feature)
                EXPECT_EQ(f.second->calls, r.calls);
            else
                EXPECT_TRUE(f.second->calls.empty()) << "feature " << int(f.first);
        }
        // The rows use only the software ids 0 and 3, neither of them the engine's, so none may
        // raise a conflict.
        EXPECT_FALSE(engine->swid_conflict());
    }
}

TEST_F(dispatch_test, AnInactiveManagerStopsDeliveryButNotClassification) {
    auto dispatch = make_dispatch();
    dispatch->set_active(false);
    // The same kinds of report reach feature 0x02 in the table above; here only the returned types
    // stay the same.
    EXPECT_EQ(dispatch->dispatch({0x10, 0xFF, 0x02, 0x00, 0x01}), IIDevice::Notification);
    EXPECT_EQ(dispatch->dispatch({0x10, 0xFF, 0x02, 0x03, 0x01}), IIDevice::Unexpected);
    EXPECT_TRUE(features[0x02]->calls.empty());
}

TEST_F(dispatch_test, TheAnswerToTheCommandInFlightIsAResponseWhateverItsDeviceIndex) {
    auto dispatch = make_dispatch();
    devio::future<Bytes> f;
    const Bytes sent = in_flight({0x10, 0x02, 0x05, 0x10}, f);
    EXPECT_EQ(dispatch->dispatch({0x11, 0x02, 0x05, 0x1B}), IIDevice::OtherDevice)
        << "not ours: other software id, other device";
    // Device index 0x02 alone would make this a report for another device. The match with the
    // command in flight is tried first and decides.
    EXPECT_EQ(dispatch->dispatch({0x11, 0x02, sent[2], sent[3], 0x44}), IIDevice::Response);
    EXPECT_EQ(f.get()[4], 0x44);
    EXPECT_TRUE(features[0x02]->calls.empty());
}

TEST_F(dispatch_test, ANotificationNeverAnswersACommand) {
    auto dispatch = make_dispatch();
    devio::future<Bytes> f;
    // Function 0 of feature 0x02: its true answer differs from the notification below only in the
    // software id, which is 0 in a notification.
    in_flight({0x10, 0xFF, 0x02, 0x00}, f);
    // With the engine's software id set to 0 the answer would look like this notification.
    EXPECT_EQ(dispatch->dispatch({0x10, 0xFF, 0x02, 0x00}), IIDevice::Notification);
    // The command is still waiting and the clock stands still, so abandoning it is what ends the
    // future. Had the notification answered it, get() would not throw.
    engine->abandon();
    EXPECT_THROW(f.get(), devio::DevioExceptionAbandoned);
}

TEST_F(dispatch_test, OurSoftwareIdFromAnotherProgramIsAConflict) {
    auto dispatch = make_dispatch();
    const Byte ours = static_cast<Byte>(engine->swid());
    const int before = dispatch->swid_last_seen(ours);
    // Function 2 with the engine's own id, while the engine has sent nothing: the answer can only
    // belong to another program.
    EXPECT_EQ(dispatch->dispatch({0x10, 0xFF, 0x02, static_cast<Byte>(0x20 | ours), 0x01}),
              IIDevice::Unexpected);
    EXPECT_TRUE(engine->swid_conflict());
    EXPECT_TRUE(engine->need_ping());
    // The clock is not moved in between, so the rise comes from the report itself.
    EXPECT_GT(dispatch->swid_last_seen(ours), before);
    // The conflict does not keep the report from the feature.
    EXPECT_EQ(features[0x02]->calls.size(), 1u);
}

TEST_F(dispatch_test, ALateAnswerToOurLastCommandIsNoConflict) {
    auto dispatch = make_dispatch();
    devio::future<Bytes> f;
    const Bytes sent = in_flight({0x10, 0xFF, 0x05, 0x10}, f);
    clock.advance(3s);
    // The time-out must be complete before the report arrives, or the report would still count as
    // the answer in time.
    EXPECT_THROW(f.get(), devio::DevioExceptionNoResponse);
    // It carries the engine's own id with no command waiting, as in the conflict test, but it
    // matches the last command sent and is therefore known to be late.
    EXPECT_EQ(dispatch->dispatch({0x11, 0xFF, sent[2], sent[3]}), IIDevice::Unexpected);
    EXPECT_FALSE(engine->swid_conflict());
}

TEST_F(dispatch_test, AReceiverRepeatingAnAnswerSwitchesTheFlushOn) {
    struct row {
        const char* what;
        int connection_type;
        Byte device_index;
        bool varrow_brb;
        IIDevice::ReportType type;
        bool flush;
    };
    // Only a receiver connection with the item on takes the repeat as a sign of trouble. Otherwise
    // it is classified by device index: 0x01 is another device, 0xFF is this one and the report is
    // unexpected.
    const row rows[] = {
        {"behind a receiver with the item on", devio::BusTypeReceiverSlot, 0x01, true,
         IIDevice::Response, true},
        {"behind a receiver with the item off", devio::BusTypeReceiverSlot, 0x01, false,
         IIDevice::OtherDevice, false},
        {"on USB", devio::BusTypeUsbHid, 0xFF, true, IIDevice::Unexpected, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row needs a fresh engine, because the flush setting and the commands already sent
        // would carry over.
        hardware = std::make_shared<devio::testing::fake_hardware_device>();
        engine =
            devio::RequestEngine::create(devio::testing::engine_context(manager, hardware, clock));
        connection_type = r.connection_type;
        varrow_brb = r.varrow_brb;
        auto dispatch = make_dispatch();
        // Two commands since the connect: the first is answered, the second waits.
        devio::future<Bytes> first;
        const Bytes a = in_flight({0x10, r.device_index, 0x05, 0x00}, first);
        ASSERT_EQ(dispatch->dispatch({0x11, r.device_index, a[2], a[3]}), IIDevice::Response);
        first.get();
        devio::future<Bytes> second;
        in_flight({0x10, r.device_index, 0x06, 0x00}, second);
        // The first command's answer again, with feature index 0x05, while the command in flight
        // went to 0x06.
        EXPECT_EQ(dispatch->dispatch({0x11, r.device_index, a[2], a[3]}), r.type);
        EXPECT_EQ(engine->brb_workaround(), r.flush);
        if (r.flush) {
            // The waiting command ends without any move of the clock: switching the flush on fails
            // it as unanswered.
            EXPECT_THROW(second.get(), devio::DevioExceptionNoResponse);
        } else {
            engine->abandon();
            EXPECT_THROW(second.get(), devio::DevioExceptionAbandoned);
        }
    }
}

TEST_F(dispatch_test, EveryReportMarksTheDeviceAsHeardFrom) {
    auto dispatch = make_dispatch();
    dispatch->set_silent(true);
    clock.advance(5s);
    // Device index 0x03 belongs to another device, yet even such a report ends the silence and
    // sets the time. The five seconds before it make the new time differ from the starting one.
    dispatch->dispatch({0x10, 0x03, 0x00, 0x00});
    EXPECT_FALSE(dispatch->silent());
    EXPECT_EQ(dispatch->last_report_time(), clock.now());
}

} // namespace
