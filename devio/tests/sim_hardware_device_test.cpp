/*
 * Drives an adapter over a simulated device the way a client would, through write futures and the
 * Read, Write and FastDisconnect events. A write passes through the adapter to the model, whose
 * answer comes back on the model's delivery thread; the listener queues it under a mutex until the
 * test thread collects it. Listeners are attached before the channel is opened, and a test takes
 * each answer before it ends or inspects the recorded writes. Refusals are checked by exception,
 * by last error and by the count of reports the model received. The closing tests drop the adapter
 * on the delivery thread itself and bound their waits, so a stuck thread becomes a failure instead
 * of a hang.
 */
#include "ombi/testing/eventually.h"
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/device_request.h"
#include "devio/core/vexil_report.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "devio/testing/sim_hardware_device.h"
#include "ombi/testing/shared_promise.h"
#include "sim_test_support.h"

using namespace std::chrono_literals;

namespace {

using devio::Byte;
using Bytes = std::vector<Byte>;

// Hears a hardware device the way the device core does.
class listener : public devio::Subscriber<devio::IIHardwareDevice::Read>,
                 public devio::Subscriber<devio::IIHardwareDevice::Write>,
                 public devio::Subscriber<devio::IIHardwareDevice::FastDisconnect> {
public:
    void onRead(std::vector<Byte> data, unsigned error, unsigned length) override {
        std::lock_guard<std::mutex> lock(mutex);
        // EXPECT rather than ASSERT: a fatal check would return before the report is queued, and
        // the waiting test would then sit out its full ten seconds.
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(length, data.size());
        reads.push_back(std::move(data));
        cv.notify_all();
    }
    // Does not notify, because no test waits for a Write event. The tests look at `writes` after
    // they have taken the answer to the same write.
    void onWrite(std::vector<Byte> data, devio::ErrorCode code, unsigned) override {
        std::lock_guard<std::mutex> lock(mutex);
        writes.emplace_back(std::move(data), code);
    }
    void onTrafficRead(std::vector<Byte>, devio::ErrorCode, unsigned) override {}
    void onFastDisconnect() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++disconnects;
        cv.notify_all();
    }

    // Each base brings its own subscribe, so the name must be qualified to pick one. The immediate
    // executor runs the handlers on the thread that raises the event, which is why the handlers
    // lock.
    void attach(const std::shared_ptr<devio::IHardwareDevice>& d) {
        devio::Subscriber<devio::IIHardwareDevice::Read>::subscribe(
            devio::IHardwareDevice::read_producer(d), devio::immediate_executor());
        devio::Subscriber<devio::IIHardwareDevice::Write>::subscribe(
            devio::IHardwareDevice::write_producer(d), devio::immediate_executor());
        devio::Subscriber<devio::IIHardwareDevice::FastDisconnect>::subscribe(
            devio::IHardwareDevice::fast_disconnect_producer(d), devio::immediate_executor());
    }
    // Takes the oldest queued report, and returns at once if one arrived before the call. An empty
    // result means that nothing came within ten seconds. It locks the mutex itself, so the caller
    // must not hold it.
    Bytes next_read() {
        std::unique_lock<std::mutex> lock(mutex);
        if (!cv.wait_for(lock, 10s, [&] { return !reads.empty(); }))
            return {};
        Bytes r = reads.front();
        reads.erase(reads.begin());
        return r;
    }
    // The count is never reset, so after a first disconnect this returns true immediately. A test
    // of a second one has to wait for a count of 2 itself.
    bool wait_disconnect() {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, 10s, [&] { return disconnects > 0; });
    }

    // Guards the two vectors and the counter, which event handlers change while the test thread
    // reads them.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Bytes> reads;
    std::vector<std::pair<Bytes, devio::ErrorCode>> writes;
    int disconnects = 0;
};

// Members are destroyed in reverse order, so the listener, declared first, outlasts the fixture's
// references to the device and the model that deliver to it.
struct adapter : ::testing::Test {
    listener heard;
    std::shared_ptr<ombi::sim::simulated_device> model =
        std::make_shared<ombi::sim::simulated_device>(ombi::sim::testing::mouse(), "sim:adapter");
    // Initialisers run in declaration order: `model` must stay above this member, or create would
    // be handed a pointer not yet constructed.
    std::shared_ptr<ombi::sim::sim_hardware_device> device =
        ombi::sim::sim_hardware_device::create(model);

    void SetUp() override {
        // Subscribing comes before open so that no event of the open channel is missed. A failed
        // ASSERT in SetUp keeps the test body from running.
        heard.attach(device);
        ASSERT_TRUE(device->open());
    }

