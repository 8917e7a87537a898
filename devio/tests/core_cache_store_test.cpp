/*
 * Runs a FeatureCache on real files in a test folder and on an in-memory table, and checks which
 * answers are loaded, which are kept and what goes back to disk. A test prepares the files,
 * firmware and table first, then calls make() and persistent_data_directory(), and it is the
 * latter that reads. Writing is a separate step, perform_cache_write(). The cache changes the
 * fixture's firmware and table, so results are mostly read from those two and from the dirty flag.
 */
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/feature_cache.h"
#include "ombi/testing/files.h"
#include "ombi/testing/golden.h"
#include "ombi/testing/test_root.h"
#include "support/firmware_ids.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::testing::k_fw;
using devio::testing::k_pid;
namespace fs = std::filesystem;
using devio::Byte;
using devio::ResponseTable;
using Bytes = std::vector<Byte>;

// Echoes bytes 1 to 3 of the command, so cmd needs at least four bytes; the indexes are not
// checked. For k_cmd_b and 2 the result is 11 FF 01 0A 02 followed by fifteen zeros.
Bytes answer(const Bytes& cmd, Byte first) {
    Bytes rsp = {0x11, cmd[1], cmd[2], cmd[3], first};
    rsp.resize(20, 0);
    return rsp;
}

const Bytes k_cmd_a = {0x10, 0xFF, 0x00, 0x0A, 0x00, 0x01, 0x00};
const Bytes k_cmd_b = {0x10, 0xFF, 0x01, 0x0A, 0x00, 0x00, 0x00};
const Bytes k_cmd_c = {0x10, 0xFF, 0x02, 0x1A, 0x00, 0x00, 0x00};
// Ends in the text that the invalidation test looks for in the important log lines. Change both
// together, or that check passes without testing anything.
const std::string k_other_fw = "0MPM130000101A2B3C4D";
// Windows allows no colon in a file name and XML allows no bare ampersand, so this path tries both
// the naming and the printing.
const std::string k_path = "sim:cache&store";
// The retry step's table and dirty flag, as the device hands them to the file side.
struct fake_table {
    ResponseTable entries;
    bool dirty = false;

    // The callbacks hold a pointer to this object, so it must stay in place for as long as a cache
    // uses them.
    devio::FeatureCache::Table access() {
        devio::FeatureCache::Table t;
        t.snapshot = [this] { return entries; };
        // emplace leaves an existing key alone, which is how an answer already in the table beats
        // one from the file.
        t.merge = [this](const auto& more) {
            for (const auto& [cmd, rsp] : more)
                entries.emplace(cmd, rsp);
        };
        t.setDirty = [this] { dirty = true; };
        // Reads and clears in one step, so a flag raised after this call is kept for the next
        // write.
        t.takeDirty = [this] { return std::exchange(dirty, false); };
        return t;
    }
};

class CacheStore : public ::testing::Test {
protected:
    std::string folder() const { return (root.local_app_data() / "devio_cache").string() + "/"; }
    std::string specific() const { return devio::cacheFileName(folder(), k_pid, k_path); }
    std::string generic() const { return devio::genericCacheFileName(folder(), k_pid); }

    devio::FeatureCache make(bool genericCache) {
        return devio::FeatureCache(k_pid, k_path, genericCache, firmware, table.access());
    }
    // A failed assertion here returns from put() only; the calling test is marked as failed but
    // runs on.
    void put(const std::string& name, const std::string& fw, const ResponseTable& t) {
        ASSERT_TRUE(ombi::testing::write_file(name, devio::printFeatureCacheFile(fw, "old", t)));
    }

    ombi::testing::test_root root;
    devio::FirmwareInfoState firmware;
    fake_table table;
};

TEST_F(CacheStore, ReadsTheFileAndAdoptsItsFirmwareWhenNoneIsKnown) {
    put(specific(), k_fw, {{k_cmd_a, answer(k_cmd_a, 1)}, {k_cmd_b, answer(k_cmd_b, 2)}});
    auto cache = make(false);
    cache.persistent_data_directory(folder());
    EXPECT_EQ(firmware.text(), k_fw);
    EXPECT_EQ(table.entries.size(), 2u);
    // The table now holds just what the file holds, so no write is due.
    EXPECT_FALSE(table.dirty);
}

