// The update manager's road of an updater result and the save of its pending record, each beside
// the least the same work costs, run side by side so their ratios can be read from one run:
//   BM_ResultToBroadcast: a result record sent on the worker window's socket until its
//   "/updates/status_changed" reaches a subscriber endpoint, against BM_SocketAndBroadcastFloor:
//   a bare SOCK_SEQPACKET record sent to a thread that receives it and makes one router
//   broadcast to the same subscriber (goal: at most 1.3 at the median). The result benchmark
//   also takes a floor sample beside each of its own, so its "ratio" counter compares samples
//   taken under the same load.
//   BM_PendingRecordAdd: add_or_update saving a 50-record "pending_updates.xml", against
//   BM_AtomicWriteFloor: the same bytes through the platform's atomic write (goal: at most 1.5);
//   the record's benchmark too takes a floor sample beside each of its own for its "ratio".
//
// Only the updater a session started is heard, so the record must come from its connection: the
// program started as the updater is this benchmark again, which connects to the window and
// hands the connected socket back; the benchmark then writes on it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <ombi/platform/file_io.h>
#include <ombi/platform/known_folders.h>
#include <ombi/platform/message_window.h>
#include <ombi/platform/runtime_names.h>
#include <ombi/protocol/updates.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/router.h>
#include <ombi/testing/local_socket.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/app_config.h>

#include "ombi/updates/packages.h"
#include "ombi/updates/pending_updates.h"
#include "ombi/updates/updates_endpoint.h"

namespace {

namespace fs = std::filesystem;
namespace pu = ombi::protocol::updates;
using clock_type = std::chrono::steady_clock;

constexpr const char* k_handoff_env = "OMBI_BENCH_UPDATER_HANDOFF";
constexpr const char* k_status_path = "/updates/status_changed";

double bench_us(clock_type::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double bench_median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void bench_fail(const std::string& what) {
    std::fprintf(stderr, "updates_bench: %s\n", what.c_str());
    std::exit(1);
}

// Bound or reached through its folder, as the program does: the path may be too long for an
// address (below a TMPDIR such as /tmp/user/<uid>).
int bench_unix_socket(int type, const fs::path& path, bool listen_on) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const ombi::testing::local_socket_address address(path);
    const int done = listen_on
                         ? (::bind(fd, address.get(), address.size()) == 0 ? ::listen(fd, 1) : -1)
                         : ::connect(fd, address.get(), address.size());
    if (done != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The stand-in updater: connects to the window named by /window, hands that connection to the
// benchmark and stays until the benchmark lets go of it.
int bench_updater(const char* handoff, int argc, char** argv) {
    std::string window;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "/window")
            window = argv[i + 1];
    const int peer = bench_unix_socket(
        SOCK_SEQPACKET,
        ombi::platform::runtime_dir() /
            (std::string(ombi::platform::runtime_names::result_window_prefix) + window),
        false);
    const int back = bench_unix_socket(SOCK_STREAM, handoff, false);
    if (peer < 0 || back < 0)
        return 1;
    char byte = 'w';
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &peer, sizeof(int));
    if (::sendmsg(back, &message, 0) != 1)
        return 1;
    while (::read(back, &byte, 1) > 0) {
    }
    return 0;
}

// Counts the broadcasts that reach it and wakes whoever waits for the next.
class bench_listener : public ombi::router::endpoint_base {
public:
    bench_listener() : endpoint_base("updates bench listener") {}
    void on_register() override {
        register_subscription(k_status_path, [this](const ombi::router::request_ptr& r) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++heard_;
            }
            changed_.notify_all();
            return r->complete();
        });
    }
    std::uint64_t heard() {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }
    bool wait_beyond(std::uint64_t seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return heard_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t heard_ = 0;
};

// The bare floor: a thread that receives each record and broadcasts once.
class bench_floor {
public:
    bench_floor() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            bench_fail("no socket pair");
        send_ = pair[0];
        receive_ = pair[1];
        thread_ = std::thread([this] {
            std::uint8_t record[ombi::platform::window_record_size];
            pu::DownloadResult result;
            result.set_result(pu::DownloadResult::DownloadInProgress);
            result.set_context_id(1);
            // The same message the manager announces.
            result.mutable_manifest()->set_name("OmbiQuen");
            result.mutable_manifest()->set_version(
                ombi::updater::packages::wemb_app_package_description({}).product_version());
            while (::recv(receive_, record, sizeof record, 0) == sizeof record) {
                result.set_download_percentage(record[8]);
                ombi::router::broadcast(k_status_path, &result);
            }
        });
    }
    ~bench_floor() {
        ::shutdown(send_, SHUT_RDWR);
        thread_.join();
        ::close(send_);
        ::close(receive_);
    }
    void send(const std::vector<std::uint8_t>& record) {
        if (::send(send_, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size()))
            bench_fail("the floor's record was not sent");
    }

