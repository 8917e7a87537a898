// Cost of one report through the HID device over the hidraw backend, where the device node is a
// socketpair of the backend's fake udev tree, next to a bare send and recv of the same bytes on a
// socketpair in the same run.
//
// Each iteration moves one 20-byte report each way:
//   - hid: HidDevice::write (report id, padding, the device's write queue, the backend's write)
//     and the device end's recv; then the device end's send and the HidDevice's read thread
//     delivering it to a Read subscriber;
//   - baseline: send on one end and recv on the other, then the same back.
// The batched forms move 64 reports each way per iteration without waiting for each one, which
// is how a device is driven when it is busy; they amortise the thread hand-overs that the
// one-at-a-time forms pay for every report.
//
// The "ratio" counters of the hid benchmarks divide their median wall time per report by the
// baseline's of the same form, measured in the same run (it runs first); "mean_ratio" does it with
// the mean wall time, and "cpu_ratio" with the processor time of the whole process, which counts
// the device's read and write threads too and is less at the mercy of a busy machine's scheduler.
// The one-at-a-time form has a second floor beside the bare baseline: the bare read thread
// (BM_BaselineReadThreadReport), which pays the two wake-ups of another thread that a device
// read on its own thread cannot do without; "floor_ratio" divides the HID median by its median.
// Where a wake-up costs much more than a send and a recv (a virtual machine), that floor alone
// is several times the bare baseline.
// Only benchmark output goes to standard output, so --benchmark_format=json stays pure JSON.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "devio/hid/hid_bus.h"
#include "devio/hid/hid_device.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/job_queue.h"
#include "devio/runtime/sync_call.h"
#include "ombi/platform/hid.h"
#include "ombi/platform/hid_hidraw.h"

namespace {

namespace hid = ombi::platform::hid;
using devio::bench::socket_pair;

constexpr std::size_t kReport = 20;
constexpr int kBatch = 64;
constexpr std::uint16_t kVendor = 0x7A50;
constexpr std::uint16_t kReceiver = 0x5A01;

// Wall and process-processor nanoseconds per report of the baselines, and the hid ratios.
struct per_report {
    double wall = 0;
    double cpu = 0;
    double p50 = 0; // median wall time
};
per_report g_baseline_single;
per_report g_baseline_batch;
per_report g_floor_single; // the bare read thread
per_report g_ratio_single;
per_report g_ratio_batch;
per_report g_floor_ratio_single;

// Wall and process processor time since construction.
class stopwatch {
public:
    stopwatch() : wall_(std::chrono::steady_clock::now()), cpu_(process_cpu_ns()) {}
    per_report per(std::size_t reports) const {
        per_report p;
        p.wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - wall_)
                     .count() /
                 static_cast<double>(reports);
        p.cpu = (process_cpu_ns() - cpu_) / static_cast<double>(reports);
        return p;
    }

private:
    static double process_cpu_ns() {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
    }
    std::chrono::steady_clock::time_point wall_;
    double cpu_;
};

per_report ratio(const per_report& hid, const per_report& baseline) {
    per_report r;
    r.wall = baseline.wall > 0 ? hid.wall / baseline.wall : 0;
    r.cpu = baseline.cpu > 0 ? hid.cpu / baseline.cpu : 0;
    r.p50 = baseline.p50 > 0 ? hid.p50 / baseline.p50 : 0;
    return r;
}

void set_counters(benchmark::State& state, const per_report& r) {
    state.counters["ratio"] = r.p50;
    state.counters["mean_ratio"] = r.wall;
    state.counters["cpu_ratio"] = r.cpu;
}

// The wall time of each iteration, for the median: one descheduling of a thread on a busy
// machine moves a mean a lot and a median hardly at all.
class iteration_times {
public:
    explicit iteration_times(benchmark::State& state) {
        samples_.reserve(
            static_cast<std::size_t>(std::max<benchmark::IterationCount>(state.max_iterations, 1)));
    }
    void start() { started_ = std::chrono::steady_clock::now(); }
    void stop() {
        samples_.push_back(
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started_)
                .count());
    }
    double median_per(std::size_t reports_per_iteration) const {
        return devio::bench::percentile(samples_, 0.5) / static_cast<double>(reports_per_iteration);
    }

private:
    std::vector<double> samples_;
    std::chrono::steady_clock::time_point started_;
};

std::vector<std::uint8_t> long_report(std::uint8_t n) {
    std::vector<std::uint8_t> r(kReport, 0);
    r[0] = 0x11;
    r[1] = 0xFF;
    r[2] = 0x02;
    r[3] = n;
    return r;
}

