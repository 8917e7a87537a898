// What a feature request costs through the whole device core, each next to its floor in the
// same run:
//
//   - "baseline" and "round trip": one synchronous request and its answer. The baseline moves
//     the same bytes (the 7-byte ping request, the 20-byte answer) between two threads over a
//     socketpair: the least any answer from another thread can cost. The round trip is the
//     root's synchronous Ping through Device, its request engine and write thread, the
//     manager's job queue, the simulated device (no report latency) and report dispatch.
//     Each iteration is one request, timed on its own; the counters give the median (p50_ns)
//     and the 90th percentile of those samples, and the round trip's "ratio" is its median
//     over the baseline's median (goal: at most 3).
//   - "discovery" and "latency floor": Device::features() of a fresh device with 20 features
//     whose answers come 1 ms after each request (real clock). The floor is what the device
//     alone made discovery wait: the requests discovery wrote times the latency. "ratio" is
//     the median discovery over the median floor (goal: at most 1.2).
//   - "connect to ready" and its "latency floor": a device with 40 features spread over the
//     whole start-up table (see connect_ids) at 1 ms (real clock), from initDevice until
//     Device::features() is done and the interface of each of its features is fetched once
//     with get_feature<T>. The floor is the requests the device received times the latency;
//     "ratio" as above (goal: at most 1.2).
//
// --trace-discovery prints one discovery's requests and answers with their times instead;
// --trace-connect the same for one connect to ready (discovery, then the interfaces fetched).
// The ratios are printed on standard error at the end; only benchmark output goes to standard
// output, so --benchmark_format=json stays pure JSON.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "devio/core/device.h"
#include "devio/core/get_feature.h"
#include "devio/core/ifeature_0000_root.h"
#include "devio/features/feature_classes.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/sync_call.h"
#include "ombi/platform/clock.h"
#include "ombi/sim/device_description.h"
#include "support/sim_device.h"

namespace {

using Bytes = std::vector<devio::Byte>;
using nanoseconds = std::chrono::duration<double, std::nano>;
using devio::bench::percentile;
using devio::bench::socket_pair;

constexpr int kRoundTrips = 20000;
constexpr int kDiscoveries = 15;
constexpr auto kDiscoveryLatency = std::chrono::milliseconds(1);
constexpr int kRootId = 0x0000;

ombi::sim::device_description bench_description() {
    return ombi::sim::load_description(std::string(OMBI_BENCH_DATA_DIR) +
                                       "/bench_mouse_20_features.json");
}

struct pair_result {
    double p50 = 0; // nanoseconds
    double p90 = 0;
};
pair_result g_baseline;
pair_result g_round_trip;
pair_result g_discovery;
pair_result g_floor;
double g_discovery_requests = 0;
pair_result g_connect;
pair_result g_connect_floor;
double g_connect_requests = 0;

double ratio(const pair_result& measured, const pair_result& floor) {
    return floor.p50 > 0 ? measured.p50 / floor.p50 : 0;
}

void set_percentiles(benchmark::State& state, const pair_result& r, const char* unit) {
    const double scale = std::string(unit) == "ms" ? 1e-6 : 1;
    state.counters[std::string("p50_") + unit] = r.p50 * scale;
    state.counters[std::string("p90_") + unit] = r.p90 * scale;
}

pair_result summarise(const std::vector<double>& samples) {
    return {percentile(samples, 0.5), percentile(samples, 0.9)};
}

// The bytes of one root ping and its answer as the engine and the simulated device have them.
struct ping_bytes {
    Bytes request;
    Bytes answer;
};

// A Device on a simulated device on the test support's manager, its root found (which settles
// the protocol), so that a request goes straight to the device.
struct ready_device {
    devio::testing::sim_device_rig rig;
    std::shared_ptr<devio::IFeature0000Root> root;