// Answers the device gave in this run beat the file's; of two equal commands in the file the
// first one counts.
TEST_F(CacheStore, EntriesInTheTableAndEarlierEntriesWin) {
    // Written by hand because a ResponseTable keeps one answer per command and could not supply
    // k_cmd_a twice.
    const std::string text =
        "<cache fw=\"" + k_fw + "\"><command cmd=\"" + devio::cacheBytesToHex(k_cmd_a) +
        "\" rsp=\"" + devio::cacheBytesToHex(answer(k_cmd_a, 1)) + "\"/><command cmd=\"" +
        devio::cacheBytesToHex(k_cmd_a) + "\" rsp=\"" + devio::cacheBytesToHex(answer(k_cmd_a, 2)) +
        "\"/><command cmd=\"" + devio::cacheBytesToHex(k_cmd_b) + "\" rsp=\"" +
        devio::cacheBytesToHex(answer(k_cmd_b, 3)) + "\"/></cache>";
    ASSERT_TRUE(ombi::testing::write_file(specific(), text));
    table.entries[k_cmd_b] = answer(k_cmd_b, 9);
    auto cache = make(false);
    cache.persistent_data_directory(folder());
    EXPECT_EQ(table.entries.at(k_cmd_a), answer(k_cmd_a, 1));
    EXPECT_EQ(table.entries.at(k_cmd_b), answer(k_cmd_b, 9));
}

TEST_F(CacheStore, AnotherFirmwaresFileIsInvalidatedAndReplaced) {
    put(specific(), k_other_fw, {{k_cmd_a, answer(k_cmd_a, 1)}});
    // Set before the load, so the file's firmware is compared with this one instead of being
    // adopted.
    firmware.setText(k_fw);
    table.entries[k_cmd_c] = answer(k_cmd_c, 7);
    devio::testing::xlog_line_capture log;
    auto cache = make(false);
    cache.persistent_data_directory(folder());
    EXPECT_EQ(table.entries.count(k_cmd_a), 0u);
    EXPECT_EQ(firmware.text(), k_fw);
    // The entry above was put in without raising the flag, so it is the load that raised it, to
    // get the stale file replaced.
    EXPECT_TRUE(table.dirty);
    EXPECT_EQ(log.lines_containing("... invalidating").size(), 1u);
    // The unit identifier names the unit: only debug lines may carry it.
    EXPECT_TRUE(log.important_lines_containing("1A2B3C4D").empty());

    EXPECT_TRUE(cache.perform_cache_write());
    EXPECT_FALSE(table.dirty);
    ombi::testing::expect_matches_golden("cache/invalidated.xml",
                                         ombi::testing::read_file(specific()));
}

TEST_F(CacheStore, GenericFileServesWhenTheDevicesOwnIsMissing) {
    put(generic(), k_fw, {{k_cmd_a, answer(k_cmd_a, 1)}});
    auto cache = make(true);
    cache.persistent_data_directory(folder());
    EXPECT_EQ(table.entries.size(), 1u);
    EXPECT_TRUE(table.dirty) << "the specific file is to be written from it";

    EXPECT_TRUE(cache.perform_cache_write());
    const std::string written = ombi::testing::read_file(specific());
    // The test sets no firmware itself; k_fw can only have come from the generic file.
    EXPECT_EQ(written, devio::printFeatureCacheFile(k_fw, k_path, table.entries));
    // put() printed the generic file with "old" as its path, so equal text shows that the write
    // renewed this file too.
    EXPECT_EQ(ombi::testing::read_file(generic()), written);
}