private:
    int send_ = -1;
    int receive_ = -1;
    std::thread thread_;
};

struct bench_world {
    ombi::testing::test_root root;
    bench_listener* listener = nullptr;
    int handoff = -1;
    int accepted = -1;
    int window = -1; // the stand-in updater's connection to the worker window
    std::unique_ptr<bench_floor> floor;

    bench_world() {
        const fs::path handoff_path = root.temp() / "handoff";
        handoff = bench_unix_socket(SOCK_STREAM, handoff_path, true);
        if (handoff < 0)
            bench_fail("no hand-off socket");
        fs::create_directories(root.exe_dir());
        fs::create_symlink(fs::read_symlink("/proc/self/exe"), root.exe_dir() / "OmbiQuenUpdater");
        root.set_env(k_handoff_env, handoff_path.string());

        ombi::router::router_options options;
        options.watchdog_period = std::chrono::milliseconds(0);
        ombi::router::router::create("OmbiQuen", options);
        ombi::router::register_endpoint(ombi::updates::make_endpoint());
        auto made = std::make_unique<bench_listener>();
        listener = made.get();
        ombi::router::register_endpoint(std::move(made));
        ombi::router::router::instance()->start();

        // A run reports its progress once the package's manifest is in the downloads folder
        // (the updater fetches it before the payload), so every broadcast carries it.
        const ombi::updater::packages::wemb_app_package_description package({});
        const fs::path downloads = ombi::app_config::downloads_folder();
        ombi::platform::open_folder downloads_folder;
        if (ombi::platform::open_root_folder(downloads, true, downloads_folder) != 0 ||
            ombi::platform::write_file_atomically_in(
                downloads_folder,
                package.product_name() + "_" + package.product_version() + "." +
                    package.product_extension() + ".manifest",
                "<package><name>OmbiQuen</name><version>" + package.product_version() +
                    "</version></package>",
                0600) != 0)
            bench_fail("the manifest was not written");

        pu::UpdateRequest check;
        if (!ombi::router::set("/updates/check_now", &check)->get()->succeeded())
            bench_fail("check_now failed");
        accepted = ::accept4(handoff, nullptr, nullptr, SOCK_CLOEXEC);
        char byte = 0;
        iovec part{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (accepted < 0 || ::recvmsg(accepted, &message, 0) != 1)
            bench_fail("the stand-in updater handed nothing back");
        const cmsghdr* c = CMSG_FIRSTHDR(&message);
        if (!c || c->cmsg_type != SCM_RIGHTS)
            bench_fail("the stand-in updater handed no socket back");
        std::memcpy(&window, CMSG_DATA(c), sizeof(int));
        floor = std::make_unique<bench_floor>();
    }
    ~bench_world() {
        floor.reset();
        ::close(window);
        ::close(accepted); // the stand-in updater ends
        ::close(handoff);
        ombi::router::router::instance()->stop();
        ombi::router::router::destroy();
    }

    // Sends one record by `send` and waits until its broadcast has arrived.
    template <typename Send>
    double round_trip(Send&& send) {
        const std::uint64_t seen = listener->heard();
        const auto start = clock_type::now();
        send();
        if (!listener->wait_beyond(seen))
            bench_fail("no broadcast arrived");
        return bench_us(clock_type::now() - start);
    }
    double result_sample(std::uint16_t progress) {
        // Context id 1, download in progress: announced, and the run stays open.
        const auto record =
            ombi::platform::encode_window_record(0x8001, 1u | (std::uint64_t{progress} << 16), 5);
        return round_trip([&] {
            if (::send(window, record.data(), record.size(), 0) !=
                static_cast<ssize_t>(record.size()))
                bench_fail("the result record was not sent");
        });
    }
    double floor_sample(std::uint16_t progress) {
        const auto record =
            ombi::platform::encode_window_record(0x8001, 1u | (std::uint64_t{progress} << 16), 5);
        return round_trip([&] { floor->send(record); });
    }
};

std::unique_ptr<bench_world> g_world;

bench_world& bench_the_world() {
    if (!g_world)
        g_world = std::make_unique<bench_world>();
    return *g_world;
}

void BM_SocketAndBroadcastFloor(benchmark::State& state) {
    bench_world& w = bench_the_world();
    std::vector<double> samples;
    std::uint16_t progress = 0;
    for (auto _ : state) {
        const double us = w.floor_sample(progress++ % 100);
        samples.push_back(us);
        state.SetIterationTime(us * 1e-6);
    }
    state.counters["p50_us"] = bench_median(samples);
}

void BM_ResultToBroadcast(benchmark::State& state) {
    bench_world& w = bench_the_world();
    std::vector<double> samples, floors;
    std::uint16_t progress = 0;
    for (auto _ : state) {
        const double us = w.result_sample(progress++ % 100);
        samples.push_back(us);
        state.SetIterationTime(us * 1e-6);
        state.PauseTiming();
        floors.push_back(w.floor_sample(progress % 100));
        state.ResumeTiming();
    }
    const double p50 = bench_median(samples);
    const double floor = bench_median(floors);
    state.counters["p50_us"] = p50;
    state.counters["floor_p50_us"] = floor;
    state.counters["ratio"] = floor > 0 ? p50 / floor : 0;
}

// A 50-record file, and the record that each round changes.
struct bench_pending {
    fs::path folder;
    std::unique_ptr<ombi::updater::records::pending_updates::pending_updates> file;
    ombi::updater::records::pending_updates::_record changed;
    std::string bytes; // the file as the record's last save left it

