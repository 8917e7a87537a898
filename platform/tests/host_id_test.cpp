/*
 * Pins the host id to fixed digests of a given host name and id file, so a change in how either
 * enters the digest fails here.
 */
#include <ombi/platform/kit/host_id.h>
#include <ombi/testing/files.h>
#include <ombi/testing/test_root.h>

#include <gtest/gtest.h>

namespace {

TEST(HostId, DigestOfUtf16HostNameAndMachineId) {
    ombi::testing::test_root root;
    const auto with_id = root.path() / "machine-id";
    ASSERT_TRUE(ombi::testing::write_file(with_id, "0123\n"));
    const struct {
        const char* host;
        std::filesystem::path file;
        const char* digest;
    } rows[] = {
        {"ab", with_id, "242db06e1557f58b1a19edb076584a06839c536b30369030f9146df6ce96ec8b"},
        // Beyond ASCII the name is taken as UTF-16, surrogate pairs included; no file, no id.
        {"h\xc3\xa9\xf0\x9f\x98\x80", root.path() / "missing",
         "f9e8f2e9ae7fbcd52d6a634c7fd08b3f14f0da9b379f7f1830527ad1807ba579"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(ombi::platform::compute_host_id(row.host, row.file), row.digest);
    }
    // The running machine's own id has no fixed value to compare with, so only its length, 64 like
    // the digests above, and its sameness on a second call are checked.
    EXPECT_EQ(ombi::platform::host_id().size(), 64u);
    EXPECT_EQ(ombi::platform::host_id(), ombi::platform::host_id());
}

} // namespace
