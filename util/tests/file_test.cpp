/*
 * Checks the plain file helpers (whole-file reads and writes, the writable test) and the
 * replace-with-backup pair, write_in and read_in. A write validates the content, puts it under a
 * temporary name, drops the old backup, renames the target to the backup and then the temporary
 * file to the target; a read takes the target if it passes and otherwise the backup. The fixture
 * gives each test its own folder and a recording logger, and clears the fault hook afterwards.
 * Tests plant files directly, call the pair through small wrappers and then look at what is left
 * on disk.
 */
#include "ombi/testing/files.h"
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>

#include <ombi/platform/file_io.h>
#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/platform/kit/logger_outputs.h>
#include <ombi/util/file.h>
#include <ombi/util/file_io.h>

#include <ombi/testing/test_root.h>

#include "ombi/testing/fifo_guard.h"

namespace fs = std::filesystem;
namespace kit = ombi::platform::kit;
namespace file = ombi::util::file;
using ombi::util::platform::bin_read;
using ombi::util::platform::is_writable;
using ombi::util::platform::write_named_file;

namespace {

// Writes in place, with no temporary file or backup, so a test can plant any state. The folder
// must exist. The stream closes at the end of the statement, so the text can be read right after.
void put(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// The validator of these tests: "v1" passes, while "bad", "junk" and empty text are refused.
bool starts_with_v(std::string text) {
    return !text.empty() && text[0] == 'v';
}

// The folder of `target` held open as a caller holds it (made when missing).
ombi::platform::open_folder folder_of(const fs::path& target) {
    ombi::platform::open_folder folder;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that has a result.
    EXPECT_EQ(ombi::platform::open_root_folder(target.parent_path(), true, folder), 0) << target;
    return folder;
}

// file::write_in and file::read_in for `target` in its folder.
bool write_at(const fs::path& target, const std::string& content, bool keep_backup,
              const file::validator& validate) {
    // The target is split into the open folder and a bare name, which is why the refusal message
    // checked below quotes only the file name. The temporary folder object lives until the call
    // has returned.
    return file::write_in(folder_of(target), target.filename().string(), content, keep_backup,
                          validate);
}
std::string read_at(const fs::path& target, bool use_backup, const file::validator& validate,
                    const std::function<void()>& on_backup_used) {
    return file::read_in(folder_of(target), target.filename().string(), use_backup, validate,
                         on_backup_used);
}

// Every log line of the test goes to a recording logger.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        kit::global_logger_mgr::reset();
        kit::global_logger_mgr::create(5, 0, "test")->add_default_logger(log_);
        dir_ = root_.path() / "files";
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // A test's hook refers to its local variables, so it must not outlast the test, even one
        // that a failed ASSERT ended early.
        file::testing::set_fault_hook({});
        kit::global_logger_mgr::reset();
    }

    ombi::testing::test_root root_;
    fs::path dir_;
    std::shared_ptr<kit::recording_logger> log_ = std::make_shared<kit::recording_logger>();
};

} // namespace

TEST(SafeWriteNames, SiblingsReplaceTheExtension) {
    // Only the last extension is replaced, so "a.b.json" gives "a.b.temp", and a name without one
    // gets it appended. Targets in one folder that differ only in their extension thus share both
    // siblings.
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"/d/settings.json", "/d/settings.temp", "/d/settings.backup"},
        {"/d/a.b.json", "/d/a.b.temp", "/d/a.b.backup"},
        {"/d/plain", "/d/plain.temp", "/d/plain.backup"},
        {"rel/x.cfg", "rel/x.temp", "rel/x.backup"},
    };
    for (const auto& [target, temp, backup] : rows) {
        EXPECT_EQ(file::temp_path(target), fs::path(temp));
        EXPECT_EQ(file::backup_path(target), fs::path(backup));
    }
}