    explicit ready_device(const char* path)
        : rig(ombi::platform::real_clock(), bench_description(), path) {
        std::shared_ptr<devio::IFeature> feature = rig.device->feature_by_id(kRootId);
        root = feature
                   ? std::dynamic_pointer_cast<devio::IFeature0000Root>(feature->shared_from_this())
                   : nullptr;
        if (!root) {
            std::fprintf(stderr, "request_bench: the simulated device has no root\n");
            std::exit(1);
        }
    }
};

ping_bytes ping_exchange() {
    ready_device d("sim:bench-bytes");
    const Bytes answer = devio::get_sync(d.root->PingRawAsync(0x5A));
    ping_bytes b;
    // The request as the engine writes it (the device's software id in the low nibble) and as
    // it travels, padded to a short report.
    b.request = {0x10, 0xFF, 0x00, static_cast<devio::Byte>(0x10 | (d.rig.device->swid() & 0x0F)),
                 0x00, 0x00, 0x5A};
    // The answer as it is read: a whole short or long report.
    b.answer = answer;
    if (!b.answer.empty())
        b.answer.resize(std::max<std::size_t>(b.answer.size(), b.answer[0] == 0x10 ? 7 : 20), 0);
    if (ombi::sim::sim_hardware_device::to_hid_report(d.rig.model->collections(), b.request) !=
        devio::ErrorCode::Success) {
        std::fprintf(stderr, "request_bench: the ping does not fit the device's reports\n");
        std::exit(1);
    }
    return b;
}

void BM_Baseline(benchmark::State& state) {
    const ping_bytes bytes = ping_exchange();
    socket_pair pair;
    // The device end: every request read is answered with the answer's bytes; it ends when
    // the host end shuts down.
    std::thread device([&] {
        Bytes buffer(64);
        for (;;) {
            const ssize_t got = ::recv(pair.b, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                return;
            if (::send(pair.b, bytes.answer.data(), bytes.answer.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(bytes.answer.size()))
                return;
        }
    });
    std::vector<double> samples;
    samples.reserve(kRoundTrips);
    Bytes buffer(64);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = ::send(pair.a, bytes.request.data(), bytes.request.size(), MSG_NOSIGNAL) ==
                            static_cast<ssize_t>(bytes.request.size()) &&
                        ::recv(pair.a, buffer.data(), buffer.size(), 0) ==
                            static_cast<ssize_t>(bytes.answer.size());
        samples.push_back(nanoseconds(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            state.SkipWithError("the socketpair exchange failed");
            break;
        }
    }
    ::shutdown(pair.a, SHUT_RDWR);
    device.join();
    g_baseline = summarise(samples);
    set_percentiles(state, g_baseline, "ns");
}

void BM_RoundTrip(benchmark::State& state) {
    ready_device d("sim:bench-round-trip");
    std::vector<double> samples;
    samples.reserve(kRoundTrips);
    devio::Byte value = 1;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = d.root->Ping(value);
        samples.push_back(nanoseconds(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            state.SkipWithError("Ping failed");
            break;
        }
        // A new value each time, so that no answer can stand for another.
        value = static_cast<devio::Byte>(value == 0xFF ? 1 : value + 1);
    }
    g_round_trip = summarise(samples);
    set_percentiles(state, g_round_trip, "ns");
    state.counters["ratio"] = ratio(g_round_trip, g_baseline);
}

void BM_Discovery(benchmark::State& state) {
    const ombi::sim::device_description description = bench_description();
    std::vector<double> samples;
    std::vector<double> floors;
    std::size_t features = 0;
    for (auto _ : state) {
        devio::testing::sim_device_rig rig(ombi::platform::real_clock(), description,
                                           "sim:bench-discovery");
        rig.model->set_latency(kDiscoveryLatency);
        const std::size_t before = rig.model->reports_received();
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::shared_ptr<devio::IFeature>> found = rig.device->features();
        const nanoseconds elapsed = std::chrono::steady_clock::now() - start;
        const std::size_t requests = rig.model->reports_received() - before;
        state.SetIterationTime(elapsed.count() * 1e-9);
        samples.push_back(elapsed.count());
        floors.push_back(static_cast<double>(requests) * nanoseconds(kDiscoveryLatency).count());
        g_discovery_requests = static_cast<double>(requests);
        features = found.size();
        if (features != description.features.size()) {
            state.SkipWithError("discovery did not find every feature");
            break;
        }
    }
    g_discovery = summarise(samples);
    g_floor = summarise(floors);
    set_percentiles(state, g_discovery, "ms");
    state.counters["features"] = static_cast<double>(features);
    state.counters["requests"] = g_discovery_requests;
    state.counters["ratio"] = ratio(g_discovery, g_floor);
}

// Every Vexil 2.0 row of the start-up table, in its order.
constexpr std::uint16_t k_table_ids[] = {
#define OMBI_DEVIO_FEATURE(id, Interface, Class) id,
#define OMBI_DEVIO_BRENNIC_FEATURE(id, Interface, Class)
#include "devio/features/startup_feature_list.h"
};
constexpr std::size_t k_connect_features = 40;

// The connecting device's 40 features, spread over the whole table so that every family of
// classes is typed: the root and the feature set, which discovery needs, then 38 rows at even
// steps from the third row to the last (row 2 + round(j * 110 / 37) for j = 0..37).
const std::vector<std::uint16_t>& connect_ids() {
    static const std::vector<std::uint16_t> ids = [] {
        constexpr std::size_t rows = std::size(k_table_ids);
        constexpr std::size_t spread = k_connect_features - 2;
        static_assert(rows >= k_connect_features, "the table has fewer rows than the bench takes");
        std::vector<std::uint16_t> out = {k_table_ids[0], k_table_ids[1]};
        for (std::size_t j = 0; j < spread; ++j) {
            const std::size_t steps = (rows - 3) * j;
            out.push_back(k_table_ids[2 + (steps + (spread - 1) / 2) / (spread - 1)]);
        }
        return out;
    }();
    return ids;
}

ombi::sim::device_description connect_description() {
    ombi::sim::device_description d = bench_description();
    d.features.clear();
    const std::vector<std::uint16_t>& ids = connect_ids();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ombi::sim::feature_entry e;
        e.index = static_cast<std::uint8_t>(i);
        e.id = ids[i];
        d.features.push_back(e);
    }
    return d;
}

// Every interface of the feature list whose id the device has, fetched once; false when one
// of them fails. `fetched` counts the interfaces asked for.
bool fetch_listed_interfaces(devio::Device& device, std::size_t& fetched) {
    const std::vector<std::uint16_t>& ids = connect_ids();
    const auto has = [&ids](int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    bool ok = true;
    fetched = 0;
#define OMBI_DEVIO_FEATURE(id, Interface, Class)                                                   \
    if (has(id)) {                                                                                 \
        ok = devio::get_feature<devio::Interface>(device) != nullptr && ok;                        \
        ++fetched;                                                                                 \
    }
#define OMBI_DEVIO_BRENNIC_FEATURE(id, Interface, Class)
#include "devio/features/startup_feature_list.h"
    return ok;
}

void BM_ConnectToReady(benchmark::State& state) {
    const ombi::sim::device_description description = connect_description();
    std::vector<double> samples;
    std::vector<double> floors;
    std::size_t interfaces = 0;
    for (auto _ : state) {
        auto model = std::make_shared<ombi::sim::simulated_device>(description, "sim:bench-connect",
                                                                   ombi::platform::real_clock());
        model->set_latency(kDiscoveryLatency);
        auto manager = std::make_shared<devio::testing::fake_device_manager>();
        auto hardware = ombi::sim::sim_hardware_device::create(model);
        const auto start = std::chrono::steady_clock::now();
        auto [device, ended] = devio::testing::create_watched_device(
            manager, hardware, manager->configuration, ombi::platform::real_clock());
        device->initDevice(manager);
        const std::size_t found = device->features().size();
        std::size_t typed = 0;
        const bool fetched = fetch_listed_interfaces(*device, typed);
        const nanoseconds elapsed = std::chrono::steady_clock::now() - start;
        const std::size_t requests = model->reports_received();
        state.SetIterationTime(elapsed.count() * 1e-9);
        samples.push_back(elapsed.count());
        floors.push_back(static_cast<double>(requests) * nanoseconds(kDiscoveryLatency).count());
        g_connect_requests = static_cast<double>(requests);
        interfaces = typed;
        // As the tests' rig ends a device: it first (to its destructor's end), then the
        // model's sink, then the queue.
        devio::testing::release_and_wait(device, *ended);
        model->set_input_sink(nullptr);
        for (int i = 0; i < 2; ++i)
            manager->jobs.async([] {}, "settle").get();
        if (found != description.features.size() || !fetched || typed != found) {
            state.SkipWithError("the device did not become ready with every feature");
            break;
        }
    }
    g_connect = summarise(samples);
    g_connect_floor = summarise(floors);
    set_percentiles(state, g_connect, "ms");
    state.counters["requests"] = g_connect_requests;
    state.counters["interfaces"] = static_cast<double>(interfaces);
    state.counters["ratio"] = ratio(g_connect, g_connect_floor);
}

void BM_ConnectFloor(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(g_connect_floor.p50 * 1e-9);
    set_percentiles(state, g_connect_floor, "ms");
    state.counters["requests"] = g_connect_requests;
}

// Not a measurement: the floor the discovery run above found, shown as its neighbour.
void BM_LatencyFloor(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(g_floor.p50 * 1e-9);
    set_percentiles(state, g_floor, "ms");
    state.counters["requests"] = g_discovery_requests;
}

// With --trace-discovery (or --trace-connect): one discovery at 1 ms, each request's timeline on
// standard error (when the write thread sent it, when its answer arrived, and the gap before the
// next one), to see where a discovery spends the time the latency does not explain.
class discovery_trace : public devio::Subscriber<devio::IIDevice::CommandMonitor>,
                        public devio::Subscriber<devio::IIHardwareDevice::Read>,
                        public devio::bench::timed_report_log {
public:
    void onCommandSent(const std::vector<devio::Byte>& data) override { add(true, data); }
    void onCommandFailed(devio::ErrorCode, unsigned) override {}
    void onRead(std::vector<devio::Byte> data, unsigned, unsigned) override { add(false, data); }
};

// The first discovery of the process also fills the feature registry; the traced one is the
// third, as a benchmark iteration would be.
void trace_one_discovery(bool print, bool connect) {
    devio::testing::sim_device_rig rig(ombi::platform::real_clock(),
                                       connect ? connect_description() : bench_description(),
                                       "sim:bench-trace");
    rig.model->set_latency(kDiscoveryLatency);
    auto trace = std::make_shared<discovery_trace>();
    trace->devio::Subscriber<devio::IIDevice::CommandMonitor>::subscribe(
        devio::IDevice::command_monitor_producer(rig.device), devio::immediate_executor());
    trace->devio::Subscriber<devio::IIHardwareDevice::Read>::subscribe(
        devio::IHardwareDevice::read_producer(rig.hardware), devio::immediate_executor());
    const auto start = std::chrono::steady_clock::now();
    const std::size_t found = rig.device->features().size();
    std::size_t typed = 0;
    if (connect)
        fetch_listed_interfaces(*rig.device, typed);
    const auto end = std::chrono::steady_clock::now();
    trace->devio::Subscriber<devio::IIDevice::CommandMonitor>::unsubscribe(
        devio::IDevice::command_monitor_producer(rig.device));
    trace->devio::Subscriber<devio::IIHardwareDevice::Read>::unsubscribe(
        devio::IHardwareDevice::read_producer(rig.hardware));
    auto us = [](std::chrono::steady_clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count();
    };
    if (!print)
        return;
    std::fprintf(stderr, "  at_us  sent/read  since_previous_us  bytes\n");
    auto previous = start;
    double sent_to_read = 0;
    double read_to_sent = 0;
    int sent = 0;
    for (const auto& e : trace->events()) {
        const double gap = us(e.at - previous);
        std::fprintf(stderr, "%8.0f  %s  %8.0f  %s\n", us(e.at - start), e.sent ? "sent" : "read",
                     gap, devio::bench::hex_head(e.bytes).c_str());
        (e.sent ? read_to_sent : sent_to_read) += gap;
        sent += e.sent ? 1 : 0;
        previous = e.at;
    }
    std::fprintf(stderr,
                 "%zu features, %d requests in %.0f us: %.0f us from a request to its answer, "
                 "%.0f us from an answer to the next request, %.0f us after the last\n",
                 found, sent, us(end - start), sent_to_read, read_to_sent, us(end - previous));
}

int trace_discovery(bool connect) {
    for (int i = 0; i < 3; ++i)
        trace_one_discovery(i == 2, connect);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    devio::bench::use_scratch_folders("/tmp/devio_request_bench.XXXXXX");
    if (argc == 2 && (std::string(argv[1]) == "--trace-discovery" ||
                      std::string(argv[1]) == "--trace-connect")) {
        return trace_discovery(std::string(argv[1]) == "--trace-connect");
    }
    // The baseline runs first: the round trip's ratio divides by it.
    benchmark::RegisterBenchmark("baseline/socketpair two threads", BM_Baseline)
        ->Iterations(kRoundTrips)
        ->UseRealTime();
    benchmark::RegisterBenchmark("round trip/Device root Ping", BM_RoundTrip)
        ->Iterations(kRoundTrips)
        ->UseRealTime();
    benchmark::RegisterBenchmark("discovery/20 features at 1 ms", BM_Discovery)
        ->Iterations(kDiscoveries)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("latency floor/20 features at 1 ms", BM_LatencyFloor)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("connect to ready/40 features", BM_ConnectToReady)
        ->Iterations(kDiscoveries)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("latency floor/40 features", BM_ConnectFloor)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // On standard error, so that JSON output stays JSON.
    std::fprintf(stderr,
                 "round trip/baseline at p50 (goal 3x): %.2fx (%.1f us / %.1f us)\n"
                 "discovery/latency floor at p50 (goal 1.2x): %.2fx (%.2f ms / %.2f ms, "
                 "%.0f requests)\n"
                 "connect to ready/latency floor at p50 (goal 1.2x): %.2fx (%.2f ms / %.2f ms, "
                 "%.0f requests)\n",
                 ratio(g_round_trip, g_baseline), g_round_trip.p50 / 1e3, g_baseline.p50 / 1e3,
                 ratio(g_discovery, g_floor), g_discovery.p50 / 1e6, g_floor.p50 / 1e6,
                 g_discovery_requests, ratio(g_connect, g_connect_floor), g_connect.p50 / 1e6,
                 g_connect_floor.p50 / 1e6, g_connect_requests);
    return 0;
}
