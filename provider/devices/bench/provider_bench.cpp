// How long the device provider takes from a Halcyn receiver plugged in (after "/devio/start")
// to the state broadcast that shows the last of its six paired devices ACTIVE, next to the
// time the receiver's answers take one after another:
//
//   - "provider arrival": the receiver at 1 ms report latency (real clock) in the sim HID
//     backend; the clock runs from the plug to that last broadcast, through the router.
//   - "latency floor": every answer the receiver handed over up to then (its own and its
//     devices'), counted by the simulator, paid the latency once: that count times the latency,
//     counted as the manager benchmark counts it. It is the time those answers take one after
//     another; the receiver answers its devices side by side (each report is due the latency
//     after its request, as the simulator models it), and the provider asks the six devices at
//     once, so an arrival that leaves the wire seldom idle comes in under it.
//
// "ratio" is the median arrival over the median floor (goal: at most 1.3): a counter of the
// arrival, and a line on standard error at the end, so that JSON output stays JSON. The same
// road at latency 0 gives the provider's own cost per device. Each run has a router, a library
// and a provider of its own, made and released outside the measured time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <ombi/protocol/devices.pb.h>
#include <ombi/protocol/message.pb.h>

#include "devio/facade/cdevio.h"
#include "devio/manager/device_manager.h"
#include "ombi/devices/dp_endpoint.h"
#include "ombi/devices/routes.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/hid_sim.h"
#include "ombi/router/endpoint_base.h"
#include "ombi/router/router.h"
#include "ombi/sim/hid_plug.h"
#include "ombi/sim/scenario.h"
#include "ombi/sim/simulated_receiver.h"

// Last: Qt's keywords would stand for names in the headers above.
#include <QCoreApplication>

namespace {

namespace pd = ombi::protocol::devices;
using clock_type = std::chrono::steady_clock;

constexpr int kRuns = 15;
constexpr int kDevices = 6;
constexpr std::uint16_t kFirstPid = 0x6B00;

// Notes the moment the last of the devices is reported ACTIVE, and what the receiver's path
// cost until then.
class active_watch : public ombi::router::endpoint_base {
public:
    explicit active_watch(std::shared_ptr<ombi::sim::simulated_receiver> receiver)
        : endpoint_base("provider_bench_watch"), receiver_(std::move(receiver)) {}
    void on_register() override {
        register_subscription(
            ombi::devices::routes::state_changed, [this](const ombi::router::request_ptr& r) {
                pd::Device::Info info;
                if (r->message().payload().UnpackTo(&info) && info.state() == pd::Device::ACTIVE &&
                    info.pid() >= kFirstPid && info.pid() < kFirstPid + kDevices)
                    note(info.id());
                return r->complete();
            });
    }
    bool done(clock_type::time_point* at, std::size_t* answers) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (active_.size() < kDevices)
            return false;
        *at = at_;
        *answers = answers_;
        return true;
    }

private:
    void note(const std::string& id) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!active_.insert(id).second || active_.size() != kDevices)
            return;
        at_ = clock_type::now();
        answers_ = receiver_->answers_sent();
    }
    std::shared_ptr<ombi::sim::simulated_receiver> receiver_;
    std::mutex mutex_;
    std::set<std::string> active_;
    clock_type::time_point at_;
    std::size_t answers_ = 0;
};

ombi::sim::receiver_description halcyn_with_devices(std::chrono::milliseconds latency) {
    const ombi::sim::scenario s = ombi::sim::default_scenario();
    ombi::sim::receiver_description d = s.receivers.at(0).description;
    d.nearby.clear();
    d.timings.latency = latency;
    ombi::sim::paired_slot mouse = d.paired.at(0);
    // The battery held still: a step would add events to what is measured.
    mouse.device.battery_steps = {};
    d.paired.clear();
    for (int slot = 0; slot < kDevices; ++slot) {
        ombi::sim::paired_slot p = mouse;
        p.slot = slot;
        p.device.product_id = kFirstPid + slot;
        d.paired.push_back(p);
    }
    return d;
}

void pump_until(const std::function<bool()>& condition) {
    const auto deadline = clock_type::now() + std::chrono::seconds(60);
    while (!condition() && clock_type::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::yield();
    }
}

struct run_result {
    double arrival_ms = 0;
    double floor_ms = 0;
    bool ok = false;
};

