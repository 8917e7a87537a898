#pragma once

#include <string>
#include <vector>

#include "ombi/platform/process.h"

namespace ferrin_testing {

struct updater_run {
    ombi::platform::process::exit_status status;
    std::string error_output; // what the program wrote to standard error
};

// The built OmbiQuenUpdater ($OMBI_UPDATER_PROGRAM, which ctest sets); empty when unknown.
std::string updater_program();

// Runs the program with `arguments` in this process's environment and waits for it.
updater_run run_updater_program(const std::vector<std::string>& arguments);

} // namespace ferrin_testing
