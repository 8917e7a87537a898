// Costs of the device I/O runtime's hot paths: one `then` link on the immediate
// executor and across a job queue, and what one log call costs its caller while the
// log thread is busy writing, next to formatting the same line with snprintf.
//
// Two measurements carry their anchor in the same run and print the ratio:
//   - BM_LogCallP50VersusSnprintf: the median log call against the median snprintf of the
//     same line, timed in interleaved batches (counter "ratio");
//   - BM_BurstOfAFreshProcess: a child process of this program logs a burst of lines right
//     after its start and exits; the lines that reach its file are counted against those
//     sent (counters "lines_lost", "lost_ratio").
// Only benchmark output goes to standard output, so --benchmark_format=json stays pure JSON.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devio/log/xlog.h"
#include "devio/runtime/future.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/job_queue.h"

extern char** environ;

namespace {

const char* const kFormat = "job queue (%s) %p starting job (%s)";
const char* const kQueue = "devio internal jobs";
const char* const kLabel = "after getting feature count response, save it";
const char* const kFunction = "devio::job_queue_impl::thread_proc";

const char* const kBurstChildSwitch = "--burst-child";
constexpr int kBurstLines = 20000;
const char* const kBurstFormat = "burst line %d: job queue (%s) %p starting job (%s)";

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
        if (!devio::xlog_print(devio::xlog_default_tag, devio::xlog_level_info, kFunction, kFormat,
                               kQueue, p, kLabel))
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
        if (!devio::xlog_print(devio::xlog_default_tag, devio::xlog_level_info, kFunction, kFormat,
                               kQueue, p, kLabel))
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
        devio::xlog_print(devio::xlog_default_tag, devio::xlog_level_info, kFunction, kFormat,
                          kQueue, p, kLabel);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        if (ns > worst_ns)
            worst_ns = ns;
    }
    state.counters["worst_ns"] = static_cast<double>(worst_ns);
}
BENCHMARK(BM_LogCallWorstCase);

double median(std::vector<double>& values) {
    if (values.empty())
        return 0;
    std::nth_element(values.begin(),
                     values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// The median cost of one log call next to the median cost of snprintf of the same line.
// Both are timed in batches of a few calls (the clock read costs about as much as a call)
// and interleaved, so that both see the same machine, caches and log thread. A refused
// line is cheaper than a stored one: a batch with a refusal is left out (and counted).
void BM_LogCallP50VersusSnprintf(benchmark::State& state) {
    constexpr int batch = 8;
    constexpr int batches = 1000; // 8000 lines: far below the first buffer's room
    char buffer[512];
    const void* p = &state;
    std::vector<double> log_ns;
    std::vector<double> printf_ns;
    std::int64_t dropped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the log thread drains
        state.ResumeTiming();
        for (int b = 0; b < batches; ++b) {
            int refused = 0;
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < batch; ++i) {
                if (!devio::xlog_print(devio::xlog_default_tag, devio::xlog_level_info, kFunction,
                                       kFormat, kQueue, p, kLabel))
                    ++refused;
            }
            auto end = std::chrono::steady_clock::now();
            dropped += refused;
            if (refused == 0)
                log_ns.push_back(std::chrono::duration<double, std::nano>(end - start).count() /
                                 batch);

            start = std::chrono::steady_clock::now();
            for (int i = 0; i < batch; ++i) {
                int n = std::snprintf(buffer, sizeof buffer, kFormat, kQueue, p, kLabel);
                benchmark::DoNotOptimize(n);
                benchmark::ClobberMemory();
            }
            end = std::chrono::steady_clock::now();
            printf_ns.push_back(std::chrono::duration<double, std::nano>(end - start).count() /
                                batch);
        }
    }
    const double log_p50 = median(log_ns);
    const double printf_p50 = median(printf_ns);
    state.counters["log_p50_ns"] = log_p50;
    state.counters["snprintf_p50_ns"] = printf_p50;
    state.counters["ratio"] = printf_p50 > 0 ? log_p50 / printf_p50 : 0;
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["log_batches"] = static_cast<double>(log_ns.size());
}
BENCHMARK(BM_LogCallP50VersusSnprintf)->Iterations(10)->Unit(benchmark::kMillisecond);

