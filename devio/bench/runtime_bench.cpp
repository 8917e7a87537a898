// Costs of the device I/O runtime's hot paths: one `then` link on the immediate
// executor and across a job queue, and what one log call costs its caller while the
// log thread is busy writing, next to formatting the same line with snprintf.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "devio/log/xlog.h"
#include "devio/runtime/future.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/job_queue.h"

namespace {

const char* const kFormat = "job queue (%s) %p starting job (%s)";
const char* const kQueue = "devio internal jobs";
const char* const kLabel = "after getting feature count response, save it";

void BM_ThenOnImmediateExecutor(benchmark::State& state) {
    const devio::executor ex = devio::immediate_executor();
    int sum = 0;
    for (auto _ : state) {
        devio::promise<int> p;
        devio::future<int> f = p.get_future();
        f.set_executor(ex);
        devio::future<int> r = f.then([](devio::future<int> a) { return a.get() + 1; }, "bench");
        p.set_value(1);
        sum += r.get();
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ThenOnImmediateExecutor);

void BM_ThenAcrossJobQueue(benchmark::State& state) {
    devio::job_queue q("bench queue", devio::job_queue::blocking, 1);
    int sum = 0;
    for (auto _ : state) {
        devio::promise<int> p;
        devio::future<int> f = p.get_future();
        f.set_executor(q);
        devio::future<int> r = f.then([](devio::future<int> a) { return a.get() + 1; }, "bench");
        p.set_value(1);
        sum += r.get();
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ThenAcrossJobQueue)->UseRealTime();

void BM_SnprintfBaseline(benchmark::State& state) {
    char buffer[512];
    const void* p = &state;
    for (auto _ : state) {
        int n = std::snprintf(buffer, sizeof buffer, kFormat, kQueue, p, kLabel);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SnprintfBaseline);

// Every iteration adds a line, so the log thread never runs out of work.
void BM_LogCallWhileLogThreadBusy(benchmark::State& state) {
    const void* p = &state;
    std::int64_t dropped = 0;
    for (auto _ : state) {
        if (!devio::xlog_print(devio::xlog_default_tag, devio::xlog_level_info,
                               "devio::job_queue_impl::thread_proc", kFormat, kQueue, p, kLabel))
            ++dropped;
    }
    state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_LogCallWhileLogThreadBusy);

// As above, but starting from a drained buffer and stopping before it can fill, so
// that every line is taken while the log thread writes the earlier ones.
void BM_LogCallIntoDrainedBuffer(benchmark::State& state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const void* p = &state;
    std::int64_t dropped = 0;
    for (auto _ : state) {
        if (!devio::xlog_print(devio::xlog_default_tag, devio::xlog_level_info,
                               "devio::job_queue_impl::thread_proc", kFormat, kQueue, p, kLabel))
            ++dropped;
    }
    state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_LogCallIntoDrainedBuffer)->Iterations(20000)->Repetitions(5);

// The slowest single call seen: a call that waited for the log thread would show here.
void BM_LogCallWorstCase(benchmark::State& state) {
    const void* p = &state;
    std::int64_t worst_ns = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        devio::xlog_print(devio::xlog_default_tag, devio::xlog_level_info,
                          "devio::job_queue_impl::thread_proc", kFormat, kQueue, p, kLabel);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        if (ns > worst_ns)
            worst_ns = ns;
    }
    state.counters["worst_ns"] = static_cast<double>(worst_ns);
}
BENCHMARK(BM_LogCallWorstCase);

// Keeps the log files and settings of the run away from the user's own.
void use_scratch_folders() {
    char scratch[] = "/tmp/devio_runtime_bench.XXXXXX";
    if (!mkdtemp(scratch))
        return;
    const std::string root = scratch;
    setenv("OMBI_TEMP_DIR", root.c_str(), 1);
    setenv("OMBI_REGISTRY_FILE", (root + "/registry.json").c_str(), 1);
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    std::printf("log files in %s\n", root.c_str());
}

} // namespace

int main(int argc, char** argv) {
    use_scratch_folders();
    devio::xlog_enable(true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    devio::xlog_shutdown();
    return 0;
}
