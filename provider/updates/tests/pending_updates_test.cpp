// "pending_updates.xml": what each operation leaves in the file, byte for byte, and how a
// missing, damaged or hostile file is read.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombi/testing/files.h>
#include <ombi/testing/golden.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/test_root.h>

#include "ombi/updates/pending_updates.h"

namespace {

namespace fs = std::filesystem;
using ombi::updater::records::pending_updates::_record;
using ombi::updater::records::pending_updates::pending_updates;

// Runs the pending-updates file through additions, overwrites, searches, changes and removals, and
// compares the bytes left on disk with golden files. The record built here is the usual entry,
// varied by version where several must stand side by side. The fixture points at a file in a test
// root and does not create its folder, so a test starts with nothing there unless it writes the
// file by hand. Reads go through find_first and find_next on the same object that wrote, or on a
// new one over prepared content.
_record pending_app_record(std::string version = "1.2.6024") {
    _record r;
    r.name = "ombiquen";
    r.version = std::move(version);
    r.extension = "exe";
    r.success = "0";
    r.failure = ">0";
    return r;
}

struct PendingUpdates : ::testing::Test {
    // Declared first because the two paths below are built from it, and members are initialised in
    // order of declaration.
    ombi::testing::test_root root;
    fs::path folder = root.path() / "local_app_data" / "OmbiQuen" / "updates";
    fs::path file = folder / "pending_updates.xml";