// A file that is no cache document counts as no file at all.
TEST_F(CacheStore, MalformedFileCountsAsNoFile) {
    struct row {
        const char* what;
        bool generic_on;
        std::size_t entries;
    };
    for (const row& r : {row{"alone", false, 0}, row{"generic on", true, 1}}) {
        // The rows share one fixture. Without this reset, files, entries or firmware from the
        // first row would count in the second.
        SCOPED_TRACE(r.what);
        fs::remove_all(folder());
        table = {};
        firmware.clear();
        // The text breaks off after a complete fw attribute, so the firmware check below also
        // shows that "X" is not adopted from a broken file.
        ASSERT_TRUE(ombi::testing::write_file(specific(), "<cache fw=\"X\"><command"));
        put(generic(), k_fw, {{k_cmd_a, answer(k_cmd_a, 1)}});
        auto cache = make(r.generic_on);
        cache.persistent_data_directory(folder());
        EXPECT_EQ(table.entries.size(), r.entries);
        EXPECT_EQ(firmware.text(), r.generic_on ? k_fw : "");
    }
}

TEST_F(CacheStore, EntriesThatNoFirmwareVouchesForAreNotLoaded) {
    put(specific(), "", {{k_cmd_a, answer(k_cmd_a, 1)}});
    auto cache = make(false);
    cache.persistent_data_directory(folder());
    EXPECT_TRUE(table.entries.empty());
    EXPECT_TRUE(firmware.empty());
}

// The write clears the dirty flag before it starts; a write that fails must set it again, or
// the table would never reach the disk unless another answer came in.
TEST_F(CacheStore, AFailedWriteMarksTheTableDirtyAgain) {
    struct row {
        const char* what;
        bool generic_on;
        bool block_specific;
        bool block_generic;
    };
    // In the second row only the generic path is blocked: one failed file of the two is enough to
    // fail the write.
    const std::vector<row> rows = {
        {"specific file", false, true, false},
        {"generic file", true, false, true},
        {"both", true, true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(folder());
        // A directory with something in it stands at the file's own path, so the path can neither
        // be opened for writing nor be replaced by a renamed file.
        if (r.block_specific)
            fs::create_directories(fs::path(specific()) / "in_the_way");
        if (r.block_generic)
            fs::create_directories(fs::path(generic()) / "in_the_way");
        // Without a firmware the write would report success and never reach the blocked path, as
        // the next test shows.
        firmware.setText(k_fw);
        table.entries = {{k_cmd_a, answer(k_cmd_a, 1)}};
        table.dirty = true;
        auto cache = make(r.generic_on);
        cache.persistent_data_directory(folder());
        EXPECT_FALSE(cache.perform_cache_write());
        EXPECT_TRUE(table.dirty);
    }
}

TEST_F(CacheStore, NothingIsWrittenWithoutFolderOrFirmware) {
    table.entries = {{k_cmd_a, answer(k_cmd_a, 1)}};
    {
        // No folder has been given yet. Skipping the write counts as success and still takes the
        // flag down.
        table.dirty = true;
        auto cache = make(true);
        EXPECT_TRUE(cache.perform_cache_write());
        EXPECT_FALSE(table.dirty);
    }
    {
        // Raised again because the first block's write cleared it. This time the folder is known
        // and only the firmware is missing.
        table.dirty = true;
        auto cache = make(true);
        cache.persistent_data_directory(folder());
        EXPECT_TRUE(cache.perform_cache_write());
        EXPECT_FALSE(table.dirty);
        EXPECT_FALSE(fs::exists(specific()));
        EXPECT_FALSE(fs::exists(generic()));
    }
}

TEST_F(CacheStore, AnEmptyFolderStopsTheFileButKeepsTheTable) {
    put(specific(), k_fw, {{k_cmd_a, answer(k_cmd_a, 1)}});
    auto cache = make(false);
    cache.persistent_data_directory(folder());
    cache.persistent_data_directory("");
    EXPECT_EQ(cache.persistent_path(), "");
    EXPECT_EQ(table.entries.size(), 1u);
    // Removes the file that put() made, so that finding one afterwards could only mean the cache
    // wrote it.
    fs::remove(specific());
    EXPECT_TRUE(cache.perform_cache_write());
    EXPECT_FALSE(fs::exists(specific()));
}

} // namespace
