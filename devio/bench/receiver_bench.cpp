// What bringing up a receiver's paired devices costs, next to its floor in the same run:
//
//   - "enumeration" and "latency floor": a receiver bus on a simulated receiver with six
//     paired mice (20 features each) whose reports come 1 ms after the request (real clock),
//     from the moment the manager would subscribe to the bus and enumerate it until every
//     slot device has arrived and a Device built on each (one after the other, as the manager
//     plugs them) has discovered its features. The floor is what the simulator made the run
//     wait: the answers it handed to the host (its own and its slot devices') times the
//     latency; the notifications arrive together with the answers they precede and add
//     nothing. "ratio" is the median enumeration over the median floor (goal: at most 1.2).
//   - "own cost": the same with the simulator's latency at 0, which leaves the library's own
//     work (and the simulator's); per_answer_us divides it by the answers the run needed.
//
// --trace prints one run's requests and answers with their times on standard error instead,
// to see where a run spends the time the latency does not explain. Only benchmark output goes
// to standard output, so --benchmark_format=json stays pure JSON.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_receivers.h"
#include "bench_support.h"
#include "devio/core/device.h"
#include "devio/core/receiver_interface.h"
#include "devio/receiver/varrow_bus.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/sync_call.h"
#include "devio/runtime/weak_executor.h"
#include "devio/testing/sim_hardware_device.h"
#include "ombi/platform/clock.h"
#include "ombi/sim/device_description.h"
#include "ombi/sim/receiver_description.h"
#include "ombi/sim/simulated_receiver.h"
#include "support/fake_device_manager.h"

