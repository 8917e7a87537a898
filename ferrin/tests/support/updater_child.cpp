#include "support/updater_child.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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
    run.status = started.child->wait();
    std::rewind(capture);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0)
        run.error_output.append(buffer, n);
    std::fclose(capture);
    return run;
}

} // namespace ferrin_testing