TEST_F(FileTest, BinReadAndWriteNamedFileRoundTripBytes) {
    // The length is given because the text holds a NUL byte; without it the string would end after
    // "a".
    const std::string bytes("a\0b\xff\n", 5);
    const fs::path p = dir_ / "new" / "folder" / "f.bin";
    // Neither "new" nor "folder" exists yet, so the write has to make both.
    ASSERT_TRUE(write_named_file(p, bytes));
    EXPECT_EQ(bin_read(p), bytes);
    // Going from five bytes to one shows that the old content is replaced, not just overwritten at
    // its start.
    ASSERT_TRUE(write_named_file(p, "x"));
    EXPECT_EQ(bin_read(p), "x");
}

TEST_F(FileTest, BinReadFailuresGiveEmptyText) {
    put(dir_ / "empty", "");
    log_->clear();
    EXPECT_EQ(bin_read(dir_ / "empty"), "");
    EXPECT_TRUE(log_->lines().empty()) << "an empty file is no failure";

    EXPECT_EQ(bin_read(dir_ / "missing"), "");
    // The result is empty text for an empty and for a missing file alike; only the warning tells
    // them apart.
    bool warned = false;
    for (const auto& line : log_->lines())
        warned = warned || line.message.find("Failed to bin_read") != std::string::npos;
    EXPECT_TRUE(warned);
}

// Reading must neither wait on a FIFO nor take more than asked for.
TEST_F(FileTest, ReadRegularFileRefusesOtherFilesAndTooMuch) {
    using ombi::util::platform::read_regular_file;
    const fs::path fifo = dir_ / "fifo";
    make_fifo(fifo);
    expect_no_wait_on_fifos({fifo}, [&] {
        EXPECT_EQ(read_regular_file(fifo), std::nullopt);
        EXPECT_EQ(bin_read(fifo), "");
    });
    EXPECT_EQ(read_regular_file(dir_), std::nullopt) << "a folder";
    put(dir_ / "ten", "0123456789");
    // The limit is inclusive: ten bytes pass with 10, and with 9 the file is refused as a whole
    // rather than cut short.
    EXPECT_EQ(read_regular_file(dir_ / "ten", 10), std::string("0123456789"));
    EXPECT_EQ(read_regular_file(dir_ / "ten", 9), std::nullopt);
    bool warned = false;
    for (const auto& line : log_->lines())
        warned = warned || line.message.find("more than the 9 allowed") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(FileTest, WriteNamedFileIntoAFileAsFolderFails) {
    // A regular file stands where the path needs a folder, which fails for any user, root
    // included.
    put(dir_ / "blocker", "x");
    EXPECT_FALSE(write_named_file(dir_ / "blocker" / "f.bin", "data"));
}

TEST_F(FileTest, IsWritableReadsTheOwnerWriteBit) {
    put(dir_ / "rw", "x");
    put(dir_ / "ro", "x");
    ::chmod((dir_ / "ro").c_str(), 0444);
    EXPECT_TRUE(is_writable(dir_ / "rw"));
    // The mode decides, not an attempt to open: root could open a 0444 file for writing.
    EXPECT_FALSE(is_writable(dir_ / "ro"));
    EXPECT_FALSE(is_writable(dir_ / "missing"));
}

TEST_F(FileTest, RefusedContentWritesNothingAndLogsOnce) {
    const fs::path target = dir_ / "s.json";
    log_->clear();
    EXPECT_FALSE(write_at(target, "bad", true, starts_with_v));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(file::temp_path(target)));
    // ASSERT, because the next checks index the first line.
    ASSERT_EQ(log_->lines().size(), 1u);
    EXPECT_EQ(log_->lines()[0].level, 1u);
    EXPECT_EQ(log_->lines()[0].message,
              "Failed to util::file::write, content validation failed for file: '" +
                  target.filename().string() + "'.\n");
}

