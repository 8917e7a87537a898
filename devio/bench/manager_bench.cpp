// How long the library takes from the facade's first subscriber to the last arrival of a
// simulated setup, next to the least the receivers' answers alone made it wait:
//
//   - "arrival": two Varrow receivers with six paired mice each (every one switched on), at
//     1 ms report latency (real clock), plugged into the sim HID backend; the facade is started
//     as the device provider starts it, then the clock runs from the first subscription to
//     arrivals until the fourteenth arrival (the two receivers and their twelve mice).
//   - "latency floor": the receiver whose path cost the most, counted by the simulator up to
//     that last arrival: every answer the receiver handed over, its own or a paired mouse's,
//     paid the latency once. The floor is that count times the latency. When the receivers
//     enumerate one after the other, the arrival takes the sum of both paths; when they enumerate
//     side by side, about the longer one.
//
// The runs share one process, as the library's starts do in the program: what a run's threads
// leave waiting for reuse, the next run takes up. The first start of the process, which makes
// every one of them, is printed on its own at the end.
//
// "thread hand-off" is the machine's own share, measured beside them: a token passed along a row
// of threads that each sleep on a condition variable until it comes, after the pause of a
// receiver's latency, as the library's threads pass a request on between the receiver's answers.
// Its time per hand-off is what each wake of a sleeping thread costs on this machine; on a
// virtual machine whose idle processors sleep, it is far more than on a desktop.
//
// --trace prints one run's writes to the receivers and its arrivals with their times instead.
// "ratio" is the median arrival over the median floor (goal: at most 1.5). It is printed on
// standard error at the end as well; only benchmark output goes to standard output, so
// --benchmark_format=json stays pure JSON.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

#include "bench_receivers.h"
#include "bench_support.h"
#include "devio/facade/cdevio.h"
#include "devio/manager/device_manager.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/hid_sim.h"
#include "ombi/sim/device_description.h"
#include "ombi/sim/hid_plug.h"
#include "ombi/sim/simulated_receiver.h"

namespace {

using nanoseconds = std::chrono::duration<double, std::nano>;
using devio::bench::percentile;

constexpr int kRuns = 16;
constexpr int kReceivers = 2;
constexpr int kMicePerReceiver = 6;
constexpr std::size_t kArrivals = kReceivers * (1 + kMicePerReceiver);
constexpr auto kLatency = std::chrono::milliseconds(1);
constexpr std::uint16_t kVendor = 0x7A50;
bool g_trace = false;

ombi::sim::device_description mouse_description() {
    return ombi::sim::load_description(std::string(OMBI_BENCH_DATA_DIR) + "/mouse.json");
}

// A receiver as the host sees it; with --trace it notes the reports written to it.
class counting_endpoint : public ombi::sim::endpoint {
public:
    explicit counting_endpoint(std::shared_ptr<ombi::sim::simulated_receiver> inner)
        : m_inner(std::move(inner)) {}

    const std::string& path() const override { return m_inner->path(); }
    int product_id() const override { return m_inner->product_id(); }
    const std::string& product_name() const override { return m_inner->product_name(); }
    std::vector<ombi::sim::hid_collection> collections() const override {
        return m_inner->collections();
    }
    bool connected() const override { return m_inner->connected(); }
    bool write(const ombi::sim::report& bytes) override {
        if (g_trace)
            m_writes.add(true, bytes);
        return m_inner->write(bytes);
    }
    // With --trace: each report written, and when.
    std::vector<devio::bench::timed_report_log::event> writes() const { return m_writes.events(); }
    void set_input_sink(input_sink sink) override { m_inner->set_input_sink(std::move(sink)); }
    void set_disconnect_listener(std::function<void()> listener) override {
        m_inner->set_disconnect_listener(std::move(listener));
    }
    bool on_delivery_thread() const override { return m_inner->on_delivery_thread(); }

    // The latencies the reports so far paid on this receiver's path.
    std::size_t latencies_paid() const { return m_inner->answers_sent(); }

private:
    std::shared_ptr<ombi::sim::simulated_receiver> m_inner;
    devio::bench::timed_report_log m_writes;
};

// Counts arrivals; at the last one it notes the time and what each receiver's path cost.
class last_arrival : public devio::Subscriber<devio::IIDeviceManager::ArrivalRemoval> {
public:
    explicit last_arrival(const std::vector<std::shared_ptr<counting_endpoint>>& receivers)
        : m_receivers(receivers) {}

    void onDeviceArrival(std::shared_ptr<devio::IDevice> d) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_each.push_back({std::chrono::steady_clock::now(), d ? d->pid() : 0u});
        if (++m_arrivals != kArrivals)
            return;
        m_at = std::chrono::steady_clock::now();
        for (const auto& r : m_receivers)
            m_longest = std::max(m_longest, r->latencies_paid());
        m_done.notify_all();
    }
    void onDeviceRemoval(std::shared_ptr<devio::IDevice>) override {}

