#pragma once
// What the window's benchmark programs share: the samples behind their ratios, the quiet
// message handler of the off-screen platform, and the start of Google Benchmark with the
// repetitions of a pair taking turns.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <QString>
#include <QtGlobal>
#include <benchmark/benchmark.h>

namespace ombi::frontend::bench {

// Every sample of every repetition, per benchmark: the ratio compares whole runs.
inline std::map<std::string, std::vector<double>>& samples_us() {
    static std::map<std::string, std::vector<double>> all;
    return all;
}

inline double percentile(std::vector<double> samples, std::size_t percent) {
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, samples.size() * percent / 100)];
}

// The repetition's p50 and p99 as counters; its samples kept for the ratio at the end.
inline void report(benchmark::State& state, const std::string& name, std::vector<double>& samples) {
    if (samples.empty())
        return;
    state.counters["p50_us"] = percentile(samples, 50);
    state.counters["p99_us"] = percentile(samples, 99);
    auto& all = samples_us()[name];
    all.insert(all.end(), samples.begin(), samples.end());
}

// The off-screen platform says on every screen change that it has no size hints; that is not
// news, and thousands of those lines would bury the summary.
inline QtMessageHandler& default_messages() {
    static QtMessageHandler handler = nullptr;
    return handler;
}
inline void quiet_messages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QStringLiteral("propagateSizeHints")))
        return;
    if (default_messages())
        default_messages()(type, context, text);
}

inline bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
            return true;
    return false;
}

// Installs the quiet handler and starts Google Benchmark with the repetitions of the pairs
// taking turns, so that a change of the machine's load reaches both sides of a ratio alike.
// Returns where the summary goes: standard error when JSON takes standard output.
inline FILE* start(int argc, char** argv) {
    default_messages() = qInstallMessageHandler(quiet_messages);
    FILE* summary = has_flag(argc, argv, "--benchmark_format=json") ? stderr : stdout;
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!has_flag(argc, argv, "--benchmark_enable_random_interleaving"))
        args.push_back(interleave);
    int args_count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&args_count, args.data());
    return summary;
}

} // namespace ombi::frontend::bench
