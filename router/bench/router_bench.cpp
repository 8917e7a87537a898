// Router performance: a synchronous round trip against a bare two-thread ping-pong,
// throughput as more endpoints are busy at once, broadcast fan-out against bare pool jobs,
// the heap blocks of a round trip, and the JSON codec.
//
// After the run a summary puts each measurement beside its anchor from the same run, as a
// ratio with its goal; it goes to stdout after the console table, and to stderr with
// --benchmark_format=json, so that stdout stays JSON only (other formats print the table).
//
// OMBI_BENCH_LOG_THRESHOLD (1-5) sets the logger manager's threshold; by default it is
// Warning, as in a product run with logging off but errors still reported.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <ombi/platform/kit/job_queue.h>
#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/protocol/devices.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/message_protocol.h>
#include <ombi/router/router.h>

// Every heap block the program asks for, on any thread.
std::atomic<std::uint64_t> heap_blocks{0};

// Takes every plain, array and sized form's allocations through one counter. The count is relaxed
// because only the total matters, and nothing else is ordered by it. A size of 0 becomes 1, since
// malloc(0) may return null and that would be taken here for exhausted memory.
void* counted_new(std::size_t size) {
    heap_blocks.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size) {
    return counted_new(size);
}
void* operator new[](std::size_t size) {
    return counted_new(size);
}
// The blocks come from malloc, so all the delete forms below must hand them to free; replacing
// only the new side would pair malloc with the library's own delete.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using ombi::protocol::Message;
using namespace ombi::router;
using clock_type = std::chrono::steady_clock;

// An endpoint whose routes come from a callback, so that one class serves every role in the
// benchmarks. The callback runs in on_register rather than in the constructor, and it gets the
// endpoint itself to register on.
class bench_endpoint : public endpoint_base {
public:
    bench_endpoint(std::string name, std::function<void(bench_endpoint&)> routes)
        : endpoint_base(std::move(name)), routes_(std::move(routes)) {}
    void on_register() override { routes_(*this); }

private:
    std::function<void(bench_endpoint&)> routes_;
};

// A little work per request, so that parallel endpoints have something to share out.
void spin_for(std::chrono::nanoseconds span) {
    // Spins instead of sleeping, so the worker thread stays occupied for the whole span.
    const auto until = clock_type::now() + span;
    while (clock_type::now() < until) {
    }
}

// Sorts the caller's samples in place and reports them in microseconds. With 1000 samples p50 is
// the one at index 500 and p99 the one at index 990; with 100 or fewer, p99 is simply the largest.
// Without samples no counter is set, and the summary then prints the line as not run.
void report_percentiles(benchmark::State& state, std::vector<double>& samples_ns) {
    if (samples_ns.empty())
        return;
    std::sort(samples_ns.begin(), samples_ns.end());
    state.counters["p50_us"] = samples_ns[samples_ns.size() / 2] / 1000.0;
    state.counters["p99_us"] =
        samples_ns[std::min(samples_ns.size() - 1, samples_ns.size() * 99 / 100)] / 1000.0;
}

// The floor for any hand-off between two threads: a request and an answer over one
// mutex and two condition variables.
void BM_baseline_ping_pong(benchmark::State& state) {
    std::mutex m;
    std::condition_variable to_server, to_client;
    bool request = false, answer = false, done = false;
    std::thread server([&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            // The wait gives up the mutex while it sleeps, which is the only time the client can
            // post a request. The predicate covers a notification that came before the wait as
            // well as a spurious wake-up.
            to_server.wait(lock, [&] { return request || done; });
            if (done)
                return;
            request = false;
            answer = true;
            to_client.notify_one();
        }
    });
    std::vector<double> samples;
    for (auto _ : state) {
        const auto began = clock_type::now();
        std::unique_lock<std::mutex> lock(m);
        request = true;
        to_server.notify_one();
        // Waiting releases the mutex and so lets the server in. The answer flag is cleared
        // afterwards under the same lock; left set, it would end the next iteration's wait before
        // the server had answered.
        to_client.wait(lock, [&] { return answer; });
        answer = false;
        lock.unlock();
        samples.push_back(
            std::chrono::duration<double, std::nano>(clock_type::now() - began).count());
    }
    {
        // Set under the mutex, so the server cannot test its predicate, miss the change and then
        // sleep through the notification. The join must follow before the locals the server
        // captured by reference go away.
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    to_server.notify_one();
    server.join();
    report_percentiles(state, samples);
}
// Real time is used because part of the work runs on another thread, which the main thread's CPU
// time would not show. It also adds "/real_time" to the benchmark's name, and print_summary looks
// the runs up by that full name.
BENCHMARK(BM_baseline_ping_pong)->UseRealTime();

