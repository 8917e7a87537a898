// The window's costs beside the same work done bare, run side by side; the ratios of their
// medians are printed at the end (goal per pair below). With --benchmark_format=json only the
// JSON goes to stdout and the summary to stderr.
//
//   - "ui request": GET "/configuration" through the UI endpoint, from the GUI thread, as the
//     window reads its configuration;
//   - "router request": the same GET from a bare endpoint, waiting on the router's future.
//
// Both read the real configuration endpoint over a settings store in a temporary folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <benchmark/benchmark.h>

#include <ombi/configuration/configuration_endpoint.h>
#include <ombi/protocol/application.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/router.h>
#include <ombi/settings/settings.h>
#include <ombi/testing/test_root.h>

#include "ui_endpoint.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Every sample of every repetition, per benchmark: the ratio compares whole runs.
std::map<std::string, std::vector<double>> bench_samples_us;

double bench_percentile(std::vector<double> samples, std::size_t percent) {
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, samples.size() * percent / 100)];
}

void bench_report(benchmark::State& state, const std::string& name, std::vector<double>& samples) {
    if (samples.empty())
        return;
    state.counters["p50_us"] = bench_percentile(samples, 50);
    state.counters["p99_us"] = bench_percentile(samples, 99);
    auto& all = bench_samples_us[name];
    all.insert(all.end(), samples.begin(), samples.end());
}

// An endpoint that only sends: the least a service does to ask the router and wait.
class bench_bare_endpoint : public ombi::router::endpoint_base {
public:
    bench_bare_endpoint() : endpoint_base("bench bare endpoint") {}
    bool read_configuration(ombi::protocol::application::Configuration& into) {
        return ombi::router::get("/configuration")->get()->try_unpack_payload(into);
    }
};

// The router with the configuration endpoint, the UI endpoint and the bare one, for the
// whole run.
struct bench_world {
    ombi::testing::test_root root;
    ombi::ui_endpoint::UIEndPoint* ui = nullptr;
    bench_bare_endpoint* bare = nullptr;

    bench_world() {
        ombi::settings::options opts;
        opts.flush_delay = std::chrono::hours(1);
        ombi::settings::install(std::make_unique<ombi::settings>(opts));
        // A stored brand keeps the brand service out of the measurement.
        ombi::settings::instance()->set_string("brand", "Ombrisk");
        ombi::router::router_options options;
        options.watchdog_period = std::chrono::milliseconds(0);
        ombi::router::router::create("OmbiQuen", options);
        ombi::router::register_endpoint(ombi::configuration::make_endpoint());
        auto u = std::make_unique<ombi::ui_endpoint::UIEndPoint>();
        ui = u.get();
        ombi::router::register_endpoint(std::move(u));
        auto b = std::make_unique<bench_bare_endpoint>();
        bare = b.get();
        ombi::router::register_endpoint(std::move(b));
        ombi::router::router::instance()->start();
    }
    ~bench_world() {
        ombi::router::router::instance()->stop();
        ombi::router::router::destroy();
        ombi::settings::destroy();
    }
};

bench_world* the_bench_world = nullptr;

void ui_request(benchmark::State& state) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto start = clock_type::now();
        auto configuration = the_bench_world->ui->get_configuration();
        samples.push_back(
            std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
        if (!configuration)
            state.SkipWithError("no configuration");
        benchmark::DoNotOptimize(configuration);
    }
    bench_report(state, "ui request", samples);
}

void router_request(benchmark::State& state) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto start = clock_type::now();
        auto configuration = std::make_shared<ombi::protocol::application::Configuration>();
        const bool ok = the_bench_world->bare->read_configuration(*configuration);
        samples.push_back(
            std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
        if (!ok)
            state.SkipWithError("no configuration");
        benchmark::DoNotOptimize(configuration);
    }
    bench_report(state, "router request", samples);
}

BENCHMARK(ui_request)->Name("ui request")->UseRealTime()->Iterations(5000)->Repetitions(5);
BENCHMARK(router_request)->Name("router request")->UseRealTime()->Iterations(5000)->Repetitions(5);

bool bench_has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
            return true;
    return false;
}

double ratio_or_zero(double ours, double bare) {
    return bare > 0 ? ours / bare : 0.0;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    FILE* summary = bench_has_flag(argc, argv, "--benchmark_format=json") ? stderr : stdout;
    // The repetitions of the pairs take turns, so that a change of the machine's load reaches
    // both sides of a ratio alike (the machine is shared with other builds).
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!bench_has_flag(argc, argv, "--benchmark_enable_random_interleaving"))
        args.push_back(interleave);
    int args_count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&args_count, args.data());
    {
        bench_world world;
        the_bench_world = &world;
        benchmark::RunSpecifiedBenchmarks();
        the_bench_world = nullptr;
    }
    benchmark::Shutdown();
    struct goal {
        const char* ours;
        const char* bare;
        double bound;
    };
    // Room for "arrival to paint" / "rebuild to paint" (1.5) and "cold start" / "bare Qt
    // window" (2.5) beside this pair.
    const goal goals[] = {{"ui request", "router request", 1.3}};
    std::fprintf(summary, "\nratios of medians (p50 over every repetition):\n");
    for (const auto& g : goals) {
        if (bench_samples_us[g.ours].empty() || bench_samples_us[g.bare].empty())
            continue;
        const double ours = bench_percentile(bench_samples_us[g.ours], 50);
        const double bare = bench_percentile(bench_samples_us[g.bare], 50);
        std::fprintf(summary, "  %-16s %8.2f us / %-16s %8.2f us = %.2f (goal: at most %.1f)\n",
                     g.ours, ours, g.bare, bare, ratio_or_zero(ours, bare), g.bound);
    }
    return 0;
}
