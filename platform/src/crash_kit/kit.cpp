/*
 * Runs the crash reporting inside the program: init prepares a run folder, a shared scope file, a
 * crash record file and, when a DSN is given, a separate handler program joined by two socket
 * pairs. The setters and add_breadcrumb keep the scope file current, so that its contents outlive
 * the process. On a fatal signal the handler function fills and writes the crash record, wakes the
 * handler program and waits a bounded time before the process dies by that signal. Captured events
 * take another path: they are written to the pending folder first and the handler program is then
 * nudged to send them. The public calls share one kit_state under its lock, while the signal
 * handler reads the plain globals, which init sets before it installs the signal handlers.
 */
#include "internal.h"
#include "local_unwinder.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include "ombi/platform/file_io.h"
#include "ombi/platform/kit/logger_mgr.h"
#include "ombi/platform/known_folders.h"
#include "ombi/platform/process.h"
#include "ombi/platform/wall_clock.h"

namespace ombi::platform::crash_kit {

namespace {

// The position in this list also indexes g_previous, so init and close must walk both in the same
// order.
constexpr int k_caught_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t k_caught_count = sizeof(k_caught_signals) / sizeof(k_caught_signals[0]);
constexpr std::size_t k_alt_stack_size = 256 * 1024;

void kit_log(std::uint32_t level, const std::string& text) {
    if (kit::global_logger_mgr::might_log(level))
        kit::global_logger_mgr::instance()->log("platform", level, __FILE__, __func__, __LINE__, "",
                                                text + "\n");
}

// What the signal handler touches: set up before the handlers go in, never freed while they
// are in, so the handler needs neither a lock nor the allocator.
crash_record g_record;
// -1 means there is no file, and the signal handler then skips the write.
int g_record_fd = -1;
// This process's end of the crash socket pair; it stays -1 without a DSN, and a crash then writes
// its record without telling anybody.
int g_crash_fd = -1;
int g_crash_wait_ms = 0;
// Goes from 0 to 1 when the first thread enters the signal handler, which makes that thread the
// sole user of g_record.
std::atomic<int> g_crashing{0};
// Mapped once and kept across close and a later init, since a thread may still have it registered
// as its signal stack.
void* g_alt_stack = nullptr;
struct sigaction g_previous[k_caught_count];
// Set by init before the handlers go in: the handler may not open the library itself.
const detail::local_unwinder* g_unwinder = nullptr;

// Guarded by `lock`, apart from flush_lock. `target` is empty when no DSN was given, and then
// there is no handler program and request_fd stays -1.
struct kit_state {
    std::mutex lock;
    bool started = false;
    options settings;
    std::filesystem::path database; // shown; the folder is used through database_folder
    open_folder database_folder;
    std::string run_name; // of this process's run folder in the database folder
    open_folder run_folder;
    std::optional<dsn> target;
    detail::scope_layout* scope = nullptr;
    std::optional<user> who;
    std::vector<std::pair<std::string, fields>> contexts;
    std::map<std::string, std::string> tags;
    std::optional<process::child> handler;
    // Carries one-letter messages to the handler program: "U" after a new pending envelope, "F"
    // for a flush, "Q" before closing.
    int request_fd = -1;
    // Held for the whole wait of a flush, apart from `lock`, so that breadcrumbs and captures go
    // on meanwhile.
    std::mutex flush_lock;
};

kit_state& state() {
    static kit_state* instance = new kit_state; // outlives static destruction: a crash at exit
    return *instance;
}

// A clock given in the settings wins, so that breadcrumbs and captured events share its time. The
// signal handler does not use it and reads the system clock directly.
double event_time(const kit_state& s) {
    return s.settings.clock ? static_cast<double>(s.settings.clock->seconds_since_epoch())
                            : detail::now_seconds();
}

// 1500 ms becomes 1 s and 500000000 ns. nanosleep stores the remaining time back into `wait`, so a
// sleep cut short by a signal goes on with the rest instead of starting over.
void sleep_ms(long ms) {
    timespec wait{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// Deadlines are counted on this clock, because setting the system time would stretch or cut a wait
// measured on the wall clock.
std::int64_t monotonic_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Puts the default action back and sends the signal to this very thread, so the process ends with
// the same signal as it would without the kit. The handlers saved in g_previous are not called on
// this path; close() is what puts them back.
void reset_and_raise(int signal) {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
    // Pending until the handler returns (the signal is blocked in it); a fault would come back
    // by itself, a raised signal (abort) would not.
    ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), signal);
}

// The index in `order` is the register's place in the record: RAX is at 0 and RIP at 16. On other
// processors the count stays 0, which tells a reader that no registers were taken.
void fill_registers(crash_record& record, void* context) {
    record.register_count = 0;
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    static const int order[record_max_registers] = {
        REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_R8,
        REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    for (std::size_t i = 0; i < record_max_registers; ++i)
        record.registers[i] = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[order[i]]);
    record.register_count = record_max_registers;
#else
    (void)context;
#endif
}

// Signal-safe only from here to the end of the handler: no allocation, no lock, no stdio.
extern "C" void crash_kit_signal_handler(int signal, siginfo_t* info, void* context) {
    // The code that was interrupted may be about to read errno, so each way out of the handler
    // restores it.
    const int saved_errno = errno;
    int expected = 0;
    // Exactly one thread changes 0 to 1 and goes on to report; a thread that crashes later finds
    // 1. Its wait is one second longer than the reporter's: with a crash wait of 5000 ms it lasts
    // 6000 ms, which leaves the reporter time to finish before this thread ends the process.
    if (!g_crashing.compare_exchange_strong(expected, 1)) {
        // Another thread is reporting; give it its time, then die by this signal.
        const std::int64_t deadline = monotonic_ms() + g_crash_wait_ms + 1000;
        while (monotonic_ms() < deadline)
            sleep_ms(20);
        reset_and_raise(signal);
        errno = saved_errno;
        return;
    }

    crash_record& record = g_record;
    // Zeroed before use, so that frame_count starts at 0 and the slots not filled below hold zeros
    // rather than leftover bytes.
    std::memset(&record, 0, sizeof(record));
    record.signal = signal;
    record.code = info != nullptr ? info->si_code : 0;
    record.address = info != nullptr ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
    record.pid = ::getpid();
    record.tid = ::syscall(SYS_gettid);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    record.time_seconds = now.tv_sec;
    record.time_nanoseconds = now.tv_nsec;
    fill_registers(record, context);

    // Null when init found no usable unwinder; the record then goes out with registers but no
    // frames.
    const detail::local_unwinder* unwind = g_unwinder;
    unw_cursor_t cursor;
    // The walk starts from the interrupted context, not from here, so frame 0 is the instruction
    // at which the signal struck and the handler's own frames do not appear. UNW_INIT_SIGNAL_FRAME
    // tells libunwind that this first address is exact and not a return address.
    if (context != nullptr && unwind != nullptr &&
        unwind->init_local2(&cursor, static_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) ==
            0) {
        // The frame is stored before stepping outward. The room left is checked before each step,
        // so the index stays below record_max_frames. An address of 0 marks the end of the stack.
        do {
            unw_word_t ip = 0;
            if (unwind->get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0)
                break;
            record.frames[record.frame_count++] = ip;
        } while (record.frame_count < record_max_frames && unwind->step(&cursor) > 0);
    }
    // Must stay after the last change to the record and before the write.
    seal_record(record);

    if (g_record_fd >= 0) {
        // pwrite takes its own offset, so a short write is continued where it stopped: after 1000
        // bytes the next call writes from byte 1000 to offset 1000. An error other than EINTR ends
        // the attempt, and the handler program is told all the same.
        std::size_t done = 0;
        const auto* bytes = reinterpret_cast<const char*>(&record);
        while (done < sizeof(record)) {
            const ssize_t n = ::pwrite(g_record_fd, bytes + done, sizeof(record) - done,
                                       static_cast<off_t>(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    }
    // Sent after the record is written, so that the handler program finds it in the file when it
    // wakes. MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE in the
    // middle of a crash.
    if (g_crash_fd >= 0 && ::send(g_crash_fd, "C", 1, MSG_NOSIGNAL) == 1) {
        const std::int64_t deadline = monotonic_ms() + g_crash_wait_ms;
        for (;;) {
            // Worked out anew in each round, so that interruptions do not restart the full wait.
            const std::int64_t left = deadline - monotonic_ms();
            if (left <= 0)
                break;
            pollfd wait{g_crash_fd, POLLIN, 0};
            const int ready = ::poll(&wait, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            char answer = 0;
            const ssize_t n = ::recv(g_crash_fd, &answer, 1, 0);
            if (n < 0 && errno == EINTR)
                continue;
            break; // the answer, or the handler is gone
        }
    }
    reset_and_raise(signal);
    errno = saved_errno;
}

// Builds the complete scope from the state each time, never a difference, because the scope file
// holds one text that is replaced as a whole. The DSN and the attachment paths go in too, so that
// they can be read from the file once this process is gone. "user" is present only when one is
// set.
std::string scope_text_of(const kit_state& s) {
    nlohmann::json scope = nlohmann::json::object();
    scope["dsn"] = s.settings.dsn;
    scope["release"] = s.settings.release;
    scope["environment"] = s.settings.environment;
    if (s.who)
        scope["user"] = {{"id", s.who->id}, {"username", s.who->username}};
    nlohmann::json contexts = nlohmann::json::object();
    for (const auto& [key, members] : s.contexts) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [name, value] : members)
            object[name] = value;
        contexts[key] = object;
    }
    scope["contexts"] = contexts;
    scope["tags"] = s.tags;
    nlohmann::json files = nlohmann::json::array();
    for (const auto& file : s.settings.attachments)
        files.push_back(file.string());
    scope["attachments"] = files;
    return detail::dump_json(scope);
}

// Call it with the state's lock held, as the scope text allows one writer at a time. When the text
// is too long the file keeps the previous one, but the state in memory keeps the change, so a
// later publish that fits carries it as well.
void publish_scope(kit_state& s) {
    if (s.scope == nullptr)
        return;
    if (!detail::scope_write_text(*s.scope, scope_text_of(s)))
        kit_log(kit::LOG_LEVEL_ERROR,
                "crash kit: the scope is longer than its file holds; the last change is left out");
}

// The -1 makes a second call harmless and is what the `>= 0` checks elsewhere rely on.
void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Removed relative to the database folder held open, each folder inside opened without
// following a link in turn: a link swapped in at either name is not followed.
void remove_run_dir(const open_folder& database, const std::string& run_name) {
    // An empty name means that no run folder belongs to this state, as after undo_start.
    if (!database.is_open() || run_name.empty())
        return;
    (void)remove_folder_tree_in(database, run_name);
}

// Run folders of processes that are gone (their handler could not clear them).
void remove_stale_runs(const open_folder& database) {
    for (const auto& entry : list_private_folder(database)) {
        if (entry.name.rfind("run-", 0) != 0)
            continue;
        // Skips the four characters of "run-": "run-1234" gives 1234. A name without a number
        // gives 0 and is removed, since no process can own it.
        const long pid = std::strtol(entry.name.c_str() + 4, nullptr, 10);
        // A folder with this process's own id is left from an earlier process that had the same
        // id, because init calls this before making its own. Signal 0 just probes; a failure other
        // than ESRCH, such as EPERM, means the process exists and its folder stays.
        if (pid <= 0 || pid == ::getpid() ||
            (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
            remove_run_dir(database, entry.name);
    }
}

// The database folder, walked to from the base that holds it without following a link below
// that base (a link in place of the user's data folder or of the database would have the
// reports kept, and the run folders made, wherever it points), made 0700 and held; else the
// same name in the user's temporary folder.
std::optional<std::filesystem::path> make_database(const std::filesystem::path& wanted,
                                                   open_folder& out, bool& fell_back,
                                                   std::string& why) {
    std::filesystem::path root;
    std::filesystem::path below;
    if (!split_at_known_root(wanted, root, below)) {
        why = "cannot use " + wanted.string() + ": no folder name";
        return std::nullopt;
    }
    // `why` is filled in here even if the fallback below succeeds: init puts it in its warning
    // about the other folder.
    if (const int err = open_program_folder(root, below, true, out)) {
        why = "cannot use " + wanted.string() + ": " + program_folder_refusal(wanted, err);
    } else {
        return wanted;
    }
    // The refusal of the temporary folder is thrown so that it lands in the same catch as a
    // failure to find that folder; both reasons end up in `why`.
    try {
        const auto base = user_temp_dir();
        // Just the last part of the name is kept: a wanted path ending in "app/reports" becomes
        // "reports" in the temporary folder.
        if (const int err = open_program_folder(base, below.filename(), true, out))
            throw std::runtime_error(program_folder_refusal(base / below.filename(), err));
        fell_back = true;
        return base / below.filename();
    } catch (const std::exception& e) {
        why += std::string("; nor the temporary folder: ") + e.what();
    }
    return std::nullopt;
}

// Stored as an ordinary context, so set_context("os", ...) replaces it and remove_context("os")
// takes it out. The version stays empty when uname fails.
void os_context(kit_state& s) {
    utsname name{};
    std::string version;
    if (::uname(&name) == 0)
        version = name.release;
    s.contexts.push_back({"os", {{"name", "Linux"}, {"version", version}}});
}

// Logs and builds the answer but releases nothing: once init has stored resources in the state,
// undo_start has to run first.
init_result refuse_init(status code, std::string text) {
    init_result out;
    out.code = code;
    out.text = std::move(text);
    kit_log(kit::LOG_LEVEL_ERROR, "crash kit: " + out.text);
    return out;
}

// Serves a failed init at whatever stage it stopped, as well as close(): what was not set up yet
// is null, -1 or empty and is passed over. The run folder is removed relative to the database
// folder, so the latter must be released last.
void undo_start(kit_state& s) {
    if (s.scope != nullptr)
        ::munmap(s.scope, sizeof(detail::scope_layout));
    s.scope = nullptr;
    close_fd(g_record_fd);
    close_fd(g_crash_fd);
    close_fd(s.request_fd);
    s.handler.reset();
    s.run_folder = open_folder();
    remove_run_dir(s.database_folder, s.run_name);
    s.run_name.clear();
    s.database_folder = open_folder();
}

// A stack overflow leaves no room on the normal stack for a handler, so the signal handler gets
// its own. sigaltstack applies to the calling thread, here the one that runs init.
bool install_alt_stack() {
    if (g_alt_stack == nullptr) {
        void* memory = ::mmap(nullptr, k_alt_stack_size, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return false;
        g_alt_stack = memory;
    }
    stack_t stack{};
    stack.ss_sp = g_alt_stack;
    stack.ss_size = k_alt_stack_size;
    return ::sigaltstack(&stack, nullptr) == 0;
}

// Walks the calling thread's stack, innermost frame first, starting with this function itself. The
// result is empty when libunwind is not usable or the walk cannot start.
std::vector<std::uint64_t> current_addresses(std::size_t skip) {
    std::vector<std::uint64_t> out;
    const detail::local_unwinder& unwind = detail::unwinder();
    if (!unwind.usable())
        return out;
    unw_context_t context;
    unw_cursor_t cursor;
    if (unwind.getcontext(&context) != 0 || unwind.init_local(&cursor, &context) != 0)
        return out;
    std::size_t index = 0;
    do {
        unw_word_t ip = 0;
        if (unwind.get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0)
            break;
        // With a skip of 2, indexes 0 and 1 are passed over and the third frame is the first one
        // kept. Skipped frames do not count towards max_frames.
        if (index++ >= skip)
            out.push_back(ip);
    } while (out.size() < max_frames && unwind.step(&cursor) > 0);
    return out;
}

} // namespace

event message_event(std::int32_t level, std::string logger, std::string text) {
    event out;
    out.level = level;
    out.logger = std::move(logger);
    out.message = std::move(text);
    return out;
}

// Must not be inlined: with its own frame gone, the fixed skip of 2 would swallow the caller's
// frame instead.
__attribute__((noinline)) void add_stacktrace(event& target) {
    // Leaves out this function and current_addresses().
    const auto addresses = current_addresses(2);
    target.frames = detail::name_frames(detail::read_maps(::getpid()), addresses, true);
}

// The order matters: settings are checked before anything is touched, then come the folders, the
// scope file, the crash record and the handler program, and the signal handlers go in last, when
// everything they read is ready. From the opening of the run folder on, each failure goes through
// undo_start, so that a later init can start afresh.
init_result init(const options& settings) {
    kit_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.started) {
        init_result out;
        out.code = status::already_started;
        out.text = "the crash-report kit is running already";
        out.database_path = s.database;
        return out;
    }
    if (settings.max_breadcrumbs < 1 || settings.max_breadcrumbs > max_breadcrumbs_limit)
        return refuse_init(status::invalid_argument, "the breadcrumb limit is out of range");
    if (settings.crash_wait.count() <= 0 || settings.upload_timeout.count() <= 0)
        return refuse_init(status::invalid_argument, "a time limit is not positive");
    if (settings.database_path.empty())
        return refuse_init(status::invalid_argument, "no database folder was given");

    // An empty DSN is accepted: the kit then runs with its scope and crash record but starts no
    // handler program, and captured events are not kept.
    std::optional<dsn> target;
    if (!settings.dsn.empty()) {
        std::string why;
        target = parse_dsn(settings.dsn, &why);
        if (!target)
            return refuse_init(status::bad_dsn,
                               "the DSN is malformed (" + why + "); crash reporting stays off");
        if (settings.handler_path.empty())
            return refuse_init(status::invalid_argument, "no handler program was given");
    }

    bool fell_back = false;
    std::string why;
    open_folder database_folder;
    const auto database = make_database(settings.database_path, database_folder, fell_back, why);
    if (!database)
        return refuse_init(status::no_database, "no database folder can be made (" + why +
                                                    "); crash reporting stays off");
    if (fell_back)
        kit_log(kit::LOG_LEVEL_WARNING, "crash kit: " + why + "; using " + database->string());

    remove_stale_runs(database_folder);
    s.settings = settings;
    s.database = *database;
    s.database_folder = std::move(database_folder);
    s.target = target;
    s.run_name = "run-" + std::to_string(::getpid());
    const auto run_path = *database / s.run_name;
    remove_run_dir(s.database_folder, s.run_name);
    // Made anew and held: the scope file, the crash record and the handler's reads are all
    // relative to this folder, wherever its name leads later.
    if (::mkdirat(s.database_folder.fd(), s.run_name.c_str(), 0700) != 0) {
        // The text is made before the cleanup, whose own calls could change errno.
        const std::string text = "cannot make " + run_path.string() + ": " + std::strerror(errno);
        s.run_name.clear();
        s.database_folder = open_folder();
        return refuse_init(status::io_failed, text);
    }
    if (const int err = open_private_folder(s.database_folder, s.run_name, false, s.run_folder)) {
        const std::string text = program_folder_refusal(run_path, err);
        undo_start(s);
        return refuse_init(status::io_failed, text);
    }

    const auto scope_path = run_path / "scope.bin";
    // New names in the folder just made: nothing planted there is written through.
    const int scope_fd = ::openat(s.run_folder.fd(), "scope.bin",
                                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // ftruncate extends the new file with zeros, and scope_format expects a zeroed mapping.
    if (scope_fd < 0 || ::ftruncate(scope_fd, sizeof(detail::scope_layout)) != 0) {
        const std::string text = "cannot make " + scope_path.string() + ": " + std::strerror(errno);
        if (scope_fd >= 0)
            ::close(scope_fd);
        undo_start(s);
        return refuse_init(status::io_failed, text);
    }
    // Shared, so that what is written here reaches the file and can be read after this process has
    // died. The mapping stays valid once the descriptor is closed.
    void* mapping = ::mmap(nullptr, sizeof(detail::scope_layout), PROT_READ | PROT_WRITE,
                           MAP_SHARED, scope_fd, 0);
    ::close(scope_fd);
    if (mapping == MAP_FAILED) {
        const std::string text = "cannot map " + scope_path.string() + ": " + std::strerror(errno);
        undo_start(s);
        return refuse_init(status::io_failed, text);
    }
    s.scope = static_cast<detail::scope_layout*>(mapping);
    detail::scope_format(*s.scope, static_cast<std::uint32_t>(settings.max_breadcrumbs));
    // A start after close() begins without the user, contexts and tags of the run before.
    s.who.reset();
    s.contexts.clear();
    s.tags.clear();
    os_context(s);
    publish_scope(s);

    const auto record_path = run_path / "crash.record";
    // Opened now, so that the signal handler has nothing left to do but write to it.
    g_record_fd = ::openat(s.run_folder.fd(), "crash.record",
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (g_record_fd < 0) {
        const std::string text =
            "cannot make " + record_path.string() + ": " + std::strerror(errno);
        undo_start(s);
        return refuse_init(status::io_failed, text);
    }

    if (target) {
        // The -1 values let the cleanup below tell which sockets exist: if the second pair cannot
        // be made, the two of the first are closed and the others passed over.
        int crash_pair[2] = {-1, -1};
        int request_pair[2] = {-1, -1};
        // SOCK_SEQPACKET keeps each letter a message of its own and shows a closed peer as an end
        // of file. Two pairs keep the answer to a crash apart from the answers to flushes.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, crash_pair) != 0 ||
            ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, request_pair) != 0) {
            const std::string text =
                std::string("cannot make the handler's sockets: ") + std::strerror(errno);
            for (int fd : {crash_pair[0], crash_pair[1], request_pair[0], request_pair[1]})
                if (fd >= 0)
                    ::close(fd);
            undo_start(s);
            return refuse_init(status::handler_failed, text);
        }
        process::spawn_options spawn;
        // The handler works in the folders held here, handed over open: what it reads and
        // writes is where this process made its run folder, whatever the names lead to by then.
        spawn.argv = {settings.handler_path.string(),
                      "--database-fd",
                      "5",
                      "--run-fd",
                      "6",
                      "--run-name",
                      s.run_name,
                      "--pid",
                      std::to_string(::getpid()),
                      "--crash-fd",
                      "3",
                      "--request-fd",
                      "4",
                      "--upload-timeout-ms",
                      std::to_string(settings.upload_timeout.count())};
        if (settings.debug)
            spawn.argv.push_back("--debug");
        // The numbers on the right must match the descriptor numbers in argv above: the crash
        // socket becomes 3, the request socket 4, the database folder 5 and the run folder 6.
        spawn.fds = {{crash_pair[1], 3},
                     {request_pair[1], 4},
                     {s.database_folder.fd(), 5},
                     {s.run_folder.fd(), 6}};
        auto started = process::spawn(spawn);
        ::close(crash_pair[1]);
        ::close(request_pair[1]);
        // Stored before the result of the spawn is looked at, so that undo_start closes them if it
        // failed. The other ends were closed above: a copy kept here would hide the handler
        // program's exit from a wait on these sockets.
        g_crash_fd = crash_pair[0];
        s.request_fd = request_pair[0];
        if (!started.child) {
            undo_start(s);
            return refuse_init(status::handler_failed,
                               "the handler program does not start: " + started.error);
        }
        s.handler = std::move(started.child);
        // The handler reads this process's memory map after a crash, also where only a
        // debugger's descendants may look.
        ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(s.handler->pid()), 0, 0, 0);
    }

    // Capped at 600000 ms, ten minutes, which fits an int: a setting of one hour becomes ten
    // minutes.
    g_crash_wait_ms =
        static_cast<int>(std::min<std::int64_t>(settings.crash_wait.count(), 10 * 60 * 1000));
    // libunwind is opened and sets itself up on first use; do that now, not in the signal
    // handler. Without it a crash is still reported, without its frames.
    const detail::local_unwinder& unwind = detail::unwinder();
    if (unwind.usable()) {
        // Without a cache, a walk in the signal handler does not depend on state shared with a
        // walk that the crash may have interrupted.
        unwind.set_caching_policy(unwind.local_addr_space, UNW_CACHE_NONE);
        (void)current_addresses(0);
        g_unwinder = &unwind;
    } else {
        kit_log(kit::LOG_LEVEL_WARNING, "crash kit: stacks are not walked: " + unwind.error);
    }
    // Not a reason to refuse the start: the handlers still run, on the normal stack.
    if (!install_alt_stack())
        kit_log(kit::LOG_LEVEL_WARNING,
                std::string("crash kit: no alternate signal stack: ") + std::strerror(errno));
    g_crashing.store(0);
    // SA_SIGINFO gives the handler the fault details and the interrupted context, SA_ONSTACK puts
    // it on the alternate stack. The action found in place is saved for close().
    for (std::size_t i = 0; i < k_caught_count; ++i) {
        struct sigaction action {};
        action.sa_sigaction = crash_kit_signal_handler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(k_caught_signals[i], &action, &g_previous[i]);
    }
    s.started = true;
    if (settings.debug)
        kit_log(kit::LOG_LEVEL_INFO, "crash kit: started with database " + s.database.string());

    init_result out;
    out.database_path = s.database;
    out.database_fallback = fell_back;
    return out;
}

// Takes init apart, signal handlers first, so that a crash from then on does not enter the kit's
// handler while its descriptors and mapping go away. Envelopes still pending stay on disk, because
// their folder is in the database folder and not in the run folder removed here.
void close() {
    kit_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.started)
        return;
    for (std::size_t i = 0; i < k_caught_count; ++i)
        ::sigaction(k_caught_signals[i], &g_previous[i], nullptr);
    s.started = false;
    // The handler gives up the send in progress (the envelope stays pending for the next
    // start) and ends when its sockets close: the close, and the program's quit with it, never
    // waits for the service.
    if (s.request_fd >= 0)
        ::send(s.request_fd, "Q", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Closed before the wait below: the end of these sockets is what makes the handler program
    // finish.
    close_fd(g_crash_fd);
    close_fd(s.request_fd);
    if (s.handler) {
        // A bound all the same for a handler that does not end by itself: close() runs where
        // the caller holds its own lock.
        const std::int64_t deadline =
            monotonic_ms() + std::min<std::int64_t>(s.settings.upload_timeout.count(), 2000);
        while (s.handler->running() && !s.handler->try_wait()) {
            const std::int64_t left = deadline - monotonic_ms();
            if (left <= 0) {
                kit_log(kit::LOG_LEVEL_WARNING, "crash kit: the handler does not end; stopping it");
                break;
            }
            // A pidfd becomes readable when its process ends, so the poll wakes at once. Without
            // one the loop looks again every 20 ms; with one, at least every second.
            pollfd wait{s.handler->pidfd(), POLLIN, 0};
            if (s.handler->pidfd() < 0)
                sleep_ms(20);
            else
                ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left, 1000)));
        }
        s.handler.reset(); // kills and reaps one that is still there
    }
    undo_start(s);
}

bool is_started() {
    kit_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.started;
}

// Goes straight into the ring of the mapped file, so the scope text need not be published again.
// The lock provides the single writer that the ring asks for, and a timestamp of 0 stands for
// "now".
void add_breadcrumb(const breadcrumb& crumb) {
    kit_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.started)
        return;
    detail::scope_write_breadcrumb(*s.scope, crumb,
                                   crumb.timestamp == 0 ? event_time(s) : crumb.timestamp);
}