// A sender waiting on its future for an endpoint that answers at once.
void BM_round_trip(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        const auto began = clock_type::now();
        // get() blocks until the "/echo" handler has completed the request. The clock is read
        // before push_back runs, so a growing sample vector does not enter the sample itself.
        request_ptr reply = set("/echo")->get();
        benchmark::DoNotOptimize(reply);
        samples.push_back(
            std::chrono::duration<double, std::nano>(clock_type::now() - began).count());
    }
    report_percentiles(state, samples);
}
BENCHMARK(BM_round_trip)->UseRealTime();

// Heap blocks per round trip, on every thread that takes part (sender, worker, callbacks).
void BM_round_trip_heap_blocks(benchmark::State& state) {
    set("/echo")->get(); // warm: first-use allocations are not per round trip
    // Read after the warm-up and right before the loop. The loop keeps no sample vector, whose
    // growth would be counted too. Only allocations are counted, so when the replies are freed
    // makes no difference.
    const std::uint64_t before = heap_blocks.load();
    for (auto _ : state) {
        request_ptr reply = set("/echo")->get();
        benchmark::DoNotOptimize(reply);
    }
    const std::uint64_t blocks = heap_blocks.load() - before;
    state.counters["heap_blocks"] =
        static_cast<double>(blocks) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_round_trip_heap_blocks)->UseRealTime();

// N endpoints, each fed by a sender of its own that keeps a window of requests open.
void BM_throughput(benchmark::State& state) {
    // Must not exceed the 32 "/work/<i>" routes that set_up_router registers. Starting and joining
    // the sender threads is part of the timed iteration.
    const int endpoints = static_cast<int>(state.range(0));
    constexpr int window = 16;
    constexpr int per_sender = 256;
    for (auto _ : state) {
        std::vector<std::thread> senders;
        for (int i = 0; i < endpoints; ++i)
            senders.emplace_back([i] {
                const std::string path = "/work/" + std::to_string(i);
                std::vector<future_result_ptr> open;
                for (int n = 0; n < per_sender; ++n) {
                    open.push_back(set(path));
                    // The window is drained as a whole before the next request goes out, so 256
                    // requests make 16 batches of 16. The loop after this one then finds nothing
                    // left; it matters only if per_sender stops being a multiple of window.
                    if (open.size() == window) {
                        for (auto& f : open)
                            f->get();
                        open.clear();
                    }
                }
                for (auto& f : open)
                    f->get();
            });
        for (auto& t : senders)
            t.join();
    }
    state.SetItemsProcessed(state.iterations() * endpoints * per_sender);
}
BENCHMARK(BM_throughput)->Arg(1)->Arg(8)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond);

// Shared by both broadcast benchmarks and raised by the subscription handlers in set_up_router.
// Resetting it for each iteration works because the previous one waited until every expected
// handler had counted.
std::atomic<int> broadcast_received{0};

// One broadcast, timed until every subscriber has run its handler.
void BM_broadcast(benchmark::State& state) {
    // The argument selects the path and is also the count waited for, so it must be one of the 1,
    // 10 or 100 that set_up_router has subscribers for. With any other value the wait below would
    // never end.
    const int subscribers = static_cast<int>(state.range(0));
    const std::string path = "/fanout/" + std::to_string(subscribers);
    for (auto _ : state) {
        broadcast_received.store(0);
        broadcast(path, nullptr);
        while (broadcast_received.load(std::memory_order_acquire) < subscribers)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * subscribers);
}
BENCHMARK(BM_broadcast)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

// The same fan-out to the handlers of one endpoint, all subscribed to one path.
void BM_broadcast_one_endpoint_handlers(benchmark::State& state) {
    // Must equal the number of handlers registered on "/fanout-one/10", for the same reason as in
    // BM_broadcast.
    const int handlers = static_cast<int>(state.range(0));
    const std::string path = "/fanout-one/" + std::to_string(handlers);
    for (auto _ : state) {
        broadcast_received.store(0);
        broadcast(path, nullptr);
        while (broadcast_received.load(std::memory_order_acquire) < handlers)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * handlers);
}
BENCHMARK(BM_broadcast_one_endpoint_handlers)->Arg(10)->UseRealTime();

// Holds the counter by reference, so the counter must live until the job has run;
// BM_bare_pool_jobs ensures this by waiting for the full count in each iteration.
class counting_job final : public ombi::platform::kit::run_loop::job {
public:
    explicit counting_job(std::atomic<int>& count) : count_(count) {}
    void execute(const std::atomic<bool>&) override {
        count_.fetch_add(1, std::memory_order_acq_rel);
    }

private:
    std::atomic<int>& count_;
};

