/*
 * Checks how install results end up in SilentUpdates.xml, a file shared with another program, and
 * when that file must stay as it is. The first two tests go through record_install_result, with
 * folder and version carried by the request; the others use the record class directly, two of them
 * calling Write with a folder swapped for a symbolic link. The file tests judge by what is left on
 * disk: the text, and in places the inode, the mode and the number of entries, which gives away a
 * leftover temporary.
 */
#include "ombi/ferrin/silent_updates.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "ombi/ferrin/request.h"
#include "ombi/testing/golden.h"
#include "ombi/testing/test_root.h"
#include "support/request_options.h"
#include "support/signing.h"

using ferrin::InstallResult;
namespace fs = std::filesystem;

namespace {

// Another program writes this file; it holds more than the updater's own record.
const char* const k_silent_records =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<updates>\n"
    "  <!-- kept by the manager -->\n"
    "  <request name=\"Other\" version=\"1.0\" extension=\"exe\" status=\"7\" attempt=\"1\"/>\n"
    "  <request extra=\"kept\" name=\"OmbiQuen\" version=\"1.3.0\" extension=\"exe\" "
    "attempt=\"3\" success=\"0\" failure=\"&gt;0\"/>\n"
    "  <request name=\"OmbiQuen\" version=\"1.3.0\" extension=\"msi\" path=\"/p\"/>\n"
    "  <note>other elements stay</note>\n"
    "</updates>\n";

// The default version is that of the OmbiQuen records in k_silent_records; a test passes another
// to miss them.
ferrin::FerrinRequest silent_request(const fs::path& folder, const std::string& version = "1.3.0") {
    ferrin::RequestOptions o = ferrin_testing::example_options();
    o.settingsDirectory = folder.string();
    o.prodVersion = version;
    return ferrin::FerrinRequest(o);
}

// Gives 0 when stat fails, so two missing files would compare equal; the file must exist before
// the first call.
ino_t silent_inode(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What an open handle of the file's old version reads now.
std::string silent_read_open(std::ifstream& in) {
    // Drops the state an earlier read to the end leaves, with which the seek would fail.
    in.clear();
    in.seekg(0);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(SilentUpdatesRecord, InstallResultsAgainstTheRecords) {
    struct row {
        const char* what;
        InstallResult result;
        std::int32_t exit_code;
        std::string version;
        const char* golden; // nullptr: the file is not touched
    };
    const row rows[] = {
        {"package starting", InstallResult::InProgress, 0, "1.3.0", "silent_updates_status1.xml"},
        {"success removes the record", InstallResult::Success, 0, "1.3.0",
         "silent_updates_removed.xml"},
        {"failure keeps the exit code", InstallResult::Failure, 1603, "1.3.0",
         "silent_updates_status2.xml"},
        {"a negative exit code", InstallResult::Unknown, -1, "1.3.0",
         "silent_updates_status2_negative.xml"},
        {"not permitted", InstallResult::InstallNotPermitted, 0, "1.3.0",
         "silent_updates_not_permitted.xml"},
        {"a version differing in case only", InstallResult::Failure, 1, "1.3.0-RC", nullptr},
        {"elevation defers", InstallResult::InstallRequiresElevation, 0, "1.3.0", nullptr},
        {"cancel defers", InstallResult::Cancelled, 5, "1.3.0", nullptr},
        {"a present window defers", InstallResult::UiWindowPresent, 0, "1.3.0", nullptr},
        {"another session defers", InstallResult::ActiveSessionRequired, 0, "1.3.0", nullptr},
    };
    ombi::testing::test_root root;
    const fs::path folder = root.temp() / "settings";
    const fs::path file = folder / "SilentUpdates.xml";
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ferrin_testing::write_file(file, k_silent_records);
        // 0640 is neither the 0600 that mkstemp gives nor the usual 0644, so a replacement that
        // did not take over the mode would show.
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        const ino_t before = silent_inode(file);
        // Held open over the call, so the old inode stays in use: its number cannot go to a
        // replacement, and the old text stays readable here unless the file is rewritten in place.
        std::ifstream old_version(file, std::ios::binary);
        ferrin::record_install_result(silent_request(folder, r.version), r.result, r.exit_code);
        if (!r.golden) {
            EXPECT_EQ(ferrin_testing::read_file(file), k_silent_records);
            // Equal text alone would also pass if the same bytes were written to a new file and
            // renamed over this one.
            EXPECT_EQ(silent_inode(file), before) << "not even rewritten";
            continue;
        }
        ombi::testing::expect_matches_golden(r.golden, ferrin_testing::read_file(file));
        // Replaced whole through a temporary, never rewritten in place, keeping its mode.
        EXPECT_EQ(silent_read_open(old_version), k_silent_records);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
            << "no temporary left beside it";
    }
}

TEST(SilentUpdatesRecord, FilesThatAreLeftAlone) {
    struct row {
        const char* what;
        const char* content; // nullptr: no file
        unsigned mode;
        bool linked = false; // the folder is a symbolic link to a folder of the user's
    };
    // The request under the other root has the name, version and extension of one in
    // k_silent_records, so the root element is what sets it apart. The read-only file lies in a
    // writable folder, where a rename could still replace it, so its mode has to be heeded by the
    // code itself.
    const row rows[] = {
        {"no file", nullptr, 0},
        {"not XML", "<updates><request name=\"OmbiQuen\"", 0600},
        {"another root",
         "<other><request name=\"OmbiQuen\" version=\"1.3.0\" extension=\"exe\"/>"
         "</other>",
         0600},
        {"empty", "", 0600},
        {"read-only", k_silent_records, 0444},
        {"the folder a link", k_silent_records, 0644, true},
        {"the folder a link to a folder without the file", nullptr, 0, true},
    };
    ombi::testing::test_root root;
    const fs::path folder = root.temp() / "left-alone";
    const fs::path users = root.temp() / "users";
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // remove_all on a link removes the link and not what it points at, so users needs its own
        // call.
        fs::remove_all(folder);
        fs::remove_all(users);
        fs::create_directories(r.linked ? users : folder);
        if (r.linked)
            fs::create_directory_symlink(users, folder);
        // The file's real place, so the checks below do not go through the link.
        const fs::path file = (r.linked ? users : folder) / "SilentUpdates.xml";
        if (r.content) {
            ferrin_testing::write_file(file, r.content);
            ::chmod(file.c_str(), r.mode);
        }
        // All three results change a good file in the first test, so an unchanged file here is due
        // to the row's own content, mode or link.
        for (const InstallResult result :
             {InstallResult::InProgress, InstallResult::Failure, InstallResult::Success})
            ferrin::record_install_result(silent_request(folder), result, 3);
        if (!r.content) {
            EXPECT_FALSE(fs::exists(file)) << "never created";
            continue;
        }
        EXPECT_EQ(ferrin_testing::read_file(file), r.content);
        EXPECT_EQ(
            std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
    }
}

// Without a folder the path gets no leading slash, which would put the file at the root of the
// file system; with one, a single slash joins the two.
TEST(SilentUpdatesRecord, BareFileNameWithoutAFolder) {
    Ombrisk::ODeviceMgr::OUpdater::Records::SilentUpdates::SilentUpdates bare("");
    EXPECT_EQ(bare.path(), "SilentUpdates.xml");
    Ombrisk::ODeviceMgr::OUpdater::Records::SilentUpdates::SilentUpdates in("/s");
    EXPECT_EQ(in.path(), "/s/SilentUpdates.xml");
}

namespace {

// Swaps a link to `users` in at the record's folder once it is open, as another process could.
class swapped_silent_updates
    : public Ombrisk::ODeviceMgr::OUpdater::Records::SilentUpdates::SilentUpdates {
public:
    swapped_silent_updates(const fs::path& folder, fs::path moved, fs::path users)
        : SilentUpdates(folder.string()), folder_(folder), moved_(std::move(moved)),
          users_(std::move(users)) {}

private:
    // The folder must move away first, as a link cannot be made at a name in use. A handle on the
    // folder stays valid over the rename. This works once per object: a second call would throw,
    // as the link cannot be renamed over the folder at moved_.
    void FolderOpened() override {
        fs::rename(folder_, moved_);
        fs::create_directory_symlink(users_, folder_);
    }

    fs::path folder_, moved_, users_;
};

} // namespace

// The record is read and written within the folder opened, not again by its name: what a link
// swapped in meanwhile points at is neither read nor written, and the record goes on in the
// folder held.
TEST(SilentUpdatesRecord, AFolderLinkSwappedInIsNotReadThrough) {
    ombi::testing::test_root root;
    const fs::path folder = root.temp() / "settings";
    const fs::path moved = root.temp() / "settings.moved";
    const fs::path users = root.temp() / "users";
    // The users element is not in k_silent_records, so finding it in the result would show that
    // this file had been read.
    const std::string users_file =
        "<updates><request name=\"OmbiQuen\" version=\"1.3.0\" extension=\"exe\"/>"
        "<users/></updates>";
    ferrin_testing::write_file(folder / "SilentUpdates.xml", k_silent_records);
    ferrin_testing::write_file(users / "SilentUpdates.xml", users_file);
    swapped_silent_updates record(folder, moved, users);
    Ombrisk::ODeviceMgr::OUpdater::Records::SilentUpdates::tagOfRecord r;
    r.name = "OmbiQuen";
    r.version = "1.3.0";
    r.extension = "exe";
    // The one status in k_silent_records is 7, so finding 9 later proves this write.
    r.status = 9;
    EXPECT_TRUE(record.Write(r, false)) << "written in the folder held";
    EXPECT_EQ(ferrin_testing::read_file(users / "SilentUpdates.xml"), users_file);
    EXPECT_EQ(std::distance(fs::directory_iterator(users), fs::directory_iterator()), 1)
        << "no temporary where the link points";
    // Read through moved, since folder is by now a link to users.
    const std::string now = ferrin_testing::read_file(moved / "SilentUpdates.xml");
    EXPECT_NE(now.find("kept by the manager"), std::string::npos) << now;
    EXPECT_NE(now.find("status=\"9\""), std::string::npos) << now;
    EXPECT_EQ(now.find("<users"), std::string::npos) << now;
    EXPECT_EQ(ferrin_testing::read_file(users / "SilentUpdates.xml"), users_file);
}

// The folder above the record's swapped for a link before the record is first read or written:
// the record's folder is walked from its root without following the link, so nothing planted
// there is read and nothing is written there.
TEST(SilentUpdatesRecord, AFolderAboveSwappedForALinkIsNotGoneThrough) {
    ombi::testing::test_root root;
    const fs::path above = root.program_data() / "updates";
    const fs::path folder = above / "settings";
    const fs::path users = root.temp() / "users";
    const std::string users_file =
        "<updates><request name=\"OmbiQuen\" version=\"1.3.0\" extension=\"exe\"/>"
        "<users/></updates>";
    ferrin_testing::write_file(folder / "SilentUpdates.xml", k_silent_records);
    // Laid out so that the record's path still leads to a file once above is a link:
    // above/settings becomes users/settings.
    ferrin_testing::write_file(users / "settings" / "SilentUpdates.xml", users_file);
    Ombrisk::ODeviceMgr::OUpdater::Records::SilentUpdates::SilentUpdates record(folder.string());
    fs::rename(above, root.temp() / "moved");
    fs::create_directory_symlink(users, above);
    Ombrisk::ODeviceMgr::OUpdater::Records::SilentUpdates::tagOfRecord r;
    r.name = "OmbiQuen";
    r.version = "1.3.0";
    r.extension = "exe";
    r.status = 9;
    // The swap comes before Write opens the folder, unlike in the test before, so no true folder
    // is held to go on in.
    EXPECT_FALSE(record.Write(r, false)) << "refused, not written where the link points";
    EXPECT_EQ(ferrin_testing::read_file(users / "settings" / "SilentUpdates.xml"), users_file);
    // Counts settings and the file within it, as the recursive walk also gives the folders it
    // enters.
    EXPECT_EQ(
        std::distance(fs::recursive_directory_iterator(users), fs::recursive_directory_iterator()),
        2)
        << "no temporary where the link points";
}