TEST_F(FileTest, TwoWritesKeepTheFirstAsBackup) {
    const fs::path target = dir_ / "s.json";
    ASSERT_TRUE(write_at(target, "v1", true, starts_with_v));
    EXPECT_FALSE(fs::exists(file::backup_path(target))) << "nothing to keep on the first write";
    ASSERT_TRUE(write_at(target, "v2", true, starts_with_v));
    EXPECT_EQ(ombi::testing::read_file(target), "v2");
    EXPECT_EQ(ombi::testing::read_file(file::backup_path(target)), "v1");
    EXPECT_FALSE(fs::exists(file::temp_path(target)));
    // This write replaces v2 without keeping it, so the backup is now two versions behind the
    // target.
    ASSERT_TRUE(write_at(target, "v3", false, {}));
    EXPECT_EQ(ombi::testing::read_file(target), "v3");
    EXPECT_EQ(ombi::testing::read_file(file::backup_path(target)), "v1")
        << "no backup asked for: the old one stays";
}

TEST_F(FileTest, AnUnwritableTempFileLeavesTheTargetAlone) {
    const fs::path target = dir_ / "s.json";
    put(target, "v1");
    // A folder at the temporary name makes the write fail before the target is moved, so there is
    // no new backup either.
    fs::create_directory(file::temp_path(target));
    EXPECT_FALSE(write_at(target, "v2", true, {}));
    EXPECT_EQ(ombi::testing::read_file(target), "v1");
    EXPECT_FALSE(fs::exists(file::backup_path(target)));
}

// What is found at the temporary name (a leftover, or a link planted to make the program write
// elsewhere) is replaced, never written through.
TEST_F(FileTest, WhatSitsAtTheTemporaryNameIsNotWrittenThrough) {
    struct row {
        const char* what;
        std::function<void(const fs::path& temp, const fs::path& victim)> plant;
    };
    // Each row would show a write through the temporary name differently: the first link and the
    // hard link would change the victim, and the dangling link would create "victim.new".
    const row rows[] = {
        {"link to another file",
         [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); }},
        {"dangling link",
         [](const fs::path& t, const fs::path& v) { fs::create_symlink(v.string() + ".new", t); }},
        {"hard link to another file",
         [](const fs::path& t, const fs::path& v) { fs::create_hard_link(v, t); }},
        {"a leftover file", [](const fs::path& t, const fs::path&) { put(t, "half a wri"); }},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path folder = dir_ / ("temp" + std::to_string(n++));
        fs::create_directories(folder);
        const fs::path target = folder / "s.json";
        const fs::path victim = folder / "victim";
        put(victim, "precious");
        r.plant(file::temp_path(target), victim);
        ASSERT_TRUE(write_at(target, "v-new", true, starts_with_v));
        EXPECT_EQ(ombi::testing::read_file(victim), "precious");
        EXPECT_FALSE(fs::exists(victim.string() + ".new"));
        // symlink_status looks at the name itself. A plain status would follow a link that had
        // been renamed into place and report a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_EQ(ombi::testing::read_file(target), "v-new");
        // Checked without following links too, since a dangling link left behind would otherwise
        // count as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file::temp_path(target))));
    }
}

