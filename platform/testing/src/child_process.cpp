/*
 * Runs a test from a gtest binary in a child process and reports how it ended. The run calls share
 * one fork-and-exec helper, which selects the test by filter and marks the child through an
 * environment variable that is_child reads back. run_program also gives the child a pipe, drains
 * it until end of file, then reaps the child and splits exit code from signal. start_self returns
 * right after the fork, so its caller has to reap the pid.
 */
#include "ombi/testing/child_process.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ombi::testing {

namespace {

constexpr const char* child_variable = "OMBI_TEST_CHILD";

constexpr const char* this_program = "/proc/self/exe";

// Forks and execs `program` with the filter; in the child, `output_fd` (when >= 0) becomes
// standard output and standard error. Returns the pid, or -1.
int spawn(const std::string& program, const std::string& test,
          const std::map<std::string, std::string>& env, const std::vector<std::string>& extra_args,
          int output_fd) {
    // The strings must outlive argv and stay unmoved, since argv holds pointers into them.
    std::vector<std::string> args = {"test-child", "--gtest_filter=" + test};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    // Both the parent (positive pid) and a failed fork (-1) leave here.
    if (pid != 0)
        return pid;
    // Child: only async-signal-safe calls would be strictly right after fork() in a threaded
    // program; setenv is the usual, accepted exception in test code.
    if (output_fd >= 0) {
        // The duplicates don't inherit close-on-exec, so they survive execv while the pipe's own
        // descriptors close.
        dup2(output_fd, STDOUT_FILENO);
        dup2(output_fd, STDERR_FILENO);
    }
    // Set before the caller's variables, so an entry of the same name in env wins.
    setenv(child_variable, "1", 1);
    for (const auto& [name, value] : env)
        setenv(name.c_str(), value.c_str(), 1);
    execv(program.c_str(), argv.data());
    // Reached when execv fails. _exit skips the exit handlers and buffered output copied from the
    // parent; run_program then reports exit code 127.
    _exit(127);
}

} // namespace

bool is_child() {
    const char* v = std::getenv(child_variable);
    return v != nullptr && std::string(v) == "1";
}

child_result run_self(const std::string& test, const std::map<std::string, std::string>& env,
                      const std::vector<std::string>& extra_args) {
    return run_program(this_program, test, env, extra_args);
}

child_result run_program(const std::string& program, const std::string& test,
                         const std::map<std::string, std::string>& env,
                         const std::vector<std::string>& extra_args) {
    child_result result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    const int pid = spawn(program, test, env, extra_args, fds[1]);
    // The parent's copy of the write end must go, or the read loop below would never see end of
    // file.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return result;
    }
    char buffer[4096];
    for (;;) {
        // Reading comes before waitpid because a child that fills the pipe would block and never
        // exit.
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

int start_self(const std::string& test, const std::map<std::string, std::string>& env) {
    return spawn(this_program, test, env, {}, -1);
}

} // namespace ombi::testing
