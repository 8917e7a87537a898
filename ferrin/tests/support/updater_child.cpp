/*
 * Starts the updater as a child process, gathers its standard error in a temporary file and
 * returns that text with the exit status. A file rather than a pipe means nobody has to read while
 * the child runs. Where the file or the child cannot be had, the test is marked failed and an
 * updater_run with default status comes back.
 */
#include "support/updater_child.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

namespace ferrin_testing {

std::string updater_program() {
    const char* path = std::getenv("OMBI_UPDATER_PROGRAM");
    return path ? path : "";
}

updater_run run_updater_program(const std::vector<std::string>& arguments) {
    updater_run run;
    std::FILE* capture = std::tmpfile();
    if (!capture) {
        ADD_FAILURE() << "no temporary file for the updater's output";
        return run;
    }
    ombi::platform::process::spawn_options options;
    options.argv.push_back(updater_program());
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.fds.push_back({::fileno(capture), 2});
    auto started = ombi::platform::process::spawn(options);
    if (!started.child) {
        ADD_FAILURE() << "cannot start " << updater_program() << ": " << started.error;
        std::fclose(capture);
        return run;
    }
    // Polled for its end with a generous limit: a run that hangs fails the test instead of
    // holding up the suite (the child is killed when it goes).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::optional<ombi::platform::process::exit_status> ended;
    while (!(ended = started.child->try_wait())) {
        if (std::chrono::steady_clock::now() > limit) {
            ADD_FAILURE() << "the updater did not end within two minutes";
            break;
        }
        // A pidfd turns readable when its process ends, so this wakes at once; the 100 ms timeout
        // brings the loop back to check the limit.
        pollfd end{started.child->pidfd(), POLLIN, 0};
        ::poll(&end, 1, 100);
    }
    if (ended)
        run.status = *ended;
    // Released before the file is read, so a child past the limit adds nothing more.
    started.child.reset();
    std::rewind(capture);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0)
        run.error_output.append(buffer, n);
    std::fclose(capture);
    return run;
}

} // namespace ferrin_testing
