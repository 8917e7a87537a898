// The configuration-change feature on a scripted device: what each operation sends, how its
// answer is read, and the event raised by another program's cookie write.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "devio/event/producer.h"
#include "devio/features/feature_0020_config_change.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/feature_test_device.h"

namespace {

using devio::Byte;
using devio::Cached;
using devio::ErrorCode;
using devio::Feature0020ConfigChange;
using devio::IIFeature0020ConfigChange;
using devio::testing::feature_test_device;
using Bytes = std::vector<Byte>;

// The index the feature is created with. It is expected as the third byte of each request checked
// here.
constexpr Byte k_index = 4;

// Builds the feature directly on a test device that records what was sent and answers as each test
// tells it. The device is declared first because the feature's initializer uses it.
class ConfigChangeFeatureTest : public ::testing::Test {
protected:
    std::shared_ptr<feature_test_device> device = std::make_shared<feature_test_device>();
    std::shared_ptr<Feature0020ConfigChange> feature =
        std::make_shared<Feature0020ConfigChange>(0x0020, k_index, device, devio::ProtocolVexil20);

    // Needs at least one sent report, since back() on an empty list is undefined.
    feature_test_device::sent last() const { return device->sent_reports().back(); }
};

TEST_F(ConfigChangeFeatureTest, GetCookieReadsTheCookieHighByteFirst) {
    // The asynchronous read counts missing bytes as zero: {0xAB} becomes 0xAB00, and an empty
    // payload gives 0 instead of an error.
    const struct {
        const char* what;
        Bytes payload;
        std::uint16_t cookie;
    } rows[] = {
        {"two bytes", {0x12, 0x34}, 0x1234},
        {"a padded answer", {0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x1234},
        {"one byte is the high byte", {0xAB}, 0xAB00},
        {"no payload", {}, 0},
    };
    device->swid_value = 0x0B;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        device->answer_with_payload(row.payload);
        EXPECT_EQ(feature->GetCookie().get().cookie, row.cookie);
        // The fourth byte holds the function number in its high half and the software id in its
        // low half: function 0 with id 0x0B gives 0x0B. The read has no parameters, so the request
        // ends there.
        EXPECT_EQ(last().data, (Bytes{0x10, 0xFF, k_index, 0x0B}));
        // Another program can change the cookie, so an answer from a cache could be out of date.
        EXPECT_EQ(last().cached, Cached::No);
        EXPECT_TRUE(last().match.empty());
        EXPECT_EQ(last().options, 0);
        EXPECT_EQ(last().priority, 0);
        EXPECT_FALSE(last().predicate);
    }
}

TEST_F(ConfigChangeFeatureTest, SetCompleteWritesTheCookieHighByteFirst) {
    device->swid_value = 0x0A;
    device->answer_with_payload(Bytes(16, 0));
    // The values cover no bits set, two different bytes (0xBEEF is sent as BE EF) and a zero high
    // byte that must still be sent (0x00FF as 00 FF).
    for (std::uint16_t cookie : {std::uint16_t{0}, std::uint16_t{0xBEEF}, std::uint16_t{0x00FF}}) {
        SCOPED_TRACE(cookie);
        feature->SetComplete(cookie).get();
        // 0x1A is function 1 with software id 0x0A.
        EXPECT_EQ(last().data, (Bytes{0x10, 0xFF, k_index, 0x1A, static_cast<Byte>(cookie >> 8),
                                      static_cast<Byte>(cookie & 0xFF)}));
        EXPECT_EQ(last().cached, Cached::No);
        // The synchronous form must put the same cookie on the wire; the recorded kind shows which
        // path was taken.
        EXPECT_TRUE(feature->SetCompleteNow(cookie));
        EXPECT_EQ(last().data[4], cookie >> 8);
        EXPECT_EQ(last().how, feature_test_device::sent::sync);
    }
}

TEST_F(ConfigChangeFeatureTest, AsynchronousFormsPassTheRequestsFailureOn) {
    // The exception thrown while answering is kept in the future and comes out of get(), not out
    // of the call that started the request.
    device->answer_with([](const Bytes&) -> Bytes { throw devio::DevioExceptionNotConnected(); });
    EXPECT_THROW(feature->GetCookie().get(), devio::DevioExceptionNotConnected);
    EXPECT_THROW(feature->SetComplete(7).get(), devio::DevioExceptionNotConnected);
}

TEST_F(ConfigChangeFeatureTest, GetCookieNow) {
    std::uint16_t cookie = 0;
    device->answer_with_payload({0x12, 0x34, 0});
    EXPECT_TRUE(feature->GetCookieNow(&cookie));
    EXPECT_EQ(cookie, 0x1234);
    // A null output is accepted: the request is still made and its success reported.
    EXPECT_TRUE(feature->GetCookieNow(nullptr));

    // A report shorter than a short report cannot carry a cookie.
    device->answer_with([](const Bytes& request) {
        // Five bytes in all: the four of the header and a single payload byte.
        return Bytes{0x10, 0xFF, request[2], request[3], 0xAB};
    });
    // The marker value shows that a failed read leaves the caller's variable alone. The
    // asynchronous form would have made 0xAB00 of the same byte.
    cookie = 0x5555;
    EXPECT_FALSE(feature->GetCookieNow(&cookie));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
    EXPECT_EQ(cookie, 0x5555);
}

// Keeps each callback as a pair of software id and cookie, so that both the content and the number
// of calls can be checked.
class cookie_listener : public devio::Subscriber<IIFeature0020ConfigChange::ConfigReport> {
public:
    void onCookieSet(std::uint32_t swid, std::uint16_t cookie) override {
        seen.push_back({swid, cookie});
    }
    std::vector<std::pair<std::uint32_t, std::uint16_t>> seen;
};

TEST_F(ConfigChangeFeatureTest, AnotherProgramsCookieWriteReachesEverySubscriber) {
    cookie_listener a, b;
    std::shared_ptr<devio::Producer<IIFeature0020ConfigChange::ConfigReport>> producer = feature;
    a.subscribe(producer, devio::immediate_executor());
    b.subscribe(producer, devio::immediate_executor());

    // Function 1 is the cookie write and 3 is the other program's software id. The first two
    // payload bytes AB CD give 0xABCD, and the padding is ignored.
    Bytes payload(16, 0);
    payload[0] = 0xAB;
    payload[1] = 0xCD;
    feature->processUnexpectedResponse(1, 3, payload);
    const std::vector<std::pair<std::uint32_t, std::uint16_t>> expected{{3, 0xABCD}};
    EXPECT_EQ(a.seen, expected);
    EXPECT_EQ(b.seen, expected);

    // A cookie read, or any other function, tells nothing.
    for (unsigned function : {0u, 2u, 15u})
        feature->processUnexpectedResponse(function, 3, payload);
    // Nor does an answer too short to carry a cookie.
    feature->processUnexpectedResponse(1, 3, Bytes{0xAB});
    // The size is still 1 after four more answers: functions 0, 2 and 15, and a write answer of
    // one byte.
    EXPECT_EQ(a.seen.size(), 1u);
    EXPECT_EQ(b.seen.size(), 1u);
}

} // namespace