    // Sends a request the way the engine will and hands the matching report to it.
    std::shared_ptr<devio::DeviceRequest> exchange(Bytes data, std::vector<unsigned> offsets = {}) {
        // Expects an empty queue: it takes the oldest report as the answer, so one left unread by
        // an earlier step would be matched against the wrong request.
        auto request = devio::DeviceRequest::create(data, devio::Cached::No, std::move(offsets),
                                                    device->feature_protocol());
        device->write(request->data(), true).get();
        const Bytes report = devio::vexil::pad_input_report(heard.next_read());
        EXPECT_TRUE(request->matches(report));
        // Stored even when the match above failed, since EXPECT does not return; the caller's
        // check_response then works on the report that really came.
        request->set_response(report);
        return request;
    }
};

TEST_F(adapter, DescribesItselfFromTheModel) {
    EXPECT_EQ(device->path(), "sim:adapter");
    EXPECT_EQ(device->product_id(), 0x6A82);
    EXPECT_EQ(device->product_name(), "Ombrisk Glide Mouse M7");
    EXPECT_EQ(device->product_name_async().get(), "Ombrisk Glide Mouse M7");
    EXPECT_EQ(device->bus_type(), devio::BusTypeUsbHid);
    EXPECT_EQ(device->report_length(), 20);
    EXPECT_TRUE(device->connected());
}

// Four bytes go out as seven, with three zeros appended, and the Write event carries the padded
// bytes rather than the caller's.
TEST_F(adapter, WritesArePaddedToTheirHidReport) {
    device->write({0x10, 0xFF, 0x00, 0x1A}, true).get();
    heard.next_read();
    // Locked only after next_read has returned: that call takes the same non-recursive mutex, and
    // holding it here first would deadlock.
    std::lock_guard<std::mutex> lock(heard.mutex);
    ASSERT_EQ(heard.writes.size(), 1u);
    EXPECT_EQ(heard.writes[0].first, Bytes({0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x00}));
    EXPECT_EQ(heard.writes[0].second, devio::ErrorCode::Success);
}