// A receiver's long collection behind the hidraw backend, opened and read by a HidDevice.
class hid_rig : public devio::Subscriber<devio::IIHardwareDevice::Read> {
public:
    hid_rig()
        : system_(std::make_shared<hid::fake_hidraw_system>()),
          backend_(hid::make_hidraw_backend(system_)) {
        hid::fake_hidraw_system::node_spec spec;
        // The simulated hardware's ids (nothing real has them).
        spec.vendor_id = kVendor;
        spec.product_id = kReceiver;
        spec.product = "USB Receiver";
        // Page 0xFF00, usage 2, report 0x11 of 19 data bytes each way.
        spec.descriptor = {0x06, 0x00, 0xFF, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x11,
                           0x75, 0x08, 0x95, 0x13, 0x15, 0x00, 0x26, 0xFF, 0x00,
                           0x09, 0x02, 0x81, 0x00, 0x09, 0x02, 0x91, 0x00, 0xC0};
        node_ = system_->add_node(spec);

        devio::HidBus::Context c;
        c.backend = backend_;
        c.jobs = jobs_;
        c.identity.vendor_id = kVendor;
        bus_ = devio::HidBus::create(c);
        for (auto& d : bus_->devices())
            device_ = std::dynamic_pointer_cast<devio::HidDevice>(d);
        if (!device_) {
            std::fprintf(stderr, "hid_bench: the fake receiver did not open\n");
            std::exit(1);
        }
        subscribe(devio::IHardwareDevice::read_producer(device_), devio::immediate_executor());
        if (!device_->open()) {
            std::fprintf(stderr, "hid_bench: open failed\n");
            std::exit(1);
        }
        for (int fd : system_->device_ends(node_))
            if (fd >= 0)
                end_ = fd; // the newest: the open that reads
        // The device end waits in recv, as the baseline's does, instead of paying a poll per
        // report that the baseline does not; the time-out keeps a lost report from hanging.
        const int flags = ::fcntl(end_, F_GETFL);
        const timeval limit{5, 0};
        if (end_ < 0 || flags < 0 || ::fcntl(end_, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
            ::setsockopt(end_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
            std::fprintf(stderr, "hid_bench: cannot prepare the device end\n");
            std::exit(1);
        }
    }
    ~hid_rig() override {
        unsubscribe(devio::IHardwareDevice::read_producer(device_));
        device_.reset();
        bus_.reset();
    }

    devio::HidDevice& device() { return *device_; }
    int end() const { return end_; }

    void wait_reads(long count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return reads_ >= count; });
    }
    long reads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }

private:
    void onRead(std::vector<devio::Byte> data, unsigned error, unsigned length) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++reads_;
        }
        changed_.notify_all();
    }

    std::shared_ptr<hid::fake_hidraw_system> system_;
    std::shared_ptr<hid::backend> backend_;
    std::string node_;
    devio::job_queue jobs_{"devio internal jobs", devio::job_queue::nonblocking, 1};
    std::shared_ptr<devio::HidBus> bus_;
    std::shared_ptr<devio::HidDevice> device_;
    int end_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    long reads_ = 0;
};

void move_bare(int from, int to, const std::vector<std::uint8_t>& report,
               std::vector<std::uint8_t>& buffer) {
    if (::send(from, report.data(), report.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(report.size()) ||
        ::recv(to, buffer.data(), buffer.size(), 0) != static_cast<ssize_t>(report.size())) {
        std::perror("baseline");
        std::exit(1);
    }
}

void BM_BaselineSocketpairReport(benchmark::State& state) {
    socket_pair pair;
    const auto report = long_report(1);
    std::vector<std::uint8_t> buffer(64);
    iteration_times times(state);
    const stopwatch watch;
    for (auto _ : state) {
        times.start();
        move_bare(pair.a, pair.b, report, buffer); // host to device
        move_bare(pair.b, pair.a, report, buffer); // device to host
        times.stop();
    }
    g_baseline_single = watch.per(static_cast<std::size_t>(state.iterations()));
    g_baseline_single.p50 = times.median_per(1);
}
BENCHMARK(BM_BaselineSocketpairReport);

// The least a reader on a thread of its own costs, without the device library: the host end
// is read by a thread that waits in poll (on the node and a stop descriptor, as the hidraw
// backend does) and hands each report to the waiting caller under a mutex and condition, as
// the HID device's Read subscribers get it. It differs from the bare baseline only by these
// two wake-ups of another thread, which no design with a read thread avoids.
void BM_BaselineReadThreadReport(benchmark::State& state) {
    socket_pair pair;
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    if (stop < 0) {
        state.SkipWithError("eventfd failed");
        return;
    }
    std::mutex mutex;
    std::condition_variable changed;
    long reads = 0;
    std::thread reader([&] {
        std::vector<std::uint8_t> buffer(64);
        for (;;) {
            pollfd fds[2] = {{stop, POLLIN, 0}, {pair.a, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[0].revents & POLLIN) != 0)
                return;
            if (::read(pair.a, buffer.data(), buffer.size()) <= 0)
                return;
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++reads;
            }
            changed.notify_all();
        }
    });
    const auto report = long_report(1);
    std::vector<std::uint8_t> buffer(64);
    long expected = 0;
    iteration_times times(state);
    const stopwatch watch;
    for (auto _ : state) {
        times.start();
        move_bare(pair.a, pair.b, report, buffer); // host to device, as the baseline
        if (::send(pair.b, report.data(), report.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(kReport)) {
            state.SkipWithError("send failed");
            break;
        }
        ++expected;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return reads >= expected; });
        lock.unlock();
        times.stop();
    }
    const std::uint64_t one = 1;
    if (::write(stop, &one, sizeof one) != sizeof one)
        std::perror("read thread floor: stop");
    reader.join();
    ::close(stop);
    g_floor_single = watch.per(static_cast<std::size_t>(state.iterations()));
    g_floor_single.p50 = times.median_per(1);
    set_counters(state, ratio(g_floor_single, g_baseline_single));
}
BENCHMARK(BM_BaselineReadThreadReport);