void set_user(const user& who) {
    kit_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.started)
        return;
    s.who = who;
    publish_scope(s);
}

void remove_user() {
    kit_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.started)
        return;
    s.who.reset();
    publish_scope(s);
}

// A known key has its members replaced as a whole, not merged: a field missing from the new set is
// gone. A new key goes to the end.
void set_context(const std::string& key, const fields& members) {
    kit_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.started)
        return;
    for (auto& entry : s.contexts)
        if (entry.first == key) {
            entry.second = members;
            publish_scope(s);
            return;
        }
    s.contexts.emplace_back(key, members);
    publish_scope(s);
}

void remove_context(const std::string& key) {
    kit_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.started)
        return;
    for (auto it = s.contexts.begin(); it != s.contexts.end(); ++it)
        if (it->first == key) {
            s.contexts.erase(it);
            break;
        }
    publish_scope(s);
}

void set_tag(const std::string& key, const std::string& value) {
    kit_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.started)
        return;
    s.tags[key] = value;
    publish_scope(s);
}

void remove_tag(const std::string& key) {
    kit_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.started)
        return;
    s.tags.erase(key);
    publish_scope(s);
}

// Changes the kit's own copy of the settings, which the next init overwrites with the ones it is
// given.
void set_release(const std::string& release) {
    kit_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.started)
        return;
    s.settings.release = release;
    publish_scope(s);
}

