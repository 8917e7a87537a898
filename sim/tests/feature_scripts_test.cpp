/*
 * Checks devices whose features answer from script entries, given in the JSON description or added
 * while the device runs. A request goes to the entries of its feature in order and the first match
 * answers; a function without entries falls to the feature's model if there is one, and otherwise
 * ends in an error. Further tests cover delayed events, notifications, the choice of report length
 * and the messages for malformed entries. Used-up entries and collected reports persist within a
 * test, so the order of its requests matters.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/platform/clock.h"
#include "ombi/sim/device_description.h"
#include "ombi/sim/simulated_device.h"
#include "sim_test_support.h"

using namespace std::chrono_literals;

namespace {

using ombi::sim::description_error;
using ombi::sim::parse_script_entry;
using ombi::sim::report;
using ombi::sim::script_entry;
using ombi::sim::simulated_device;
using ombi::sim::testing::long_answer;

// A device with the root, the feature set, battery 0x1000 (modelled) and 0x1300 (scripted
// only) at indexes 0 to 3.
ombi::sim::device_description scripts_device(const std::string& extra = "") {
    // `extra` is pasted between two members of the JSON object, so it has to be empty or whole
    // members ending in a comma. The two entries for function 1 with params 02 also depend on
    // their order: the first answers AA once, and after that the error 5 behind it is reached.
    return ombi::sim::parse_description(R"({"product_id": "0x4082", "name": "Scripted",)" + extra +
                                        R"( "features": [{"id": 0}, {"id": 1}, {"id": "0x1000"},
                                           {"id": "0x1300", "script": [
                                             {"function": 0, "answer": "05 06"},
                                             {"function": 1, "params": "02", "answer": "AA",
                                              "times": 1},
                                             {"function": 1, "params": "02", "error": 5},
                                             {"function": 2, "silent": true,
                                              "then": [{"event": 1, "payload": "0102",
                                                        "delay_ms": 5}]},
                                             {"function": 3, "answer": "0102030405",
                                              "short": true}]}]})");
}

// One step of a sequence, not an independent case: the steps run on the same device, and an
// earlier one may use up an entry.
struct script_case {
    const char* what;
    report request;
    report answer; // empty: no answer
};

// Builds the error report for a request sent to device index 0xFF. The second 0xFF marks the
// error; the feature index and function byte are those of the request.
report scripts_error(std::uint8_t index, std::uint8_t fn_swid, std::uint8_t number) {
    return {0x10, 0xFF, 0xFF, index, fn_swid, number, 0x00};
}

// The second case uses up the entry with "times": 1, which is why the third, matching the same
// params, gets error 5. Swapping them would break both.
TEST(FeatureScripts, TheFirstMatchingEntryAnswers) {
    const script_case cases[] = {
        {"an entry without params takes any",
         {0x10, 0xFF, 0x03, 0x0A, 0x77, 0, 0},
         long_answer({0x11, 0xFF, 0x03, 0x0A}, {0x05, 0x06})},
        {"a params prefix matches",
         {0x10, 0xFF, 0x03, 0x1A, 0x02, 0x09, 0},
         long_answer({0x11, 0xFF, 0x03, 0x1A}, {0xAA})},
        {"times: the entry is used up, the next one answers",
         {0x10, 0xFF, 0x03, 0x1A, 0x02, 0, 0},
         scripts_error(0x03, 0x1A, 5)},
        {"parameters no entry takes: invalid argument",
         {0x10, 0xFF, 0x03, 0x1A, 0x03, 0, 0},
         scripts_error(0x03, 0x1A, 2)},
        {"a function no entry names: invalid function",
         {0x10, 0xFF, 0x03, 0x4A, 0, 0, 0},
         scripts_error(0x03, 0x4A, 7)},
        {"short: a 7-byte answer",
         {0x10, 0xFF, 0x03, 0x3A, 0, 0, 0},
         {0x10, 0xFF, 0x03, 0x3A, 0x01, 0x02, 0x03}},
        // The battery has no script entry for it: its model answers.
        {"a modelled feature without entries",
         {0x10, 0xFF, 0x02, 0x0A, 0, 0, 0},
         long_answer({0x11, 0xFF, 0x02, 0x0A}, {100, 0, 0})},
    };
    ombi::sim::testing::collector host;
    simulated_device device(scripts_device(), "sim:scripts");
    host.attach(device);
    std::size_t expected = 0;
    for (const script_case& c : cases) {
        SCOPED_TRACE(c.what);
        device.write(c.request);
        ++expected;
        // Each answer is awaited before the next request goes out, so the last report collected
        // belongs to this case.
        ASSERT_TRUE(host.wait_for(expected));
        EXPECT_EQ(host.reports().back(), c.answer);
    }
    ASSERT_EQ(device.requests().size(), std::size(cases));
    // The log keeps requests as they were sent, including the 0x09 behind the params prefix that
    // the entry matched.
    EXPECT_EQ(device.requests()[1], cases[1].request);
}

// Uses a clock that moves only when told to, so the 5 ms delay is tested to the millisecond
// without real waiting.
TEST(FeatureScripts, ASilentEntryStillSendsItsEventsAfterTheirDelay) {
    ombi::platform::manual_clock clock;
    ombi::sim::testing::collector host;
    simulated_device device(scripts_device(), "sim:scripts", clock);
    host.attach(device);
    device.write({0x10, 0xFF, 0x03, 0x2A, 0, 0, 0});
    // The device has to be waiting on the clock before time moves. Otherwise the delay could start
    // after the advance and end later than the test expects.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(4ms);
    // Once the device waits again at 4 ms it has seen the advance, so finding no report really
    // means that the event is not due yet.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    EXPECT_EQ(host.size(), 0u);
    clock.advance(1ms);
    ASSERT_TRUE(host.wait_for(1));
    // An event carries its number in the high half of the function byte and software id 0 in the
    // low half, so event 1 is 0x10.
    EXPECT_EQ(host.reports()[0], long_answer({0x11, 0xFF, 0x03, 0x10}, {0x01, 0x02}));
}

// An entry added to a modelled feature overrides just the function it names. Function 1 of the
// battery is refused with error 8 while function 0 still gets the model's answer.
TEST(FeatureScripts, EntriesFromCodeComeAfterTheDescriptionsAndCanBeCleared) {
    ombi::sim::testing::collector host;
    simulated_device device(scripts_device(), "sim:scripts");
    host.attach(device);
    // Before the battery model: a scripted error for its function 1 only.
    script_entry refuse;
    refuse.function = 1;
    refuse.kind = script_entry::outcome::error;
    refuse.error = 8;
    device.script(0x1000, refuse);
    device.write({0x10, 0xFF, 0x02, 0x1A, 0, 0, 0});
    device.write({0x10, 0xFF, 0x02, 0x0A, 0, 0, 0});
    ASSERT_TRUE(host.wait_for(2));
    EXPECT_EQ(host.reports()[0], scripts_error(0x02, 0x1A, 8));
    EXPECT_EQ(host.reports()[1], long_answer({0x11, 0xFF, 0x02, 0x0A}, {100, 0, 0}));

    // With the entry gone the model answers function 1 again.
    device.clear_script(0x1000);
    device.write({0x10, 0xFF, 0x02, 0x1A, 0, 0, 0});
    ASSERT_TRUE(host.wait_for(3));
    EXPECT_EQ(host.reports()[2], long_answer({0x11, 0xFF, 0x02, 0x1A}, {4, 0, 0, 0, 5}));
    // The device does not list 0x2201, and an entry for such a feature throws.
    EXPECT_THROW(device.script(0x2201, refuse), std::invalid_argument);
}

TEST(FeatureScripts, NotifyAndAnotherProgramsRequestUseTheTable) {
    ombi::sim::testing::collector host;
    simulated_device device(scripts_device(), "sim:scripts");
    host.attach(device);
    // The caller names the feature by id and the device finds its index: 0x1300 goes out as index
    // 3, with event 2 as 0x20. An id that is not listed gives false.
    EXPECT_TRUE(device.notify(0x1300, 2, {0x09}));
    EXPECT_FALSE(device.notify(0x2201, 0, {}));
    // The foreign request is answered from the script, with its software id.
    device.answer_foreign_request(0x5, 0x03, 0);
    ASSERT_TRUE(host.wait_for(2));
    EXPECT_EQ(host.reports()[0], long_answer({0x11, 0xFF, 0x03, 0x20}, {0x09}));
    EXPECT_EQ(host.reports()[1], long_answer({0x11, 0xFF, 0x03, 0x05}, {0x05, 0x06}));
    // Neither is a request of this host.
    EXPECT_TRUE(device.requests().empty());
}

// The 30 answer bytes and the 4-byte head make 34, too many for 20, so the 64-byte report with id
// 0x12 is used. The two-byte answer to function 0 stays in a 20-byte report.
TEST(FeatureScripts, ALongAnswerTakesTheShortestCollectionThatHoldsIt) {
    ombi::sim::testing::collector host;
    // The lengths are given out of order on purpose for the check at the end, where the 64-byte
    // collection still has to be the third.
    simulated_device device(scripts_device(R"( "report_lengths": [64, 7, 20],)"), "sim:scripts");
    host.attach(device);
    script_entry big;
    big.function = 5;
    big.answer.assign(30, 0xEE);
    device.script(0x1300, big);
    device.write({0x10, 0xFF, 0x03, 0x5A, 0, 0, 0});
    device.write({0x10, 0xFF, 0x03, 0x0A, 0, 0, 0});
    ASSERT_TRUE(host.wait_for(2));
    const report first = host.reports()[0];
    // Must hold before the bytes up to index 34 are read.
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(first[0], 0x12);
    // Index 33 is the last byte of the answer, and index 34 the first of the zero padding.
    EXPECT_EQ(first[4 + 29], 0xEE);
    EXPECT_EQ(first[4 + 30], 0x00);
    EXPECT_EQ(host.reports()[1].size(), 20u);
    const auto collections = device.collections();
    ASSERT_EQ(collections.size(), 3u);
    EXPECT_EQ(collections[2].report_length, 64u);
}

// Compares the whole message and not just the exception type, since the path in it, such as
// script.then[0].delay_ms, tells the writer of a description where to look.
TEST(FeatureScripts, MalformedEntriesAreRefusedWithTheirField) {
    const struct {
        const char* json;
        const char* complaint;
    } cases[] = {
        {R"({"answer": "01"})", "script: missing function"},
        {R"({"function": 16, "answer": "01"})", "script.function: out of range 0..15: 16"},
        {R"({"function": 1})", "script: expected exactly one of answer, error, silent"},
        {R"({"function": 1, "answer": "01", "error": 2})",
         "script: expected exactly one of answer, error, silent"},
        {R"({"function": 1, "answer": "0G"})", "script.answer: not a hex digit: 'G'"},
        {R"({"function": 1, "answer": "012"})", "script.answer: odd number of hex digits"},
        {R"({"function": 1, "params": 12, "answer": ""})", "script.params: expected hex text"},
        {R"({"function": 1, "error": 0})", "script.error: out of range 1..255: 0"},
        {R"({"function": 1, "silent": false})", "script.silent: expected true"},
        {R"({"function": 1, "answer": "", "times": 0})",
         "script.times: out of range 1..1000000: 0"},
        {R"({"function": 1, "answer": "", "short": 1})", "script.short: expected true or false"},
        {R"({"function": 1, "answer": "", "then": [{"payload": "01"}]})",
         "script.then[0]: missing event"},
        {R"({"function": 1, "answer": "", "then": [{"event": 1, "delay_ms": -1}]})",
         "script.then[0].delay_ms: out of range 0..60000: -1"},
        {"[1]", "script: expected an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            parse_script_entry(c.json);
            // Reached only if the entry was accepted. An exception of another type is not caught
            // here and fails the test through gtest.
            ADD_FAILURE() << "accepted";
        } catch (const description_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("script entry: ") + c.complaint);
        }
    }
    // 122 hex digits are 61 bytes, one more than a 64-byte report can hold behind its 4-byte head.
    const std::string too_long = R"({"function": 1, "answer": ")" + std::string(122, 'A') + "\"}";
    EXPECT_THROW(parse_script_entry(too_long), description_error);
    EXPECT_THROW(ombi::sim::parse_description(
                     R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
                        "report_lengths": [7, 8]})"),
                 description_error);
}

} // namespace
