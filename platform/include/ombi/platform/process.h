#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Processes of the machine as /proc shows them.

namespace ombi::platform::process {

struct process_entry {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string exe_name; // file name of the executable (no folder)
};

// Every process that can be seen, in ascending id order.
std::vector<process_entry> list_processes();

// The parent of a process; nullopt when there is no such process.
std::optional<pid_t> parent_of(pid_t pid);

// Asks a process to end (SIGTERM). False when it does not exist or cannot be signalled.
bool terminate(pid_t pid);

pid_t current_pid();
// The kernel's id of the calling thread.
std::uint64_t current_tid();

// Starting programs.
//
// A program is started from its argument list, never through a shell: each argument reaches
// it unchanged, blanks and quotes included. The child's standard input is /dev/null; it
// inherits standard output and error and the descriptors named in `fds`, and nothing else,
// whatever the caller's descriptors' close-on-exec flags say. Signal dispositions and the
// signal mask are back to their defaults in the child. `argv[0]` holding a "/" is the program's
// path; any other name is looked up in PATH (or "/usr/local/bin:/usr/bin:/bin" without it).

struct fd_mapping {
    int parent = -1; // an open descriptor of the caller
    int child = -1;  // the number it gets in the child: 1, 2 (replacing the inherited one) or 3 on
};

struct spawn_options {
    std::vector<std::string> argv; // the program, then its arguments; at least the program
    std::vector<fd_mapping> fds;
};

struct exit_status {
    bool exited = false; // false: ended by `signal`
    int code = -1;
    int signal = 0;
};

// A started child: its pid and a pidfd, which a poll loop can wait on (it becomes readable
// when the child ends). Moving it moves the ownership. Destroying it while the child runs
// kills the child (SIGKILL) and reaps it, so no zombie or stray program is left behind.
class child {
public:
    child() = default;
    child(child&& other) noexcept;
    child& operator=(child&& other) noexcept;
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    ~child();

    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }
    bool running() const { return pid_ > 0 && !status_; }

    // Waits for the child to end, as long as it takes.
    exit_status wait();
    // How it ended, or nullopt while it runs.
    std::optional<exit_status> try_wait();
    // False when it has ended already or cannot be signalled.
    bool signal(int number);
    // Lets the child go on by itself: it is neither ended nor waited for, and this object
    // holds nothing of it any more. Until this process ends or reaps it, an ended child
    // stays a zombie entry, so keep it for a program that is meant to outlive its caller.
    void detach();

private:
    friend struct child_access;
    void release();

    pid_t pid_ = 0;
    int pidfd_ = -1;
    std::optional<exit_status> status_;
};

struct spawn_result {
    std::optional<process::child> child; // empty on failure
    std::string error;                   // why, for the log; empty on success
};

// Starts the program as a child of this process. A program that is missing or cannot be
// executed is an error here, not a child that fails: the exec's own error comes back.
[[nodiscard]] spawn_result spawn(const spawn_options& options);

struct detached_result {
    pid_t pid = 0;     // the program's pid, for the log; 0 on failure
    std::string error; // empty on success
};

// Starts the program on its own, in a session of its own: not this process's child, it is
// neither waited for nor ended with it. Exec errors come back as from spawn().
[[nodiscard]] detached_result spawn_detached(const spawn_options& options);

} // namespace ombi::platform::process
