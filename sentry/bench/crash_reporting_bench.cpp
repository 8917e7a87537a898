// Breadcrumbs through the controller over the running kit, against the floor of the work
// every breadcrumb needs anyway (scrubbing and the log line); scrubbing of one long text
// against the same bytes as many short ones.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <ombi/testing/test_root.h>
#include <ombi/util/logging.h>

#include "ombi/crash_reporting/scrub.h"
#include "ombi/crash_reporting/sentry.h"

namespace {

namespace kit = ombi::platform::crash_kit;

// The real kit; consent is always given, at once (only the start asks here).
class bench_port final : public ombi::crash_reporting::kit_port {
public:
    kit::init_result init(const kit::options& o) override {
        kit::options local = o;
        local.handler_path = handler_;
        return kit::init(local);
    }
    void close() override { kit::close(); }
    void add_breadcrumb(const kit::breadcrumb& crumb) override { kit::add_breadcrumb(crumb); }
    void set_user(const kit::user& who) override { kit::set_user(who); }
    void set_context(const std::string& key, const kit::fields& f) override {
        kit::set_context(key, f);
    }
    void add_stacktrace(kit::event& target) override { kit::add_stacktrace(target); }
    kit::capture_result capture_event(const kit::event& e) override {
        return kit::capture_event(e);
    }
    void ask_consent(std::function<void(bool)> answer) override { answer(true); }
    double draw() override { return 1.0; }
    void reseed() override {}
    std::vector<ombi::platform::process::process_entry> list_processes() override { return {}; }
    bool terminate(pid_t) override { return false; }
    pid_t current_pid() override { return ombi::platform::process::current_pid(); }

    std::filesystem::path handler_;
};

const std::string bench_line =
    "Device arrived: receiver 046d:c52b at /home/alice/devices/hid/0003 owner alice@example.com"
    " ok";

std::filesystem::path bench_handler() {
    const char* own = std::getenv("OMBI_BENCH_HANDLER");
    if (own)
        return own;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
           "frontend" / "ombi_crashpad_handler";
}

void BM_Breadcrumb(benchmark::State& state) {
    ombi::testing::test_root root;
    auto port = std::make_unique<bench_port>();
    port->handler_ = bench_handler();
    ombi::crash_reporting::sentry facade("http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42",
                                         {}, std::move(port));
    facade.startup();
    if (!facade.started()) {
        state.SkipWithError("the kit did not start");
        return;
    }
    // The handler program starts beside this process; its start-up (loading and relocating
    // its libraries) must not share the timed loop's cores. Its answer says it is done.
    if (!kit::flush(std::chrono::seconds(10))) {
        state.SkipWithError("the handler did not answer");
        return;
    }
    for (auto _ : state)
        facade.breadcrumb(0, "device", bench_line);
}
BENCHMARK(BM_Breadcrumb);

void BM_ScrubAndLogFloor(benchmark::State& state) {
    for (auto _ : state) {
        const std::string scrubbed = ombi::crash_reporting::scrub_text(bench_line);
        OMBI_LOG_INFO("global", "Registering new breadcrumb (%d - %s): %s\n", 0, "device",
                      scrubbed.c_str());
    }
}
BENCHMARK(BM_ScrubAndLogFloor);

std::string bench_text(std::size_t size) {
    const std::string piece = "user bob C:\\Users\\bob\\x.txt <b> bob@example.com /Users/bob/ ";
    std::string text;
    while (text.size() < size)
        text += piece;
    text.resize(size);
    return text;
}

void BM_Scrub(benchmark::State& state) {
    const std::size_t pieces = static_cast<std::size_t>(state.range(1));
    const std::size_t each = static_cast<std::size_t>(state.range(0)) / pieces;
    const std::vector<std::string> texts(pieces, bench_text(each));
    for (auto _ : state)
        for (const auto& t : texts)
            benchmark::DoNotOptimize(ombi::crash_reporting::scrub_text(t));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Scrub)
    ->ArgNames({"bytes", "texts"})
    ->Args({64 << 10, 1})
    ->Args({64 << 10, 64})
    ->Args({256 << 10, 1})
    ->Args({1 << 20, 1});

} // namespace

BENCHMARK_MAIN();