    bench_pending() {
        folder = bench_the_world().root.temp() / "pending";
        file = std::make_unique<ombi::updater::records::pending_updates::pending_updates>(
            folder / "pending_updates.xml");
        for (int i = 0; i < 50; ++i) {
            ombi::updater::records::pending_updates::_record r;
            r.name = "package" + std::to_string(i);
            r.version = "1.2." + std::to_string(6000 + i);
            r.extension = "exe";
            r.path = "/opt/ombiquen/updates/copy" + std::to_string(i);
            r.success = "0";
            r.failure = ">0";
            r.rank = i % 3 - 1;
            if (!file->add_or_update(r, true))
                bench_fail("the pending record was not written");
            if (i == 25)
                changed = r;
        }
    }
    void read_back() {
        if (ombi::platform::open_root_folder(folder, false, opened) != 0 ||
            ombi::platform::read_private_file_in(opened, "pending_updates.xml", bytes, 1u << 20) !=
                0)
            bench_fail("the pending record was not read back");
    }
    ombi::platform::open_folder opened; // the folder, once read_back opened it
};

// The floor: one write of the same bytes through a temporary in the same open folder.
double bench_atomic_write(const ombi::platform::open_folder& folder, const std::string& bytes) {
    const auto start = clock_type::now();
    if (ombi::platform::write_file_atomically_in(folder, "floor.xml", bytes, 0600) != 0)
        bench_fail("the atomic write failed");
    return bench_us(clock_type::now() - start);
}

void BM_AtomicWriteFloor(benchmark::State& state) {
    bench_pending p;
    p.read_back();
    std::vector<double> samples;
    for (auto _ : state) {
        const double us = bench_atomic_write(p.opened, p.bytes);
        samples.push_back(us);
        state.SetIterationTime(us * 1e-6);
    }
    state.counters["p50_us"] = bench_median(samples);
}

// Each save beside a floor write of the same bytes: a disk's flush times wander too much for
// medians taken at different times to be compared.
void BM_PendingRecordAdd(benchmark::State& state) {
    bench_pending p;
    p.read_back();
    std::vector<double> samples, floors;
    for (auto _ : state) {
        ++p.changed.attempt;
        const auto start = clock_type::now();
        if (!p.file->add_or_update(p.changed, true))
            bench_fail("add_or_update failed");
        const double us = bench_us(clock_type::now() - start);
        samples.push_back(us);
        state.SetIterationTime(us * 1e-6);
        state.PauseTiming();
        floors.push_back(bench_atomic_write(p.opened, p.bytes));
        state.ResumeTiming();
    }
    const double p50 = bench_median(samples);
    const double floor = bench_median(floors);
    state.counters["p50_us"] = p50;
    state.counters["floor_p50_us"] = floor;
    state.counters["ratio"] = floor > 0 ? p50 / floor : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (const char* handoff = std::getenv(k_handoff_env))
        return bench_updater(handoff, argc, argv);
    benchmark::RegisterBenchmark("BM_SocketAndBroadcastFloor", BM_SocketAndBroadcastFloor)
        ->Iterations(2000)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_ResultToBroadcast", BM_ResultToBroadcast)
        ->Iterations(2000)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_AtomicWriteFloor", BM_AtomicWriteFloor)
        ->Iterations(200)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_PendingRecordAdd", BM_PendingRecordAdd)
        ->Iterations(200)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_world.reset();
    return 0;
}