namespace {

using Bytes = std::vector<devio::Byte>;
using nanoseconds = std::chrono::duration<double, std::nano>;
using devio::bench::percentile;

constexpr int kSlots = 6;
constexpr auto kLatency = std::chrono::milliseconds(1);

ombi::sim::receiver_description bench_receiver(std::chrono::milliseconds latency) {
    const ombi::sim::device_description mouse = ombi::sim::load_description(
        std::string(OMBI_BENCH_DATA_DIR) + "/bench_mouse_20_features.json");
    ombi::sim::receiver_description d =
        devio::bench::varrow_receiver_with_mice(mouse, kSlots, latency, 0x6A90);
    d.slot_count = kSlots;
    d.seed = 1;
    return d;
}

// Takes the bus's PlugUnplug events as the manager does; during an enumeration there are none.
class plug_sink : public devio::Subscriber<devio::IIHardwareBus::PlugUnplug> {
public:
    void onPlug(std::shared_ptr<devio::IHardwareDevice>) override {}
    void onUnplug(std::shared_ptr<devio::IHardwareDevice>) override {}
    void onPowerChange(bool) override {}
};

// A receiver bus on a simulated receiver on the tests' fake manager, made and initialised as
// the manager does before it subscribes; `run` does the rest and is what is timed.
struct receiver_run {
    explicit receiver_run(std::chrono::milliseconds latency)
        : manager(std::make_shared<devio::testing::fake_device_manager>()),
          model(std::make_shared<ombi::sim::simulated_receiver>(bench_receiver(latency),
                                                                "sim:bench-receiver")),
          hardware(ombi::sim::sim_hardware_device::create(model)) {
        bus = devio::VarrowBus::create(manager, hardware, manager->configuration, kSlots,
                                       devio::ReceiverKind::Varrow);
        bus->initDevice(manager);
        bus->set_feature_protocol(devio::ProtocolVexil10);
        settle();
    }
    ~receiver_run() {
        plugs->unsubscribe(std::static_pointer_cast<devio::IHardwareBus>(bus));
        for (const std::shared_ptr<devio::Device>& d : devices)
            d->uninitDevice();
        std::vector<std::weak_ptr<devio::Device>> gone(devices.begin(), devices.end());
        gone.push_back(bus);
        devices.clear();
        bus.reset();
        for (const std::weak_ptr<devio::Device>& g : gone)
            for (int i = 0; i < 10000 && !g.expired(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        settle();
        model->set_input_sink(nullptr);
    }
    receiver_run(const receiver_run&) = delete;
    receiver_run& operator=(const receiver_run&) = delete;

    void settle() {
        for (int i = 0; i < 3; ++i)
            manager->jobs.async([] {}, "settle").get();
    }

    // Subscribes (which has the receiver notify), enumerates, then builds a Device on each
    // slot device and discovers its features. False when something did not arrive.
    bool run() {
        plugs->subscribe(std::static_pointer_cast<devio::IHardwareBus>(bus),
                         devio::weak_executor(manager->jobs, std::weak_ptr<void>(plugs)));
        if (!devio::wait_for_completion(bus->enumerate_devices()))
            return false;
        const std::vector<std::shared_ptr<devio::IHardwareDevice>> slots = bus->devices();
        if (slots.size() != static_cast<std::size_t>(kSlots))
            return false;
        for (const std::shared_ptr<devio::IHardwareDevice>& slot : slots) {
            std::shared_ptr<devio::Device> d =
                devio::Device::create(manager, slot, manager->configuration);
            d->initDevice(manager);
            devices.push_back(d);
            features += d->features().size();
        }
        return features == static_cast<std::size_t>(kSlots) * 20;
    }

    std::shared_ptr<devio::testing::fake_device_manager> manager;
    std::shared_ptr<ombi::sim::simulated_receiver> model;
    std::shared_ptr<ombi::sim::sim_hardware_device> hardware;
    std::shared_ptr<devio::VarrowBus> bus;
    std::shared_ptr<plug_sink> plugs = std::make_shared<plug_sink>();
    std::vector<std::shared_ptr<devio::Device>> devices;
    std::size_t features = 0;
};

struct figures {
    std::vector<double> elapsed; // nanoseconds
    std::vector<double> floor;   // nanoseconds
    double answers = 0;
    double notifications = 0;
};

figures g_enumeration;

// One timed run per iteration; the rig's set-up and tear-down are not timed.
void measure(benchmark::State& state, std::chrono::milliseconds latency, figures& out) {
    for (auto _ : state) {
        state.PauseTiming();
        auto r = std::make_unique<receiver_run>(latency);
        const std::size_t answers_before = r->model->answers_sent();
        const std::size_t notifications_before = r->model->notifications_sent();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = r->run();
        const nanoseconds elapsed = std::chrono::steady_clock::now() - start;
        state.PauseTiming();
        const std::size_t answers = r->model->answers_sent() - answers_before;
        out.elapsed.push_back(elapsed.count());
        out.floor.push_back(static_cast<double>(answers) * nanoseconds(latency).count());
        out.answers = static_cast<double>(answers);
        out.notifications =
            static_cast<double>(r->model->notifications_sent() - notifications_before);
        state.SetIterationTime(elapsed.count() * 1e-9);
        r.reset();
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("a slot device did not arrive with its features");
            break;
        }
    }
    state.counters["answers"] = out.answers;
    state.counters["notifications"] = out.notifications;
}

void BM_Enumeration(benchmark::State& state) {
    g_enumeration = {};
    measure(state, kLatency, g_enumeration);
    const double p50 = percentile(g_enumeration.elapsed, 0.5);
    const double floor = percentile(g_enumeration.floor, 0.5);
    state.counters["p50_ms"] = p50 * 1e-6;
    state.counters["p90_ms"] = percentile(g_enumeration.elapsed, 0.9) * 1e-6;
    state.counters["ratio"] = floor > 0 ? p50 / floor : 0;
}

// Not a measurement: the floor the enumeration above found, shown as its neighbour.
void BM_LatencyFloor(benchmark::State& state) {
    const double floor = percentile(g_enumeration.floor, 0.5);
    for (auto _ : state)
        state.SetIterationTime(floor * 1e-9);
    state.counters["p50_ms"] = floor * 1e-6;
    state.counters["answers"] = g_enumeration.answers;
}

void BM_OwnCost(benchmark::State& state) {
    figures own;
    measure(state, std::chrono::milliseconds(0), own);
    const double p50 = percentile(own.elapsed, 0.5);
    state.counters["p50_ms"] = p50 * 1e-6;
    state.counters["per_answer_us"] = own.answers > 0 ? p50 * 1e-3 / own.answers : 0;
}

// With --trace: one run at 1 ms, each report on the receiver's wire with its time on
// standard error (when the host wrote it, when the receiver's answer or notification
// arrived, and the gap before it).
class wire_trace : public devio::Subscriber<devio::IIHardwareDevice::Read>,
                   public devio::Subscriber<devio::IIHardwareDevice::Write>,
                   public devio::bench::timed_report_log {
public:
    void onRead(std::vector<devio::Byte> data, unsigned, unsigned) override { add(false, data); }
    void onWrite(std::vector<devio::Byte> data, devio::ErrorCode, unsigned) override {
        add(true, data);
    }
    void onTrafficRead(std::vector<devio::Byte>, devio::ErrorCode, unsigned) override {}
};

int trace_run() {
    // The first run of the process also fills the feature registry; the traced one is the
    // third, as a benchmark iteration would be.
    for (int i = 0; i < 3; ++i) {
        receiver_run r(kLatency);
        auto trace = std::make_shared<wire_trace>();
        using ReadSide = devio::Subscriber<devio::IIHardwareDevice::Read>;
        using WriteSide = devio::Subscriber<devio::IIHardwareDevice::Write>;
        trace->ReadSide::subscribe(devio::IHardwareDevice::read_producer(r.hardware),
                                   devio::immediate_executor());
        trace->WriteSide::subscribe(devio::IHardwareDevice::write_producer(r.hardware),
                                    devio::immediate_executor());
        const std::size_t answers_before = r.model->answers_sent();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = r.run();
        const auto end = std::chrono::steady_clock::now();
        trace->ReadSide::unsubscribe(devio::IHardwareDevice::read_producer(r.hardware));
        trace->WriteSide::unsubscribe(devio::IHardwareDevice::write_producer(r.hardware));
        if (i < 2)
            continue;
        auto us = [](std::chrono::steady_clock::duration d) {
            return std::chrono::duration<double, std::micro>(d).count();
        };
        std::fprintf(stderr, "   at_us  what     gap_us  bytes\n");
        auto previous = start;
        double waiting = 0; // from a write to the next read
        double working = 0; // from a read to the next write
        for (const auto& e : trace->events()) {
            const double gap = us(e.at - previous);
            std::fprintf(stderr, "%8.0f  %s  %8.0f  %s\n", us(e.at - start),
                         e.sent ? "write" : "read ", gap, devio::bench::hex_head(e.bytes).c_str());
            (e.sent ? working : waiting) += gap;
            previous = e.at;
        }
        std::fprintf(stderr,
                     "%s: %zu answers in %.0f us: %.0f us before reads, %.0f us before writes, "
                     "%.0f us after the last\n",
                     ok ? "complete" : "INCOMPLETE", r.model->answers_sent() - answers_before,
                     us(end - start), waiting, working, us(end - previous));
    }
    return 0;
}

} // namespace

BENCHMARK(BM_Enumeration)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LatencyFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OwnCost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
    devio::bench::use_scratch_folders("/tmp/devio_receiver_bench.XXXXXX");
    if (argc == 2 && std::string(argv[1]) == "--trace")
        return trace_run();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double p50 = percentile(g_enumeration.elapsed, 0.5);
    const double floor = percentile(g_enumeration.floor, 0.5);
    if (floor > 0)
        std::fprintf(stderr, "enumeration %.1f ms over a latency floor of %.1f ms: ratio %.2f\n",
                     p50 * 1e-6, floor * 1e-6, p50 / floor);
    return 0;
}
