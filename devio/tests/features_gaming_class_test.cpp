// The key-report classes and the onboard profile store over a scripted device, where the rig
// cannot reach: payloads of exact lengths, short reports, reports shorter than their layout
// and the log lines the classes write.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devio/features/feature_8010_tessel.h"
#include "devio/features/feature_8020_mkeys.h"
#include "devio/features/feature_8030_mr.h"
#include "devio/features/feature_8100_onboard_profiles.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/byte_parts.h"
#include "support/feature_test_device.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::ErrorCode;
using devio::IIFeature8010Tessel;
using devio::IIFeature8020Mkeys;
using devio::IIFeature8030MR;
using devio::IIFeature8100OnboardProfiles;
using devio::testing::feature_test_device;
using gaming_class_bytes = std::vector<Byte>;

// Subscribes to all four report kinds and writes each event as a line into one list. Comparing the
// whole list therefore catches an event from the wrong class or an extra one as well as a missing
// one. The three onButtonReport overloads are told apart by their parameter type alone.
class gaming_class_listener : public devio::Subscriber<IIFeature8010Tessel::Report>,
                              public devio::Subscriber<IIFeature8020Mkeys::Report>,
                              public devio::Subscriber<IIFeature8030MR::Report>,
                              public devio::Subscriber<IIFeature8100OnboardProfiles::Report> {
public:
    void onButtonReport(const std::vector<Byte>& payload) override {
        // Records just the size, which is enough to show that the payload arrives whole and not
        // cut to a fixed layout.
        heard.push_back("tessel " + std::to_string(payload.size()));
    }
    void onButtonReport(const Byte& state) override {
        heard.push_back("mkeys " + std::to_string(state));
    }
    void onButtonReport(const bool& state) override {
        heard.push_back(std::string("mr ") + (state ? "1" : "0"));
    }
    void onProfileActivated(IIFeature8100OnboardProfiles::ProfileId p) override {
        heard.push_back("profile " + std::to_string(static_cast<unsigned>(p)));
    }
    void onActiveProfileResolutionChanged(int index) override {
        heard.push_back("resolution " + std::to_string(index));
    }
    std::vector<std::string> heard;
};

// One scripted device serves four feature classes. The member order matters: make() reads device
// in the initialisers of the features, so device has to be declared before them.
struct GamingFeatureClasses : ::testing::Test {
    template <class T>
    std::shared_ptr<T> make(int id) {
        // The four features share index 3. The tests call one class at a time, so the index does
        // not have to tell them apart.
        return std::make_shared<T>(id, 3, device, devio::ProtocolVexil20);
    }
    // The answer in a short report: three payload bytes, as the device sent them.
    void answer_short(gaming_class_bytes payload) {
        // Three is the payload size of a short report, so a shorter list is filled with zeros and
        // a longer one is cut.
        payload.resize(3, 0);
        // Captured by value, because the device calls this after answer_short has returned.
        device->answer_with([payload](const gaming_class_bytes& request) {
            gaming_class_bytes r = feature_test_device::answer_to(request, payload);
            // Report id 0x10 marks the answer as a short report.
            r[0] = 0x10;
            return r;
        });
    }

    std::shared_ptr<feature_test_device> device = std::make_shared<feature_test_device>();
    std::shared_ptr<devio::Feature8010Tessel> tessel = make<devio::Feature8010Tessel>(0x8010);
    std::shared_ptr<devio::Feature8020Mkeys> mkeys = make<devio::Feature8020Mkeys>(0x8020);
    std::shared_ptr<devio::Feature8030MR> mr = make<devio::Feature8030MR>(0x8030);
    std::shared_ptr<devio::Feature8100OnboardProfiles> store =
        make<devio::Feature8100OnboardProfiles>(0x8100);
    gaming_class_listener listener;

    void SetUp() override {
        // The base has to be named in each call: subscribe exists in all four Subscriber bases,
        // and an unqualified call would be ambiguous. The immediate executor lets the tests read
        // the list right after handing in a report, without waiting.
        listener.devio::Subscriber<IIFeature8010Tessel::Report>::subscribe(
            tessel, devio::immediate_executor());
        listener.devio::Subscriber<IIFeature8020Mkeys::Report>::subscribe(
            mkeys, devio::immediate_executor());
        listener.devio::Subscriber<IIFeature8030MR::Report>::subscribe(mr,
                                                                       devio::immediate_executor());
        listener.devio::Subscriber<IIFeature8100OnboardProfiles::Report>::subscribe(
            store, devio::immediate_executor());
    }
};

