#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <ombi/testing/test_root.h>

// The test program standing in for the updater: placed as OmbiQuenUpdater in the test's
// executable folder (a link to this very program, which then runs only FakeUpdater.Run), it
// writes its arguments to a file, posts the records of its script to the window named by
// /window, and then exits or waits, as the script says.
//
// Script lines: "post <message id> <progress> <result> <error code>" (the context id is the
// run's own), "wait" (until the test opens the gate), "crash".
namespace updates_testing {

class fake_updater {
public:
    explicit fake_updater(ombi::testing::test_root& root);
    ~fake_updater();

    // The script every following run follows.
    void script(const std::vector<std::string>& lines);
    // Lets waiting runs go on.
    void open_gate();
    // The argument lists of the runs so far, one per run (each without the program).
    std::vector<std::vector<std::string>> runs() const;

private:
    ombi::testing::test_root& root_;
    std::filesystem::path folder_;
};

// The child's side; returns when the child should end.
void run_fake_updater();

} // namespace updates_testing
