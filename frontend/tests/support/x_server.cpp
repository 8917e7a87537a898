/*
 * Starts an Xvfb process with a pipe as its descriptor 3, reads the display number the server
 * writes there, and keeps it as a name such as ":99". Failure at any step leaves the display name
 * empty instead of throwing.
 */
#include "support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace ombi::frontend_testing {

x_server::x_server() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, fds[1], 3);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all{"Xvfb",        "-displayfd", "3",   "-screen", "0",
                                 "1024x768x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    ::close(fds[1]);
    if (spawned != 0) {
        pid_ = -1;
        ::close(fds[0]);
        return;
    }
    // The number comes once it accepts connections; a server that dies first closes the
    // pipe without one.
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    char c = 0;
    // A server that dies ends this loop at once, since the parent closed its own write end above
    // and the read then returns 0. The 20 s limit applies to each character.
    while (::poll(&ready, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    ::close(fds[0]);
    // Without the newline the number may be cut short, so it is dropped.
    if (!number.empty() && c == '\n')
        display_ = ":" + number;
}

// The guard matters because kill() with -1 would signal every process the user may signal.
// Resetting the pid makes a second call, such as the destructor's, do nothing.
void x_server::end() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

} // namespace ombi::frontend_testing