// A write reaches the model as the HID layer sends it: in the first collection whose report
// holds it, with that collection's report id and length, whatever byte 0 said; a write no
// collection holds is refused unsent.
TEST(SimAdapter, AWriteTravelsInTheFirstCollectionThatHoldsIt) {
    // For a refused row `sent_id` and `sent_size` are never looked at, so they are left 0.
    struct row {
        const char* name;
        std::vector<std::uint16_t> lengths;
        std::size_t size;
        Byte id; // byte 0 as written
        devio::ErrorCode code;
        Byte sent_id;
        std::size_t sent_size;
    };
    using devio::ErrorCode;
    // Sizes sit on both sides of each limit. With lengths 7 and 20, 7 bytes still fit the first
    // report, while 8 move to the second: the id becomes 0x11 and twelve zeros follow. With 7, 20,
    // 32 and 64, a 30-byte write passes over the first two and leaves as 32 bytes.
    const row rows[] = {
        {"a short report", {7, 20}, 4, 0x10, ErrorCode::Success, 0x10, 7},
        {"a full short report", {7, 20}, 7, 0x10, ErrorCode::Success, 0x10, 7},
        {"a short id too long for its report", {7, 20}, 8, 0x10, ErrorCode::Success, 0x11, 20},
        {"a long id that fits the short report", {7, 20}, 7, 0x11, ErrorCode::Success, 0x10, 7},
        {"a full long report", {7, 20}, 20, 0x11, ErrorCode::Success, 0x11, 20},
        {"longer than a device without very long reports",
         {7, 20},
         21,
         0x11,
         ErrorCode::WriteExceedsCollectionSize,
         0,
         0},
        {"a 64-byte write to it", {7, 20}, 64, 0x11, ErrorCode::WriteExceedsCollectionSize, 0, 0},
        {"an empty write", {7, 20}, 0, 0, ErrorCode::WriteTooShort, 0, 0},
        {"a long report on a wide device", {7, 20, 64}, 20, 0x11, ErrorCode::Success, 0x11, 20},
        {"one byte past the long report", {7, 20, 64}, 21, 0x11, ErrorCode::Success, 0x12, 64},
        {"a full very long report", {7, 20, 64}, 64, 0x11, ErrorCode::Success, 0x12, 64},
        {"past the very long report",
         {7, 20, 64},
         65,
         0x12,
         ErrorCode::WriteExceedsCollectionSize,
         0,
         0},
        {"a 32-byte collection between", {7, 20, 32, 64}, 30, 0x11, ErrorCode::Success, 0x12, 32},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Built anew for each row, so the model's report count and the recorded writes start from
        // nothing. The listener comes first and is therefore destroyed after the device and the
        // model.
        listener heard;
        ombi::sim::device_description d = ombi::sim::testing::mouse();
        d.report_lengths = r.lengths;
        auto model = std::make_shared<ombi::sim::simulated_device>(d, "sim:lengths");
        auto device = ombi::sim::sim_hardware_device::create(model);
        heard.attach(device);
        ASSERT_TRUE(device->open());
        // After the id the bytes count 1, 2, 3 and so on, so a shifted, lost or repeated byte
        // shows in the comparison. The empty row has no byte 0 to set.
        Bytes report(r.size, 0);
        if (!report.empty()) {
            report[0] = r.id;
            for (std::size_t i = 1; i < report.size(); ++i)
                report[i] = static_cast<Byte>(i);
        }
        // Called outside the try block: a refusal has to arrive through the future, and one thrown
        // by write itself would fail the test.
        devio::future<void> written = device->write(report, false);
        if (r.code != ErrorCode::Success) {
            try {
                written.get();
                ADD_FAILURE() << "the write was taken";
            } catch (const devio::DevioException& e) {
                EXPECT_EQ(e.info().code(), r.code);
            }
            // The same code must also be left as the last error, for callers that do not look at
            // the exception.
            EXPECT_EQ(devio::get_last_error().code(), r.code);
            EXPECT_EQ(model->reports_received(), 0u);
            // A refused write gets no answer, so going on to next_read would just wait for its
            // timeout.
            continue;
        }
        EXPECT_NO_THROW(written.get());
        // The model answers on a thread of its own: the row ends once the answer has reached
        // the listener, which must not be gone while it is delivered.
        EXPECT_FALSE(heard.next_read().empty()) << "the model answers what it received";
        const std::vector<ombi::sim::report> got = model->requests();
        // Fatal, because the comparison below indexes the first element.
        ASSERT_EQ(got.size(), 1u);
        // Builds what the model should have seen. The four-byte row, 10 01 02 03, becomes 10 01 02
        // 03 00 00 00. No accepted row is larger than its `sent_size`, so the resize only ever
        // adds zeros.
        Bytes expected = report;
        expected[0] = r.sent_id;
        expected.resize(r.sent_size, 0);
        EXPECT_EQ(got[0], expected);
        std::lock_guard<std::mutex> lock(heard.mutex);
        ASSERT_EQ(heard.writes.size(), 1u);
        EXPECT_EQ(heard.writes[0].first, expected) << "the Write event shows what was sent";
    }
}

// The limit is inclusive: 20 bytes is the most this device takes, so 21 is the smallest size
// refused, and with a 64-byte collection 65 is.
TEST_F(adapter, AWriteLongerThanEveryCollectionIsRefusedUnsent) {
    EXPECT_THROW(device->write(Bytes(21, 0x11), true).get(),
                 devio::DevioExceptionWriteExceedsCollectionSize);
    EXPECT_EQ(model->reports_received(), 0u);

    // A device with a 64-byte collection takes it.
    ombi::sim::device_description wide = ombi::sim::testing::mouse();
    wide.report_lengths = {7, 20, 64};
    auto wide_model = std::make_shared<ombi::sim::simulated_device>(wide, "sim:wide");
    auto wide_device = ombi::sim::sim_hardware_device::create(wide_model);
    ASSERT_TRUE(wide_device->open());
    Bytes report(64, 0);
    report[0] = 0x12;
    wide_device->write(report, true).get();
    EXPECT_EQ(wide_model->reports_received(), 1u);
    EXPECT_THROW(wide_device->write(Bytes(65, 0x12), true).get(),
                 devio::DevioExceptionWriteExceedsCollectionSize);
}

// The value 0x5A is put in when the ping is built and must return as the third response parameter,
// index 2. check_response and response_params read the stored report, so set_response has to come
// first.
TEST_F(adapter, APingRoundTripsThroughARequest) {
    auto ping = devio::DeviceRequest::create({0x10, 0xFF, 0x05, 0x1B}, devio::Cached::No, {},
                                             devio::ProtocolVexil20)
                    ->build_ping_request(0x0B, 0x5A, devio::ProtocolVexil20);
    device->write(ping->data(), true).get();
    const Bytes report = devio::vexil::pad_input_report(heard.next_read());
    ASSERT_TRUE(ping->matches(report));
    ping->set_response(report);
    EXPECT_TRUE(ping->check_response());
    EXPECT_EQ(ping->response_params()[2], 0x5A);
}

