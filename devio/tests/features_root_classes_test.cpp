// The root and feature-set classes on a scripted device: the requests they send in each
// protocol, how their synchronous forms judge an answer, and the Brennic++ look-ahead table.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/feature_0000_root.h"
#include "devio/features/feature_0001_feature_set.h"
#include "devio/features/feature_brennic_roots.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/executor_error.h"
#include "devio/runtime/last_error.h"
#include "support/feature_test_device.h"

namespace {

using devio::Byte;
using devio::Cached;
using devio::ErrorCode;
using devio::Feature0000Root;
using devio::Feature0001FeatureSet;
using devio::ProtocolBrennicPlusPlus;
using devio::ProtocolType;
using devio::ProtocolVexil20;
using devio::testing::feature_test_device;
using Bytes = std::vector<Byte>;

// Each test scripts an answer on the device, makes a call and then inspects what the device
// recorded. The device is shared by the feature objects a test creates, so its list of sent
// reports grows through the test. GoogleTest builds a new fixture for each test, so nothing
// carries over.
class RootFeatureTest : public ::testing::Test {
protected:
    std::shared_ptr<feature_test_device> device = std::make_shared<feature_test_device>();

    // Every call builds a new root on the same device. In `root()->Call().get()` the temporary
    // pointer lives to the end of the full expression, so the root outlasts its own answer. Keep
    // the two calls in one statement, or hold the pointer in a variable.
    std::shared_ptr<Feature0000Root> root(ProtocolType protocol = ProtocolVexil20) {
        return std::make_shared<Feature0000Root>(0x0000, 0, device, protocol);
    }
    // Calling back() on an empty list is undefined, so a request must have been sent before this
    // is used.
    feature_test_device::sent last() const { return device->sent_reports().back(); }
};

TEST_F(RootFeatureTest, GetFeatureAsksWithTheIdHighByteFirstAndAPingFirst) {
    // The software id fills the low nibble of the fourth report byte: function 0 with id 3 gives
    // 0x03 there.
    device->swid_value = 0x03;
    // Index 9, flags 0xA0 and version 2. 0xA0 has bits 7 and 5 set, which are obsolete and
    // engineering, while bit 6, hidden, is clear.
    device->answer_with_payload({0x09, 0xA0, 0x02});
    auto r = root()->GetFeature(0x1F20, Cached::No).get();
    EXPECT_EQ(last().data, (Bytes{0x10, 0xFF, 0x00, 0x03, 0x1F, 0x20}));
    EXPECT_EQ(last().options, devio::PingFirst);
    EXPECT_EQ(last().cached, Cached::No);
    EXPECT_EQ(r.index, 9);
    EXPECT_TRUE(r.obsolete);
    EXPECT_FALSE(r.hidden);
    EXPECT_TRUE(r.engineering);
    EXPECT_EQ(r.version, 2);

    root()->GetFeature(0x0001, Cached::Yes).get();
    EXPECT_EQ(last().cached, Cached::Yes);
}

TEST_F(RootFeatureTest, TargetSwIsACacheablePingOfZero) {
    device->answer_with_payload({4, 2, 0});
    auto r = root()->TargetSw().get();
    // 0x1A is function 1 with the device's default software id 0xA. The last of the three
    // parameter bytes is the ping value; because it is fixed at zero, the request is the same each
    // time and its answer can be cached.
    EXPECT_EQ(last().data, (Bytes{0x10, 0xFF, 0x00, 0x1A, 0, 0, 0}));
    EXPECT_EQ(last().cached, Cached::Yes);
    EXPECT_EQ(last().options, devio::RequestOptionsNone);
    EXPECT_EQ(r.protocol, 4);
    EXPECT_EQ(r.targetsw, 2);
}

TEST_F(RootFeatureTest, TargetSwPassesTheVexil10RefusalOn) {
    // The asynchronous form doesn't turn the refusal into a result of its own: the exception
    // thrown while answering reaches the caller through get().
    device->answer_with(
        [](const Bytes&) -> Bytes { throw devio::DevioExceptionVxl10InvalidSubid(nullptr, 1); });
    EXPECT_THROW(root()->TargetSw().get(), devio::DevioExceptionVxl10InvalidSubid);
}

TEST_F(RootFeatureTest, AsynchronousPingLaysTheValueOutByProtocol) {
    struct row {
        const char* what;
        ProtocolType protocol;
        Bytes report;
        // Positions in the payload that an answer must echo. Position 2 follows the four header
        // bytes, so it is byte 6 of the report; an empty list sets no such condition.
        std::vector<unsigned> match;
    } rows[] = {
        {"Vexil 2.0 echoes in byte 6",
         ProtocolVexil20,
         {0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A},
         {2}},
        {"Brennic++ takes any answer",
         ProtocolBrennicPlusPlus,
         {0x10, 0xFF, 0x00, 0x1A, 0x5A, 0x00, 0x00},
         {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The same 0x5A lands in byte 6 for Vexil 2.0 and in byte 4 for Brennic++.
        root(r.protocol)->PingAsync(0x5A).get();
        EXPECT_EQ(last().data, r.report);
        EXPECT_EQ(last().match, r.match);
        EXPECT_EQ(last().cached, Cached::No);
    }
}

TEST_F(RootFeatureTest, SynchronousPingJudgesTheEcho) {
    struct row {
        const char* what;
        ProtocolType protocol;
        Bytes payload;
        bool ok;
        ErrorCode error;
    } rows[] = {
        {"echo", ProtocolVexil20, {4, 2, 0x33}, true, ErrorCode::Success},
        {"another value", ProtocolVexil20, {4, 2, 0x34}, false, ErrorCode::UnexpectedResponse},
        {"Brennic++ uses the Vexil 2.0 layout here",
         ProtocolBrennicPlusPlus,
         {4, 2, 0x33},
         true,
         ErrorCode::Success},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        device->answer_with_payload(r.payload);
        // The last error outlives a call. Without this reset, the UnexpectedResponse left by the
        // second row could be taken for the result of the third.
        devio::set_last_error(ErrorCode::Success);
        EXPECT_EQ(root(r.protocol)->Ping(0x33), r.ok);
        EXPECT_EQ(devio::get_last_error().code(), r.error);
        // The value stays in byte 6 for Brennic++ as well, unlike in PingAsync, and position 2
        // must match for both protocols.
        EXPECT_EQ(last().data, (Bytes{0x10, 0xFF, 0x00, 0x1A, 0, 0, 0x33}));
        EXPECT_EQ(last().match, std::vector<unsigned>{2});
    }
}

TEST_F(RootFeatureTest, GetProtocolVersionCachesOnlyThePlainQuestion) {
    device->answer_with_payload({4, 2, 0x21});
    Byte protocol = 0, target = 0, echo = 0;
    // A ping with a value of its own has to reach the device, since a stored answer would carry
    // the echo of an earlier ping. Hence Cached::No for 0x21 and Cached::Yes for the plain
    // question with 0.
    ASSERT_TRUE(root()->GetProtocolVersion(0x21, &protocol, &target, &echo));
    EXPECT_EQ(last().cached, Cached::No);
    EXPECT_EQ(protocol, 4);
    EXPECT_EQ(target, 2);
    EXPECT_EQ(echo, 0x21);
    // Null out pointers are skipped.
    ASSERT_TRUE(root()->GetProtocolVersion(0, nullptr, nullptr, nullptr));
    // The script still answers with echo 0x21 although 0 was sent, and the call succeeds: this
    // method hands the echo out and doesn't judge it, as Ping does.
    EXPECT_EQ(last().cached, Cached::Yes);
}

TEST_F(RootFeatureTest, PingRawReplacesOnlyAQueuedPingOfTheSameSlot) {
    // The fourth byte belongs to no ping field. Getting all four back shows that the raw form
    // returns the payload undecoded.
    device->answer_with_payload({4, 2, 0x15, 0xEE});
    Bytes payload = root()->PingRawAsync(0x15).get();
    EXPECT_EQ(payload.size(), 4u);
    const auto sent = last();
    ASSERT_TRUE(static_cast<bool>(sent.predicate));
    // The first argument is the queued ping and the second the new one. 0x25 and 0x15 share the
    // low nibble 5, so one may replace the other; 0x26 has 6 and must stay queued.
    EXPECT_TRUE(sent.predicate({0, 0, 0x25}, {0, 0, 0x15}));
    EXPECT_FALSE(sent.predicate({0, 0, 0x26}, {0, 0, 0x15}));
}

TEST_F(RootFeatureTest, SynchronousFormsOverAsynchronousOnesLeaveTheErrorBehind) {
    device->answer_with([](const Bytes&) -> Bytes { throw devio::DevioExceptionNoResponse(); });
    // The -1 shows that a failed call leaves the output as it was.
    int index = -1;
    EXPECT_FALSE(
        root()->GetFeatureNow(0x1000, &index, nullptr, nullptr, nullptr, nullptr, Cached::Yes));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::NoResponse);
    EXPECT_EQ(index, -1);
    Byte protocol = 0;
    EXPECT_FALSE(root()->TargetSwNow(&protocol, nullptr));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::NoResponse);
}

class FeatureSetTest : public RootFeatureTest {
protected:
    // The feature sits at index 1, which becomes the third byte of its reports. The look-ahead
    // table belongs to the object, so a test about the table must keep one set for all its calls.
    std::shared_ptr<Feature0001FeatureSet> feature_set(ProtocolType protocol) {
        if (protocol == ProtocolBrennicPlusPlus)
            return std::make_shared<devio::Feature0001BrennicFeatureSet>(0x0001, 1, device,
                                                                         protocol);
        return std::make_shared<Feature0001FeatureSet>(0x0001, 1, device, protocol);
    }
    // A count of 3, then three records of four bytes: id high byte, id low byte, flags, version.
    // They read as 0x0001 version 1, 0x0003 version 2 and 0x1000 version 3, 13 bytes in all.
    static Bytes brennic_batch() {
        return {0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03, 0x00, 0x02, 0x10, 0x00, 0x00, 0x03};
    }
};

TEST_F(FeatureSetTest, CountAndFeatureIdRequests) {
    device->answer_with_payload({5});
    EXPECT_EQ(feature_set(ProtocolVexil20)->GetCount().get().count, 5);
    EXPECT_EQ(last().data, (Bytes{0x10, 0xFF, 0x01, 0x0A}));
    EXPECT_EQ(last().cached, Cached::Yes);
    // The same payload of 5 gives 4 here, because the Brennic++ count includes the root.
    EXPECT_EQ(feature_set(ProtocolBrennicPlusPlus)->GetCount().get().count, 4);

    device->answer_with_payload({0x01, 0x00, 0x20, 0x04});
    auto r = feature_set(ProtocolVexil20)->GetFeatureId(3).get();
    EXPECT_EQ(last().data, (Bytes{0x10, 0xFF, 0x01, 0x1A, 0x03}));
    EXPECT_EQ(last().cached, Cached::Yes);
    EXPECT_EQ(last().options, devio::PingFirst);
    EXPECT_EQ(r.featureId, 0x0100u);
    EXPECT_TRUE(r.engineeringHidden);
    EXPECT_EQ(r.version, 4u);
}

TEST_F(FeatureSetTest, BrennicAnswersAheadAreAnsweredFromTheTable) {
    auto set = feature_set(ProtocolBrennicPlusPlus);
    device->answer_with_payload(brennic_batch());
    auto at3 = set->GetFeatureId(3).get();
    EXPECT_EQ(at3.featureId, 0x0001u);
    EXPECT_EQ(at3.version, 1u);
    // Taken after the first request, so that the lookups below can be shown to add none.
    const std::size_t asked = device->sent_reports().size();

    struct row {
        int index;
        // The batch was asked for at index 3, so its second and third records belong to indexes 4
        // and 5.
        std::uint32_t id, version;
    } rows[] = {{4, 0x0003, 2}, {5, 0x1000, 3}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.index);
        std::uint32_t id = 0, version = 0;
        ASSERT_TRUE(set->GetFeatureIdNow(r.index, &id, nullptr, nullptr, nullptr, &version));
        EXPECT_EQ(id, r.id);
        EXPECT_EQ(version, r.version);
    }
    EXPECT_EQ(device->sent_reports().size(), asked) << "answered without asking the device";