void BM_HidReport(benchmark::State& state) {
    hid_rig rig;
    const auto report = long_report(1);
    std::vector<std::uint8_t> buffer(64);
    long expected = rig.reads();
    iteration_times times(state);
    const stopwatch watch;
    for (auto _ : state) {
        times.start();
        if (!devio::wait_for_completion(rig.device().write(report, false)) ||
            ::recv(rig.end(), buffer.data(), buffer.size(), 0) != static_cast<ssize_t>(kReport)) {
            state.SkipWithError("write did not arrive");
            break;
        }
        if (::send(rig.end(), report.data(), report.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(kReport)) {
            state.SkipWithError("send failed");
            break;
        }
        rig.wait_reads(++expected);
        times.stop();
    }
    per_report hid = watch.per(static_cast<std::size_t>(state.iterations()));
    hid.p50 = times.median_per(1);
    g_ratio_single = ratio(hid, g_baseline_single);
    set_counters(state, g_ratio_single);
    g_floor_ratio_single = ratio(hid, g_floor_single);
    state.counters["floor_ratio"] = g_floor_ratio_single.p50;
}
BENCHMARK(BM_HidReport);

void BM_BaselineSocketpairBatch(benchmark::State& state) {
    socket_pair pair;
    const auto report = long_report(1);
    std::vector<std::uint8_t> buffer(64);
    iteration_times times(state);
    const stopwatch watch;
    for (auto _ : state) {
        times.start();
        for (int i = 0; i < kBatch; ++i)
            ::send(pair.a, report.data(), report.size(), MSG_NOSIGNAL);
        for (int i = 0; i < kBatch; ++i)
            ::recv(pair.b, buffer.data(), buffer.size(), 0);
        for (int i = 0; i < kBatch; ++i)
            ::send(pair.b, report.data(), report.size(), MSG_NOSIGNAL);
        for (int i = 0; i < kBatch; ++i)
            ::recv(pair.a, buffer.data(), buffer.size(), 0);
        times.stop();
    }
    g_baseline_batch = watch.per(static_cast<std::size_t>(state.iterations()) * kBatch);
    g_baseline_batch.p50 = times.median_per(kBatch);
}
BENCHMARK(BM_BaselineSocketpairBatch);

void BM_HidBatch(benchmark::State& state) {
    hid_rig rig;
    const auto report = long_report(1);
    std::vector<std::uint8_t> buffer(64);
    std::vector<devio::future<void>> writes;
    writes.reserve(kBatch);
    long expected = rig.reads();
    iteration_times times(state);
    const stopwatch watch;
    for (auto _ : state) {
        times.start();
        writes.clear();
        for (int i = 0; i < kBatch; ++i)
            writes.push_back(rig.device().write(report, false));
        for (int i = 0; i < kBatch; ++i) {
            if (::recv(rig.end(), buffer.data(), buffer.size(), 0) !=
                static_cast<ssize_t>(kReport)) {
                state.SkipWithError("write did not arrive");
                return;
            }
        }
        for (auto& w : writes)
            if (!devio::wait_for_completion(std::move(w))) {
                state.SkipWithError("write failed");
                return;
            }
        for (int i = 0; i < kBatch; ++i)
            ::send(rig.end(), report.data(), report.size(), MSG_NOSIGNAL);
        expected += kBatch;
        rig.wait_reads(expected);
        times.stop();
    }
    per_report hid = watch.per(static_cast<std::size_t>(state.iterations()) * kBatch);
    hid.p50 = times.median_per(kBatch);
    g_ratio_batch = ratio(hid, g_baseline_batch);
    set_counters(state, g_ratio_batch);
}
BENCHMARK(BM_HidBatch);

} // namespace

int main(int argc, char** argv) {
    devio::bench::use_scratch_folders("/tmp/devio_hid_bench.XXXXXX");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // On standard error, so that JSON output stays JSON.
    std::fprintf(stderr,
                 "hid/baseline per report (goal 2x): one at a time %.2fx median wall (mean "
                 "%.2fx), %.2fx cpu; batched %.2fx median wall (mean %.2fx), %.2fx cpu\n"
                 "one at a time against the bare read thread: %.2fx median wall; the bare read "
                 "thread itself is %.2fx the baseline\n",
                 g_ratio_single.p50, g_ratio_single.wall, g_ratio_single.cpu, g_ratio_batch.p50,
                 g_ratio_batch.wall, g_ratio_batch.cpu, g_floor_ratio_single.p50,
                 ratio(g_floor_single, g_baseline_single).p50);
    return 0;
}
