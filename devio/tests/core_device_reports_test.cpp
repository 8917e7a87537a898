// What the device makes of the reports of a simulated device and what it publishes about
// them: answers through the whole engine, another program's traffic, the manager's inactive
// state, the write-traffic and command monitors, and the wireless-status check for lost
// settings.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "devio/core/device.h"
#include "devio/core/wireless_status_events.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/device_event_recorder.h"
#include "support/sim_device.h"

namespace {

using devio::testing::k_ping;
using namespace std::chrono_literals;
using devio::Byte;
using devio::Cached;
using devio::ErrorCode;
using devio::IIDevice;
using Bytes = std::vector<Byte>;
using Events = std::vector<std::string>;
using ombi::testing::eventually;

class report_listener : public devio::Subscriber<IIDevice::Report>,
                        public devio::Subscriber<IIDevice::WriteReport>,
                        public devio::Subscriber<IIDevice::CommandMonitor> {
public:
    void onReport(const Bytes& report, unsigned error, unsigned length,
                  IIDevice::ReportType type) override {
        std::lock_guard<std::mutex> lock(mutex);
        reports.emplace_back(report, type);
        lengths.push_back(length);
        (void)error;
    }
    void onWriteReport(const Bytes& data, ErrorCode code, unsigned) override {
        std::lock_guard<std::mutex> lock(mutex);
        writes.emplace_back(data, code);
    }
    void onCommandSent(const Bytes& data) override {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(data);
    }
    void onCommandFailed(ErrorCode code, unsigned) override {
        std::lock_guard<std::mutex> lock(mutex);
        failed.push_back(code);
    }
    std::vector<std::pair<Bytes, IIDevice::ReportType>> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }
    std::size_t report_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.size();
    }

    std::mutex mutex;
    std::vector<std::pair<Bytes, IIDevice::ReportType>> reports;
    std::vector<unsigned> lengths;
    std::vector<std::pair<Bytes, ErrorCode>> writes;
    std::vector<Bytes> sent;
    std::vector<ErrorCode> failed;
};

// Stands in for the wireless-status feature: only its event matters to the device.
class wireless_status : public devio::Producer<devio::IIFeature1D4BWirelessStatus::Report> {
public:
    void notify(bool reconnect, bool config_needed, bool powerswitch) {
        produce(
            [=](devio::IIFeature1D4BWirelessStatus::Report* s) {
                s->onWirelessStatusEvent(reconnect, config_needed, powerswitch);
            },
            "Feature1D4BWirelessStatus::Report::onWirelessStatusEvent");
    }
};

struct DeviceReports : ::testing::Test {
    // Listeners outlive the device: a report being delivered still reaches them.
    ombi::platform::manual_clock clock;
    report_listener listener;
    devio::testing::device_event_recorder heard;
    devio::testing::sim_device_rig rig{clock};

    void SetUp() override {
        rig.device->set_feature_protocol(devio::ProtocolVexil20);
        listener.devio::Subscriber<IIDevice::Report>::subscribe(
            devio::IDevice::report_producer(rig.device), devio::immediate_executor());
    }
    Bytes ping() {
        Bytes answer;
        EXPECT_TRUE(rig.device->send_sync(k_ping, answer, Cached::No, {}));
        return answer;
    }
};

TEST_F(DeviceReports, APingRoundTripsThroughTheEngineWithOurSoftwareId) {
    const Bytes answer = ping();
    ASSERT_EQ(answer.size(), 20u);
    const Byte swid = static_cast<Byte>(rig.device->swid());
    EXPECT_EQ(answer[3], 0x10 | swid);
    EXPECT_EQ(Bytes(answer.begin() + 4, answer.begin() + 7), (Bytes{0x04, 0x02, 0x5A}));
    ASSERT_TRUE(eventually([&] { return listener.report_count() == 1; }));
    EXPECT_EQ(listener.seen()[0].second, IIDevice::Response);
    EXPECT_EQ(listener.seen()[0].first, answer);
    std::lock_guard<std::mutex> lock(listener.mutex);
    EXPECT_EQ(listener.lengths[0], 20u);
}

