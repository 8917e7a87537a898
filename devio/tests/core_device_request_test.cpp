/*
 * Checks a DeviceRequest by itself, with no device or clock: which reports it takes as its answer,
 * how a stored answer or error becomes the outcome of its future, how it builds pings, and how its
 * flags and bytes behave. The usual path is to store a result with set_response or set_error, take
 * the future, and let start_continuation settle it. check_response judges the same stored result
 * without the future and leaves its verdict in the thread's last error, so tests read that right
 * after the call. The last tests cover the helpers that build commands and pad input reports to
 * the size the answers here have.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/device_request.h"
#include "devio/core/vexil_report.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/future_error.h"
#include "devio/runtime/last_error.h"

namespace {

using devio::Byte;
using devio::Cached;
using devio::DeviceRequest;
using devio::ErrorCode;
using Bytes = std::vector<Byte>;

// Requests made here ask for no caching, so the rule that may turn caching off cannot affect these
// tests. Without further arguments they have no match positions and use Vexil 2.0.
std::shared_ptr<DeviceRequest> request(Bytes data, std::vector<unsigned> offsets = {},
                                       devio::ProtocolType p = devio::ProtocolVexil20) {
    return DeviceRequest::create(std::move(data), Cached::No, std::move(offsets), p);
}

struct match_row {
    // Also becomes the test's name, so two rows must still differ once punctuation and spaces are
    // replaced.
    const char* what;
    Bytes request;
    // Counted from the first parameter byte, not from the start of the report: position 2 means
    // byte 4 + 2 = 6, where the rows below put 0x5A or 0x3C.
    std::vector<unsigned> offsets;
    Bytes report;
    bool matches;
};

class RequestMatching : public ::testing::TestWithParam<match_row> {};

// An ordinary report answers when bytes 1 to 3 equal the request's and each match position agrees
// too. An error report has a marker in byte 2, which pushes the echoed command one place along:
// the request's bytes 2 and 3 are then looked for in bytes 3 and 4. So 10 FF FF 03 1A 04 answers
// 10 FF 03 1A, whatever the match positions say.
TEST_P(RequestMatching, DecidesWhetherAReportAnswersTheRequest) {
    const match_row& row = GetParam();
    // Each row uses the default Vexil 2.0 protocol, the Vexil 1.0 error rows included, so an error
    // form is recognised by its marker byte and not by the request's protocol.
    EXPECT_EQ(request(row.request, row.offsets)->matches(row.report), row.matches);
}

// Bytes past an end read as zero, which decides the edge rows. Position 40 lies past both ends and
// compares zero with zero, a match; position 2 on a four-byte report compares 0x5A with zero, no
// match. A wholly empty request or report matches nothing. In the Vexil 1.0 error form, device
// index 0 stands for the receiver and answers only a request sent to 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Reports, RequestMatching,
    ::testing::Values(
        match_row{"same head", {0x10, 0xFF, 0x03, 0x1A}, {}, {0x11, 0xFF, 0x03, 0x1A, 0x05}, true},
        match_row{"other software id",
                  {0x10, 0xFF, 0x03, 0x1A},
                  {},
                  {0x11, 0xFF, 0x03, 0x1B, 0x05},
                  false},
        match_row{"other function", {0x10, 0xFF, 0x03, 0x1A}, {}, {0x11, 0xFF, 0x03, 0x2A}, false},
        match_row{
            "other feature index", {0x10, 0xFF, 0x03, 0x1A}, {}, {0x11, 0xFF, 0x04, 0x1A}, false},
        match_row{
            "other device index", {0x10, 0x01, 0x03, 0x1A}, {}, {0x11, 0x02, 0x03, 0x1A}, false},
        match_row{"report id is not compared",
                  {0x10, 0xFF, 0x03, 0x1A},
                  {},
                  {0x20, 0xFF, 0x03, 0x1A},
                  true},
        match_row{"missing bytes count as zero", {0x10, 0xFF, 0x00}, {}, {0x10, 0xFF}, true},
        match_row{"empty report", {0x10, 0xFF, 0x03, 0x1A}, {}, {}, false},
        match_row{"empty request", {}, {}, {0x10, 0xFF, 0x03, 0x1A}, false},
        match_row{"match position equal",
                  {0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A},
                  {2},
                  {0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A},
                  true},
        match_row{"match position differs",
                  {0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A},
                  {2},
                  {0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x3C},
                  false},
        match_row{"match position past the report's end",
                  {0x10, 0xFF, 0x00, 0x1A, 0, 0, 0x5A},
                  {2},
                  {0x10, 0xFF, 0x00, 0x1A},
                  false},
        match_row{"match position past both ends",
                  {0x10, 0xFF, 0x00, 0x1A},
                  {40},
                  {0x10, 0xFF, 0x00, 0x1A},
                  true},
        match_row{"Vexil 2.0 error for it",
                  {0x10, 0xFF, 0x03, 0x1A},
                  {},
                  {0x10, 0xFF, 0xFF, 0x03, 0x1A, 0x04, 0x00},
                  true},
        match_row{"Vexil 2.0 error ignores match positions",
                  {0x10, 0xFF, 0x03, 0x1A, 0, 0, 9},
                  {2},
                  {0x10, 0xFF, 0xFF, 0x03, 0x1A, 0x04},
                  true},
        match_row{"Vexil 2.0 error for another command",
                  {0x10, 0xFF, 0x03, 0x1A},
                  {},
                  {0x10, 0xFF, 0xFF, 0x03, 0x2A, 0x04},
                  false},
        match_row{"Vexil 2.0 error of another device",
                  {0x10, 0x01, 0x03, 0x1A},
                  {},
                  {0x10, 0x02, 0xFF, 0x03, 0x1A, 0x04},
                  false},
        match_row{"Vexil 1.0 error for it",
                  {0x10, 0x01, 0x81, 0xB5},
                  {},
                  {0x10, 0x01, 0x8F, 0x81, 0xB5, 0x03},
                  true},
        match_row{"Vexil 1.0 error from the receiver to itself",
                  {0x10, 0xFF, 0x81, 0xB5},
                  {},
                  {0x10, 0x00, 0x8F, 0x81, 0xB5, 0x03},
                  true},
        match_row{"device index 0 answers only the receiver itself",
                  {0x10, 0x01, 0x81, 0xB5},
                  {},
                  {0x10, 0x00, 0x8F, 0x81, 0xB5, 0x03},
                  false},
        match_row{"error report too short for its form",
                  {0x10, 0xFF, 0x03, 0x1A},
                  {},
                  {0x10, 0xFF, 0xFF, 0x03},
                  false}),
    [](const ::testing::TestParamInfo<match_row>& info) {
        // GoogleTest takes only letters, digits and underscores in a parameter name, so "Vexil 2.0
        // error for it" becomes Vexil_2_0_error_for_it.
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// One error answer: the marker goes into byte 2 and selects the error form, the number goes into
// byte 5, and the code is what the pair must be read as under the given protocol.
struct error_row {
    devio::ProtocolType protocol;
    Byte marker;
    Byte number;
    ErrorCode code;
};

// An error report is a failure even when its number is 0, whose code merely says no error. Numbers
// without a code of their own become the protocol's unknown error, while the raw number is still
// kept as the system code.
TEST(RequestErrorAnswer, TheErrorNumberIsReadByTheRequestsProtocol) {
    // The known numbers need not be contiguous: for Brennic 0x0C and 0x0E have codes but 0x0D
    // between them is unknown, so a plain upper bound would not do.
    const error_row rows[] = {
        {devio::ProtocolVexil20, 0xFF, 0x00, ErrorCode::Vxl20NoError},
        {devio::ProtocolVexil20, 0xFF, 0x04, ErrorCode::Vxl20HwError},
        {devio::ProtocolVexil20, 0xFF, 0x08, ErrorCode::Vxl20Busy},
        {devio::ProtocolVexil20, 0xFF, 0x09, ErrorCode::Vxl20Unsupported},
        {devio::ProtocolVexil20, 0xFF, 0x0A, ErrorCode::Vxl20UnknownError},
        {devio::ProtocolVexil20, 0xFF, 0xFF, ErrorCode::Vxl20UnknownError},
        {devio::ProtocolBrennicPlusPlus, 0xFF, 0x00, ErrorCode::BrenppNoError},
        {devio::ProtocolBrennicPlusPlus, 0xFF, 0x06, ErrorCode::BrenppTimeout},
        {devio::ProtocolBrennicPlusPlus, 0xFF, 0x0C, ErrorCode::BrenppMalformed},
        {devio::ProtocolBrennicPlusPlus, 0xFF, 0x0D, ErrorCode::BrenppUnknownError},
        {devio::ProtocolBrennicPlusPlus, 0xFF, 0x0E, ErrorCode::BrenppNotAuthorized},
        {devio::ProtocolBrennicPlusPlus, 0xFF, 0x0F, ErrorCode::BrenppUnknownError},
        {devio::ProtocolVexil10, 0x8F, 0x00, ErrorCode::Vxl10Success},
        {devio::ProtocolVexil10, 0x8F, 0x07, ErrorCode::Vxl10Busy},
        {devio::ProtocolVexil10, 0x8F, 0x0C, ErrorCode::Vxl10WrongPinCode},
        {devio::ProtocolVexil10, 0x8F, 0x0D, ErrorCode::Vxl10UnknownError},
        // The marker decides the Vexil 1.0 form whatever the request's protocol.
        {devio::ProtocolVexil20, 0x8F, 0x03, ErrorCode::Vxl10InvalidValue},
        {devio::ProtocolBrennicPlusPlus, 0x8F, 0x03, ErrorCode::Vxl10InvalidValue},
        // A Vexil 1.0 request answered in the Vexil 2.0 form reads it as Vexil 2.0.
        {devio::ProtocolVexil10, 0xFF, 0x02, ErrorCode::Vxl20InvalidArgument},
    };
    for (const error_row& row : rows) {
        SCOPED_TRACE(::testing::Message() << devio::protocol_type_name(row.protocol) << " marker "
                                          << int(row.marker) << " number " << int(row.number));
        auto r = request({0x10, 0xFF, 0x03, 0x1A}, {}, row.protocol);
        // Bytes 3 and 4 repeat the request's feature index and function byte, which leaves the
        // error number in byte 5. Padding brings the report to 20 bytes.
        r->set_response(
            devio::vexil::pad_input_report({0x10, 0xFF, row.marker, 0x03, 0x1A, row.number}));
        // The check must come first: it is what fills the thread's last error, read on the next
        // lines, and what stores the failure in the request.
        EXPECT_FALSE(r->check_response());
        EXPECT_EQ(devio::get_last_error().code(), row.code);
        EXPECT_EQ(devio::get_last_error().sys(), row.number);
        // The failure is kept in the request, so its future fails with the typed class.
        EXPECT_EQ(r->error().code(), row.code);
        // The future must report the same code and raw number as the check did, so a caller that
        // waits loses nothing against one that reads the last error.
        auto f = r->get_future();
        r->complete();
        DeviceRequest::start_continuation(r);
        try {
            f.get();
            ADD_FAILURE() << "an error answer must fail the future";
        } catch (const devio::DevioException& e) {
            EXPECT_EQ(e.info().code(), row.code);
            EXPECT_EQ(e.info().sys(), row.number);
        }
    }
}

// No check_response is called here, so start_continuation has to judge the stored answer itself
// and choose the exception class that belongs to the code.
TEST(RequestErrorAnswer, Vexil20HwErrorReadsAsItsClass) {
    auto r = request({0x10, 0xFF, 0x03, 0x1A});
    const Bytes answer = devio::vexil::pad_input_report({0x10, 0xFF, 0xFF, 0x03, 0x1A, 0x04});
    ASSERT_TRUE(r->matches(answer));
    r->set_response(answer);
    auto f = r->get_future();
    DeviceRequest::start_continuation(r);
    EXPECT_THROW(f.get(), devio::DevioExceptionVxl20HwError);
}

// The future yields the full padded report, header included, while response_params leaves out the
// four header bytes: 20 bytes give 16 parameters.
TEST(RequestOutcome, AnAnswerFulfilsTheFutureWithTheWholeReport) {
    auto r = request({0x10, 0xFF, 0x00, 0x1A, 0x10, 0x00});
    const Bytes answer = devio::vexil::pad_input_report({0x11, 0xFF, 0x00, 0x1A, 0x01, 0x00, 0x02});
    r->set_response(answer);
    EXPECT_TRUE(r->check_response());
    EXPECT_EQ(r->response_params(), Bytes(answer.begin() + 4, answer.end()));
    auto f = r->get_future();
    DeviceRequest::start_continuation(r);
    EXPECT_EQ(f.get(), answer);
}

TEST(RequestOutcome, AStoredErrorWinsOverAnEmptyAnswer) {
    auto r = request({0x10, 0xFF, 0x00, 0x1A});
    // Nothing has been stored yet, so emptiness alone is not a failure. Whoever gives up on an
    // answer has to store an error, or the request would count as successful.
    EXPECT_TRUE(r->check_response()) << "an empty answer without error is a success";
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Success);
    r->set_error(ErrorCode::NoResponse);
    EXPECT_FALSE(r->check_response());
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::NoResponse);
    auto f = r->get_future();
    DeviceRequest::start_continuation(r);
    EXPECT_THROW(f.get(), devio::DevioExceptionNoResponse);

    // A request that is tried again must drop the error of the earlier attempt, otherwise the
    // check would go on failing as it does above.
    auto retried = request({0x10, 0xFF, 0x00, 0x1A});
    retried->set_error(ErrorCode::NoResponse);
    retried->clear_error();
    EXPECT_TRUE(retried->check_response());
}

TEST(RequestOutcome, CaptureErrorKeepsTheThreadsLastError) {
    auto r = request({0x10, 0xFF, 0x00, 0x1A});
    devio::set_last_error(ErrorCode::WriteError, "write failed", 5);
    r->capture_error();
    // Overwriting the last error after the capture shows that the request holds a copy: were it
    // read only at the check, the result would be Success.
    devio::set_last_error(ErrorCode::Success, nullptr, 0);
    EXPECT_FALSE(r->check_response());
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::WriteError);
    EXPECT_EQ(devio::get_last_error().sys(), 5u);
}

TEST(RequestOutcome, AnUnfulfilledRequestBreaksItsPromise) {
    // Declared outside the block so that it outlives the request. Leaving the block drops the
    // request with no outcome set, and the waiting side gets an exception instead of waiting for
    // good.
    devio::future<Bytes> f;
    {
        auto r = request({0x10, 0xFF, 0x00, 0x1A});
        f = r->get_future();
    }
    EXPECT_THROW(f.get(), devio::future_error);
}

// The first continuation settles the outcome for good. An error stored afterwards neither replaces
// the answer nor makes the second call throw, so two paths that both finish a request do no harm
// here.
TEST(RequestOutcome, ASecondContinuationLeavesTheFirstOutcome) {
    auto r = request({0x10, 0xFF, 0x00, 0x1A});
    r->set_response({0x10, 0xFF, 0x00, 0x1A, 0x07});
    auto f = r->get_future();
    DeviceRequest::start_continuation(r);
    r->set_error(ErrorCode::Abandoned);
    EXPECT_NO_THROW(DeviceRequest::start_continuation(r));
    EXPECT_EQ(f.get(), Bytes({0x10, 0xFF, 0x00, 0x1A, 0x07}));
}

// Vexil 2.0 carries the value in byte 6 and asks for it back through match position 2. Brennic
// carries it in byte 4 with no match position, and the Vexil 1.0 ping leaves it out. Byte 3 is
// 0x1B: function 1 in the upper half, software id 0x0B in the lower.
TEST(PingRequest, CarriesItsValueWhereTheProtocolExpectsIt) {
    struct row {
        devio::ProtocolType protocol;
        Bytes data;
        std::vector<unsigned> offsets;
    };
    const row rows[] = {
        {devio::ProtocolVexil20, {0x10, 0xFF, 0x00, 0x1B, 0x00, 0x00, 0x5A}, {2}},
        {devio::ProtocolBrennicPlusPlus, {0x10, 0xFF, 0x00, 0x1B, 0x5A, 0x00, 0x00}, {}},
        {devio::ProtocolVexil10, {0x10, 0xFF, 0x00, 0x1B, 0x00, 0x00, 0x00}, {}},
    };
    // The origin addresses feature index 5, which shows that a ping goes to index 0 and does not
    // inherit the index.
    auto origin = request({0x10, 0xFF, 0x05, 0x1B});
    for (const row& r : rows) {
        SCOPED_TRACE(devio::protocol_type_name(r.protocol));
        auto ping = origin->build_ping_request(0x0B, 0x5A, r.protocol);
        EXPECT_EQ(ping->data(), r.data);
        EXPECT_EQ(ping->match_offsets(), r.offsets);
        EXPECT_EQ(ping->cached(), Cached::No);
        EXPECT_EQ(ping->options(), devio::RequestOptionsNone);
        EXPECT_EQ(ping->protocol(), r.protocol);
    }
}

TEST(PingRequest, OnlyItsOwnEchoAnswersAVexil20Ping) {
    auto origin = request({0x10, 0xFF, 0x05, 0x1B});
    auto v20 = origin->build_ping_request(0x0B, 0x5A, devio::ProtocolVexil20);
    // Bytes 4 and 5 differ from the zeros that were sent and are not compared; only the value in
    // byte 6 decides, so a late echo of another ping is turned down.
    EXPECT_TRUE(v20->matches(devio::vexil::pad_input_report({0x10, 0xFF, 0x00, 0x1B, 4, 5, 0x5A})));
    EXPECT_FALSE(
        v20->matches(devio::vexil::pad_input_report({0x10, 0xFF, 0x00, 0x1B, 4, 5, 0x3C})));
    // Without a match position the Brennic ping accepts any echo: 0x3C comes back for 0x5A and
    // still matches.
    auto brennic = origin->build_ping_request(0x0B, 0x5A, devio::ProtocolBrennicPlusPlus);
    EXPECT_TRUE(
        brennic->matches(devio::vexil::pad_input_report({0x12, 0xFF, 0x00, 0x1B, 0x3C, 0, 0})));
}

// Caching is asked for in each row but kept only for feature indexes below 0x80: 0x7F keeps it,
// 0x80 loses it. A request too short to have an index keeps it as well.
TEST(RequestFields, CacheSanityCheckRefusesHighFeatureIndexes) {
    struct row {
        Bytes data;
        Cached stored;
    };
    const row rows[] = {
        {{0x10, 0xFF, 0x81, 0x00}, Cached::No},
        {{0x10, 0xFF, 0x80, 0x00}, Cached::No},
        {{0x10, 0xFF, 0xFF, 0x00}, Cached::No},
        {{0x10, 0xFF, 0x7F, 0x00}, Cached::Yes},
        {{0x10, 0xFF}, Cached::Yes},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.data));
        // Created directly, because the helper above would ask for no caching and hide the effect.
        auto req = DeviceRequest::create(r.data, Cached::Yes, {}, devio::ProtocolVexil20);
        EXPECT_EQ(req->cached(), r.stored);
    }
}

// complete and cancel return whether their flag was set before the call, so the first call gives
// false and the second true. Completion outranks a start: starting afterwards leaves the state
// Completed.
TEST(RequestFields, StateFollowsTheFlags) {
    auto r = request({0x10, 0xFF, 0x00, 0x1A});
    EXPECT_EQ(r->state(), devio::RequestState::NotStarted);
    EXPECT_FALSE(r->complete());
    EXPECT_EQ(r->state(), devio::RequestState::Completed) << "completed without a start";
    EXPECT_TRUE(r->complete());
    EXPECT_FALSE(r->start());
    EXPECT_EQ(r->state(), devio::RequestState::Completed);
    EXPECT_FALSE(r->cancel());
    EXPECT_TRUE(r->cancel());
    EXPECT_TRUE(r->is_cancelled());
    EXPECT_EQ(r->self_ptr(), r);
}

TEST(RequestFields, ToStringShowsAtMost32Bytes) {
    Bytes data(40);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<Byte>(0xA0 + i);
    const std::string text = request(data)->to_string();
    // Two digits for each of 32 bytes and 31 spaces between them make 95 characters. The last byte
    // shown is 0xA0 + 31 = 0xBF, and nothing marks the eight left out.
    EXPECT_EQ(text.size(), 32u * 3 - 1);
    EXPECT_EQ(text.substr(0, 11), "A0 A1 A2 A3");
    EXPECT_EQ(text.substr(text.size() - 2), "BF");
}

TEST(RequestFields, SoftwareIdParamsAndUpdate) {
    auto r = request({0x10, 0xFF, 0x02, 0x1A, 0x07, 0x08});
    // Only the lower half of byte 3 is replaced, so function 1 survives: 0x1A becomes 0x1C.
    r->set_swid(0x0C);
    EXPECT_EQ(r->data()[3], 0x1C);
    EXPECT_EQ(r->params(), Bytes({0x07, 0x08}));
    auto newer = request({0x10, 0xFF, 0x02, 0x1A, 0x09});
    // The newer bytes replace the old ones entirely, length included, so no parameter of the
    // longer request is left behind.
    r->update(*newer);
    EXPECT_EQ(r->data(), newer->data());
    EXPECT_EQ(r->params(), Bytes({0x09}));
    auto head_only = request({0x10, 0xFF, 0x02});
    // With three bytes there is no byte 3 to hold the id; the request stays as it is and is not
    // lengthened.
    head_only->set_swid(3);
    EXPECT_EQ(head_only->data(), Bytes({0x10, 0xFF, 0x02}));
    EXPECT_TRUE(head_only->params().empty());
    auto buffer = request({0x10});
    // The buffer belongs to the request and becomes its response, zero-filled: of 20 bytes, the 16
    // after the header are seen as parameters.
    EXPECT_EQ(buffer->response_buffer(20).size(), 20u);
    EXPECT_TRUE(buffer->response_params() == Bytes(16, 0));
}

TEST(VexilReport, CommandsUseTheShortReportWhileTheyFitInSevenBytes) {
    for (std::size_t n = 0; n <= 16; ++n) {
        SCOPED_TRACE(n);
        const Bytes cmd = devio::vexil::build_command(0xFF, 0x05, 0x2, 0x0A, Bytes(n, 0x33));
        ASSERT_EQ(cmd.size(), 4 + n);
        // Up to three parameters fit beside the four header bytes: n = 3 gives 7 bytes and id
        // 0x10, n = 4 gives 8 bytes and id 0x11. The command itself is not padded, as its size
        // shows.
        EXPECT_EQ(cmd[0], 4 + n <= 7 ? 0x10 : 0x11);
        EXPECT_EQ(cmd[1], 0xFF);
        EXPECT_EQ(cmd[2], 0x05);
        EXPECT_EQ(cmd[3], 0x2A);
    }
}

// Twenty bytes is a minimum, not a fixed size: shorter reports are filled with zeros, and a
// 32-byte one passes through uncut.
TEST(VexilReport, InputReportsArePaddedToTwentyBytes) {
    EXPECT_EQ(devio::vexil::pad_input_report({}), Bytes(20, 0));
    EXPECT_EQ(devio::vexil::pad_input_report({0x10, 0xFF}).size(), 20u);
    EXPECT_EQ(devio::vexil::pad_input_report(Bytes(32, 1)), Bytes(32, 1));
}

} // namespace
