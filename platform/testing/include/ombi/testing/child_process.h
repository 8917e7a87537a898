#pragma once

#include <map>
#include <string>
#include <vector>

// Runs this test program again as a child, limited to one test, for what only a second process
// can show (exclusion between processes, a holder that dies, what is written at exit).
//
//   TEST(GuardChild, HoldsTheGuard) { if (!ombi::testing::is_child()) GTEST_SKIP(); ... }
//   auto r = ombi::testing::run_self("GuardChild.HoldsTheGuard");

namespace ombi::testing {

struct child_result {
    bool exited = false; // false: killed by a signal (see `signal`)
    int exit_code = -1;
    int signal = 0;
    std::string output; // standard output and standard error, interleaved
};

// True in a child started by run_self()/start_self() (it has OMBI_TEST_CHILD=1).
bool is_child();

// Starts the child with `--gtest_filter=<test>`, OMBI_TEST_CHILD=1 and `env` added to the
// environment, waits for it and returns how it ended and what it printed.
child_result run_self(const std::string& test, const std::map<std::string, std::string>& env = {},
                      const std::vector<std::string>& extra_args = {});

// The same with another copy of this test program (at `program`), for what depends on where the
// program lies. An empty value in `env` reads as unset to the program's folder lookups.
child_result run_program(const std::string& program, const std::string& test,
                         const std::map<std::string, std::string>& env = {},
                         const std::vector<std::string>& extra_args = {});

// The same without waiting: returns the child's pid; the caller waits for it (waitpid) or
// kills it. Its output goes to the parent's.
int start_self(const std::string& test, const std::map<std::string, std::string>& env = {});

} // namespace ombi::testing
