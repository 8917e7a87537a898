// Register commands from the device core's request engine to a simulated receiver: the
// receiver's answers and error reports must match the engine's rules (echoed head, pages by
// match position, error reports naming the command) and map to the Vexil 1.0 error codes.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/report_dispatch.h"
#include "devio/core/request_engine.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/job_queue.h"
#include "devio/testing/sim_hardware_device.h"
#include "receiver_test_support.h"

namespace {

using devio::Byte;
using devio::ErrorCode;
using Bytes = std::vector<Byte>;
using namespace ombi::sim;
using namespace ombi::sim::testing;

// Closes the loop between engine and receiver: the engine writes through the hardware adapter, the
// model's answer returns as a Read event, and the dispatcher hands it to the engine, which
// completes the future that send returned.
class engine_on_receiver : public devio::Subscriber<devio::IIHardwareDevice::Read> {
public:
    explicit engine_on_receiver(receiver_description d)
        : model(std::make_shared<simulated_receiver>(std::move(d), "sim:engine", clock)),
          hardware(sim_hardware_device::create(model)) {
        devio::RequestEngine::Context c;
        c.hardware = hardware;
        c.jobs = jobs;
        c.clock = &clock;
        c.protocol = devio::ProtocolVexil10;
        engine = devio::RequestEngine::create(c);
        devio::ReportDispatch::Context dc;
        dc.engine = engine;
        // This rig has no feature objects to look up, so the dispatcher finds none for any index.
        dc.feature_at = [](Byte) { return nullptr; };
        dc.clock = &clock;
        dispatch = std::make_unique<devio::ReportDispatch>(dc);
        // Comes after the dispatcher exists, since onRead dereferences it, and before open, so no
        // report is missed.
        subscribe(devio::IHardwareDevice::read_producer(hardware), devio::immediate_executor());
        (void)hardware->open();
    }
    // The sink is cleared before any member goes. `dispatch` is declared last and so destroyed
    // first; a report delivered after that would reach a dead dispatcher.
    ~engine_on_receiver() override { model->set_input_sink(nullptr); }

    void onRead(Bytes data, unsigned, unsigned) override { dispatch->dispatch(data); }

    // Declared first because the model, the engine and the dispatcher use it and must be gone
    // before it is. Nothing in the test advances it.
    ombi::platform::manual_clock clock;
    devio::job_queue jobs{"devio internal jobs", devio::job_queue::nonblocking, 1};
    std::shared_ptr<simulated_receiver> model;
    std::shared_ptr<sim_hardware_device> hardware;
    std::shared_ptr<devio::RequestEngine> engine;
    std::unique_ptr<devio::ReportDispatch> dispatch;
};

struct engine_case {
    const char* what;
    receiver_kind kind;
    int slot_count;
    std::string request;
    // Positions of parameters the answer must repeat, besides the head. In the paged read, {0} is
    // the 0x20 after the register, found at the same place in the answer.
    std::vector<unsigned> match;
    std::string answer; // the answer's first bytes, when it succeeds
    ErrorCode code;     // Success, or the failure
};

// Short requests may be answered by long reports, as 10 becoming 11 in the paged reads shows. A
// receiver with one slot is already full with its mouse, which is what makes the pairing case
// fail.
const engine_case k_engine_cases[] = {
    {"connection state",
     receiver_kind::varrow,
     6,
     "10 ff 81 02 00 00 00",
     {},
     "10 ff 81 02 00 01 05",
     ErrorCode::Success},
    {"a paged read with the page to match",
     receiver_kind::varrow,
     6,
     "10 ff 83 b5 20 00 00",
     {0},
     "11 ff 83 b5 20 00 00 6a 82 04 00 02",
     ErrorCode::Success},
    {"a Halcyn name page",
     receiver_kind::halcyn,
     6,
     "10 ff 83 b5 61 02 00",
     {0},
     "11 ff 83 b5 61 02 20 4d 6f 75 73 65",
     ErrorCode::Success},
    {"a page of an empty slot",
     receiver_kind::varrow,
     6,
     "10 ff 83 b5 23 00 00",
     {0},
     "",
     ErrorCode::Vxl10InvalidValue},
    {"a register of the other family",
     receiver_kind::halcyn,
     6,
     "10 ff 80 b2 01 00 00",
     {},
     "",
     ErrorCode::Vxl10InvalidAddress},
    {"a feature call to the receiver",
     receiver_kind::varrow,
     6,
     "10 ff 00 1a 00 00 00",
     {},
     "",
     ErrorCode::Vxl10InvalidSubid},
    {"pairing on a full receiver",
     receiver_kind::halcyn,
     1,
     "11 ff 82 c1 01 00 06 05 04 03 02 01 01 14 00 00 00 00 00 00",
     {},
     "",
     ErrorCode::Vxl10TooManyDevices},
    {"unpairing an empty slot",
     receiver_kind::varrow,
     6,
     "10 ff 80 b2 03 04 00",
     {},
     "",
     ErrorCode::Vxl10UnknownDevice},
};

class receiver_engine : public ::testing::TestWithParam<engine_case> {};

TEST_P(receiver_engine, CommandsGetTheirAnswerOrTheirCode) {
    const engine_case& c = GetParam();
    SCOPED_TRACE(c.what);
    engine_on_receiver rig(ombi::sim::testing::receiver_with_mouse(c.kind, c.slot_count));
    // Starts as Success and changes only on an exception, so a command that wrongly succeeds fails
    // the comparison just as one that wrongly throws does.
    ErrorCode code = ErrorCode::Success;
    Bytes answer;
    try {
        answer = rig.engine
                     ->send(ombi::sim::testing::bytes(c.request), devio::Cached::No, c.match,
                            nullptr, 0, 0)
                     .get();
    } catch (const devio::DevioException& e) {
        code = e.info().code();
    }
    EXPECT_EQ(code, c.code);
    if (c.code == ErrorCode::Success) {
        const Bytes expected = ombi::sim::testing::bytes(c.answer);
        // The table gives only the first bytes of an answer. The size check is fatal because the
        // range below would otherwise run past the end of a shorter answer.
        ASSERT_GE(answer.size(), expected.size());
        EXPECT_EQ(Bytes(answer.begin(), answer.begin() + static_cast<long>(expected.size())),
                  expected);
    }
}

// Test names allow no spaces, so cases are named by index, case0 onwards, and the readable text
// goes into the trace.
INSTANTIATE_TEST_SUITE_P(table, receiver_engine, ::testing::ValuesIn(k_engine_cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

} // namespace