TEST_F(FileTest, ReadFallsBackToTheBackup) {
    struct row {
        const char* what;
        std::function<void(const fs::path&)> arrange;
        std::string expected;
        int backup_calls;
    };
    // The target wins when it is a regular file that validates; otherwise the backup must meet the
    // same conditions. The callback runs once when the backup's text is returned, and not at all
    // when both fail and the result is empty.
    const row rows[] = {
        {"target valid",
         [](const fs::path& t) {
             put(t, "v-target");
             put(file::backup_path(t), "v-backup");
         },
         "v-target", 0},
        {"target corrupt",
         [](const fs::path& t) {
             put(t, "junk");
             put(file::backup_path(t), "v-backup");
         },
         "v-backup", 1},
        {"target missing", [](const fs::path& t) { put(file::backup_path(t), "v-backup"); },
         "v-backup", 1},
        {"target is a folder",
         [](const fs::path& t) {
             fs::create_directory(t);
             put(file::backup_path(t), "v-b");
         },
         "v-b", 1},
        {"both corrupt",
         [](const fs::path& t) {
             put(t, "junk");
             put(file::backup_path(t), "junk");
         },
         "", 0},
        {"nothing there", [](const fs::path&) {}, "", 0},
        {"target is a FIFO",
         [](const fs::path& t) {
             make_fifo(t);
             put(file::backup_path(t), "v-backup");
         },
         "v-backup", 1},
        {"backup is a FIFO",
         [](const fs::path& t) {
             put(t, "junk");
             make_fifo(file::backup_path(t));
         },
         "", 0},
        // The program's own file: a link in its place is not read through.
        {"target is a link to a good file",
         [&](const fs::path& t) {
             put(dir_ / "real", "v-real");
             fs::create_symlink(dir_ / "real", t);
         },
         "", 0},
        {"target is a link, the backup good",
         [&](const fs::path& t) {
             put(dir_ / "real", "v-real");
             fs::create_symlink(dir_ / "real", t);
             put(file::backup_path(t), "v-backup");
         },
         "v-backup", 1},
        {"backup is a link to a good file",
         [&](const fs::path& t) {
             put(t, "junk");
             put(dir_ / "real", "v-real");
             fs::create_symlink(dir_ / "real", file::backup_path(t));
         },
         "", 0},
    };
    int n = 0;
    for (const auto& r : rows) {
        // The folder number is the row's position, and the checks after the loop rely on it.
        const fs::path target = dir_ / ("case" + std::to_string(n++)) / "s.json";
        fs::create_directories(target.parent_path());
        r.arrange(target);
        int calls = 0;
        expect_no_wait_on_fifos({target, file::backup_path(target)}, [&] {
            EXPECT_EQ(read_at(target, true, starts_with_v, [&] { ++calls; }), r.expected) << r.what;
        });
        EXPECT_EQ(calls, r.backup_calls) << r.what;
    }
    // The second row's folder, with "junk" as the target and a good backup. A new row placed
    // before it would shift the number.
    const fs::path target = dir_ / "case1" / "s.json";
    EXPECT_EQ(read_at(target, false, starts_with_v, {}), "") << "backup not asked for";
    EXPECT_EQ(read_at(target, false, {}, {}), "junk") << "no validator takes anything";
}

TEST_F(FileTest, AReplacementBrokenAtAnyStepLeavesAReadableFile) {
    struct row {
        file::write_step fail_after;
        std::string target_after; // "" when the target is missing
        std::string read_after;
    };
    // Before the third write the target is v1 and the backup v0. Up to the removal of the backup
    // v1 stays in place; after the first rename it exists only as the backup, so the target is
    // missing but a read still finds v1. After the last rename v2 is in place, although the call
    // throws.
    const row rows[] = {
        {file::write_step::temp_written, "v1", "v1"},
        {file::write_step::backup_removed, "v1", "v1"},
        {file::write_step::target_to_backup, "", "v1"},
        {file::write_step::temp_to_target, "v2", "v2"},
    };
    int n = 0;
    for (const auto& r : rows) {
        const fs::path target = dir_ / ("broken" + std::to_string(n++)) / "s.json";
        ASSERT_TRUE(write_at(target, "v0", true, starts_with_v));
        // The second write creates a backup, so the write under test has one to remove.
        ASSERT_TRUE(write_at(target, "v1", true, starts_with_v));
        // The hook is told which step was just completed, and throwing from it stops the write at
        // that point.
        file::testing::set_fault_hook([&](file::write_step step) {
            if (step == r.fail_after)
                throw fs::filesystem_error("injected", std::make_error_code(std::errc::io_error));
        });
        EXPECT_THROW((void)write_at(target, "v2", true, starts_with_v), fs::filesystem_error);
        // Cleared before the write at the end of the loop, which would otherwise fail at the same
        // step.
        file::testing::set_fault_hook({});
        EXPECT_EQ(fs::exists(target) ? ombi::testing::read_file(target) : std::string(),
                  r.target_after)
            << static_cast<int>(r.fail_after);
        EXPECT_EQ(read_at(target, true, starts_with_v, {}), r.read_after)
            << static_cast<int>(r.fail_after);
        // The next write after the failure goes through.
        ASSERT_TRUE(write_at(target, "v3", true, starts_with_v));
        // Whatever the broken write left at the temporary or backup name does not stand in the way
        // of the next one.
        EXPECT_EQ(ombi::testing::read_file(target), "v3");
    }
}