TEST_F(DeviceReports, AnotherProgramsTrafficIsUnexpectedAndOurSoftwareIdInItIsAConflict) {
    ping();                                          // reads are on from here
    rig.model->answer_foreign_request(0x3, 0x03, 0); // another program's call, its own swid
    ASSERT_TRUE(eventually([&] { return listener.report_count() == 2; }));
    EXPECT_EQ(listener.seen()[1].second, IIDevice::Unexpected);
    EXPECT_FALSE(rig.device->engine().swid_conflict());

    const Byte ours = static_cast<Byte>(rig.device->swid());
    rig.model->answer_foreign_request(ours, 0x03, 0);
    ASSERT_TRUE(eventually([&] { return listener.report_count() == 3; }));
    EXPECT_EQ(listener.seen()[2].second, IIDevice::Unexpected);
    EXPECT_TRUE(rig.device->engine().swid_conflict());
    // The next request moves to a software id nobody was seen with, after a ping.
    const Bytes answer = ping();
    EXPECT_NE(answer[3] & 0x0F, ours);
    EXPECT_NE(answer[3] & 0x0F, 0x3);
    EXPECT_EQ(rig.device->swid(), static_cast<unsigned>(answer[3] & 0x0F));
}

TEST_F(DeviceReports, WhileTheManagerIsInactiveReportsAreClassifiedButNotPublished) {
    ping();
    // The answer wakes the caller before its report is published: let that land first.
    ASSERT_TRUE(eventually([&] { return listener.report_count() == 1; }));
    ASSERT_TRUE(rig.manager->set_active(false));
    rig.settle();
    rig.model->answer_foreign_request(0x3, 0x03, 0);
    rig.model->answer_foreign_request(0x4, 0x03, 0);
    // Each answer is classified (and stamps its software id) all the same.
    ASSERT_TRUE(eventually([&] { return rig.device->report_dispatch().swid_last_seen(4) > 0; }));
    EXPECT_GT(rig.device->report_dispatch().swid_last_seen(3), 0);
    EXPECT_EQ(listener.report_count(), 1u);
    // Active again, the next report is published.
    ASSERT_TRUE(rig.manager->set_active(true));
    // The device hears of the change in a job of its own, after set_active has returned.
    rig.settle();
    rig.model->answer_foreign_request(0x5, 0x03, 0);
    ASSERT_TRUE(eventually([&] { return listener.report_count() == 2; }));
}

TEST_F(DeviceReports, TheMonitorsSeeEveryWriteAndCommand) {
    listener.devio::Subscriber<IIDevice::WriteReport>::subscribe(
        devio::IDevice::write_report_producer(rig.device), devio::immediate_executor());
    listener.devio::Subscriber<IIDevice::CommandMonitor>::subscribe(
        devio::IDevice::command_monitor_producer(rig.device), devio::immediate_executor());
    const Bytes answer = ping();
    Bytes sent_ping = k_ping;
    sent_ping[3] = static_cast<Byte>(0x10 | rig.device->swid());
    rig.model->set_silent(true);
    rig.device->set_retries(0, 0, 0);
    devio::future<Bytes> lost = rig.device->send(k_ping, Cached::No, {}, nullptr, 0, 0);
    ASSERT_TRUE(eventually([&] {
        if (clock.waiters() > 0 && !lost.shared_state()->is_ready())
            clock.advance(1s);
        return lost.shared_state()->is_ready();
    }));
    EXPECT_THROW(lost.get(), devio::DevioExceptionNoResponse);
    std::lock_guard<std::mutex> lock(listener.mutex);
    ASSERT_GE(listener.sent.size(), 2u);
    EXPECT_EQ(listener.sent[0], sent_ping);
    EXPECT_EQ(listener.failed, std::vector<ErrorCode>{ErrorCode::NoResponse});
    ASSERT_GE(listener.writes.size(), 2u);
    // The hardware device's own report: the 7-byte short report as written.
    EXPECT_EQ(listener.writes[0].first, sent_ping);
    EXPECT_EQ(listener.writes[0].second, ErrorCode::Success);
}