// The newest log file of the folder, or an empty path.
std::string log_file_in(const std::string& folder) {
    std::string found;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 6 && name.compare(name.size() - 6, 6, ".dblog") == 0)
                found = folder + "/" + name;
        }
        closedir(dir);
    }
    return found;
}

// Runs this program as a child that logs the burst into its own scratch folder; returns
// the number of burst lines in the child's log file, or -1 when the child failed.
int run_burst_child(const std::string& scratch) {
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "OMBI_TEMP_DIR=", 14) != 0 &&
            std::strncmp(*e, "OMBI_REGISTRY_FILE=", 19) != 0 &&
            std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0)
            variables.emplace_back(*e);
    }
    variables.push_back("OMBI_TEMP_DIR=" + scratch);
    variables.push_back("OMBI_REGISTRY_FILE=" + scratch + "/registry.json");
    variables.push_back("XDG_DATA_HOME=" + scratch);
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    char program[] = "/proc/self/exe";
    char child_switch[32];
    std::snprintf(child_switch, sizeof child_switch, "%s", kBurstChildSwitch);
    char* argv[] = {program, child_switch, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;

    const std::string file = log_file_in(scratch + "/xlog_ombrisk");
    std::ifstream in(file);
    int lines = 0;
    for (std::string line; std::getline(in, line);)
        lines += line.find("burst line ") != std::string::npos ? 1 : 0;
    return lines;
}

void BM_BurstOfAFreshProcess(benchmark::State& state) {
    int worst_lost = 0;
    long total_lost = 0;
    int runs = 0;
    for (auto _ : state) {
        char scratch[] = "/tmp/devio_burst_child.XXXXXX";
        if (!mkdtemp(scratch)) {
            state.SkipWithError("no scratch folder");
            return;
        }
        const int lines = run_burst_child(scratch);
        if (lines < 0) {
            state.SkipWithError("the burst child failed");
            return;
        }
        const int lost = kBurstLines - lines;
        worst_lost = std::max(worst_lost, lost);
        total_lost += lost;
        ++runs;
        const std::string cleanup = std::string("rm -rf '") + scratch + "'";
        if (std::system(cleanup.c_str()) != 0) {
        }
    }
    state.counters["burst_lines"] = kBurstLines;
    state.counters["lines_lost"] = worst_lost; // the worst run
    state.counters["lines_lost_mean"] = runs > 0 ? static_cast<double>(total_lost) / runs : 0;
    state.counters["lost_ratio"] = static_cast<double>(worst_lost) / kBurstLines;
}
BENCHMARK(BM_BurstOfAFreshProcess)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The child's whole life: switch the log on, send the burst as fast as possible, exit (the
// buffer writes out what it holds at exit).
int burst_child() {
    devio::xlog_enable(true);
    int dummy = 0;
    for (int i = 0; i < kBurstLines; ++i)
        devio::xlog_print(devio::xlog_default_tag, devio::xlog_level_info, kFunction, kBurstFormat,
                          i, kQueue, static_cast<const void*>(&dummy), kLabel);
    return 0;
}

// Keeps the log files and settings of the run away from the user's own.
void use_scratch_folders() {
    char scratch[] = "/tmp/devio_runtime_bench.XXXXXX";
    if (!mkdtemp(scratch))
        return;
    const std::string root = scratch;
    setenv("OMBI_TEMP_DIR", root.c_str(), 1);
    setenv("OMBI_REGISTRY_FILE", (root + "/registry.json").c_str(), 1);
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    std::fprintf(stderr, "log files in %s\n", root.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], kBurstChildSwitch) == 0)
        return burst_child();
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
