// The window's costs beside the same work done bare, run side by side; the ratios of their
// medians are printed at the end (goal per pair below). With --benchmark_format=json only the
// JSON goes to stdout and the summary to stderr.
//
//   - "ui request": GET "/configuration" through the UI endpoint, from the GUI thread, as the
//     window reads its configuration;
//   - "router request": the same GET from a bare endpoint, waiting on the router's future;
//   - "arrival to paint": a "/devices/arrival" broadcast of a paired device until its row on
//     the home screen has received its paint event (the window shown on the off-screen
//     platform, painted the normal way: update requests and the backing store);
//   - "rebuild to paint": the same home screen rebuilt from the same model, until the same
//     row has received its paint event;
//   - "cold start": OmbiQuen started as a child, off-screen, on the simulator's default
//     scenario in a fresh home, until it reports its window's first paint
//     (OMBI_FIRST_PAINT_FILE, here a pipe);
//   - "bare Qt window": a program that shows one 516 px Qt window and ends after its first
//     paint, started and timed the same way. Both report their resident set at that paint.
//
// The requests read the real configuration endpoint over a settings store in a temporary
// folder; the window is the program's own, over the same router.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <ombi/configuration/configuration_endpoint.h>
#include <ombi/devices/routes.h>
#include <ombi/frontend/hsm/hsm.h>
#include <ombi/platform/message_window.h>
#include <ombi/platform/process.h>
#include <ombi/protocol/application.pb.h>
#include <ombi/protocol/devices.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/router.h>
#include <ombi/settings/settings.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/app_config.h>

#include "app_states.h"
#include "bench_support.h"
#include "command_line.h"
#include "device_list_widget.h"
#include "main_widget.h"
#include "notifications/notification_provider.h"
#include "ui_endpoint.h"

namespace {

using clock_type = std::chrono::steady_clock;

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
        // The store as the agent leaves it at a first start: written, so that the window finds
        // the program whole when it becomes active.
        const auto stored = ombi::app_config::settings_json_path();
        std::filesystem::create_directories(stored.parent_path());
        std::ofstream(stored) << "{}\n";
        std::filesystem::permissions(stored, std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_write);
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
    ombi::frontend::bench::report(state, "ui request", samples);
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
    ombi::frontend::bench::report(state, "router request", samples);
}

BENCHMARK(ui_request)->Name("ui request")->UseRealTime()->Iterations(5000)->Repetitions(5);
BENCHMARK(router_request)->Name("router request")->UseRealTime()->Iterations(5000)->Repetitions(5);

// ---- the home screen: arrival against rebuild ------------------------------------------------

namespace pb_devices = ombi::protocol::devices;

// Tells when the row that shows a device of this name has received a paint event. It watches
// every paint of the application (as an application filter), but looks closer only at the
// direct children of the paired list, where the rows are.
class bench_paint_watch : public QObject {
public:
    explicit bench_paint_watch(const QWidget* list) : list_(list) {}
    void arm(const QString& name) {
        name_ = name;
        painted_ = false;
    }
    bool painted() const { return painted_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (painted_ || event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->parentWidget() != list_)
            return false;
        for (const QLabel* label : widget->findChildren<QLabel*>())
            if (label->text() == name_) {
                painted_ = true;
                break;
            }
        return false;
    }

private:
    const QWidget* list_;
    QString name_;
    bool painted_ = false;
};

ombi::devices::Device_Info_Ptr bench_halcyn_receiver() {
    auto r = std::make_shared<pb_devices::Device_Info>();
    r->set_id("h1");
    r->set_display_name("Bench receiver");
    r->set_connection_type(pb_devices::Device_Interface_Connection_USB);
    r->set_pairing_method(pb_devices::Receiver_PairingMethod_HALCYN);
    r->set_pid(0x5a02);
    r->set_bus_port(1);
    r->set_device_type(pb_devices::Device_Type_RECEIVER);
    r->set_state(pb_devices::Device_State_ACTIVE);
    return r;
}