TEST_F(DeviceReports, LostSettingsAreAnnouncedAsAReconnectOnlyOnceConnectedWasReported) {
    auto feature = std::make_shared<wireless_status>();
    rig.device->subscribe_wireless_status(feature);
    heard.listen_to(rig.device);
    rig.settle();
    // Nothing was reported yet (nor after a disconnect): nothing to take back.
    feature->notify(false, true, false);
    rig.settle();
    EXPECT_EQ(heard.events(), Events{});

    ASSERT_TRUE(rig.device->connected()); // reports connected
    feature->notify(true, false, true);   // no configuration needed
    rig.settle();
    EXPECT_EQ(heard.events(), Events{});
    feature->notify(false, true, false);
    ASSERT_TRUE(heard.wait_for(3));
    EXPECT_EQ(heard.events(), (Events{"disconnect", "connect", "connect settings=false"}));
    EXPECT_EQ(rig.device->reported_state(), 2u);
    EXPECT_TRUE(rig.device->connected());

    heard.take();
    rig.hardware_disconnects();
    ASSERT_TRUE(heard.wait_for(1));
    feature->notify(false, true, false);
    rig.settle();
    EXPECT_EQ(heard.events(), Events{"disconnect"});
}

TEST_F(DeviceReports, TheAnswerToANoReplyRequestIsNoSoftwareIdConflict) {
    ping();
    // The answer falls due only after the request is done, so it matches no request waiting.
    rig.model->set_latency(1ms);
    const Byte ours = static_cast<Byte>(rig.device->swid());
    rig.device->send_no_reply({0x10, 0xFF, 0x03, static_cast<Byte>(0x00 | ours), 0, 0, 0}).get();
    clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return listener.report_count() == 2; }));
    EXPECT_EQ(listener.seen()[1].second, IIDevice::Unexpected);
    EXPECT_FALSE(rig.device->engine().swid_conflict());
    // The software id stays, with no ping before the next request.
    rig.model->set_latency(0ms);
    rig.model->clear_requests();
    EXPECT_EQ(ping()[3] & 0x0F, static_cast<int>(ours));
    EXPECT_EQ(rig.model->requests().size(), 1u);
}

// A subscriber that makes a synchronous request from inside the report it hears.
class nested_request_listener : public devio::Subscriber<IIDevice::Report> {
public:
    explicit nested_request_listener(devio::Device& device) : m_device(device) {}
    void onReport(const Bytes&, unsigned, unsigned, IIDevice::ReportType) override {
        if (!m_asked.exchange(true)) {
            Bytes answer;
            m_ok = m_device.send_sync(k_ping, answer, Cached::No, {});
            m_code = devio::get_last_error().code();
            m_done = true;
        }
        ++m_heard; // the last thing done here: the listener may go once this is counted
    }
    std::atomic<int> m_heard{0};
    std::atomic<bool> m_asked{false};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_ok{true};
    std::atomic<ErrorCode> m_code{ErrorCode::Success};

private:
    devio::Device& m_device;
};

TEST_F(DeviceReports, ASynchronousRequestOnTheReportThreadFailsAtOnce) {
    nested_request_listener nested(*rig.device);
    nested.devio::Subscriber<IIDevice::Report>::subscribe(
        devio::IDevice::report_producer(rig.device), devio::immediate_executor());
    ping();
    const bool done = eventually([&] { return nested.m_done.load(); }, 5s);
    if (!done)
        clock.advance(10s); // a call that waits for its answer is freed by its time-out
    ASSERT_TRUE(done) << "the nested request waited for an answer its own thread delivers";
    EXPECT_FALSE(nested.m_ok);
    EXPECT_EQ(nested.m_code.load(), ErrorCode::CannotPerformBlockingWriteOnReadThread);
    // The device goes on answering.
    const int heard_before = nested.m_heard.load();
    EXPECT_EQ(ping().size(), 20u);
    // The answer reaches this listener after the request has its answer: the listener goes
    // with the test only once it has heard it.
    EXPECT_TRUE(eventually([&] { return nested.m_heard.load() > heard_before; }, 10s));
}

} // namespace
