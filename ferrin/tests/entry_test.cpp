#include "ombi/ferrin/entry.h"

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/platform/registry_store.h"
#include "ombi/testing/test_root.h"
#include "support/updater_child.h"

TEST(UpdaterProgram, LogsOnlyWithReleaseLogEnableAndAlwaysExitsZero) {
    if (ferrin_testing::updater_program().empty())
        GTEST_SKIP() << "OMBI_UPDATER_PROGRAM is not set (ctest sets it)";
    using ombi::platform::registry_value;
    struct row {
        const char* what;
        std::optional<registry_value> value;
        bool logs;
    };
    const row rows[] = {
        {"1", registry_value::from_dword(1), true},
        {"0", registry_value::from_dword(0), false},
        {"missing", std::nullopt, false},
        {"a string", registry_value::from_string("1"), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        if (r.value) {
            ombi::platform::registry_store store;
            ASSERT_TRUE(store.set_value(ombi::platform::registry_root::current_user,
                                        "SOFTWARE\\Ombrisk\\Log", "ReleaseLogEnable", *r.value));
        }
        const auto run = ferrin_testing::run_updater_program({});
        EXPECT_TRUE(run.status.exited);
        EXPECT_EQ(run.status.code, 0);
        if (!r.logs) {
            EXPECT_EQ(run.error_output, "");
            continue;
        }
        // No arguments: the server host is the default, so the bu is the first gap.
        const std::regex expected(R"(\[[0-9]+\] INFO - ferrin::FerrinRequest::isValid\(\) - Begin
\[[0-9]+\] ERROR - ferrin::FerrinRequest::isValid\(\) - End\. This Ferrin request IS NOT valid\. Reason: BU is empty
)");
        EXPECT_TRUE(std::regex_match(run.error_output, expected)) << run.error_output;
    }
}
