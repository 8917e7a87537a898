#include "log/xlog_platform.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <type_traits>
#include <utility>

#include "log/xlog_testing.h"
#include "ombi/platform/known_folders.h"

namespace devio {

namespace {

// The hooks are replaced only by tests, between runs; the mutex keeps a replacement from
// tearing a std::function that another thread is about to copy.
std::mutex& hooks_mutex() {
    static std::mutex* mutex = new std::mutex; // outlives every static destructor
    return *mutex;
}
xlog_testing::hooks*& installed_hooks() {
    static xlog_testing::hooks* hooks = nullptr;
    return hooks;
}
// Set while hooks are installed, so that the common case reads one flag and no lock.
std::atomic<bool> g_hooks_active{false};

template <typename Member>
auto hooked(Member member) -> std::remove_reference_t<decltype(installed_hooks()->*member)> {
    if (!g_hooks_active.load(std::memory_order_acquire))
        return {};
    std::lock_guard<std::mutex> lock(hooks_mutex());
    if (installed_hooks() == nullptr)
        return {};
    return installed_hooks()->*member;
}

std::uint64_t clock_us(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// The monotonic clock from the processor's time-stamp counter. A log call reads the clock
// once, and on a virtual machine the system call's clock costs a fifth of formatting a
// line; the counter costs a few nanoseconds. Each thread measures the counter's rate
// against CLOCK_MONOTONIC (over a baseline that grows with its life) and anchors to that
// clock again every 100 ms, so the two never drift apart by more than the rate's error
// over the interval between anchors. A thread's readings never go back. Used only where the counter
// runs at a constant rate in every state and on every processor; elsewhere the system clock stays.
bool counter_is_steady() {
#if defined(__x86_64__)
    static const bool steady = [] {
        std::ifstream cpuinfo("/proc/cpuinfo");
        std::string line;
        while (std::getline(cpuinfo, line)) {
            if (line.rfind("flags", 0) != 0)
                continue;
            std::istringstream words(line);
            bool constant = false;
            bool nonstop = false;
            for (std::string word; words >> word;) {
                constant = constant || word == "constant_tsc";
                nonstop = nonstop || word == "nonstop_tsc";
            }
            return constant && nonstop;
        }
        return false;
    }();
    return steady;
#else
    return false;
#endif
}

struct counter_clock {
    std::uint64_t first_tsc = 0;
    std::uint64_t first_us = 0;
    std::uint64_t anchor_tsc = 0;
    std::uint64_t anchor_us = 0;
    std::uint64_t next_anchor_tsc = 0; // 0 while the rate is not known
    double us_per_tick = 0;
    std::uint64_t last_us = 0;
};
thread_local counter_clock t_counter_clock;

#if defined(__x86_64__)
// The system clock between two counter readings. A thread preempted between them would pair
// the clock with a counter value far from it, so the tightest of a few tries is kept.
struct clock_sample {
    std::uint64_t tsc;
    std::uint64_t us;
};
clock_sample take_clock_sample() {
    clock_sample best{};
    std::uint64_t best_gap = ~std::uint64_t{0};
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t before = __rdtsc();
        const std::uint64_t us = clock_us(CLOCK_MONOTONIC);
        const std::uint64_t after = __rdtsc();
        if (after >= before && after - before < best_gap) {
            best_gap = after - before;
            best = {before + (after - before) / 2, us};
        }
    }
    if (best_gap == ~std::uint64_t{0})
        best = {__rdtsc(), clock_us(CLOCK_MONOTONIC)};
    return best;
}
#endif

std::uint64_t steady_clock_us() {
#if defined(__x86_64__)
    if (!counter_is_steady())
        return clock_us(CLOCK_MONOTONIC);
    counter_clock& c = t_counter_clock;
    const std::uint64_t tsc = __rdtsc();
    if (c.next_anchor_tsc == 0 || tsc >= c.next_anchor_tsc || tsc < c.anchor_tsc) {
        const clock_sample now = take_clock_sample();
        const std::uint64_t at = now.tsc;
        const std::uint64_t us = now.us;
        std::uint64_t baseline_us = 0;
        if (c.first_tsc == 0 || at <= c.first_tsc || us < c.first_us) {
            c.first_tsc = at;
            c.first_us = us;
        } else if (us - c.first_us >= 1000) {
            baseline_us = us - c.first_us;
            c.us_per_tick =
                static_cast<double>(baseline_us) / static_cast<double>(at - c.first_tsc);
        }
        c.anchor_tsc = at;
        c.anchor_us = us;
        // The rate's error shrinks as its baseline grows, and the drift between anchors is that
        // error times the interval: a young thread anchors again after an eighth of its
        // baseline, so the drift stays a small part of the sampling error, never over 100 ms.
        const std::uint64_t interval_us =
            std::min<std::uint64_t>(100000, std::max<std::uint64_t>(1000, baseline_us / 8));
        c.next_anchor_tsc =
            c.us_per_tick > 0
                ? at + static_cast<std::uint64_t>(static_cast<double>(interval_us) / c.us_per_tick)
                : 0;
        c.last_us = std::max(c.last_us, us);
        return c.last_us;
    }
    const std::uint64_t us =
        c.anchor_us +
        static_cast<std::uint64_t>(static_cast<double>(tsc - c.anchor_tsc) * c.us_per_tick);
    c.last_us = std::max(c.last_us, us);
    return c.last_us;
#else
    return clock_us(CLOCK_MONOTONIC);
#endif
}

thread_local std::uint32_t t_cached_tid = 0;

void forget_cached_tid_in_child() {
    t_cached_tid = 0;
}

std::uint32_t kernel_tid() {
    static const int registered = pthread_atfork(nullptr, nullptr, &forget_cached_tid_in_child);
    (void)registered;
    if (t_cached_tid == 0)
        t_cached_tid = static_cast<std::uint32_t>(syscall(SYS_gettid));
    return t_cached_tid;
}

} // namespace

namespace xlog_testing {

void set_hooks(hooks replacement) {
    std::lock_guard<std::mutex> lock(hooks_mutex());
    delete installed_hooks();
    installed_hooks() = new hooks(std::move(replacement));
    g_hooks_active.store(true, std::memory_order_release);
}

void reset_hooks() {
    std::lock_guard<std::mutex> lock(hooks_mutex());
    g_hooks_active.store(false, std::memory_order_release);
    delete installed_hooks();
    installed_hooks() = nullptr;
}

} // namespace xlog_testing

namespace xlog_platform {

std::uint64_t steady_us() {
    if (auto hook = hooked(&xlog_testing::hooks::steady_us))
        return hook();
    return clock_us(CLOCK_MONOTONIC);
}

std::uint64_t wall_us() {
    if (auto hook = hooked(&xlog_testing::hooks::wall_us))
        return hook();
    return clock_us(CLOCK_REALTIME);
}

clock_pair now() {
    if (g_hooks_active.load(std::memory_order_acquire))
        return {steady_us(), wall_us()};
    static std::atomic<std::uint64_t> synced_at{0};
    static std::atomic<std::int64_t> wall_offset{0};
    const std::uint64_t steady = steady_clock_us();
    const std::uint64_t last = synced_at.load(std::memory_order_relaxed);
    if (last == 0 || steady - last >= 1000000u) {
        const std::uint64_t wall = clock_us(CLOCK_REALTIME);
        wall_offset.store(static_cast<std::int64_t>(wall - steady), std::memory_order_relaxed);
        synced_at.store(steady, std::memory_order_relaxed);
        return {steady, wall};
    }
    return {steady,
            steady + static_cast<std::uint64_t>(wall_offset.load(std::memory_order_relaxed))};
}

std::uint32_t process_id() {
    if (auto hook = hooked(&xlog_testing::hooks::process_id))
        return hook();
    return static_cast<std::uint32_t>(getpid());
}

std::uint32_t thread_id() {
    if (auto hook = hooked(&xlog_testing::hooks::thread_id))
        return hook();
    return kernel_tid();
}

std::string program_path() {
    if (auto hook = hooked(&xlog_testing::hooks::program_path))
        return hook();
    try {
        return ombi::platform::executable_path().string();
    } catch (...) {
        return {};
    }
}

std::optional<std::uint64_t> process_start_us() {
    if (auto hook = hooked(&xlog_testing::hooks::process_start_us))
        return hook();
    // Field 22 of /proc/self/stat is the start in clock ticks after boot; "btime" of
    // /proc/stat is the boot in seconds since 1970.
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int index = 3; index <= 22 && (fields >> field); ++index) {
        if (index == 22)
            start_ticks = std::stoull(field);
    }
    if (start_ticks == 0)
        return std::nullopt;

    std::ifstream system_stat("/proc/stat");
    std::string key;
    unsigned long long boot_seconds = 0;
    while (system_stat >> key) {
        if (key == "btime") {
            system_stat >> boot_seconds;
            break;
        }
        system_stat.ignore(1 << 20, '\n');
    }
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (boot_seconds == 0 || ticks_per_second <= 0)
        return std::nullopt;
    return boot_seconds * 1000000ull +
           start_ticks * 1000000ull / static_cast<unsigned long long>(ticks_per_second);
}

std::FILE* console() {
    if (auto stream = hooked(&xlog_testing::hooks::console))
        return stream;
    return stdout;
}

void debugger_output(const std::string& line) {
    // Linux has no debugger output stream; only a test may listen here.
    if (auto hook = hooked(&xlog_testing::hooks::debugger_output))
        hook(line);
}

// The lowest priority of the normal class (nice 19), not the idle class: an idle-class thread
// runs only on a processor nobody else wants, so a busy machine could keep it from draining
// the rings for as long as it stays busy, and records would be dropped.
bool lower_thread_priority_to_lowest() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, tid, 19) == 0;
}

} // namespace xlog_platform
} // namespace devio