ombi::devices::Device_Info_Ptr bench_mouse(int n) {
    auto d = std::make_shared<pb_devices::Device_Info>();
    d->set_id("d" + std::to_string(n));
    d->set_display_name("Bench mouse " + std::to_string(n));
    d->set_connection_type(pb_devices::Device_Interface_Connection_WIRELESS);
    d->set_receiver("h1");
    d->set_pid(0x4082);
    d->set_bus_port(1);
    d->set_unit_id(0x1000u + static_cast<unsigned>(n));
    d->set_device_type(pb_devices::Device_Type_MOUSE);
    d->set_state(pb_devices::Device_State_ACTIVE);
    d->mutable_battery_status()->set_state_of_charge(80);
    d->mutable_battery_status()->set_charging_status(
        pb_devices::Device_BatteryStatus_ChargingStatus_DISCHARGING);
    d->mutable_halcyn_pairing_info()->set_authentication_method(
        pb_devices::Receiver_Pairing_AuthenticationMethod_PASSKEY);
    return d;
}

// The program's window over the bench's router, shown, on its home screen with a Halcyn
// receiver and two paired mice; the third mouse comes and goes.
struct bench_window_world {
    ombi::frontend::notification_provider notifications;
    std::unique_ptr<ombi::frontend::main_widget> window;
    std::unique_ptr<bench_paint_watch> watch;
    // Wakes the waits below now and then, so that a lost event ends in an error, not a hang.
    QTimer wake;
    ombi::devices::Device_Info_Ptr third = bench_mouse(3);

    explicit bench_window_world(ombi::ui_endpoint::UIEndPoint* ui) {
        window = std::make_unique<ombi::frontend::main_widget>(ui, ombi::frontend::start_options{},
                                                               &notifications);
        // Past the consent question to the home screen, as after the first start.
        window->on_share_analytics_button_clicked();
        watch = std::make_unique<bench_paint_watch>(window->m_paired_device_list);
        qApp->installEventFilter(watch.get());
        wake.start(100);
        window->show();
        for (const auto& record : {bench_halcyn_receiver(), bench_mouse(1), bench_mouse(2)})
            ombi::router::broadcast(ombi::devices::routes::arrival, record.get());
        (void)wait_until([&] { return window->m_paired_devices.size() == 2; });
        // Once with the third mouse, so that its unit id is known and no toast is shown later.
        (void)arrive_third();
        (void)remove_third();
    }
    ~bench_window_world() {
        qApp->removeEventFilter(watch.get());
        window.reset();
    }

    template <typename Condition>
    bool wait_until(Condition condition) {
        const auto limit = clock_type::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (clock_type::now() > limit)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            // What the screens gave up with deleteLater goes now, as the program's own loop
            // would do it; outside a running loop Qt keeps it otherwise.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return true;
    }
    bool wait_for_row(const char* name) {
        watch->arm(QString::fromLatin1(name));
        return wait_until([&] { return watch->painted(); });
    }
    bool arrive_third() {
        watch->arm(QString::fromStdString(third->display_name()));
        ombi::router::broadcast(ombi::devices::routes::arrival, third.get());
        return wait_until([&] { return watch->painted(); });
    }
    // The home screen again without the third mouse, painted.
    bool remove_third() {
        watch->arm(QStringLiteral("Bench mouse 2"));
        ombi::router::broadcast(ombi::devices::routes::removal, third.get());
        return wait_until(
            [&] { return watch->painted() && !window->m_paired_devices.count("d3"); });
    }
    bool has_third() const { return window->m_paired_devices.count("d3") != 0; }
};

bench_window_world* the_bench_window = nullptr;

void arrival_to_paint(benchmark::State& state) {
    auto& w = *the_bench_window;
    if (w.has_third() && !w.remove_third()) {
        state.SkipWithError("the third mouse stays");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = clock_type::now();
        const bool painted = w.arrive_third();
        const double us =
            std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
        state.SetIterationTime(us / 1e6);
        samples.push_back(us);
        if (!painted || !w.remove_third()) {
            state.SkipWithError("the arrival was not painted");
            break;
        }
    }
    ombi::frontend::bench::report(state, "arrival to paint", samples);
}

