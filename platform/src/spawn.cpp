/*
 * Starts programs with fork and exec and looks after those that stay children of this process.
 * Both spawn and spawn_detached let spawn_prepare check the options and fill a spawn_plan before
 * the fork, and spawn_child_exec then sets up signals and descriptors from that plan alone. A
 * close-on-exec pipe brings the verdict back: bytes in it mean a failure, plain end of file means
 * that exec closed it. spawn hands out a child that owns the pid and pidfd and kills and reaps a
 * process still running when it is destroyed; spawn_detached goes through a middle process and
 * gives back only a pid.
 */
#include <ombi/platform/process.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ombi/platform/kit/logger_mgr.h>

extern char** environ;

namespace ombi::platform::process {

namespace {

constexpr const char* spawn_default_path = "/usr/local/bin:/usr/bin:/bin";
// Also the size of the array of copies on the child's stack, which is why spawn_prepare must
// refuse longer lists before the fork.
constexpr std::size_t spawn_max_mappings = 64;

void spawn_log(std::uint32_t level, const std::string& text) {
    if (kit::global_logger_mgr::might_log(level))
        kit::global_logger_mgr::instance()->log("platform", level, __FILE__, __func__, __LINE__, "",
                                                text + "\n");
}

// What the child reports through the error pipe when it cannot reach exec.
struct spawn_failure {
    // The struct goes through the pipe as raw bytes, which works because parent and child are the
    // same program image.
    int stage = 0; // spawn_stage
    int error = 0; // errno
};

// Tells spawn_failure_text which words to put before the program's path.
enum spawn_stage : int {
    SPAWN_STAGE_DESCRIPTORS = 1,
    SPAWN_STAGE_EXEC = 2,
    SPAWN_STAGE_FORK = 3,
};

// Everything the child needs, made before fork: between fork and exec the child of a
// threaded process may only make async-signal-safe calls, so nothing there allocates.
struct spawn_plan {
    std::string program; // the path exec is given
    std::vector<std::string> args;
    // Points into the strings of `args` and ends with a null pointer, so a copied plan would still
    // point at the strings of the first one.
    std::vector<char*> argv;
    std::vector<fd_mapping> fds;
    std::vector<int> kept;  // the child numbers from 3 up, sorted
    // With parent 7 mapped to child 3 the floor is 8; spawn and spawn_detached raise it further,
    // past /dev/null and their pipe ends.
    int dup_floor = 3;      // above every descriptor named, so copies land clear of them
    int dev_null = -1;      // opened by the parent, close-on-exec
    unsigned max_fd = 1024; // for a kernel without close_range
};

// The regular file test matters because directories usually pass the X_OK check too.
bool spawn_executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// PATH lookup as execvp does it, but in the parent, so that a missing program is told apart
// from one that fails and the child has nothing left to search.
std::optional<std::string> spawn_find_in_path(const std::string& name) {
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr && *env != '\0' ? env : spawn_default_path;
    std::size_t start = 0;
    // The bound is inclusive so that a trailing colon counts as an empty entry: for "/bin:" start
    // becomes 5, the size, which gives one more round with an empty dir, and then 6 ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = path.substr(start, end - start);
        // An empty PATH entry means the current directory.
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + name;
        if (spawn_executable(candidate))
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

std::string spawn_describe(const std::vector<std::string>& argv) {
    return argv.empty() ? std::string("(nothing)") : "\"" + argv.front() + "\"";
}

// Checks the options and fills the plan; the text of what is wrong, or empty.
std::string spawn_prepare(const spawn_options& options, spawn_plan& plan) {
    if (options.argv.empty() || options.argv.front().empty())
        return "no program to start";
    // exec takes zero-terminated strings, so the program would see such an argument cut short.
    for (const std::string& arg : options.argv)
        if (arg.find('\0') != std::string::npos)
            return "an argument of " + spawn_describe(options.argv) + " holds a zero byte";
    const std::string& name = options.argv.front();
    // A name with a slash is taken as a path without a lookup; if it cannot be run, the child's
    // exec reports that.
    if (name.find('/') != std::string::npos) {
        plan.program = name;
    } else {
        auto found = spawn_find_in_path(name);
        if (!found)
            return "no program \"" + name + "\" in PATH";
        plan.program = *found;
    }

    // Without a finite limit max_fd keeps its 1024; a very high one is capped at 1048576, so that
    // the fallback loop in spawn_close_range stays bounded.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        plan.max_fd = static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1u << 20));
    if (options.fds.size() > spawn_max_mappings)
        return std::to_string(options.fds.size()) + " descriptors named, at most " +
               std::to_string(spawn_max_mappings);
    int highest = 2;
    for (const fd_mapping& m : options.fds) {
        // Number 0 is refused because the child always gets /dev/null there.
        if (m.child < 1 || static_cast<unsigned>(m.child) >= plan.max_fd)
            return "descriptor number " + std::to_string(m.child) +
                   " is no child's (1, 2, or 3 up to the descriptor limit; 0 is /dev/null)";
        if (m.parent < 0 || ::fcntl(m.parent, F_GETFD) < 0)
            return "descriptor " + std::to_string(m.parent) + " is not open";
        // Compared by address, so that an entry is not taken for its own duplicate; the limit on
        // the list keeps this quadratic search small.
        for (const fd_mapping& other : options.fds)
            if (&other != &m && other.child == m.child)
                return "descriptor number " + std::to_string(m.child) + " named twice";
        // Numbers 1 and 2 need no entry, as closing in the child starts at 3.
        if (m.child >= 3)
            plan.kept.push_back(m.child);
        highest = std::max({highest, m.parent, m.child});
    }
    // The child walks this list upwards and closes the gaps between the numbers, which needs
    // ascending order.
    std::sort(plan.kept.begin(), plan.kept.end());
    plan.fds = options.fds;
    plan.dup_floor = highest + 1;

    // Copied first and pointed into afterwards: growing the vector later could move the strings
    // and leave argv dangling.
    plan.args = options.argv;
    for (std::string& arg : plan.args)
        plan.argv.push_back(arg.data());
    plan.argv.push_back(nullptr);
    return {};
}

void spawn_close_range(unsigned first, unsigned last, unsigned max_fd) {
    // An empty range is normal here: with 3 as the first kept number the child asks for 3 to 2.
    if (first > last)
        return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, last, 0) == 0)
        return;
#endif
    // Reached when the system call is not known at build time or fails at run time; max_fd keeps a
    // `last` of ~0u from meaning billions of calls.
    for (unsigned fd = first; fd <= last && fd < max_fd; ++fd)
        ::close(static_cast<int>(fd));
}

[[noreturn]] void spawn_child_fail(int error_fd, int stage) {
    // errno is saved before write can change it. The report is far smaller than PIPE_BUF, so it is
    // written in one piece, and _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    const spawn_failure failure{stage, errno};
    ssize_t ignored = ::write(error_fd, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

// In the child, after fork: only async-signal-safe calls from here to exec.
[[noreturn]] void spawn_child_exec(const spawn_plan& plan, int error_write) {
    // A blocked signal mask and ignored signals both survive exec, so without these resets the
    // program would start with this process's settings. The calls that fail for reserved signal
    // numbers are passed over.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &plain, nullptr);

    // Every source is copied above every number named before any is moved into place, so
    // that a mapping never overwrites the source of another.
    const int error_fd = ::fcntl(error_write, F_DUPFD_CLOEXEC, plan.dup_floor);
    // There is no copy yet, so this one report has to go through the original descriptor.
    if (error_fd < 0)
        spawn_child_fail(error_write, SPAWN_STAGE_DESCRIPTORS);
    int copies[spawn_max_mappings];
    const std::size_t count = plan.fds.size();
    for (std::size_t i = 0; i < count; ++i) {
        copies[i] = ::fcntl(plan.fds[i].parent, F_DUPFD_CLOEXEC, plan.dup_floor);
        if (copies[i] < 0)
            spawn_child_fail(error_fd, SPAWN_STAGE_DESCRIPTORS);
    }
    // /dev/null too: when the caller's own input is closed it may have got number 0, and
    // dup2 onto itself would leave its close-on-exec flag in place.
    const int null_fd = ::fcntl(plan.dev_null, F_DUPFD_CLOEXEC, plan.dup_floor);
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0)
        spawn_child_fail(error_fd, SPAWN_STAGE_DESCRIPTORS);
    // From here the originals may be overwritten, even the pipe's own number, since only the
    // copies are used. dup2 leaves close-on-exec off at the new number, so the mapping outlives
    // exec while the copies do not.
    for (std::size_t i = 0; i < count; ++i)
        if (::dup2(copies[i], plan.fds[i].child) < 0)
            spawn_child_fail(error_fd, SPAWN_STAGE_DESCRIPTORS);

    // Nothing else survives: descriptors opened elsewhere without close-on-exec included.
    unsigned next = 3;
    // With kept numbers 3 and 5 this closes nothing, then 4, and leaves `next` at 6. Kept numbers
    // lie below dup_floor and error_fd at or above it, so `next` cannot pass error_fd.
    for (int keep : plan.kept) {
        spawn_close_range(next, static_cast<unsigned>(keep) - 1, plan.max_fd);
        next = static_cast<unsigned>(keep) + 1;
    }
    // error_fd alone is spared: it must still carry a failed exec, and its close-on-exec flag
    // closes it when exec succeeds.
    spawn_close_range(next, static_cast<unsigned>(error_fd) - 1, plan.max_fd);
    spawn_close_range(static_cast<unsigned>(error_fd) + 1, ~0u, plan.max_fd);

    ::execve(plan.program.c_str(), plan.argv.data(), environ);
    // execve returns only when it failed, with errno still telling why.
    spawn_child_fail(error_fd, SPAWN_STAGE_EXEC);
}

// Reads the child's report: empty when exec went through (the pipe closed on exec).
std::optional<spawn_failure> spawn_read_failure(int error_read) {
    // Blocks until every write end is closed, so the caller must close its own first or a
    // successful start would hang here.
    spawn_failure failure;
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&failure);
    while (got < sizeof failure) {
        const ssize_t n = ::read(error_read, bytes + got, sizeof failure - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got == 0)
        return std::nullopt;
    // A report cut short still counts as a failed start, with EIO in place of the errno that did
    // not arrive whole.
    if (got < sizeof failure)
        failure = {SPAWN_STAGE_EXEC, EIO};
    return failure;
}

std::string spawn_failure_text(const spawn_plan& plan, const spawn_failure& failure) {
    const char* what = failure.stage == SPAWN_STAGE_EXEC   ? "cannot execute "
                       : failure.stage == SPAWN_STAGE_FORK ? "cannot start "
                                                           : "cannot hand descriptors to ";
    return what + plan.program + ": " + std::strerror(failure.error);
}

exit_status spawn_decode(int raw) {
    exit_status s;
    // code is filled only for a normal exit and signal only for a death by signal, so a reader has
    // to look at `exited` first.
    if (WIFEXITED(raw)) {
        s.exited = true;
        s.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        s.signal = WTERMSIG(raw);
    }
    return s;
}

// Returns the pid once reaped, 0 when WNOHANG finds it still running, and -1 on an error such as
// ECHILD; only interruptions are retried.
pid_t spawn_wait_pid(pid_t pid, int& raw, int flags) {
    for (;;) {
        const pid_t r = ::waitpid(pid, &raw, flags);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

struct spawn_pipe {
    int read = -1;
    int write = -1;
    // The close methods set their end to -1, so ends closed early are not closed a second time
    // here, when the number may belong to something else.
    ~spawn_pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void close_write() {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
    bool open() {
        int ends[2];
        // Close-on-exec has to be set at creation: it makes a successful exec show up as end of
        // file, and leaves no moment in which another thread's exec could inherit the pipe.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        read = ends[0];
        write = ends[1];
        return true;
    }
};

struct spawn_dev_null {
    // Opened for reading because it becomes the child's input, which then is at its end at once.
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ~spawn_dev_null() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

struct child_access {
    // The child made here takes over pidfd and closes it in release or detach.
    static child make(pid_t pid, int pidfd) {
        child c;
        c.pid_ = pid;
        c.pidfd_ = pidfd;
        return c;
    }
};

child::child(child&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), status_(other.status_) {
    // The source is emptied so that its destructor neither kills the process nor closes the pidfd
    // that moved.
    other.pid_ = 0;
    other.pidfd_ = -1;
    other.status_.reset();
}

child& child::operator=(child&& other) noexcept {
    // Without this check a self-assignment would kill the process it is meant to keep. Otherwise
    // the process held so far is ended before the new one is taken over.
    if (this != &other) {
        release();
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        status_ = other.status_;
        other.pid_ = 0;
        other.pidfd_ = -1;
        other.status_.reset();
    }
    return *this;
}

child::~child() {
    release();
}

void child::release() {
    // The wait after SIGKILL reaps the process, so no zombie stays behind; the pidfd is closed
    // only afterwards because signal uses it.
    if (running()) {
        signal(SIGKILL);
        wait();
    }
    if (pidfd_ >= 0)
        ::close(pidfd_);
    pidfd_ = -1;
    pid_ = 0;
    status_.reset();
}

// Lets go without a signal or a wait: the process runs on, and this object can no longer reap it
// or tell how it ended.
void child::detach() {
    if (pidfd_ >= 0)
        ::close(pidfd_);
    pidfd_ = -1;
    pid_ = 0;
    status_.reset();
}

exit_status child::wait() {
    // Once reaped, the pid may be given to another process, so the stored status is returned
    // instead of waiting again. The test for 0 matters too: waitpid(0) would wait for any child in
    // the process group.
    if (status_ || pid_ <= 0)
        return status_.value_or(exit_status{});
    int raw = 0;
    if (spawn_wait_pid(pid_, raw, 0) == pid_)
        status_ = spawn_decode(raw);
    else
        status_ = exit_status{}; // reaped elsewhere: how it ended is not known
    return *status_;
}

std::optional<exit_status> child::try_wait() {
    if (status_ || pid_ <= 0)
        return status_;
    int raw = 0;
    const pid_t r = spawn_wait_pid(pid_, raw, WNOHANG);
    // A result of 0 means still running and leaves status_ empty, so the caller gets nothing yet.
    if (r == pid_)
        status_ = spawn_decode(raw);
    else if (r < 0)
        status_ = exit_status{};
    return status_;
}

bool child::signal(int number) {
    if (!running())
        return false;
#ifdef SYS_pidfd_send_signal
    // A pidfd stays bound to its process, while a bare pid can come to name another one after
    // reaping; kill serves only when there is no pidfd.
    if (pidfd_ >= 0)
        return ::syscall(SYS_pidfd_send_signal, pidfd_, number, nullptr, 0) == 0;
#endif
    return ::kill(pid_, number) == 0;
}

spawn_result spawn(const spawn_options& options) {
    spawn_result result;
    spawn_plan plan;
    result.error = spawn_prepare(options, plan);
    spawn_dev_null dev_null;
    spawn_pipe errors;
    // errno is still that of open, as making the empty pipe object calls nothing.
    if (result.error.empty() && dev_null.fd < 0)
        result.error = std::string("cannot open /dev/null: ") + std::strerror(errno);
    if (result.error.empty() && !errors.open())
        result.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    if (!result.error.empty()) {
        spawn_log(kit::LOG_LEVEL_ERROR,
                  "spawn " + spawn_describe(options.argv) + ": " + result.error);
        return result;
    }
    plan.dev_null = dev_null.fd;
    // Raised before the fork so that the child's copies also land above these descriptors, which
    // did not exist when spawn_prepare ran.
    plan.dup_floor = std::max({plan.dup_floor, dev_null.fd + 1, errors.read + 1, errors.write + 1});

    const pid_t pid = ::fork();
    if (pid < 0) {
        result.error = spawn_failure_text(plan, {SPAWN_STAGE_FORK, errno});
        spawn_log(kit::LOG_LEVEL_ERROR, "spawn: " + result.error);
        return result;
    }
    if (pid == 0)
        spawn_child_exec(plan, errors.write);

    // The child must hold the last write end, or the read below would never see end of file.
    errors.close_write();
    if (const auto failure = spawn_read_failure(errors.read)) {
        // The child that failed is already on its way out with 127; it is reaped here because no
        // child object will do it.
        int raw = 0;
        spawn_wait_pid(pid, raw, 0);
        result.error = spawn_failure_text(plan, *failure);
        spawn_log(kit::LOG_LEVEL_ERROR, "spawn: " + result.error);
        return result;
    }
    int pidfd = -1;
#ifdef SYS_pidfd_open
    // The process may have ended by now, but until it is reaped its pid still names it.
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0)
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
#endif
    // Not an error: the child is returned with pidfd -1 and is signalled through its pid.
    if (pidfd < 0)
        spawn_log(kit::LOG_LEVEL_WARNING, "spawn: no pidfd for " + plan.program + " (pid " +
                                              std::to_string(pid) + "): " + std::strerror(errno));
    result.child = child_access::make(pid, pidfd);
    return result;
}

detached_result spawn_detached(const spawn_options& options) {
    detached_result result;
    spawn_plan plan;
    result.error = spawn_prepare(options, plan);
    spawn_dev_null dev_null;
    spawn_pipe errors;
    spawn_pipe pids;
    if (result.error.empty() && dev_null.fd < 0)
        result.error = std::string("cannot open /dev/null: ") + std::strerror(errno);
    if (result.error.empty() && (!errors.open() || !pids.open()))
        result.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    if (!result.error.empty()) {
        spawn_log(kit::LOG_LEVEL_ERROR,
                  "spawn (detached) " + spawn_describe(options.argv) + ": " + result.error);
        return result;
    }
    plan.dev_null = dev_null.fd;
    plan.dup_floor = std::max({plan.dup_floor, dev_null.fd + 1, errors.read + 1, errors.write + 1,
                               pids.read + 1, pids.write + 1});

    // The middle process only starts a session and the program, and ends at once: the program
    // is then nobody's child here, and this process has one short wait.
    const pid_t middle = ::fork();
    if (middle < 0) {
        result.error = spawn_failure_text(plan, {SPAWN_STAGE_FORK, errno});
        spawn_log(kit::LOG_LEVEL_ERROR, "spawn (detached): " + result.error);
        return result;
    }
    if (middle == 0) {
        ::setsid();
        // The program shares the new session but does not lead it, so it does not gain a
        // controlling terminal by opening one.
        const pid_t program = ::fork();
        if (program == 0)
            spawn_child_exec(plan, errors.write);
        // This report and a failed exec use the same pipe; the stage tells them apart.
        if (program < 0)
            spawn_child_fail(errors.write, SPAWN_STAGE_FORK);
        ssize_t ignored = ::write(pids.write, &program, sizeof program);
        (void)ignored;
        ::_exit(0);
    }
    errors.close_write();
    pids.close_write();
    int raw = 0;
    // Short, as the middle process does not wait for the program. The pid it wrote stays in the
    // pipe after it has ended.
    spawn_wait_pid(middle, raw, 0);
    pid_t program = 0;
    if (::read(pids.read, &program, sizeof program) != static_cast<ssize_t>(sizeof program))
        program = 0;
    // Looked at before the pid: when exec failed a pid did arrive, but it names a process that is
    // gone, and only the report knows the reason.
    if (const auto failure = spawn_read_failure(errors.read)) {
        result.error = spawn_failure_text(plan, *failure);
        spawn_log(kit::LOG_LEVEL_ERROR, "spawn (detached): " + result.error);
        return result;
    }
    if (program <= 0) {
        result.error = "cannot start " + plan.program + ": the starting process ended early";
        spawn_log(kit::LOG_LEVEL_ERROR, "spawn (detached): " + result.error);
        return result;
    }
    result.pid = program;
    spawn_log(kit::LOG_LEVEL_INFO,
              "started " + plan.program + " detached (pid " + std::to_string(program) + ")");
    return result;
}

} // namespace ombi::platform::process
