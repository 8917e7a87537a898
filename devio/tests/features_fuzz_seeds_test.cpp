// The seeds of the feature_reports fuzz target against the feature list: every row of the list
// has a seed that reaches its class's operations, so that the replay calls every class's
// operations and the fuzzer starts from an input that does.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/testing/files.h"

namespace {

struct seed_row {
    int id;
    bool brennic;
};

TEST(FeatureReportsSeeds, EveryRowOfTheFeatureListHasASeedCallingItsOperations) {
    const seed_row rows[] = {
#define OMBI_DEVIO_FEATURE(id, Interface, Class) {id, false},
#define OMBI_DEVIO_BRENNIC_FEATURE(id, Interface, Class) {id, true},
#include "devio/features/startup_feature_list.h"
    };
    const char* source = std::getenv("OMBI_TEST_SOURCE_DIR");
    const std::filesystem::path corpus =
        std::filesystem::path(source ? source : "devio") / "fuzz" / "corpus" / "feature_reports";
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;

    // What each seed asks for: the id of bytes 0-1, the protocol of bit 7 of byte 2, and kind 2
    // (the class's operations) of the low seven bits modulo 3.
    std::set<std::pair<int, bool>> operations;
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file())
            continue;
        const std::string bytes = ombi::testing::read_file(entry.path());
        SCOPED_TRACE(entry.path().filename().string());
        ASSERT_GE(bytes.size(), 4u) << "a seed without its head";
        ASSERT_LE(bytes.size(), 64u) << "a seed the target refuses";
        ++seeds;
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        if ((byte(2) & 0x7F) % 3 == 2)
            operations.insert({byte(0) << 8 | byte(1), (byte(2) & 0x80) != 0});
    }
    EXPECT_GT(seeds, 0);
    for (const seed_row& row : rows) {
        EXPECT_EQ(operations.count({row.id, row.brennic}), 1u)
            << "no seed calls the operations of " << (row.brennic ? "Brennic++ " : "") << "0x"
            << std::hex << row.id;
    }
}

} // namespace