void set_environment(const std::string& environment) {
    kit_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.started)
        return;
    s.settings.environment = environment;
    publish_scope(s);
}

// The path is noted without looking at the file, which is examined when an envelope is made, so it
// may be created later. Adding the same path twice lists it twice.
void add_attachment(const std::filesystem::path& file) {
    kit_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.started)
        return;
    s.settings.attachments.push_back(file);
    publish_scope(s);
}

// Holds the lock from reading the scope to writing the envelope, so the event sees one consistent
// scope. Success means that the envelope is in the pending folder, not that it was sent.
capture_result capture_event(const event& what) {
    kit_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    capture_result out;
    if (!s.started) {
        out.code = status::not_started;
        out.text = "the crash-report kit is not started";
        return out;
    }
    // Made before the check for a service, so that the caller gets an id to show even when nothing
    // is sent.
    out.event_id = detail::new_event_id();
    if (!s.target)
        return out; // no service: nothing is sent or kept
    std::string why;
    auto scope = detail::read_scope(reinterpret_cast<const std::uint8_t*>(s.scope),
                                    sizeof(detail::scope_layout), &why);
    // An unreadable scope is replaced by an empty one: the event goes out without breadcrumbs and
    // not at all delayed by it.
    if (!scope)
        scope.emplace();
    const auto json = detail::event_json(what, *scope, out.event_id, event_time(s));
    const auto envelope =
        detail::make_envelope(out.event_id, s.settings.dsn, json, s.settings.attachments);
    const bool written =
        detail::write_pending(s.database_folder, out.event_id, envelope,
                              [](const std::string& line) { kit_log(kit::LOG_LEVEL_ERROR, line); });
    if (!written) {
        out.code = status::io_failed;
        out.text = "the event cannot be written to the pending folder";
        // Cleared so that nobody quotes an id whose event was not kept.
        out.event_id.clear();
        return out;
    }
    // A mere nudge, after the file is in place. Its result is ignored and it does not block: if it
    // is lost, the envelope still lies in the pending folder.
    if (s.request_fd >= 0)
        ::send(s.request_fd, "U", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    return out;
}

// Asks the handler program with "F" and waits for its 'f'. False covers a kit that is not started,
// a timeout, a closed socket and a different answer alike.
bool flush(std::chrono::milliseconds timeout) {
    kit_state& s = state();
    int fd = -1;
    {
        // Held just long enough to look at the state and copy the descriptor, so that the other
        // calls are not blocked during the wait.
        std::lock_guard<std::mutex> hold(s.lock);
        if (!s.started)
            return false;
        if (!s.target)
            return true; // nothing is ever pending
        fd = s.request_fd;
    }
    // Two flushes at once could read each other's answers. The deadline is set after this lock is
    // taken, so time spent queueing behind another flush comes on top of `timeout`.
    std::lock_guard<std::mutex> one_at_a_time(s.flush_lock);
    // An answer left from an earlier flush that timed out belongs to that one.
    char stale = 0;
    while (::recv(fd, &stale, 1, MSG_DONTWAIT) == 1) {
    }
    if (::send(fd, "F", 1, MSG_NOSIGNAL) != 1)
        return false;
    const std::int64_t deadline = monotonic_ms() + timeout.count();
    for (;;) {
        const std::int64_t left = deadline - monotonic_ms();
        if (left <= 0)
            return false;
        pollfd wait{fd, POLLIN, 0};
        // poll takes an int, so the wait is capped at 1 << 30 ms, about twelve days.
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left, 1 << 30)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char answer = 0;
        // The first message decides: the end of the connection gives 0 bytes and thus false,
        // without a second wait.
        return ::recv(fd, &answer, 1, 0) == 1 && answer == 'f';
    }
}

} // namespace ombi::platform::crash_kit