    // The index asked for itself is not in the table: it goes to the device again.
    set->GetFeatureId(3).get();
    EXPECT_EQ(device->sent_reports().size(), asked + 1);
}

TEST_F(FeatureSetTest, VexilTwoNeverAnswersFromATable) {
    auto set = feature_set(ProtocolVexil20);
    device->answer_with_payload(brennic_batch());
    set->GetFeatureId(3).get();
    // Index 4 would have been in a Brennic++ table after the same bytes; here it costs a second
    // request.
    set->GetFeatureId(4).get();
    EXPECT_EQ(device->sent_reports().size(), 2u);
}

TEST_F(FeatureSetTest, AnAnswerThatOutlivesItsFeatureSetIsDropped) {
    auto set = feature_set(ProtocolBrennicPlusPlus);
    device->answer_with_payload(brennic_batch());
    // Holding the answer keeps the request pending while its feature set is destroyed.
    device->hold_answers(true);
    auto pending = set->GetFeatureId(3);
    // This drops the test's only pointer to the set. The device survives because the fixture holds
    // it too, so the answer can still be delivered.
    set.reset();
    device->release_answers();
    // The decoding step would have written into the gone object's table.
    try {
        pending.get();
        FAIL() << "the decoding ran for a feature set that has gone";
    } catch (const devio::executor_error& e) {
        EXPECT_EQ(e.code(), devio::executor_errc::capture_expired);
    }
}

TEST_F(FeatureSetTest, SynchronousFormsReportTheRequestsError) {
    auto set = feature_set(ProtocolVexil20);
    // The synchronous forms catch what the request throws, return false and store the code as the
    // last error.
    device->answer_with(
        [](const Bytes&) -> Bytes { throw devio::DevioExceptionVxl20InvalidArgument(nullptr, 2); });
    int count = -1;
    EXPECT_FALSE(set->GetCountNow(&count));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Vxl20InvalidArgument);
    EXPECT_EQ(count, -1);
    EXPECT_FALSE(set->GetFeatureIdNow(2, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Vxl20InvalidArgument);
}

} // namespace