run_result run_once(std::chrono::milliseconds latency) {
    run_result out;
    ombi::router::router::create("OmbiQuen");
    auto backend = std::make_shared<ombi::platform::hid::sim_backend>();
    auto receiver = std::make_shared<ombi::sim::simulated_receiver>(
        halcyn_with_devices(latency), "sim:halcyn_bench", ombi::platform::real_clock());
    auto facade = std::make_shared<devio::CDevio>([backend] {
        devio::DeviceManager::Options o;
        o.hid_backend = backend;
        return std::shared_ptr<devio::IDeviceManager>(devio::DeviceManager::create(o));
    });
    auto watch = std::make_unique<active_watch>(receiver);
    active_watch* watching = watch.get();
    ombi::router::register_endpoint(std::move(watch));
    ombi::router::register_endpoint(
        ombi::dp_endpoint::make_endpoint(*facade, ombi::platform::real_clock()));
    ombi::router::router::instance()->start();

    auto started = ombi::router::set(ombi::devices::routes::devio_start);
    pump_until([&] { return started->is_ready(); });
    // The start runs on this thread after its reply: let it finish with nothing plugged.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    const auto plugged_at = clock_type::now();
    auto plug = ombi::sim::hid_plug::attach(*backend, receiver, 0x7A50);
    clock_type::time_point at;
    std::size_t answers = 0;
    pump_until([&] { return watching->done(&at, &answers); });
    if (watching->done(&at, &answers)) {
        out.ok = true;
        out.arrival_ms = std::chrono::duration<double, std::milli>(at - plugged_at).count();
        out.floor_ms = static_cast<double>(answers) *
                       std::chrono::duration<double, std::milli>(latency).count();
    }
    ombi::router::router::instance()->stop();
    QCoreApplication::processEvents();
    ombi::router::router::destroy();
    facade->shutdown();
    plug.reset();
    facade.reset();
    return out;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double g_arrival_ms = 0;
double g_floor_ms = 0;
double g_bare_ms = 0;
// One entry per repetition, for the summary: the middle one stands for the run.
struct repetition {
    double arrival_ms;
    double floor_ms;
};
std::vector<repetition> g_repetitions;
std::vector<double> g_bare_repetitions;

void BM_ProviderArrival(benchmark::State& state) {
    std::vector<double> arrivals, floors;
    for (auto _ : state) {
        const run_result r = run_once(std::chrono::milliseconds(1));
        if (!r.ok) {
            state.SkipWithError("the receiver's devices did not all become ACTIVE");
            break;
        }
        state.SetIterationTime(r.arrival_ms * 1e-3);
        arrivals.push_back(r.arrival_ms);
        floors.push_back(r.floor_ms);
    }
    g_arrival_ms = median(arrivals);
    g_floor_ms = median(floors);
    if (g_floor_ms > 0)
        g_repetitions.push_back({g_arrival_ms, g_floor_ms});
    state.counters["p50_ms"] = g_arrival_ms;
    state.counters["floor_ms"] = g_floor_ms;
    state.counters["ratio"] = g_floor_ms > 0 ? g_arrival_ms / g_floor_ms : 0;
}

// Not a measurement: the floor the arrival runs above found, shown as their neighbour.
void BM_LatencyFloor(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(g_floor_ms * 1e-3);
    state.counters["p50_ms"] = g_floor_ms;
}

void BM_ProviderCostAtLatency0(benchmark::State& state) {
    std::vector<double> bare;
    for (auto _ : state) {
        const run_result r = run_once(std::chrono::milliseconds(0));
        if (!r.ok) {
            state.SkipWithError("the receiver's devices did not all become ACTIVE");
            break;
        }
        state.SetIterationTime(r.arrival_ms * 1e-3);
        bare.push_back(r.arrival_ms);
    }
    g_bare_ms = median(bare);
    if (g_bare_ms > 0)
        g_bare_repetitions.push_back(g_bare_ms);
    state.counters["p50_ms"] = g_bare_ms;
    state.counters["per_device_ms"] = g_bare_ms / kDevices;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("provider arrival/6 devices at 1 ms", BM_ProviderArrival)
        ->Iterations(kRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("latency floor/6 devices at 1 ms", BM_LatencyFloor)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("provider arrival/6 devices at 0 ms", BM_ProviderCostAtLatency0)
        ->Iterations(kRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // On standard error, so that JSON output stays JSON. With repetitions, the one whose ratio
    // is the middle one.
    if (!g_repetitions.empty()) {
        std::sort(g_repetitions.begin(), g_repetitions.end(),
                  [](const repetition& a, const repetition& b) {
                      return a.arrival_ms / a.floor_ms < b.arrival_ms / b.floor_ms;
                  });
        const repetition& middle = g_repetitions[g_repetitions.size() / 2];
        std::fprintf(stderr,
                     "provider arrival/latency floor at p50 (goal at most 1.3x): %.2fx (%.2f ms / "
                     "%.2f ms; middle of %zu repetitions)\n",
                     middle.arrival_ms / middle.floor_ms, middle.arrival_ms, middle.floor_ms,
                     g_repetitions.size());
    }
    if (!g_bare_repetitions.empty()) {
        const double bare = median(g_bare_repetitions);
        std::fprintf(stderr,
                     "cost per device at latency 0: %.2f ms (p50 %.2f ms for %d devices; middle "
                     "of %zu repetitions)\n",
                     bare / kDevices, bare, kDevices, g_bare_repetitions.size());
    }
    return 0;
}