void rebuild_to_paint(benchmark::State& state) {
    auto& w = *the_bench_window;
    if (!w.has_third() && !w.arrive_third()) {
        state.SkipWithError("the third mouse does not arrive");
        return;
    }
    const auto home = hsm::GetStateType<ombi::frontend::AppStates::SOME_DEVICE_PAIRED>();
    std::vector<double> samples;
    for (auto _ : state) {
        w.watch->arm(QString::fromStdString(w.third->display_name()));
        const auto start = clock_type::now();
        w.window->update_ui(home);
        const bool painted = w.wait_until([&] { return w.watch->painted(); });
        const double us =
            std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
        state.SetIterationTime(us / 1e6);
        samples.push_back(us);
        if (!painted) {
            state.SkipWithError("the rebuild was not painted");
            break;
        }
    }
    ombi::frontend::bench::report(state, "rebuild to paint", samples);
}

BENCHMARK(arrival_to_paint)
    ->Name("arrival to paint")
    ->UseManualTime()
    ->Iterations(40)
    ->Repetitions(5);
BENCHMARK(rebuild_to_paint)
    ->Name("rebuild to paint")
    ->UseManualTime()
    ->Iterations(40)
    ->Repetitions(5);

// ---- start-up: OmbiQuen against a bare Qt window ---------------------------------------------

std::map<std::string, std::vector<double>> bench_rss_kb;

struct bench_start {
    double us = 0;
    long rss_kb = -1;
    std::string error; // empty when the program reported its first paint
};

// Asks the program to end as a user would (WM_QUIT to its window), so that it releases its
// single-instance segment: a killed one leaves it behind, and a later start whose key file
// happens to get the same inode in its fresh temporary folder takes itself for a second
// instance. The bare window ends by itself. What is still running after the limit is killed.
void bench_end_child(ombi::platform::process::child& child, bool has_window) {
    if (has_window)
        (void)ombi::platform::post_window_message(ombi::app_config::main_window_name(),
                                                  ombi::platform::WM_QUIT);
    const auto limit = clock_type::now() + std::chrono::seconds(10);
    while (!child.try_wait() && clock_type::now() < limit) {
        pollfd p{child.pidfd(), POLLIN, 0};
        (void)::poll(&p, 1, 100);
    }
}