// The floor for a fan-out: as many small jobs, one at a time, on a bare pool of the
// router's size, timed until all have run.
void BM_bare_pool_jobs(benchmark::State& state) {
    const int jobs = static_cast<int>(state.range(0));
    ombi::platform::kit::job_queue::options options;
    options.name = "bare";
    options.worker_count = 8;
    // Built once outside the timed loop, whereas creating each job and queueing it is timed.
    ombi::platform::kit::job_queue pool(options);
    std::atomic<int> ran{0};
    for (auto _ : state) {
        ran.store(0);
        for (int i = 0; i < jobs; ++i)
            pool.enqueue_job(std::make_shared<counting_job>(ran));
        while (ran.load(std::memory_order_acquire) < jobs)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * jobs);
}
BENCHMARK(BM_bare_pool_jobs)->Arg(100)->UseRealTime();

// The verb and path match the broadcast that set_up_router declares with a Device::Info payload,
// so the message agrees with a typed route. Change them together.
Message device_arrival() {
    ombi::protocol::devices::Device::Info info;
    info.set_id("dev-0003");
    Message m;
    m.set_verb(Message::BROADCAST);
    m.set_path("/devices/arrival");
    m.set_msg_id("42");
    m.set_origin("OmbiQuen");
    m.mutable_payload()->PackFrom(info);
    return m;
}

void BM_json_serialize_device_info(benchmark::State& state) {
    auto json = message_protocol::create("json");
    const Message m = device_arrival();
    for (auto _ : state)
        benchmark::DoNotOptimize(json->serialize(m));
}
BENCHMARK(BM_json_serialize_device_info);

void BM_json_parse_device_info(benchmark::State& state) {
    auto json = message_protocol::create("json");
    const std::string text = json->serialize(device_arrival());
    for (auto _ : state) {
        // A fresh message for each pass, so no parse sees fields left by the one before; making
        // and destroying it is part of the measured time.
        Message m;
        benchmark::DoNotOptimize(json->parse(text, m));
    }
}
BENCHMARK(BM_json_parse_device_info);

// The router is created first because an endpoint without a queue makes its own through it, and
// started last, once all routes are in place. The paths and counts here must agree with the
// arguments of the benchmarks above.
void set_up_router() {
    router::create("OmbiQuen");
    register_endpoint(std::make_unique<bench_endpoint>("echo", [](bench_endpoint& e) {
        e.register_set("/echo", [](const request_ptr& r) { return r->complete(); });
        e.register_broadcast("/devices/arrival",
                             std::make_shared<ombi::protocol::devices::Device::Info>());
    }));
    for (int i = 0; i < 32; ++i)
        register_endpoint(
            std::make_unique<bench_endpoint>("worker" + std::to_string(i), [i](bench_endpoint& e) {
                e.register_set("/work/" + std::to_string(i), [](const request_ptr& r) {
                    spin_for(std::chrono::microseconds(20));
                    return r->complete();
                });
            }));
    // Gives 1 + 10 + 100 = 111 endpoints, and "/fanout/<n>" has exactly n subscribers, the count
    // BM_broadcast waits for.
    for (int n : {1, 10, 100})
        for (int i = 0; i < n; ++i)
            register_endpoint(std::make_unique<bench_endpoint>(
                "sub" + std::to_string(n) + "." + std::to_string(i), [n](bench_endpoint& e) {
                    e.register_subscription(
                        "/fanout/" + std::to_string(n), [](const request_ptr& r) {
                            broadcast_received.fetch_add(1, std::memory_order_acq_rel);
                            return r->complete();
                        });
                }));
    // Only the first of these ten registrations reaches the router; the others extend the
    // endpoint's own handler list, so one delivery to the endpoint runs ten handlers.
    register_endpoint(std::make_unique<bench_endpoint>("one with many", [](bench_endpoint& e) {
        for (int i = 0; i < 10; ++i)
            e.register_subscription("/fanout-one/10", [](const request_ptr& r) {
                broadcast_received.fetch_add(1, std::memory_order_acq_rel);
                return r->complete();
            });
    }));
    router::instance()->start();
}

// Keeps what the summary needs from each run, then lets the chosen format print it.
struct measurement {
    std::vector<double> seconds_per_iteration;
    std::map<std::string, std::vector<double>> counters;
};

