// The feature base: the report it builds, how its synchronous forms read an answer, what it
// does once its device has gone, its configured state, and the reports it passes on.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/feature.h"
#include "devio/core/get_feature.h"
#include "devio/features/feature_0000_root.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/testing/eventually.h"
#include "support/feature_test_device.h"

namespace {

using devio::Byte;
using devio::Cached;
using devio::ErrorCode;
using devio::Feature;
using devio::testing::feature_test_device;
using Bytes = std::vector<Byte>;

// The framework builds a new fixture for each test, so sent reports, call counts and answers never
// carry over from one test to another.
class FeatureBaseTest : public ::testing::Test {
protected:
    // The test holds the owning reference. Resetting it is how the tests make the device go away.
    std::shared_ptr<feature_test_device> device = std::make_shared<feature_test_device>();

    // Reads the device member at the moment of the call, so a test that swaps in another device
    // gets a feature for the new one.
    std::shared_ptr<Feature> make(int id = 0x1B04, Byte index = 8,
                                  devio::ProtocolType protocol = devio::ProtocolVexil20) {
        return std::make_shared<Feature>(id, index, device, protocol);
    }
};

// The head is four bytes: report id, 0xFF, feature index, then the function in the high half of
// byte 3 and the software id in the low half. Function 5 with id 0x0A gives 0x5A. Three parameters
// make 7 bytes and keep id 0x10; a fourth makes 8 and switches to 0x11, still without padding.
TEST_F(FeatureBaseTest, BuildsTheReportHeadForTheDevicesCurrentSoftwareId) {
    struct row {
        const char* what;
        int function;
        unsigned swid;
        Bytes params;
        Bytes expected;
    } rows[] = {
        {"no params", 0, 0x0A, {}, {0x10, 0xFF, 0x08, 0x0A}},
        {"function and software id share byte 3", 5, 0x0A, {}, {0x10, 0xFF, 0x08, 0x5A}},
        {"7 bytes stay a short report", 1, 0x01, {1, 2, 3}, {0x10, 0xFF, 0x08, 0x11, 1, 2, 3}},
        {"8 bytes make a long report",
         15,
         0x0F,
         {1, 2, 3, 4},
         {0x11, 0xFF, 0x08, 0xFF, 1, 2, 3, 4}},
        {"nothing is padded", 2, 0x03, Bytes(16, 0xEE),
         [] {
             // Sixteen parameters after the head make 20 bytes, the longest report built here.
             Bytes b = {0x11, 0xFF, 0x08, 0x23};
             b.insert(b.end(), 16, 0xEE);
             return b;
         }()},
    };
    std::shared_ptr<Feature> feature = make();
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Changed after the feature was made, so the id has to be read from the device for each
        // report and not stored at construction.
        device->swid_value = r.swid;
        Bytes built;
        ASSERT_TRUE(feature->build_command(r.function, r.params, built));
        EXPECT_EQ(built, r.expected);
        // What send hands the device is the same report.
        feature->send(r.function, r.params, Cached::No, nullptr, {}, 0, devio::RequestOptionsNone)
            .ignore();
        // Looks at the last entry because the device collects the reports of all the rows.
        EXPECT_EQ(device->sent_data().back(), r.expected);
    }
}