// The same condition maps to a different code depending on the form of the error report: busy is
// Vxl20Busy in one and Vxl10Busy in the other.
TEST_F(adapter, DeviceErrorsReachTheRequestAsTheirCodes) {
    struct row {
        ombi::sim::error_form form;
        std::uint8_t number;
        devio::ErrorCode code;
    };
    const row rows[] = {
        {ombi::sim::error_form::vexil20, ombi::sim::ERR_BUSY, devio::ErrorCode::Vxl20Busy},
        {ombi::sim::error_form::vexil20, ombi::sim::ERR_HW_ERROR, devio::ErrorCode::Vxl20HwError},
        {ombi::sim::error_form::vexil10, 0x07, devio::ErrorCode::Vxl10Busy},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(int(r.number));
        // Arms one failure for feature index 0x05, function 0. The request below addresses exactly
        // that: byte 2 is 0x05 and the upper half of byte 3 is 0.
        model->fail_next(0x05, 0, r.form, r.number);
        auto request = exchange({0x10, 0xFF, 0x05, 0x0C});
        EXPECT_FALSE(request->check_response());
        EXPECT_EQ(devio::get_last_error().code(), r.code);
    }
    // Nothing is armed here; the model itself rejects index 0x0C.
    auto unknown_index = exchange({0x10, 0xFF, 0x0C, 0x0C});
    EXPECT_FALSE(unknown_index->check_response());
    EXPECT_EQ(devio::get_last_error().code(), devio::ErrorCode::Vxl20InvalidFeatureIndex);
}

// Both calls have index 0x04, function 1 and the same parameters. Only the low half of byte 3
// tells them apart, 0xC in ours and 0x3 in theirs, so matching must compare it. Our request is
// never sent.
TEST_F(adapter, AnotherProgramsAnswerDoesNotMatchOurRequest) {
    auto ours = devio::DeviceRequest::create({0x10, 0xFF, 0x04, 0x1C, 0x00, 0x01},
                                             devio::Cached::No, {}, devio::ProtocolVexil20);
    model->answer_foreign_request(0x3, 0x04, 1, {0x00, 0x01});
    const Bytes theirs = devio::vexil::pad_input_report(heard.next_read());
    EXPECT_FALSE(ours->matches(theirs));
    EXPECT_EQ(theirs[3] & 0x0F, 0x3);
}

// A removed device fails differently from a closed channel: the write throws DeviceRemoved, not
// InvalidDeviceHandle, and open returns false with its code in the last error instead of throwing.
TEST_F(adapter, AFastDisconnectIsAnEventAndLaterWritesFail) {
    model->disconnect_fast();
    ASSERT_TRUE(heard.wait_disconnect());
    EXPECT_THROW(device->write({0x10, 0xFF, 0x00, 0x1A}, true).get(),
                 devio::DevioExceptionDeviceRemoved);
    EXPECT_FALSE(device->open());
    EXPECT_EQ(devio::get_last_error().code(), devio::ErrorCode::FailedToOpenDevice);
}

// The listener is not attached again, so the reopened channel must still serve the old
// subscriptions. The 0x42 sent in byte 6 comes back in byte 6, which shows the answer belongs to
// this write.
TEST_F(adapter, AFastDisconnectedChannelOpensAgainOnceTheModelReconnects) {
    model->disconnect_fast();
    ASSERT_TRUE(heard.wait_disconnect());
    model->reconnect();
    ASSERT_TRUE(device->open());
    device->write({0x10, 0xFF, 0x00, 0x1A, 0, 0, 0x42}, true).get();
    EXPECT_EQ(heard.next_read()[6], 0x42);
    // And it can vanish again, with its event.
    model->disconnect_fast();
    // wait_disconnect would return at once on the first event, so the second is awaited by count.
    std::unique_lock<std::mutex> lock(heard.mutex);
    EXPECT_TRUE(heard.cv.wait_for(lock, 10s, [&] { return heard.disconnects == 2; }));
}

// Closing keeps the subscriptions: after the reopen the answer reaches the same listener.
TEST_F(adapter, AClosedChannelRefusesWritesUntilReopened) {
    device->close();
    EXPECT_THROW(device->write({0x10, 0xFF, 0x00, 0x1A}, true).get(),
                 devio::DevioExceptionInvalidDeviceHandle);
    ASSERT_TRUE(device->open());
    device->write({0x10, 0xFF, 0x00, 0x1A, 0, 0, 0x42}, true).get();
    EXPECT_EQ(heard.next_read()[6], 0x42);
}

