// The package history's lines, the skipped-updates record, the records made from packages and
// the version order.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ombi/platform/wall_clock.h>
#include <ombi/testing/files.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/test_root.h>

#include "ombi/updates/ferrin_session.h"
#include "ombi/updates/pending_updates.h"
#include "ombi/updates/records.h"

namespace {

namespace fs = std::filesystem;
using namespace ombi::updater;
using records::package_history;

// Checks the package history first: the text of its lines, how it opens its file, what it refuses
// to write through and how it rolls over at its size limit. The tests after it cover the
// skipped-updates record, the records made from packages and the version order. The fixture holds
// the clock and the time zone still, so that lines can be compared byte for byte. A history opens
// its file at its first result and then holds on to it, so many tests prepare the disk first,
// append next and look at the files last.
struct PackageHistory : ::testing::Test {
    ombi::testing::test_root root;
    // Tue Dec 14 08:28:19 2021 UTC, and a day below 10.
    ombi::platform::manual_wall_clock time{1639470499};
    // The C library keeps the zone it last read, so tzset has to follow the change of TZ; without
    // it the stamps could come out in the machine's own zone.
    PackageHistory() {
        root.set_env("TZ", "UTC");
        ::tzset();
    }
    ~PackageHistory() override { ::tzset(); }
    fs::path file = root.path() / "local_app_data" / "OmbiQuen" / "updates" / "package_history.log";
};

TEST_F(PackageHistory, LinesOfADownloadAndACheck) {
    package_history history(time);
    EXPECT_EQ(history.path(), file);
    // The leading 7 shows up nowhere in the expected text. The first false gives "manual_request",
    // and the last one leaves out the closing "completed".
    ASSERT_TRUE(history.append(7, "ombiquen", "1.2.6024", "ombiquen", "1.2.6024", false,
                               updater_action::download_update, 5, false));
    ASSERT_TRUE(history.append(7, "ombiquen", "1.2.6024", "ombiquen", "1.2.6024", false,
                               updater_action::download_update, 1, true));
    // Midnight of 5 January plus 3723 seconds, that is 3600 + 120 + 3, gives 01:02:03. The day
    // below 10 is padded with a space, not a zero.
    time.set(1641340800 + 3723); // Wed Jan  5 01:02:03 2022
    // No name belongs to result 17, so the line carries the bare number in brackets.
    ASSERT_TRUE(history.append(8, "ombiquen", "1.2.6024", "ombiquen", "1.2.6024", true,
                               updater_action::check_update, 17, true));
    ASSERT_TRUE(history.append(8, "ombiquen", "1.2.6024", "ombiquen", "1.2.6024", true,
                               updater_action::check_update, 0, true))
        << "nothing to write is no failure";
    // Four results were appended and three entries are expected, as result 0 writes none. An entry
    // takes two lines of the file: the stamp, then the fields, each led by a tab.
    EXPECT_EQ(ombi::testing::read_file(file),
              "Tue Dec 14 08:28:19 2021\n \tombiquen \t1.2.6024 \tombiquen \t1.2.6024 "
              "\tmanual_request \tdownload_update (1) \tDownloadInProgress (5) \n"
              "Tue Dec 14 08:28:19 2021\n \tombiquen \t1.2.6024 \tombiquen \t1.2.6024 "
              "\tmanual_request \tdownload_update (1) \tDownloadSuccess (1) \tcompleted\n"
              "Wed Jan  5 01:02:03 2022\n \tombiquen \t1.2.6024 \tombiquen \t1.2.6024 "
              "\tautomatic_request \tcheck_update(4) \t(17) \tcompleted\n");
}

TEST_F(PackageHistory, NamesOfActionsAndResults) {
    // The space at the end is part of the name: the number in brackets follows it directly in a
    // line, as in "download_update (1)".
    EXPECT_EQ(package_history::action_name(updater_action::nothing), "nothing ");
    EXPECT_EQ(package_history::action_name(updater_action::install_update), "install_update ");
    EXPECT_EQ(package_history::action_name(updater_action::download_install_update),
              "download_install_update ");
    // A value outside the enumeration gives an empty name, not a failure.
    EXPECT_EQ(package_history::action_name(static_cast<updater_action>(9)), "");
    // Values 14 and 15 have names without the closing space that the other names here carry. The
    // empty rows are values between and beyond the named ones, up to 65535, the largest that 16
    // bits hold.
    const std::pair<int, const char*> rows[] = {
        {2, "DownloadFailure "},
        {3, "InstallSuccess "},
        {4, "InstallFailure "},
        {6, "InstallInProgress "},
        {7, "NoInternetConnection "},
        {14, "InstallRequiresElevation"},
        {15, "PayloadClearsPendingStatus"},
        {8, ""},
        {13, ""},
        {16, ""},
        {65535, ""},
    };
    for (const auto& [value, text] : rows)
        EXPECT_EQ(package_history::result_name(static_cast<std::uint16_t>(value)), text) << value;
}

// The folder may not exist when the first result comes; that costs no later line.
TEST_F(PackageHistory, AFailedOpenIsTriedAgainAtTheNextResult) {
    fs::create_directories(file.parent_path().parent_path());
    // A plain file takes the name of the updates folder, so the folder cannot be made and the
    // first open has to fail.
    ombi::testing::write_file(file.parent_path(), "in the way");
    package_history history(time);
    EXPECT_FALSE(
        history.append(1, "a", "1", "a", "1", false, updater_action::check_update, 17, true));
    // The same history object is used again after this; it must try to open anew and not remember
    // the failure.
    fs::remove(file.parent_path());
    EXPECT_TRUE(
        history.append(1, "a", "1", "a", "1", false, updater_action::check_update, 16, true));
    EXPECT_NE(ombi::testing::read_file(file).find("\t(16) \tcompleted\n"), std::string::npos);
    // The folder was made by the retry, and made for its owner alone.
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// What is at the history's name and is no plain file of the user is not written through: a
// link there once had every result appended to whatever it pointed at.
TEST_F(PackageHistory, NothingButAPlainFileOfTheUserIsWritten) {
    const fs::path folder = file.parent_path();
    fs::create_directories(folder);
    const fs::path elsewhere = root.path() / "elsewhere";
    // Each row puts something other than a plain, singly linked file at the history's name.
    const struct {
        const char* name;
        // Returns nothing because the ASSERT macros return from the function they stand in, which
        // works in void functions only.
        std::function<void()> plant;
    } rows[] = {
        {"link to a file",
         [&] {
             ombi::testing::write_file(elsewhere, "someone's file\n");
             fs::create_symlink(elsewhere, file);
         }},
        {"link to nothing", [&] { fs::create_symlink(elsewhere, file); }},
        {"hard link to a file",
         [&] {
             ombi::testing::write_file(elsewhere, "someone's file\n");
             fs::create_hard_link(elsewhere, file);
         }},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"folder", [&] { fs::create_directory(file); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes a planted link and not its target, which is why `elsewhere` is cleared by itself
        // on the next line. The row with a link to nothing depends on that.
        fs::remove_all(file);
        fs::remove_all(elsewhere);
        row.plant();
        // Taken after planting, and exists follows links. It is false for the link to nothing, so
        // the check further down also catches an append that creates the missing target.
        const bool existed = fs::exists(elsewhere);
        ombi::testing::log_capture log;
        package_history history(time);
        EXPECT_FALSE(
            history.append(1, "a", "1", "a", "1", false, updater_action::check_update, 17, true));
        EXPECT_FALSE(
            history.append(1, "a", "1", "a", "1", false, updater_action::check_update, 16, true));
        EXPECT_EQ(fs::exists(elsewhere), existed);
        if (existed)
            EXPECT_EQ(ombi::testing::read_file(elsewhere), "someone's file\n");
        // A search that may match at position 0 alone tests how the line starts; each match adds
        // 1. Both appends failed, yet one line is expected.
        int refusals = 0;
        for (const auto& line : log.lines())
            refusals += line.message.rfind("cannot open " + file.string() + ": ", 0) == 0;
        EXPECT_EQ(refusals, 1) << "once, not at every result";
    }
    fs::remove_all(file);
    // With the name free again, a new history creates the file itself, readable and writable by
    // its owner alone.
    package_history history(time);
    EXPECT_TRUE(
        history.append(1, "a", "1", "a", "1", false, updater_action::check_update, 16, true));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A history left open to other users (an earlier version's, or one planted so) is closed to
// them before the next line, and keeps what it holds.
TEST_F(PackageHistory, AFileOpenToOthersIsNarrowedToTheUser) {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(ombi::testing::write_file(file, "earlier\n"));
    // Set by chmod because the mode of a newly created file is cut down by the process's umask,
    // which could leave nothing to narrow.
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    package_history history(time);
    EXPECT_TRUE(
        history.append(1, "a", "1", "a", "1", false, updater_action::check_update, 16, true));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The old text still stands at the start, so the mode was changed on the file itself and the
    // line was added behind its content.
    EXPECT_EQ(ombi::testing::read_file(file).rfind("earlier\n", 0), 0u);
}

// The updates folder (or the downloads folder in it) as a symbolic link is not followed by
// anything that writes there: the history, the pending record and the updater's run, which
// would download into it, all refuse it with a line and leave what it points at alone.
TEST_F(PackageHistory, TheUpdatesFoldersAreNotFollowedWhenLinks) {
    const fs::path updates = file.parent_path();
    const fs::path target = root.path() / "users_folder";
    // The rows cover three writers and links at the updates folder and the user data folder above
    // it, and for the updater also at the downloads folder below. Each expected line names the
    // folder that is the link, which need not be the direct parent of the file.
    const struct {
        const char* name;
        fs::path link; // the folder replaced by a link to `target`
        std::function<bool()> write;
        std::string line; // the start of the refusal
    } rows[] = {
        {"history, updates folder", updates,
         [&] {
             // Built inside the function, so that the history first meets the folder after the
             // link is in place and the log is being captured.
             package_history history(time);
             return history.append(1, "a", "1", "a", "1", false, updater_action::check_update, 16,
                                   true);
         },
         "cannot open " + file.string() + ": the folder " + updates.string() +
             " is a symbolic link"},
        {"pending record, updates folder", updates,
         [&] {
             records::pending_updates::_record r;
             r.name = "ombiquen";
             r.version = "1.2.6024";
             r.extension = "exe";
             // Uses the default path, so that the record finds its way to the linked folder as the
             // program would.
             return records::pending_updates::pending_updates().add_or_update(r, false);
         },
         "cannot write " + (updates / "pending_updates.xml").string() + ": the folder " +
             updates.string() + " is a symbolic link"},
        {"updater run, updates folder", updates,
         [&] {
             external_software_updater updater(ferrin_session::create(7));
             // Even a mere check is refused: the folder is examined before the run starts.
             return updater.check_update();
         },
         "The updater does not start: the folder " + updates.string() + " is a symbolic link"},
        {"updater run, downloads folder", updates / "downloads",
         [&] {
             external_software_updater updater(ferrin_session::create(7));
             return updater.download_update();
         },
         "The updater does not start: the folder " + (updates / "downloads").string() +
             " is a symbolic link"},
        {"history, user data folder", updates.parent_path(),
         [&] {
             package_history history(time);
             return history.append(1, "a", "1", "a", "1", false, updater_action::check_update, 16,
                                   true);
         },
         "cannot open " + file.string() + ": the folder " + updates.parent_path().string() +
             " is a symbolic link"},
        {"pending record, user data folder", updates.parent_path(),
         [&] {
             records::pending_updates::_record r;
             r.name = "ombiquen";
             r.version = "1.2.6024";
             r.extension = "exe";
             return records::pending_updates::pending_updates().add_or_update(r, false);
         },
         "cannot write " + (updates / "pending_updates.xml").string() + ": the folder " +
             updates.parent_path().string() + " is a symbolic link"},
        {"updater run, user data folder", updates.parent_path(),
         [&] {
             external_software_updater updater(ferrin_session::create(7));
             return updater.download_update();
         },
         "The updater does not start: the folder " + updates.parent_path().string() +
             " is a symbolic link"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // What the row before left is cleared by name. Removing a link leaves its target, so the
        // target is removed separately and made anew, empty as the check after the write needs it.
        fs::remove_all(updates);
        fs::remove_all(row.link);
        fs::remove_all(target);
        fs::create_directories(target);
        // For the downloads row this makes a real updates folder, so that the link below it is the
        // one thing to refuse.
        fs::create_directories(row.link.parent_path());
        fs::create_directory_symlink(target, row.link);
        ombi::testing::log_capture log;
        EXPECT_FALSE(row.write());
        EXPECT_TRUE(fs::is_empty(target)) << "nothing is written where the link points";
        int refusals = 0;
        for (const auto& line : log.lines())
            refusals += line.message.rfind(row.line, 0) == 0;
        // Exactly one: a refusal without a line fails here, and so does one that is reported
        // twice.
        EXPECT_EQ(refusals, 1);
    }
}

// The history does not grow without end: a line that would take it past its size makes it the
// one older copy, and a new file is begun.
TEST_F(PackageHistory, PastItsSizeTheFileBecomesTheOneOlderCopy) {
    const fs::path older = file.string() + ".1";
    auto append = [&](package_history& history, std::uint16_t result) {
        return history.append(1, "a", "1", "a", "1", false, updater_action::check_update, result,
                              true);
    };
    // The exact text of one entry with result 16, 88 bytes long. The sizes below are worked out
    // from its length, which stays the same because the clock stands still.
    const std::string line_of_16 = "Tue Dec 14 08:28:19 2021\n \ta \t1 \ta \t1 \tmanual_request "
                                   "\tcheck_update(4) \t(16) \tcompleted\n";
    const struct {
        const char* name;
        // With the limit less 88 bytes held, the new line ends exactly at the limit and the file
        // stays. With one byte more it would end one past it, and the file rolls over first.
        std::uintmax_t held; // bytes in the file before the history opens it
        bool kept;           // whether they become the older copy
    } rows[] = {
        {"room for the line", package_history::max_size - line_of_16.size(), false},
        {"one byte short", package_history::max_size - line_of_16.size() + 1, true},
        {"far past the size", 3 * package_history::max_size, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(file.parent_path());
        // An older copy is there beforehand, so the row shows whether it is replaced by a
        // roll-over or left alone without one.
        ASSERT_TRUE(ombi::testing::write_file(older, "the copy before"));
        const std::string held(static_cast<std::size_t>(row.held), 'x');
        ASSERT_TRUE(ombi::testing::write_file(file, held));
        package_history history(time);
        ASSERT_TRUE(append(history, 16));
        // After a roll-over the new file starts with the line that did not fit; no line is lost or
        // split between the two.
        EXPECT_EQ(ombi::testing::read_file(file), row.kept ? line_of_16 : held + line_of_16);
        // Just one older copy is kept, so a roll-over gives up the text of the copy before.
        EXPECT_EQ(ombi::testing::read_file(older), row.kept ? held : "the copy before");
        EXPECT_LE(fs::file_size(file), package_history::max_size);
    }
    // The open history counts what it writes: the file it began is kept in turn once full.
    fs::remove_all(file.parent_path());
    package_history history(time);
    // The division rounds down to the whole lines that fit. With a limit of 1000, for example, 11
    // lines make 968 bytes and a twelfth would make 1056, so the twelfth would roll over.
    const std::uintmax_t lines = package_history::max_size / line_of_16.size();
    for (std::uintmax_t i = 0; i < lines; ++i)
        ASSERT_TRUE(append(history, 16));
    // Still none after the last line that fits; the next append is the one that makes it.
    EXPECT_FALSE(fs::exists(older));
    ASSERT_TRUE(append(history, 16));
    EXPECT_EQ(fs::file_size(older), lines * line_of_16.size());
    EXPECT_EQ(ombi::testing::read_file(file), line_of_16);
}

// The roll-over renames within the folder the history was opened in: a link swapped in at the
// folder's name after the open, or at the user's data folder's above it, is not followed. The
// history goes on in the folder it holds, and the user's file of the same name where the link
// points stays as it was.
TEST_F(PackageHistory, TheRollOverDoesNotFollowAFolderLinkSwappedIn) {
    const fs::path updates = file.parent_path();
    const struct {
        const char* what;
        fs::path swapped; // the folder whose name becomes a link
        fs::path below;   // where the history's file is below it
    } rows[] = {
        {"the updates folder", updates, {}},
        {"the user's data folder", updates.parent_path(), updates.filename()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(root.path() / "moved");
        fs::remove_all(root.path() / "users_folder");
        fs::remove_all(updates.parent_path());
        const fs::path target = root.path() / "users_folder";
        // Placed exactly where the history's usual path leads once the link is in place, so a
        // rename or write made by the full path would hit it.
        const fs::path users_file = target / row.below / file.filename();
        fs::create_directories(users_file.parent_path());
        ASSERT_TRUE(ombi::testing::write_file(users_file, "the user's file\n"));
        fs::create_directories(updates);
        // Filled right to the limit, so that the next line of any length forces the roll-over.
        const std::string full(static_cast<std::size_t>(package_history::max_size), 'x');
        ASSERT_TRUE(ombi::testing::write_file(file, full));
        package_history history(time);
        // Result 0 adds no text but makes the history open its file and folder. This must come
        // before the swap, as the test is about a folder already held.
        ASSERT_TRUE(
            history.append(1, "a", "1", "a", "1", false, updater_action::check_update, 0, true));
        // Renaming leaves the held folder in being under another name; the link then takes the
        // name it had.
        fs::rename(row.swapped, root.path() / "moved");
        fs::create_directory_symlink(target, row.swapped);
        EXPECT_TRUE(
            history.append(1, "a", "1", "a", "1", false, updater_action::check_update, 16, true));
        EXPECT_EQ(ombi::testing::read_file(users_file), "the user's file\n");
        // Looks at the name itself without following links, so even a dangling link left there
        // would be noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(users_file.string() + ".1")));
        std::vector<std::string> in_target;
        for (const auto& e : fs::recursive_directory_iterator(target))
            in_target.push_back(fs::relative(e.path(), target).string());
        // The listing counts folders too: one entry when the file lies directly in the target, two
        // when the updates folder stands above it.
        EXPECT_EQ(in_target.size(), row.below.empty() ? 1u : 2u) << "only the user's file";
        // The roll-over was made in the folder held, moved along with the one swapped.
        const fs::path held = root.path() / "moved" / row.below;
        EXPECT_EQ(ombi::testing::read_file(held / "package_history.log.1"), full);
        EXPECT_NE(ombi::testing::read_file(held / "package_history.log").find("(16)"),
                  std::string::npos);
        // Takes away the link alone, so that the next row can build real folders under that name.
        fs::remove(row.swapped);
    }
}

TEST(UpdateRecords, SkippedUpdates) {
    using records::skipped_updates::skipped_updates;
    ombi::testing::test_root root;
    const records::skipped_updates::_record key{"ombiquen", "1.3", "exe"};
    // Made without a path: loading fails, nothing counts as skipped, and removing a key must do no
    // harm.
    skipped_updates none;
    EXPECT_FALSE(none.load());
    EXPECT_FALSE(none.is_skipped(key)) << "the program gives the record no file";
    none.remove(key);

    const fs::path file = root.temp() / "skipped.xml";
    ombi::testing::write_file(file, "<?xml version=\"1.0\"?><skipped>"
                                    "<request name=\"ombiquen\" version=\"1.3\" extension=\"exe\"/>"
                                    "<request name=\"ombiquen\" version=\"1.4\"/>"
                                    "</skipped>");
    // No call to load is needed with a path; the record reads the file by itself.
    skipped_updates record(file);
    EXPECT_TRUE(record.is_skipped(key));
    EXPECT_TRUE(record.is_skipped({"ombiquen", "1.4", ""})) << "a missing attribute is empty";
    // Name and version agree, but the extension is part of the match.
    EXPECT_FALSE(record.is_skipped({"ombiquen", "1.3", "msi"}));
    // Removal affects this object's own list; another object reading the same file would find the
    // entry again.
    record.remove(key);
    EXPECT_FALSE(record.is_skipped(key));
    EXPECT_NE(ombi::testing::read_file(file).find("1.3"), std::string::npos)
        << "the file is never written";

    // Cut off in the middle of an element. The record then answers as if it were empty.
    ombi::testing::write_file(file, "<skipped><request name=");
    skipped_updates broken(file);
    EXPECT_FALSE(broken.is_skipped(key));
}

TEST(UpdateRecords, PendingAndSkippedRecordsOfAPackage) {
    const packages::wemb_app_package_description app({1});
    // The optional function sets what a package description does not answer, here the force flag.
    const auto record =
        make_pending_record(app, [](records::pending_updates::_record& r) { r.force = true; });
    EXPECT_EQ(record.name, "ombiquen");
    EXPECT_EQ(record.version, "1.2.6024");
    EXPECT_EQ(record.extension, "exe");
    EXPECT_EQ(record.success, "0");
    EXPECT_EQ(record.failure, ">0");
    EXPECT_EQ(record.status, 0);
    EXPECT_TRUE(record.force);
    const packages::pending_package_description again(record);
    EXPECT_EQ(make_pending_record(again).version, record.version);
    // The description was made from a record with force set, but a new record takes only what the
    // package answers, so the flag starts off again.
    EXPECT_FALSE(make_pending_record(again).force);
    const auto skipped = make_skipped_record(again);
    EXPECT_EQ(skipped.name, "ombiquen");
    // The skipped record can come from a pending record directly as well as from a package; both
    // lead to the same package.
    EXPECT_EQ(skipped_record_from_pending(record).version, "1.2.6024");
}

TEST(UpdateRecords, VersionOrder) {
    // Parts are compared as numbers from the left, so 1.10 is above 1.9. A missing, empty or
    // non-numeric part counts as 0, which makes 1.2 equal to 1.2.0, "1..2" to 1.0.2 and 1.a to
    // 1.0. A part too large for 32 bits still ranks above 1, and "-1" ranks above "1", not below
    // it.
    struct row {
        const char* a;
        const char* b;
        int order;
    } rows[] = {
        {"1.2", "1.2.0", 0},     {"1.10", "1.9", 1},   {"1.2.3", "1.2", 1},
        {"1.2", "1.2.3", -1},    {"1.a", "1.0", 0},    {"", "0", 0},
        {"", "0.0.1", -1},       {"1..2", "1.0.2", 0}, {"2", "10", -1},
        {"99999999999", "1", 1}, {"-1", "1", 1},       {"1.2.6024", "1.2.6025", -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        EXPECT_EQ(compare_versions(row.a, row.b), row.order);
        // Swapping the two must turn the sign and keep 0 as it is. The answer is exactly -1, 0 or
        // 1, not just some negative or positive number.
        EXPECT_EQ(compare_versions(row.b, row.a), -row.order);
    }
}

} // namespace