// Both synchronous forms require an answer of at least 7 bytes whose index, function and software
// id repeat the request's. They differ in the payload: the plain form grows it to the length the
// caller passed in, the form with a match list leaves it as received.
TEST_F(FeatureBaseTest, SynchronousFormsCheckTheAnswer) {
    struct row {
        const char* what;
        bool with_match;
        // Size of the response vector before the call, which the plain form takes as the least
        // length to return.
        std::size_t entry_length;
        // Builds the answer from the request, since a matching answer has to repeat the request's
        // head.
        std::function<Bytes(const Bytes&)> answer;
        bool ok;
        ErrorCode error;
        // Null means the row doesn't check the detail text.
        const char* detail;
        Bytes payload;
    };
    // Captures the tail by value, because the returned function runs long after this call has
    // ended.
    auto head_then = [](Bytes tail) {
        return [tail](const Bytes& q) { return feature_test_device::answer_to(q, tail); };
    };
    // In the 6-byte row the head matches, but 4 + 2 bytes fall one short of the minimum, so the
    // length error is reported.
    const row rows[] = {
        {"short payload grown to the caller's length", false, 16, head_then({1, 2, 3}), true,
         ErrorCode::Success, nullptr,
         [] {
             // The added 13 bytes have to be zero, not what the caller's vector held before.
             Bytes b = {1, 2, 3};
             b.resize(16, 0);
             return b;
         }()},
        {"with match the payload is exactly what came",
         true,
         16,
         head_then({1, 2, 3}),
         true,
         ErrorCode::Success,
         nullptr,
         {1, 2, 3}},
        {"a longer payload is kept whole",
         false,
         2,
         head_then({1, 2, 3, 4}),
         true,
         ErrorCode::Success,
         nullptr,
         {1, 2, 3, 4}},
        {"6-byte answer",
         false,
         16,
         head_then({1, 2}),
         false,
         ErrorCode::CommandResponseTooShort,
         nullptr,
         {}},
        {"answer for another index",
         false,
         16,
         [](const Bytes& q) {
             Bytes a = feature_test_device::answer_to(q, {1, 2, 3});
             // Turns index 8 into 9 and leaves the rest of the head correct.
             a[2] ^= 1;
             return a;
         },
         false,
         ErrorCode::Failure,
         "response does not match command",
         {}},
        {"answer for another function",
         true,
         16,
         [](const Bytes& q) {
             Bytes a = feature_test_device::answer_to(q, {1, 2, 3});
             // Flips one bit in the high half of byte 3, so function 3 comes back as 2 with the
             // software id intact.
             a[3] ^= 0x10;
             return a;
         },
         false,
         ErrorCode::Failure,
         "response does not match command",
         {}},
        {"answer for another software id",
         false,
         16,
         [](const Bytes& q) {
             Bytes a = feature_test_device::answer_to(q, {1, 2, 3});
             // Flips one bit in the low half, so only the software id differs.
             a[3] ^= 0x01;
             return a;
         },
         false,
         ErrorCode::Failure,
         "response does not match command",
         {}},
        {"the device's error passes on",
         false,
         16,
         [](const Bytes&) -> Bytes { throw devio::DevioExceptionVxl20Busy(nullptr, 8); },
         false,
         ErrorCode::Vxl20Busy,
         nullptr,
         {}},
    };
    std::shared_ptr<Feature> feature = make();
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        device->answer_with(r.answer);
        // The 0x77 filling exposes stale bytes: any that survive a successful call make the
        // payload comparison fail.
        Bytes response(r.entry_length, 0x77);
        const bool ok =
            r.with_match ? feature->sendFeatureCommandWithMatch(3, {9}, response, Cached::Yes, {0})
                         : feature->sendFeatureCommand(3, {9}, response, Cached::Yes);
        EXPECT_EQ(ok, r.ok);
        // Copied straight after the call, before anything else can replace the last error.
        const devio::ErrorInfo error = devio::get_last_error();
        if (r.ok) {
            EXPECT_EQ(response, r.payload);
        } else {
            EXPECT_EQ(error.code(), r.error);
            if (r.detail) {
                EXPECT_STREQ(error.detail(), r.detail);
            }
        }
        // Holds for failing rows too: the request goes out before its answer can be judged.
        const auto sent = device->sent_reports().back();
        EXPECT_EQ(sent.cached, Cached::Yes);
        // The list {0} must reach the device unchanged, and the plain form must pass an empty one.
        EXPECT_EQ(sent.match, r.with_match ? std::vector<unsigned>{0} : std::vector<unsigned>{});
    }
}