    // False when the setup did not arrive within a generous limit.
    bool wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done.wait_for(lock, std::chrono::seconds(30),
                               [this] { return m_arrivals >= kArrivals; });
    }
    std::chrono::steady_clock::time_point at() const { return m_at; }
    std::size_t longest_path() const { return m_longest; }
    struct arrival {
        std::chrono::steady_clock::time_point at;
        unsigned pid;
    };
    std::vector<arrival> each() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_each;
    }

private:
    std::vector<std::shared_ptr<counting_endpoint>> m_receivers;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::size_t m_arrivals = 0;
    std::chrono::steady_clock::time_point m_at;
    std::size_t m_longest = 0;
    std::vector<arrival> m_each;
};

struct run_result {
    double arrival_ns = 0;
    double floor_ns = 0;
    std::size_t latencies = 0;
};

// With --trace: every write to each receiver and every arrival of one run, in microseconds
// from the first subscription, on standard error.
void print_trace(std::chrono::steady_clock::time_point start,
                 const std::vector<std::shared_ptr<counting_endpoint>>& receivers,
                 const std::vector<last_arrival::arrival>& arrivals) {
    auto us = [start](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double, std::micro>(t - start).count();
    };
    for (std::size_t r = 0; r < receivers.size(); ++r)
        for (const auto& w : receivers[r]->writes())
            std::fprintf(stderr, "%9.0f  receiver %zu  write  %s\n", us(w.at), r,
                         devio::bench::hex_head(w.bytes).c_str());
    for (const auto& a : arrivals)
        std::fprintf(stderr, "%9.0f  arrival %04x\n", us(a.at), a.pid);
}

// One start of the library on a fresh setup.
bool one_run(const ombi::sim::device_description& mouse, const std::string& data_folder,
             run_result& out) {
    auto backend = std::make_shared<ombi::platform::hid::sim_backend>();
    std::vector<std::shared_ptr<counting_endpoint>> receivers;
    std::vector<std::unique_ptr<ombi::sim::hid_plug>> plugs;
    for (int r = 0; r < kReceivers; ++r) {
        const ombi::sim::receiver_description d = devio::bench::varrow_receiver_with_mice(
            mouse, kMicePerReceiver, kLatency, static_cast<std::uint16_t>(0x6A90 + r * 8));
        receivers.push_back(std::make_shared<counting_endpoint>(
            std::make_shared<ombi::sim::simulated_receiver>(d, "sim:bench" + std::to_string(r))));
        plugs.push_back(ombi::sim::hid_plug::attach(*backend, receivers.back(), kVendor));
        if (!plugs.back())
            return false;
    }
    auto facade = std::make_shared<devio::CDevio>([backend] {
        devio::DeviceManager::Options o;
        o.hid_backend = backend;
        return std::shared_ptr<devio::IDeviceManager>(devio::DeviceManager::create(o));
    });
    bool ok = facade->persistent_data_directory(data_folder);
    for (devio::ConfigItem item :
         {devio::Usb, devio::Varrow, devio::Bluetooth, devio::Ble, devio::ResetPolicy2})
        ok = ok && facade->config_set(item, true);
    last_arrival arrivals(receivers);
    if (ok) {
        const auto start = std::chrono::steady_clock::now();
        arrivals.subscribe(devio::IDeviceManager::arrival_removal_producer(facade),
                           devio::immediate_executor());
        ok = arrivals.wait();
        out.arrival_ns = nanoseconds(arrivals.at() - start).count();
        out.latencies = arrivals.longest_path();
        out.floor_ns = static_cast<double>(out.latencies) * nanoseconds(kLatency).count();
        if (g_trace)
            print_trace(start, receivers, arrivals.each());
    }
    facade->shutdown();
    arrivals.unsubscribe(devio::IDeviceManager::arrival_removal_producer(facade));
    facade.reset();
    plugs.clear();
    return ok;
}

double g_arrival = 0;
double g_floor = 0;
double g_latencies = 0;
// The first start of the process: no thread the library ever started waits for reuse yet, and
// the feature registry is still to be filled.
double g_first_arrival = 0;
double g_first_floor = 0;

double ratio() {
    return g_floor > 0 ? g_arrival / g_floor : 0;
}

void BM_Arrival(benchmark::State& state) {
    const ombi::sim::device_description mouse = mouse_description();
    const std::string data_folder =
        std::string(std::getenv("OMBI_TEMP_DIR") ? std::getenv("OMBI_TEMP_DIR") : "/tmp") +
        "/devio_cache";
    std::vector<double> arrivals;
    std::vector<double> floors;
    for (auto _ : state) {
        run_result r;
        if (!one_run(mouse, data_folder, r)) {
            state.SkipWithError("the simulated setup did not arrive");
            break;
        }
        state.SetIterationTime(r.arrival_ns * 1e-9);
        if (arrivals.empty() && g_first_floor == 0) {
            g_first_arrival = r.arrival_ns;
            g_first_floor = r.floor_ns;
        }
        arrivals.push_back(r.arrival_ns);
        floors.push_back(r.floor_ns);
        g_latencies = static_cast<double>(r.latencies);
    }
    g_arrival = percentile(arrivals, 0.5);
    g_floor = percentile(floors, 0.5);
    state.counters["p50_ms"] = g_arrival * 1e-6;
    state.counters["p90_ms"] = percentile(arrivals, 0.9) * 1e-6;
    state.counters["floor_ms"] = g_floor * 1e-6;
    state.counters["ratio"] = ratio();
}