// Starts `program` in a fresh home (every folder it looks up below a new temporary root, a
// user name of its own, the shipped deployment file, the off-screen platform) and waits for the
// report of its first paint on a pipe; the child is ended when it is destroyed.
bench_start bench_start_to_first_paint(const char* program, bool has_window) {
    static int counter = 0;
    bench_start out;
    ombi::testing::test_root root;
    namespace fs = std::filesystem;
    fs::create_directories(root.path() / "home");
    root.set_env("HOME", (root.path() / "home").string());
    root.set_env("XDG_CACHE_HOME", (root.path() / "home" / ".cache").string());
    root.set_env("TMPDIR", root.temp().string());
    root.set_env("QT_QPA_PLATFORM", "offscreen");
    root.set_env("USER", "bench" + std::to_string(::getpid()) + "x" + std::to_string(++counter));
    root.set_env("OMBI_FIRST_PAINT_FILE", "/dev/fd/3");
    std::error_code copied;
    fs::copy_file(OMBI_BENCH_DEPLOYMENT_FILE, root.deployment_file(), copied);
    if (copied) {
        out.error = "cannot copy the deployment file: " + copied.message();
        return out;
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        out.error = "no pipe";
        return out;
    }
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ombi::platform::process::spawn_options options;
    options.argv = {program};
    options.fds = {{report[1], 3}, {quiet, 1}, {quiet, 2}};
    const auto start = clock_type::now();
    auto spawned = ombi::platform::process::spawn(options);
    ::close(report[1]);
    ::close(quiet);
    std::string line;
    if (!spawned.child) {
        out.error = "cannot start " + std::string(program) + ": " + spawned.error;
    } else {
        const auto limit = start + std::chrono::seconds(60);
        while (line.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(limit - clock_type::now());
            pollfd p{report[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[128];
            const ssize_t n = ::read(report[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        out.us = std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
        const auto at = line.find("rss_kb=");
        if (line.rfind("first paint", 0) != 0 || at == std::string::npos)
            out.error = std::string(program) + " reported no first paint";
        else
            out.rss_kb = std::atol(line.c_str() + at + 7);
        bench_end_child(*spawned.child, has_window);
    }
    ::close(report[0]);
    return out;
}

void bench_program_start(benchmark::State& state, const char* name, const char* program,
                         bool has_window) {
    std::vector<double> samples;
    auto& rss = bench_rss_kb[name];
    for (auto _ : state) {
        const bench_start run = bench_start_to_first_paint(program, has_window);
        if (!run.error.empty()) {
            state.SkipWithError(run.error.c_str());
            break;
        }
        state.SetIterationTime(run.us / 1e6);
        samples.push_back(run.us);
        rss.push_back(static_cast<double>(run.rss_kb));
    }
    if (!rss.empty())
        state.counters["rss_kb"] = ombi::frontend::bench::percentile(rss, 50);
    ombi::frontend::bench::report(state, name, samples);
}

void cold_start(benchmark::State& state) {
    bench_program_start(state, "cold start", OMBI_BENCH_PROGRAM, true);
}
void bare_qt_window(benchmark::State& state) {
    bench_program_start(state, "bare Qt window", OMBI_BENCH_BARE_WINDOW, false);
}

BENCHMARK(cold_start)->Name("cold start")->UseManualTime()->Iterations(4)->Repetitions(3);
BENCHMARK(bare_qt_window)->Name("bare Qt window")->UseManualTime()->Iterations(4)->Repetitions(3);

double ratio_or_zero(double ours, double bare) {
    return bare > 0 ? ours / bare : 0.0;
}

} // namespace

int main(int argc, char** argv) {
    // The window is measured on the off-screen platform, whatever display there is.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    FILE* summary = ombi::frontend::bench::start(argc, argv);
    {
        bench_world world;
        the_bench_world = &world;
        bench_window_world window(world.ui);
        the_bench_window = &window;
        benchmark::RunSpecifiedBenchmarks();
        the_bench_window = nullptr;
        the_bench_world = nullptr;
    }
    benchmark::Shutdown();
    struct goal {
        const char* ours;
        const char* bare;
        double bound;
    };
    const goal goals[] = {{"ui request", "router request", 1.3},
                          {"arrival to paint", "rebuild to paint", 1.5},
                          {"cold start", "bare Qt window", 2.5}};
    std::fprintf(summary, "\nratios of medians (p50 over every repetition):\n");
    for (const auto& g : goals) {
        if (ombi::frontend::bench::samples_us()[g.ours].empty() ||
            ombi::frontend::bench::samples_us()[g.bare].empty())
            continue;
        const double ours =
            ombi::frontend::bench::percentile(ombi::frontend::bench::samples_us()[g.ours], 50);
        const double bare =
            ombi::frontend::bench::percentile(ombi::frontend::bench::samples_us()[g.bare], 50);
        std::fprintf(summary, "  %-16s %8.2f us / %-16s %8.2f us = %.2f (goal: at most %.1f)\n",
                     g.ours, ours, g.bare, bare, ratio_or_zero(ours, bare), g.bound);
    }
    if (!bench_rss_kb["cold start"].empty() && !bench_rss_kb["bare Qt window"].empty())
        std::fprintf(summary,
                     "resident set at the first paint (p50): cold start %.0f kB, bare Qt window "
                     "%.0f kB\n",
                     ombi::frontend::bench::percentile(bench_rss_kb["cold start"], 50),
                     ombi::frontend::bench::percentile(bench_rss_kb["bare Qt window"], 50));
    return 0;
}