// Unlike the synchronous forms, send accepts an answer that is only a head and gives an empty
// payload. It doesn't fit the payload to any length.
TEST_F(FeatureBaseTest, SendYieldsThePayloadAndPassesItsArgumentsOn) {
    std::shared_ptr<Feature> feature = make();
    struct row {
        const char* what;
        Bytes answer_tail;
        Bytes payload;
    } rows[] = {
        {"a bare head gives an empty payload", {}, {}},
        {"a padded answer gives 16 bytes", Bytes(16, 0x42), Bytes(16, 0x42)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        device->answer_with_payload(r.answer_tail);
        // Each argument differs from the neutral value used elsewhere, so one that is dropped or
        // swapped shows up in the recorded request.
        auto payload = feature->send(
            4, {1}, Cached::Yes, [](const Bytes&, const Bytes&) { return true; }, {2}, 3,
            devio::PingFirst);
        // Waits for the answer, and would throw here if the request had failed.
        EXPECT_EQ(payload.get(), r.payload);
        const auto sent = device->sent_reports().back();
        EXPECT_EQ(sent.cached, Cached::Yes);
        EXPECT_EQ(sent.match, std::vector<unsigned>{2});
        EXPECT_EQ(sent.priority, 3);
        EXPECT_EQ(sent.options, devio::PingFirst);
        // Function objects can't be compared, so only the presence of the predicate is checked.
        EXPECT_TRUE(static_cast<bool>(sent.predicate));
    }
    device->answer_with([](const Bytes&) -> Bytes { throw devio::DevioExceptionNoResponse(); });
    // Called outside the throw check on purpose: the failure has to travel in the future and
    // appear at get, not escape from send.
    auto failed = feature->send(4, {}, Cached::No, nullptr, {}, 0, devio::RequestOptionsNone);
    EXPECT_THROW(failed.get(), devio::DevioExceptionNoResponse);
}

// The synchronous calls report a removed device by returning false or null and setting the last
// error; the asynchronous ones deliver an exception through their future.
TEST_F(FeatureBaseTest, EveryFormFailsWithDeviceRemovedOnceTheDeviceHasGone) {
    std::shared_ptr<Feature> feature = make();
    // Drops the owning reference while the feature lives on.
    device.reset();
    struct row {
        const char* what;
        std::function<bool(Feature&)> call;
    } rows[] = {
        {"sendFeatureCommand",
         [](Feature& f) {
             Bytes r;
             return f.sendFeatureCommand(0, {}, r, Cached::No);
         }},
        {"sendFeatureCommandWithMatch",
         [](Feature& f) {
             Bytes r;
             return f.sendFeatureCommandWithMatch(0, {}, r, Cached::No, {});
         }},
        {"build_command",
         [](Feature& f) {
             Bytes r;
             return f.build_command(0, {}, r);
         }},
        {"device", [](Feature& f) { return static_cast<bool>(f.device()); }},
        {"set_configured", [](Feature& f) { return f.set_configured(); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Cleared for each row, so every call has to set DeviceRemoved itself and can't pass on
        // the error of the row before.
        devio::set_last_error(ErrorCode::Success);
        EXPECT_FALSE(r.call(*feature));
        EXPECT_EQ(devio::get_last_error().code(), ErrorCode::DeviceRemoved);
    }
    // Both asynchronous forms fail with the class a caller catches for a removed device.
    EXPECT_THROW(feature->send(0, {}, Cached::No, nullptr, {}, 0, devio::RequestOptionsNone).get(),
                 devio::DevioExceptionDeviceRemoved);
    // Even a command without a reply gives a future that fails, so a caller who waits on it learns
    // that nothing was sent.
    EXPECT_THROW(feature->sendFeatureCommandNoReply(0, {}).get(),
                 devio::DevioExceptionDeviceRemoved);
}

TEST_F(FeatureBaseTest, AFeatureMadeForAGoneDeviceKnowsNoDevice) {
    // What comes from the device falls back to 0 or an invalid executor, while the id and index
    // come from the arguments and remain usable.
    auto feature = std::make_shared<Feature>(0x1234, 7, nullptr, devio::ProtocolVexil20);
    EXPECT_EQ(feature->pid(), 0u);
    EXPECT_FALSE(feature->executor().valid());
    EXPECT_FALSE(feature->device());
    EXPECT_EQ(feature->feature_id(), 0x1234);
    EXPECT_EQ(feature->feature_index(), 7);
}

TEST_F(FeatureBaseTest, TakesTheDevicesQueueAndProductIdButDoesNotKeepTheDevice) {
    // Set before the feature is made, so the check holds even if the id is read only at
    // construction.
    device->pid_value = 0x5A01;
    std::shared_ptr<Feature> feature = make(0x1234, 7);
    EXPECT_EQ(feature->pid(), 0x5A01u);
    EXPECT_EQ(feature->executor(), device->executor());
    // Watches the device without owning it. It must expire while the feature still exists, which
    // shows that the feature holds no owning reference.
    std::weak_ptr<feature_test_device> weak = device;
    device.reset();
    EXPECT_TRUE(weak.expired());
}

// The version a class's requests depend on: discovery's when it ran, else the root's answer,
// asked once and kept; while neither is to be had it is unknown and asked again next time.
TEST_F(FeatureBaseTest, TheCachedVersionIsAskedOfTheRootOnceAndAgainWhileUnknown) {
    struct row {
        const char* what;
        int discovered;   // -1: made without discovery
        bool root;        // the device has a root to ask
        int root_answers; // the version the root tells; -1: the root's request fails
        Cached cached;
        int expected;
        std::size_t asked_after_two; // requests after two calls
    };
    // The last column shows what is kept: discovery needs no request, a root answer needs one for
    // two calls, and a failure is not stored, so it needs two. Without a root nothing can be sent,
    // and the count stays 0.
    const row rows[] = {
        {"discovery's version", 3, true, 7, Cached::No, 3, 0},
        {"discovery's version 0", 0, true, 7, Cached::No, 0, 0},
        {"the root's answer, kept", -1, true, 2, Cached::No, 2, 1},
        {"the root asked with the class's cache choice", -1, true, 4, Cached::Yes, 4, 1},
        {"a failed root request", -1, true, -1, Cached::No, Feature::unknown_version, 2},
        {"no root to ask", -1, false, 7, Cached::No, Feature::unknown_version, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new device per row starts with an empty list of sent reports, which the request counts
        // below rely on.
        device = std::make_shared<feature_test_device>();
        // Capturing the row by reference is fine because the device answers only within this pass
        // of the loop.
        device->answer_with([&r](const Bytes& request) -> Bytes {
            // The root is asked for feature 0x1F20: function 0 of index 0, the id as parameter.
            EXPECT_EQ(Bytes(request.begin() + 4, request.begin() + 6), (Bytes{0x1F, 0x20}));
            // Throwing from the answer makes the root's request fail, as a device error would.
            if (r.root_answers < 0)
                throw devio::DevioExceptionVxl20HwError();
            // The version is the third payload byte, after the feature's index and its type flags.
            return feature_test_device::answer_to(request,
                                                  {0x05, 0x00, static_cast<Byte>(r.root_answers)});
        });
        if (r.root)
            device->typed_feature =
                std::make_shared<devio::Feature0000Root>(0x0000, 0, device, devio::ProtocolVexil20);
        std::shared_ptr<Feature> feature = make(0x1F20, 5);
        // Skipped for -1, leaving the feature as if discovery had not run. Version 0 does go
        // through, since it is a real version and must not be mistaken for unknown.
        if (r.discovered >= 0)
            feature->set_type_flags(false, false, false, r.discovered);
        EXPECT_EQ(feature->cached_version(r.cached), r.expected);
        // The same call again: the result must not change, and the request count tells whether it
        // was kept or asked for anew.
        EXPECT_EQ(feature->cached_version(r.cached), r.expected);
        const std::vector<feature_test_device::sent> sent = device->sent_reports();
        EXPECT_EQ(sent.size(), r.asked_after_two);
        for (const feature_test_device::sent& s : sent) {
            // Byte 2 is the feature index, and the root sits at index 0.
            EXPECT_EQ(s.data[2], 0x00) << "asked of another feature than the root";
            EXPECT_EQ(s.cached, r.cached);
        }
        device->typed_feature.reset();
    }
}

TEST_F(FeatureBaseTest, ConfiguredStateAsksTheDeviceOnlyWhileNotKnownConfigured) {
    std::shared_ptr<Feature> feature = make();
    device->configured_value = true;
    EXPECT_TRUE(feature->set_configured());
    // The first call has already found the device configured, so this one answers without asking
    // and the count stays at 1.
    EXPECT_TRUE(feature->set_configured());
    EXPECT_EQ(device->set_configured_calls, 1);
    EXPECT_TRUE(feature->configured());
    // Forgets only the feature's own knowledge; the device is still configured, but the next call
    // has to ask it again.
    feature->clear_configured();
    EXPECT_FALSE(feature->configured());
    EXPECT_TRUE(feature->set_configured());
    EXPECT_EQ(device->set_configured_calls, 2);

    // A device that never reports itself configured is asked every time, and its answer is
    // what the caller gets.
    device->configured_value = false;
    device->set_configured_result = false;
    feature->clear_configured();
    EXPECT_FALSE(feature->set_configured());
    EXPECT_FALSE(feature->set_configured());
    // Two calls from the first part plus two here: a refusal isn't remembered, so each call asks
    // again.
    EXPECT_EQ(device->set_configured_calls, 4);
}

// Overrides the report hooks and writes both kinds of report into one list, so a test can check
// their content and their order together.
class hooked_feature : public Feature {
public:
    using Feature::Feature;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override {
        // An ordinary report comes without a software id, so 0 fills that field.
        reports.push_back({function, 0, payload});
    }
    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override {
        reports.push_back({static_cast<int>(function), swid, payload});
    }
    struct seen {
        int function;
        unsigned swid;
        Bytes payload;
        // Lets the test compare whole vectors of entries.
        bool operator==(const seen& o) const {
            return function == o.function && swid == o.swid && payload == o.payload;
        }
    };
    std::vector<seen> reports;
};

// Receives the same two kinds of report as a subscriber, from outside the feature class.
class raw_listener : public devio::Subscriber<devio::IIFeature::FeatureReport> {
public:
    void onFeatureReport(int function, const std::vector<Byte>& payload) override {
        ++notifications;
        last_function = function;
        last_payload = payload;
    }
    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override {
        ++unexpected;
        last_function = static_cast<int>(function);
        last_swid = swid;
        last_payload = payload;
    }
    // Only the counters are atomic. The plain last_ fields may be read only after delivery has
    // finished.
    std::atomic<int> notifications{0};
    std::atomic<int> unexpected{0};
    int last_function = -1;
    unsigned last_swid = 0;
    Bytes last_payload;
};

TEST_F(FeatureBaseTest, ReportsReachTheSubscribersAndThenTheHooks) {
    // Made directly, because make would return a plain Feature without the recording hooks.
    auto feature = std::make_shared<hooked_feature>(0x1D4B, 6, device, devio::ProtocolVexil20);
    raw_listener listener;
    // Subscribing comes before the reports are fed in. The checks below don't wait, so they rely
    // on this executor having delivered by the time each process call returns.
    listener.subscribe(feature, devio::immediate_executor());

    feature->processFeatureReport(2, Bytes(16, 1));
    feature->processUnexpectedResponse(1, 0x0B, Bytes(16, 2));

    EXPECT_EQ(listener.notifications, 1);
    EXPECT_EQ(listener.unexpected, 1);
    // The unexpected response came second, so the last_ fields must hold its values and not those
    // of the first report.
    EXPECT_EQ(listener.last_function, 1);
    EXPECT_EQ(listener.last_swid, 0x0Bu);
    EXPECT_EQ(listener.last_payload, Bytes(16, 2));
    const std::vector<hooked_feature::seen> expected = {{2, 0, Bytes(16, 1)},
                                                        {1, 0x0B, Bytes(16, 2)}};
    EXPECT_EQ(feature->reports, expected);
}

// Separates the two ways to get null: a lookup that finds nothing keeps FeatureNotPresent, while a
// feature of the wrong class gives Failure with an explanation.
TEST_F(FeatureBaseTest, GetFeatureCastsTheLookedUpFeatureOrSaysWhyNot) {
    struct row {
        const char* what;
        std::shared_ptr<devio::IFeature> found;
        bool cast;
        ErrorCode error;
        const char* detail;
    } rows[] = {
        {"the lookup fails", nullptr, false, ErrorCode::FeatureNotPresent, nullptr},
        {"a generic feature is no root", make(0x1234, 7), false, ErrorCode::Failure,
         "cannot cast feature to proper type"},
        {"the root", std::make_shared<devio::Feature0000Root>(0, 0, device, devio::ProtocolVexil20),
         true, ErrorCode::Success, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        device->typed_feature = r.found;
        // The requested interface is given as the template argument, and the found feature has to
        // be cast to it, as the stored pointer is only an IFeature.
        std::shared_ptr<devio::IFeature0000Root> root =
            devio::get_feature<devio::IFeature0000Root>(*device);
        EXPECT_EQ(static_cast<bool>(root), r.cast);
        // The root row follows a failed cast, so a successful lookup must leave Success and not
        // the earlier error.
        EXPECT_EQ(devio::get_last_error().code(), r.error);
        if (r.detail) {
            EXPECT_STREQ(devio::get_last_error().detail(), r.detail);
        }
    }
    device->typed_feature.reset();
}

} // namespace