// Takes a copy because it sorts. An even count gives the upper of the two middle values, so 1, 2,
// 3, 4 yields 3. Empty input gives 0, which the summary treats as not run.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Base>
class recording_reporter final : public Base {
public:
    using Base::Base;

    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override {
        for (const auto& run : runs) {
            // Skips aggregate rows such as mean and stddev, which would otherwise mix with the
            // real repetitions, and runs without iterations, which would divide by zero. The base
            // reporter still prints them all.
            if (run.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration ||
                run.iterations == 0)
                continue;
            measurement& m = measured[run.run_name.str()];
            // Seconds per iteration, whatever display unit the benchmark chose, so times from
            // different benchmarks can be divided by each other.
            m.seconds_per_iteration.push_back(run.real_accumulated_time /
                                              static_cast<double>(run.iterations));
            for (const auto& [name, counter] : run.counters)
                m.counters[name].push_back(counter.value);
        }
        Base::ReportRuns(runs);
    }

    std::map<std::string, measurement> measured;
};

template <typename Reporter>
void print_summary(const Reporter& reporter, std::FILE* out) {
    auto time_of = [&](const char* name) -> double {
        auto it = reporter.measured.find(name);
        return it == reporter.measured.end() ? 0 : median(it->second.seconds_per_iteration);
    };
    auto counter_of = [&](const char* name, const char* counter) -> double {
        auto it = reporter.measured.find(name);
        if (it == reporter.measured.end())
            return 0;
        auto c = it->second.counters.find(counter);
        return c == it->second.counters.end() ? 0 : median(c->second);
    };
    auto line = [out](const char* what, double value, double anchor, double goal) {
        // A benchmark left out by a filter yields 0 from the lookups above; this catches it and
        // keeps the division below from a zero anchor.
        if (value <= 0 || anchor <= 0) {
            std::fprintf(out, "%-62s    (not run)\n", what);
            return;
        }
        const double ratio = value / anchor;
        // The verdict uses the unrounded ratio: 1.204 against a goal of 1.2 prints as 1.20 and
        // still counts as missed.
        std::fprintf(out, "%-62s %7.2f  (goal at most %.1f) %s\n", what, ratio, goal,
                     ratio <= goal ? "met" : "MISSED");
    };
    std::fprintf(out, "\nSummary (medians of this run)\n");
    line("one endpoint handlers (10) / endpoints (10)",
         time_of("BM_broadcast_one_endpoint_handlers/10/real_time"),
         time_of("BM_broadcast/10/real_time"), 1.5);
    line("endpoints (100) / bare pool jobs (100, 8 workers)", time_of("BM_broadcast/100/real_time"),
         time_of("BM_bare_pool_jobs/100/real_time"), 1.2);
    line("round trip p99 / baseline p99", counter_of("BM_round_trip/real_time", "p99_us"),
         counter_of("BM_baseline_ping_pong/real_time", "p99_us"), 1.2);
    // The anchor of 1.0 makes the ratio the block count itself, so the goal is at most six blocks.
    line("heap blocks per round trip / 1",
         counter_of("BM_round_trip_heap_blocks/real_time", "heap_blocks"), 1.0, 6.0);
    std::fflush(out);
}

// If the flag is given more than once, the last one wins.
std::string requested_format(int argc, char** argv) {
    std::string format = "console";
    for (int i = 1; i < argc; ++i) {
        const char* flag = "--benchmark_format=";
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
            format = argv[i] + std::strlen(flag);
    }
    return format;
}

template <typename Reporter>
void run_with(Reporter& reporter, std::FILE* summary) {
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter, summary);
}

} // namespace

int main(int argc, char** argv) {
    std::uint32_t threshold = ombi::platform::kit::LOG_LEVEL_WARNING;
    if (const char* t = std::getenv("OMBI_BENCH_LOG_THRESHOLD"))
        threshold = static_cast<std::uint32_t>(std::atoi(t));
    ombi::platform::kit::global_logger_mgr::create(threshold, 0, "router_bench");

    // Read before Initialize, which removes the flags it recognises from argv.
    const std::string format = requested_format(argc, argv);
    benchmark::Initialize(&argc, argv);
    set_up_router();
    // The reporter is passed in explicitly, so this choice, not the library's own flag handling,
    // decides the output.
    if (format == "json") {
        recording_reporter<benchmark::JSONReporter> reporter;
        run_with(reporter, stderr);
    } else {
        recording_reporter<benchmark::ConsoleReporter> reporter;
        run_with(reporter, stdout);
    }
    router::instance()->stop();
    router::destroy();
    benchmark::Shutdown();
    return 0;
}