TEST(SimAdapter, DestroyingTheAdapterDetachesItFromTheModel) {
    auto model =
        std::make_shared<ombi::sim::simulated_device>(ombi::sim::testing::mouse(), "sim:gone");
    {
        // The inner scope ends the adapter's life while the test still holds the model.
        auto device = ombi::sim::sim_hardware_device::create(model);
        ASSERT_TRUE(device->open());
    }
    // No adapter left to call: these must not reach freed memory.
    model->set_battery(3, 2, 1);
    EXPECT_NO_THROW(model->disconnect_fast());
}

} // namespace

namespace {

bool eventually_expired(const std::weak_ptr<ombi::sim::simulated_device>& model) {
    return ombi::testing::eventually([&] { return model.expired(); });
}

// Drops the test's reference to the adapter from inside its own Read event, so the model's
// delivery thread ends up holding the last one.
class dropping_listener : public devio::Subscriber<devio::IIHardwareDevice::Read> {
public:
    std::shared_ptr<ombi::sim::sim_hardware_device> device;
    ombi::testing::shared_promise<void> read;
    void onRead(std::vector<Byte>, unsigned, unsigned) override {
        // Reset comes before the signal, so once the test thread wakes, this reference is already
        // gone.
        device.reset();
        read.set_value();
    }
};

TEST(SimAdapter, TheLastReferenceMayGoOnTheDeliveryThread) {
    // Leaked on failure on purpose: a blocked delivery thread must not hang the test binary.
    auto* model = new std::shared_ptr<ombi::sim::simulated_device>(
        std::make_shared<ombi::sim::simulated_device>(ombi::sim::testing::mouse(), "sim:last"));
    auto* heard = new dropping_listener;
    std::future<void> read = heard->read.get_future();
    heard->device = ombi::sim::sim_hardware_device::create(*model);
    heard->subscribe(devio::IHardwareDevice::read_producer(heard->device),
                     devio::immediate_executor());
    ASSERT_TRUE(heard->device->open());
    (*model)->write({0x10, 0xFF, 0x00, 0x1A, 0, 0, 1});
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
    // The adapter is destroyed on the delivery thread right after the event; the model must
    // still take a new sink and deliver to it. Done on another thread, so a stuck delivery
    // thread fails this test instead of hanging it.
    auto* second = new std::promise<void>;
    std::future<void> second_done = second->get_future();
    // Captures the raw pointers by value and is detached: if the wait below fails, the test
    // returns while this thread may still be blocked, and the leaked objects stay valid for it.
    std::thread([model, second] {
        (*model)->set_input_sink([second](const ombi::sim::report&) { second->set_value(); });
        (*model)->write({0x10, 0xFF, 0x00, 0x1A, 0, 0, 2});
    }).detach();
    ASSERT_EQ(second_done.wait_for(10s), std::future_status::ready)
        << "the delivery thread is stuck";
    (*model)->set_input_sink(nullptr);
    // Reached only when both waits succeeded. The sink that uses `second` has been removed just
    // above, before its promise is deleted.
    delete heard;
    delete model;
    delete second;
}

TEST(SimAdapter, ALastAdapterDroppedOnTheDeliveryThreadReleasesItsModelElsewhere) {
    // The adapter holds the only reference to its model, and the test's only reference to
    // the adapter goes inside its Read event, on the model's delivery thread. Destroying the
    // model there would make it join its own thread.
    auto* heard = new dropping_listener;
    std::future<void> read = heard->read.get_future();
    std::weak_ptr<ombi::sim::simulated_device> model;
    {
        auto owned = std::make_shared<ombi::sim::simulated_device>(ombi::sim::testing::mouse(),
                                                                   "sim:orphan");
        // Taken before the move, which leaves `owned` empty. From then on the adapter has the only
        // strong reference, and this one merely observes.
        model = owned;
        heard->device = ombi::sim::sim_hardware_device::create(std::move(owned));
    }
    heard->subscribe(devio::IHardwareDevice::read_producer(heard->device),
                     devio::immediate_executor());
    ASSERT_TRUE(heard->device->open());
    // The locked pointer is a temporary that lasts for this statement, so it does not keep the
    // model alive for the check below.
    model.lock()->write({0x10, 0xFF, 0x00, 0x1A, 0, 0, 1});
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
    // Polled, because the Read event signals before the delivery thread has let go of the adapter,
    // and the model is released some time after that.
    EXPECT_TRUE(eventually_expired(model));
    delete heard;
}

} // namespace