    void write(const std::string& content) {
        fs::create_directories(folder);
        ombi::testing::write_file(file, content);
    }
    std::string content() const { return ombi::testing::read_file(file); }
    // One pass over the file: find_first starts it and find_next goes on from the last record
    // found, so both must be called on the same object. The empty condition lets each record
    // through.
    std::vector<_record> all(pending_updates& p) {
        std::vector<_record> out;
        _record r;
        for (bool more = p.find_first(r, {}); more; more = p.find_next(r, {}))
            out.push_back(r);
        return out;
    }
};

TEST_F(PendingUpdates, TheDefaultPathIsInTheUpdatesFolder) {
    // With no argument the path is worked out from the user's data folder, which the test root
    // redirects.
    EXPECT_EQ(pending_updates().path(), file);
}

TEST_F(PendingUpdates, AMissingFileFindsNothingAndTheFirstAdditionCreatesItAndItsFolder) {
    pending_updates p(file);
    _record r;
    EXPECT_FALSE(p.find_first(r, {}));
    EXPECT_FALSE(fs::exists(folder)) << "reading creates nothing";
    // The false forbids overwriting; with no such record in the file this is a plain addition and
    // succeeds.
    ASSERT_TRUE(p.add_or_update(pending_app_record(), false));
    ombi::testing::expect_matches_golden("pending_one_waiting.xml", content());
    // The mask keeps the user, group and other bits, so this asks for exactly 0700: nobody but the
    // owner may enter.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(all(p), std::vector<_record>{pending_app_record()});
}

TEST_F(PendingUpdates, AttributesKeepTheirPlacesAndAnEmptyTextKeepsTheOldValue) {
    pending_updates p(file);
    _record first = pending_app_record();
    // Path and cancel are set in this first write alone. The later record leaves them empty, which
    // shows whether an overwrite keeps them.
    first.path = "/opt/copy";
    first.cancel = "3";
    ASSERT_TRUE(p.add_or_update(first, false));
    _record other = pending_app_record("2.0.1");
    // Another name and version make this a second entry, so it is added although overwriting is
    // not allowed.
    other.name = "keys";
    other.rank = -1;
    other.force = true;
    ASSERT_TRUE(p.add_or_update(other, false));
    const std::string two = content();

    _record again = pending_app_record();
    // Changed from the first write, so that an overwrite which should have been refused would
    // alter the bytes.
    again.status = 2;
    again.result = 1603;
    EXPECT_FALSE(p.add_or_update(again, false)) << "it exists and may not be written over";
    EXPECT_EQ(content(), two);
    ASSERT_TRUE(p.add_or_update(again, true));
    ombi::testing::expect_matches_golden("pending_overwritten.xml", content());

    std::vector<_record> records = all(p);
    ASSERT_EQ(records.size(), 2u);
    // The overwriting record had an empty path and cancel, and the old texts stay, while status
    // takes the new 2. An empty text therefore cannot be used to clear a stored one.
    EXPECT_EQ(records[0].path, "/opt/copy");
    EXPECT_EQ(records[0].cancel, "3");
    EXPECT_EQ(records[0].status, 2);
    // Compared whole and by position: overwriting the first entry neither moves nor changes its
    // neighbour.
    EXPECT_EQ(records[1], other);
}

TEST_F(PendingUpdates, SearchesChangesAndRemovals) {
    pending_updates p(file);
    // The three differ in version alone, and each is still added without leave to overwrite, so
    // the version is part of what identifies an entry.
    for (const char* version : {"1.0", "1.1", "1.2"})
        ASSERT_TRUE(p.add_or_update(pending_app_record(version), false));
    const auto newer_than_1_0 = [](const _record& r) { return r.version != "1.0"; };
    _record r;
    ASSERT_TRUE(p.find_first(r, newer_than_1_0));
    EXPECT_EQ(r.version, "1.1");
    // The search goes on after the last match: 1.1 was found first, 1.2 comes now, and the next
    // call runs out and answers false.
    ASSERT_TRUE(p.find_next(r, newer_than_1_0));
    EXPECT_EQ(r.version, "1.2");
    EXPECT_FALSE(p.find_next(r, newer_than_1_0));

    // The second function edits the matching record in place, and the edited record is what gets
    // saved.
    ASSERT_TRUE(p.update_matching([](const _record& x) { return x.version == "1.1"; },
                                  [](_record& x) {
                                      x.status = 1;
                                      ++x.attempt;
                                  }));
    const std::string before = content();
    EXPECT_FALSE(p.remove_first([](const _record&) { return false; }));
    EXPECT_FALSE(p.update_matching([](const _record&) { return false; }, [](_record&) {}));
    EXPECT_EQ(content(), before) << "nothing matched, nothing written";
    // Takes out 1.0, so the golden file holds the changed 1.1 followed by the untouched 1.2.
    ASSERT_TRUE(p.remove_first([](const _record& x) { return x.version == "1.0"; }));
    ombi::testing::expect_matches_golden("pending_changed_and_removed.xml", content());
}

TEST_F(PendingUpdates, ElementsAreReadAsTheyStand) {
    write("<?xml version=\"1.0\"?>\n<pending>\n"
          "<other name=\"x\" version=\"1\" extension=\"exe\"/>\n"
          "<request/>\n"
          "<request force=\"true\" rank=\" -1x\" status=\"99999999999\" attempt=\"-99999999999\""
          " result=\"abc\" name=\"a\"/>\n"
          "<request force=\"no\" version=\"2\"/>\n"
          "<request force=\"Y\"/>\n"
          "</pending>\n");
    pending_updates p(file);
    const std::vector<_record> records = all(p);
    ASSERT_EQ(records.size(), 4u) << "the element of another name is skipped";
    // A request without attributes is kept as a default record, not dropped.
    EXPECT_EQ(records[0], _record{});
    EXPECT_TRUE(records[1].force);
    EXPECT_EQ(records[1].name, "a");
    // The text was " -1x": leading space is passed over and reading stops at the first character
    // that is no digit.
    EXPECT_EQ(records[1].rank, -1);
    // Numbers out of range stop at the nearest 32-bit limit: 99999999999 becomes 2147483647, and
    // its negative becomes -2147483648.
    EXPECT_EQ(records[1].status, INT32_MAX);
    EXPECT_EQ(records[1].attempt, INT32_MIN);
    // "abc" has no digits to read and counts as 0.
    EXPECT_EQ(records[1].result, 0);
    EXPECT_FALSE(records[2].force);
    EXPECT_EQ(records[2].version, "2");
    // "Y" counts as true just as "true" does, while "no" above is false.
    EXPECT_TRUE(records[3].force);
}

// A file that cannot be used is read as empty, and kept aside before it is written over, so
// that what it held is not lost.
TEST_F(PendingUpdates, AnUnusableFileIsKeptAsideBeforeTheFirstWrite) {
    // The last row is well-formed XML with 5 MiB of spaces (5 times 1048576 bytes), so its size
    // alone makes it unusable.
    struct row {
        const char* what;
        std::string content;
    } rows[] = {
        {"not XML", "<pending><request name=\"a\""},
        {"no pending element", "<?xml version=\"1.0\"?><other/>"},
        {"over the size limit", "<pending>" + std::string(5u << 20, ' ') + "</pending>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears the ".bad" copy of the row before, which could otherwise stand in for the one
        // this row must make.
        fs::remove_all(folder);
        write(row.content);
        // Started before the object is made, so that lines logged at any point of its use are
        // caught.
        ombi::testing::log_capture log;
        pending_updates p(file);
        _record r;
        EXPECT_FALSE(p.find_first(r, {}));
        EXPECT_EQ(content(), row.content) << "reading changes nothing";
        ASSERT_TRUE(p.add_or_update(pending_app_record(), false));
        EXPECT_EQ(ombi::testing::read_file(folder / "pending_updates.xml.bad"), row.content);
        // The same bytes as after an addition to a missing file: nothing of the unusable content
        // is carried over.
        ombi::testing::expect_matches_golden("pending_one_waiting.xml", content());
        bool logged = false;
        for (const auto& line : log.lines())
            logged |= line.channel == "provider_updates" &&
                      line.message.find("pending_updates.xml.bad") != std::string::npos;
        EXPECT_TRUE(logged);
    }
}

TEST_F(PendingUpdates, AFailedSaveIsReported) {
    // A file where the updates folder should be: the folder cannot be made.
    fs::create_directories(folder.parent_path());
    ombi::testing::write_file(folder, "in the way");
    pending_updates p(file);
    // The failure comes back as false, so a caller has to look at the result to know that the
    // record was not kept.
    EXPECT_FALSE(p.add_or_update(pending_app_record(), false));
    EXPECT_EQ(ombi::testing::read_file(folder), "in the way");
}

} // namespace