// Each report is read within its payload: one shorter than its layout produces nothing, so
// no handler sees a byte the device never sent.
TEST_F(GamingFeatureClasses, ReportsShorterThanTheirLayoutAreDropped) {
    struct row {
        const char* what;
        devio::Feature* feature;
        int function;
        gaming_class_bytes payload;
        std::vector<std::string> heard;
    };
    // The shortest accepted payloads are four bytes for 8010, one for 8020 and 8030, two for a
    // profile and one for a resolution. For 8030 bit 0 alone counts, so 0xFE is "mr 0". The
    // profile id is read from both bytes, which is why a single 0x03 is not taken as profile 3.
    // The resolution 0xFF arrives as 255 and not as -1. Functions that a class has no event for
    // produce nothing.
    const row rows[] = {
        {"8010 three bytes", tessel.get(), 0, {1, 2, 3}, {}},
        {"8010 four bytes", tessel.get(), 0, {1, 2, 3, 4}, {"tessel 4"}},
        {"8010 sixteen bytes", tessel.get(), 0, gaming_class_bytes(16, 7), {"tessel 16"}},
        {"8010 another function", tessel.get(), 1, {1, 2, 3, 4}, {}},
        {"8020 empty", mkeys.get(), 0, {}, {}},
        {"8020 one byte", mkeys.get(), 0, {0x04}, {"mkeys 4"}},
        {"8030 empty", mr.get(), 0, {}, {}},
        {"8030 other bits ignored", mr.get(), 0, {0xFE}, {"mr 0"}},
        {"8100 empty profile", store.get(), 0, {}, {}},
        {"8100 profile of one byte", store.get(), 0, {0x03}, {}},
        {"8100 profile", store.get(), 0, {0x00, 0x03}, {"profile 3"}},
        {"8100 empty resolution", store.get(), 1, {}, {}},
        {"8100 resolution", store.get(), 1, {0xFF}, {"resolution 255"}},
        {"8100 function 2", store.get(), 2, {0x00, 0x03}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The listener lives for the whole test, so events of the row before are removed first.
        listener.heard.clear();
        // Hands the payload straight to the class, so its exact length is what gets parsed.
        r.feature->processFeatureReport(r.function, r.payload);
        EXPECT_EQ(listener.heard, r.heard);
    }
}

// Answers of exact lengths: one byte short of what an operation reads fails with
// CommandResponseTooShort and leaves the output as it was.
TEST_F(GamingFeatureClasses, AnswersShorterThanTheirLayoutFail) {
    // A row without a failure checks just the return value; what it wrote is compared after the
    // loop.
    struct row {
        const char* what;
        gaming_class_bytes payload;
        std::function<bool()> call;
        bool ok;
    };
    // No row can expect -7, so it shows whether a failed call wrote to its output.
    int value = -7;
    bool on = false;
    IIFeature8100OnboardProfiles::OnboardProfilesInfo info;
    std::vector<Byte> bytes = {0xEE};
    // The limits show in the pairs and counts: the profile info needs ten bytes, and nine are
    // refused; a whole-block read refuses fifteen; a counted read needs as many bytes as it asked
    // for, so three do not do for four. GetCRC stands last because it succeeds and replaces the
    // contents of bytes, which are compared after the loop.
    const row rows[] = {
        {"8010 count of nothing", {}, [&] { return tessel->GetCount(&value); }, false},
        {"8010 key info of one byte", {0x12}, [&] { return tessel->GetKeyInfo(&value); }, false},
        {"8020 count of nothing", {}, [&] { return mkeys->GetCount(&value); }, false},
        {"8100 info of nine bytes", gaming_class_bytes(9, 1),
         [&] { return store->GetOnboardProfilesInfo(&info); }, false},
        {"8100 info of ten", gaming_class_bytes(10, 1),
         [&] { return store->GetOnboardProfilesInfo(&info); }, true},
        {"8100 mode of nothing", {}, [&] { return store->IsOnboardMode(&on); }, false},
        {"8100 profile of one byte",
         {0x01},
         [&] { return store->GetActiveProfile(&value); },
         false},
        {"8100 write answer of one byte",
         {0x01},
         [&] { return store->WriteData({1}, &value); },
         false},
        {"8100 resolution of nothing",
         {},
         [&] { return store->GetActiveProfileResolution(&value); },
         false},
        {"8100 read of fifteen bytes", gaming_class_bytes(15, 1),
         [&] { return store->ReadData(1, 0, &bytes); }, false},
        {"8100 read of three with a count of four",
         {1, 2, 3},
         [&] { return store->ReadData(1, 0, 4, &bytes); },
         false},
        {"8100 check value of four bytes",
         {0x1D, 0x0F, 0x00, 0x01},
         [&] { return store->GetCRC(1, &bytes); },
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        device->answer_with_payload(r.payload);
        // Cleared in each row, so the code checked below was set by this row's call.
        devio::set_last_error(ErrorCode::Success);
        value = -7;
        EXPECT_EQ(r.call(), r.ok);
        if (!r.ok) {
            EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
            EXPECT_EQ(value, -7);
        }
    }
    EXPECT_EQ(bytes, gaming_class_bytes({0x1D, 0x0F, 0x00, 0x01}))
        << "the check value is the payload as it came";
    // Comes from the ten-byte row, whose answer was filled with ones.
    EXPECT_EQ(info.infoBytes[0], 1);
}

// A short report's payload is three bytes: a whole-block read refuses it, a read of three
// takes exactly those three, not the zeros the core added.
TEST_F(GamingFeatureClasses, ShortReportReads) {
    devio::testing::xlog_line_capture log;
    // Three nonzero bytes, so that filler zeros would stand out in the result.
    answer_short({0xAA, 0xBB, 0xCC});
    std::vector<Byte> data = {0x01};
    EXPECT_FALSE(store->ReadData(1, 0x20, &data));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
    // The refused read leaves the target's single byte as it was.
    EXPECT_EQ(data, gaming_class_bytes({0x01}));
    EXPECT_EQ(
        log.lines_containing("Feature8100OnboardProfiles::ReadData returned too few bytes (3)")
            .size(),
        1u);
    // The overload with a count takes the answer because three bytes were asked for and three
    // came. The result replaces what data held and is not appended to it.
    ASSERT_TRUE(store->ReadData(1, 0x20, 3, &data));
    EXPECT_EQ(data, gaming_class_bytes({0xAA, 0xBB, 0xCC}));
    // The sector address 0x20 appears in decimal in the log, as 32.
    EXPECT_EQ(
        log.lines_containing(
               "Feature8100OnboardProfiles::ReadData read 3 bytes from sector 1 sectorAddr 32")
            .size(),
        1u);
}

TEST_F(GamingFeatureClasses, WriteDataRefusesBlocksItCannotSend) {
    devio::testing::xlog_line_capture log;
    // The device would answer correctly, so the two refusals below can come from the size check
    // alone.
    device->answer_with_payload(devio::testing::padded({}));
    // A code that a size check would hardly set serves as a marker: the refusal returns false
    // without touching the last error, so callers cannot learn the reason from there.
    devio::set_last_error(ErrorCode::NotConnected);
    int left = 0;
    // No bytes and seventeen bytes are both refused before anything is sent; seventeen is one more
    // than the sixteen parameter bytes of a long report.
    EXPECT_FALSE(store->WriteData({}, &left));
    EXPECT_FALSE(store->WriteData(gaming_class_bytes(17, 1), &left));
    EXPECT_TRUE(device->sent_reports().empty());
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::NotConnected) << "left as it was";
    EXPECT_EQ(
        log.lines_containing("Feature8100OnboardProfiles::WriteData invalid parameter").size(), 2u);
    const gaming_class_bytes data = {1, 2, 3};
    // Three bytes are enough for a write; a block need not be full.
    ASSERT_TRUE(store->WriteData(data, &left));
    EXPECT_EQ(data, gaming_class_bytes({1, 2, 3})) << "the caller's bytes are not filled up";
}

TEST_F(GamingFeatureClasses, LogLines) {
    devio::testing::xlog_line_capture log;
    // The same answer serves both count calls, since each takes its count from the first byte.
    device->answer_with_payload(devio::testing::padded({0x03}));
    int count = 0;
    ASSERT_TRUE(mkeys->GetCount(&count));
    ASSERT_TRUE(tessel->GetCount(&count));
    // The text is left open after the 3, so whatever follows the count in this line is not fixed
    // by the test.
    EXPECT_EQ(log.lines_containing("Feature8020Mkeys::GetCount(count = 3").size(), 1u);
    EXPECT_EQ(log.lines_containing("Feature8010Tessel::GetCount(count = 3)").size(), 1u);
    // The high byte comes first: 01 02 is logged as 0x102.
    device->answer_with_payload(devio::testing::padded({0x01, 0x02}));
    ASSERT_TRUE(store->GetActiveProfile(&count));
    EXPECT_EQ(
        log.lines_containing("Feature8100OnboardProfiles::GetActiveProfile returned 0x102").size(),
        1u);
    // The return type is spelled out because a lambda that just throws would be deduced as void
    // and would not fit the answer function.
    device->answer_with([](const gaming_class_bytes&) -> gaming_class_bytes {
        throw devio::DevioExceptionWriteTimeout();
    });
    // The exception does not reach the caller; both calls turn it into false and a log line.
    EXPECT_FALSE(store->EndWrite());
    EXPECT_FALSE(store->SetActiveProfileResolution(1));
    EXPECT_EQ(log.lines_containing("Feature8100OnboardProfiles::EndWrite failed").size(), 1u);
    // Counts at level 2, the store's lines at level 3.
    for (const std::string& line : log.lines_containing("GetCount(count"))
        EXPECT_EQ(line.rfind("INFO", 0), 0u) << line;
    // The two failure lines fall under this as well: the store logs failed operations at DEBUG and
    // not as errors.
    for (const std::string& line : log.lines_containing("Feature8100OnboardProfiles::"))
        EXPECT_EQ(line.rfind("DEBUG", 0), 0u) << line;
    EXPECT_EQ(log.lines_containing("Feature8100OnboardProfiles::SetActiveProfileResolution failed")
                  .size(),
              1u);
}

} // namespace