// Not a measurement: the floor the arrival runs above found, shown as their neighbour.
void BM_LatencyFloor(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(g_floor * 1e-9);
    state.counters["p50_ms"] = g_floor * 1e-6;
    state.counters["latencies"] = g_latencies;
}

// A token passed from the benchmark's thread along `threads` sleeping threads and back, after a
// pause of the receivers' latency each time; the time of one hand-off is the round trip's share.
constexpr int kHandOffThreads = 6;
constexpr int kHandOffRounds = 64;
double g_hand_off_ns = 0;

class hand_off_row {
public:
    explicit hand_off_row(int threads) : m_stages(static_cast<std::size_t>(threads) + 1) {
        for (int t = 0; t < threads; ++t)
            m_threads.emplace_back([this, t] { pass_on(t); });
    }
    ~hand_off_row() {
        for (stage& s : m_stages) {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.quit = true;
            s.cv.notify_one();
        }
        for (std::thread& t : m_threads)
            t.join();
    }
    hand_off_row(const hand_off_row&) = delete;
    hand_off_row& operator=(const hand_off_row&) = delete;

    // One round trip, in nanoseconds.
    double round_trip() {
        const auto start = std::chrono::steady_clock::now();
        give(0);
        take(m_stages.size() - 1);
        return nanoseconds(std::chrono::steady_clock::now() - start).count();
    }
    std::size_t hand_offs() const { return m_stages.size(); }

private:
    struct stage {
        std::mutex mutex;
        std::condition_variable cv;
        bool token = false;
        bool quit = false;
    };
    void give(std::size_t at) {
        stage& s = m_stages[at];
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.token = true;
        }
        s.cv.notify_one();
    }
    // False when the row is being taken down.
    bool take(std::size_t at) {
        stage& s = m_stages[at];
        std::unique_lock<std::mutex> lock(s.mutex);
        s.cv.wait(lock, [&s] { return s.token || s.quit; });
        if (!s.token)
            return false;
        s.token = false;
        return true;
    }
    void pass_on(int t) {
        while (take(static_cast<std::size_t>(t)))
            give(static_cast<std::size_t>(t) + 1);
    }

    std::vector<stage> m_stages;
    std::vector<std::thread> m_threads;
};

void BM_HandOff(benchmark::State& state) {
    hand_off_row row(kHandOffThreads);
    std::vector<double> each;
    for (auto _ : state) {
        std::vector<double> trips;
        for (int i = 0; i < kHandOffRounds; ++i) {
            std::this_thread::sleep_for(kLatency);
            trips.push_back(row.round_trip());
        }
        const double trip = percentile(trips, 0.5);
        state.SetIterationTime(trip * 1e-9);
        each.push_back(trip / static_cast<double>(row.hand_offs()));
    }
    g_hand_off_ns = percentile(each, 0.5);
    state.counters["per_hand_off_us"] = g_hand_off_ns * 1e-3;
}

// The processors this process may run on.
int allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

} // namespace

int main(int argc, char** argv) {
    devio::bench::use_scratch_folders("/tmp/devio_manager_bench.XXXXXX");
    if (argc == 2 && std::string(argv[1]) == "--trace") {
        // The first start of the process also fills the feature registry; the second is traced.
        run_result r;
        const ombi::sim::device_description mouse = mouse_description();
        for (int i = 0; i < 2; ++i) {
            g_trace = i == 1;
            one_run(mouse, "", r);
        }
        return 0;
    }
    benchmark::RegisterBenchmark("arrival/2 receivers 12 devices at 1 ms", BM_Arrival)
        ->Iterations(kRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("latency floor/longest receiver at 1 ms", BM_LatencyFloor)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("thread hand-off/6 sleeping threads in a row", BM_HandOff)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // On standard error, so that JSON output stays JSON.
    std::fprintf(stderr,
                 "arrival/latency floor at p50 (goal 1.5x): %.2fx (%.2f ms / %.2f ms, %.0f "
                 "latencies on the longest receiver's path, on %d processors)\n",
                 ratio(), g_arrival / 1e6, g_floor / 1e6, g_latencies, allowed_cpus());
    if (g_hand_off_ns > 0)
        std::fprintf(stderr, "one hand-off to a sleeping thread on this machine: %.1f us\n",
                     g_hand_off_ns / 1e3);
    if (g_first_floor > 0)
        std::fprintf(stderr, "the first start of the process alone: %.2fx (%.2f ms)\n",
                     g_first_arrival / g_first_floor, g_first_arrival / 1e6);
    return 0;
}
