#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <ombi/platform/file_io.h>
#include <ombi/testing/files.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/test_root.h>

#include "support/file_mode.h"

namespace {

namespace fs = std::filesystem;
using ombi::platform::max_damaged_copies;
using ombi::testing::read_file;
using ombi::testing::write_file;

// The folder of `file` held open as a caller of the folder-relative forms holds it (links at it
// and above it followed: the tests' roots).
ombi::platform::open_folder folder_of(const fs::path& file) {
    ombi::platform::open_folder folder;
    (void)ombi::platform::open_root_folder(file.parent_path(), false, folder);
    return folder;
}

// The folder-relative forms for a file named by its path: its folder opened as above, the names
// in the log lines the path's.
bool move_aside_damaged(const fs::path& file, const std::string& suffix) {
    return ombi::platform::move_aside_damaged_in(folder_of(file), file.filename().string(), suffix,
                                                 file.parent_path());
}
bool move_aside_damaged_once(const fs::path& file, const std::string& suffix) {
    return ombi::platform::move_aside_damaged_once_in(folder_of(file), file.filename().string(),
                                                      suffix, file.parent_path());
}
int write_file_atomically(const fs::path& file, const std::string& content, unsigned mode) {
    return ombi::platform::write_file_atomically_in(folder_of(file), file.filename().string(),
                                                    content, mode);
}
// A batch over several folders: each folder's files go in one write_files_atomically_in; the
// files of a folder that cannot be opened fail with its error.
std::size_t write_files_atomically(std::vector<ombi::platform::atomic_file_write>& files) {
    std::size_t failed = 0;
    std::vector<bool> done(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (done[i])
            continue;
        const fs::path folder = files[i].file.parent_path();
        std::vector<ombi::platform::atomic_file_write> batch;
        std::vector<std::size_t> index;
        for (std::size_t j = i; j < files.size(); ++j)
            if (!done[j] && files[j].file.parent_path() == folder) {
                batch.push_back({files[j].file.filename(), files[j].content, files[j].mode, 0});
                index.push_back(j);
                done[j] = true;
            }
        ombi::platform::open_folder open;
        const int err = ombi::platform::open_root_folder(folder, false, open);
        if (err == 0)
            failed += ombi::platform::write_files_atomically_in(open, batch);
        for (std::size_t k = 0; k < batch.size(); ++k) {
            files[index[k]].error = err != 0 ? err : batch[k].error;
            failed += err != 0;
        }
    }
    return failed;
}

fs::path with_suffix(const fs::path& file, const std::string& suffix) {
    fs::path out = file;
    out += suffix;
    return out;
}

bool logged_containing(const ombi::testing::log_capture& log, const std::string& text) {
    for (const auto& line : log.lines())
        if (line.channel == "files" && line.message.find(text) != std::string::npos)
            return true;
    return false;
}

// Each damaged file that is moved aside is kept: the newest under the plain name people and
// tools look for, the earlier ones numbered from the next newest, the oldest dropped past the
// fixed count; every move is logged.
TEST(MoveAsideDamaged, KeepsEachCopyNewestUnderThePlainName) {
    ombi::testing::test_root root;
    ombi::testing::log_capture log;
    const fs::path file = root.path() / "store.json";
    const fs::path newest = with_suffix(file, ".damaged");
    const std::size_t moves = max_damaged_copies + 2;
    for (std::size_t i = 0; i < moves; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(write_file(file, "copy " + std::to_string(i)));
        ASSERT_TRUE(move_aside_damaged(file, ".damaged"));
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(read_file(newest), "copy " + std::to_string(i));
        EXPECT_TRUE(logged_containing(log, "Moved the damaged " + file.string() + " aside to " +
                                               newest.string()));
        log.clear();
    }
    for (std::size_t n = 1; n < max_damaged_copies; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(read_file(with_suffix(newest, "." + std::to_string(n))),
                  "copy " + std::to_string(moves - 1 - n));
    }
    EXPECT_FALSE(fs::exists(with_suffix(newest, "." + std::to_string(max_damaged_copies))));
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(root.path()))
        kept += entry.path().filename().string().rfind("store.json.damaged", 0) == 0;
    EXPECT_EQ(kept, max_damaged_copies);
}

// A file that may be refused at every start keeps one copy, the first, also where an earlier
// run kept several: each later one is removed, with a line.
TEST(MoveAsideDamaged, OnceKeepsTheFirstCopyOnly) {
    ombi::testing::test_root root;
    const fs::path file = root.path() / "settings.json";
    const fs::path kept = with_suffix(file, ".invalid");
    for (std::size_t n = 1; n < max_damaged_copies; ++n) // what a run keeping several left
        ASSERT_TRUE(write_file(with_suffix(kept, "." + std::to_string(n)), "older"));
    ombi::testing::log_capture log;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(write_file(file, "copy " + std::to_string(i)));
        ASSERT_TRUE(move_aside_damaged_once(file, ".invalid"));
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_EQ(read_file(kept), "copy 0");
    EXPECT_TRUE(logged_containing(log, "Removed the damaged " + file.string() +
                                           ": the earlier copy " + kept.string() + " is kept"));
    std::size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(root.path()))
        copies += entry.path().filename().string().rfind("settings.json.invalid", 0) == 0;
    EXPECT_EQ(copies, 1u);
    EXPECT_TRUE(move_aside_damaged_once(root.path() / "absent", ".invalid"));
}

TEST(MoveAsideDamaged, TheDroppedCopyIsLogged) {
    ombi::testing::test_root root;
    const fs::path file = root.path() / "settings.json";
    for (std::size_t i = 0; i < max_damaged_copies; ++i) {
        ASSERT_TRUE(write_file(file, "x"));
        ASSERT_TRUE(move_aside_damaged(file, ".invalid"));
    }
    ombi::testing::log_capture log;
    ASSERT_TRUE(write_file(file, "x"));
    ASSERT_TRUE(move_aside_damaged(file, ".invalid"));
    EXPECT_TRUE(logged_containing(
        log, "Dropped the oldest damaged copy " +
                 with_suffix(file, ".invalid." + std::to_string(max_damaged_copies - 1)).string()));
}

TEST(MoveAsideDamaged, NoFileIsNothingToDo) {
    ombi::testing::test_root root;
    ombi::testing::log_capture log;
    EXPECT_TRUE(move_aside_damaged(root.path() / "absent.xml", ".malformed"));
    EXPECT_TRUE(log.lines().empty());
}

// A link in place of the file is moved as it stands; its target is left alone.
TEST(MoveAsideDamaged, ALinkIsMovedNotFollowed) {
    ombi::testing::test_root root;
    const fs::path target = root.path() / "elsewhere";
    const fs::path file = root.path() / "paired.xml";
    ASSERT_TRUE(write_file(target, "theirs"));
    fs::create_symlink(target, file);
    ASSERT_TRUE(move_aside_damaged(file, ".malformed"));
    EXPECT_TRUE(fs::is_symlink(with_suffix(file, ".malformed")));
    EXPECT_EQ(read_file(target), "theirs");
}

// A copy that cannot be shifted is not written over by the next one.
TEST(MoveAsideDamaged, ACopyThatCannotBeShiftedIsNotWrittenOver) {
    ombi::testing::test_root root;
    const fs::path file = root.path() / "registry.json";
    const fs::path newest = with_suffix(file, ".damaged");
    // The oldest place holds a folder, which is not dropped as a copy would be.
    ASSERT_TRUE(write_file(newest, "first"));
    for (std::size_t n = 1; n + 1 < max_damaged_copies; ++n)
        ASSERT_TRUE(write_file(with_suffix(newest, "." + std::to_string(n)), "older"));
    fs::create_directories(with_suffix(newest, "." + std::to_string(max_damaged_copies - 1)) /
                           "not empty");
    ASSERT_TRUE(write_file(file, "second"));
    ombi::testing::log_capture log;
    EXPECT_FALSE(move_aside_damaged(file, ".damaged"));
    EXPECT_EQ(read_file(newest), "first");
    EXPECT_EQ(read_file(file), "second");
    EXPECT_TRUE(logged_containing(log, "Cannot move the damaged " + file.string()));
}

// The program's own files are read without following a link; who may own them depends on
// the file.
TEST(ReadPrivateFile, RefusesWhatIsNotAPlainFile) {
    ombi::testing::test_root root;
    const fs::path plain = root.path() / "plain";
    ASSERT_TRUE(write_file(plain, "bytes"));
    const fs::path link = root.path() / "link";
    fs::create_symlink(plain, link);
    const fs::path fifo = root.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path big = root.path() / "big";
    ASSERT_TRUE(write_file(big, std::string(11, 'x')));
    const struct {
        const char* name;
        fs::path file;
        int error;
    } cases[] = {
        {"plain file", plain, 0},
        {"symbolic link to it", link, EPERM},
        {"FIFO", fifo, EPERM},
        {"over the size limit", big, EFBIG},
        {"missing", root.path() / "missing", ENOENT},
        {"folder", root.path(), EPERM},
    };
    for (const auto& owner :
         {ombi::platform::file_owner::effective_user, ombi::platform::file_owner::anyone}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::string content;
            EXPECT_EQ(ombi::platform::read_private_file(c.file, content, 10, owner), c.error);
            if (c.error == 0) {
                EXPECT_EQ(content, "bytes");
            }
        }
    }
}

TEST(ReadPrivateFile, AFileOfAnotherUserIsReadOnlyWhenAnyoneMayOwnIt) {
    const fs::path of_root = "/etc/hostname";
    struct stat st {};
    if (::geteuid() == 0 || ::stat(of_root.c_str(), &st) != 0 || st.st_uid == ::geteuid() ||
        !S_ISREG(st.st_mode) || ::access(of_root.c_str(), R_OK) != 0)
        GTEST_SKIP() << "needs a readable plain file of another user";
    std::string content;
    EXPECT_EQ(ombi::platform::read_private_file(of_root, content), EPERM);
    EXPECT_EQ(ombi::platform::read_private_file(of_root, content,
                                                ombi::platform::max_store_file_size,
                                                ombi::platform::file_owner::anyone),
              0);
}

// The names in a folder that are temporaries of a writer ("<file>.tmp.<pid>.<n>").
std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".tmp.") != std::string::npos)
            out.push_back(entry.path().filename().string());
    return out;
}

using ombi::platform::test_support::mode_of;

// A file appended to is opened as a file read is: a link, a FIFO or a folder at its name is
// refused, and nothing is written through to what a link points at.
TEST(OpenPrivateFileForAppend, WritesOnlyAtTheEndOfAPlainFileOfTheUser) {
    ombi::testing::test_root root;
    const fs::path plain = root.path() / "plain";
    ASSERT_TRUE(write_file(plain, "old\n"));
    const fs::path target = root.path() / "target";
    ASSERT_TRUE(write_file(target, "kept\n"));
    const fs::path link = root.path() / "link";
    fs::create_symlink(target, link);
    const fs::path dangling = root.path() / "dangling";
    fs::create_symlink(root.path() / "created", dangling);
    const fs::path fifo = root.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A second name of the target: what is appended there would land in the target.
    const fs::path hard = root.path() / "hard";
    fs::create_hard_link(target, hard);
    const fs::path linked_folder = root.path() / "linked_folder";
    fs::create_directory_symlink(root.path(), linked_folder);
    const fs::path open_to_others = root.path() / "open_to_others";
    ASSERT_TRUE(write_file(open_to_others, "theirs too\n"));
    fs::create_directories(root.path() / "a_folder");
    ASSERT_EQ(::chmod(open_to_others.c_str(), 0666), 0);
    const struct {
        const char* name;
        fs::path file;
        int error;
        const char* content; // of the file afterwards, when it is one
    } cases[] = {
        {"plain file", plain, 0, "old\nnew\n"},
        {"new file", root.path() / "new", 0, "new\n"},
        {"link to a file", link, EPERM, nullptr},
        {"link to nothing", dangling, EPERM, nullptr},
        {"FIFO without a reader", fifo, EPERM, nullptr},
        {"folder", root.path() / "a_folder", EISDIR, nullptr},
        {"in a missing folder", root.path() / "missing" / "file", ENOENT, nullptr},
        {"hard link to a file", hard, EPERM, nullptr},
        {"in a folder that is a link", linked_folder / "target", ELOOP, nullptr},
        {"open to others", open_to_others, 0, "theirs too\nnew\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = 7;
        // The file's folder walked to from the test's root, the file opened relative to it.
        ombi::platform::open_folder folder;
        const fs::path below = c.file.parent_path().lexically_relative(root.path());
        int err = below == "."
                      ? ombi::platform::open_root_folder(root.path(), false, folder)
                      : ombi::platform::open_program_folder(root.path(), below, false, folder,
                                                            ombi::platform::folder_mode::keep);
        if (err == 0)
            err = ombi::platform::open_private_file_for_append_at(folder.fd(),
                                                                  c.file.filename().string(), fd);
        else
            fd = -1;
        EXPECT_EQ(err, c.error);
        if (c.error != 0) {
            EXPECT_EQ(fd, -1);
            continue;
        }
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
        ASSERT_EQ(::write(fd, "new\n", 4), 4) << "each write goes at the end";
        ::close(fd);
        EXPECT_EQ(read_file(c.file), c.content);
    }
    EXPECT_EQ(mode_of(root.path() / "new"), 0600u);
    EXPECT_EQ(mode_of(open_to_others), 0600u) << "narrowed, its lines kept";
    EXPECT_EQ(read_file(target), "kept\n");
    EXPECT_FALSE(fs::exists(root.path() / "created"));
}

// The program's folders (walked from the folder above) are opened without following a link in
// their place, and made private when missing; one open to others is left so when asked to be
// kept.
TEST(OpenPrivateFolderByPath, RefusesALinkOrAFileAndMakesAMissingFolderPrivate) {
    ombi::testing::test_root root;
    const fs::path real = root.path() / "real";
    fs::create_directories(real);
    const fs::path link = root.path() / "link";
    fs::create_directory_symlink(real, link);
    const fs::path file = root.path() / "file";
    ASSERT_TRUE(write_file(file, "x"));
    const struct {
        const char* name;
        fs::path folder;
        bool create;
        int error;
        const char* refusal; // part of program_folder_refusal's text
    } rows[] = {
        {"folder", real, false, 0, nullptr},
        {"folder, trailing separator", real.string() + "/", false, 0, nullptr},
        {"link to a folder", link, true, ELOOP, "is a symbolic link, which is not followed"},
        {"link, trailing separator", link.string() + "/", true, ELOOP, "is a symbolic link"},
        {"file", file, true, ENOTDIR, "is not a folder"},
        {"missing, not made", root.path() / "absent", false, ENOENT, "cannot open the folder"},
        {"missing, made with its parent", root.path() / "made" / "deeper", true, 0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ombi::platform::open_folder folder;
        std::string name = row.folder.string();
        while (name.size() > 1 && name.back() == '/')
            name.pop_back();
        const fs::path walked = name;
        EXPECT_EQ(ombi::platform::open_program_folder(walked.parent_path(), walked.filename(),
                                                      row.create, folder,
                                                      ombi::platform::folder_mode::keep),
                  row.error);
        EXPECT_EQ(folder.is_open(), row.error == 0);
        if (row.error == 0)
            continue;
        EXPECT_NE(ombi::platform::program_folder_refusal(row.folder, row.error).find(row.refusal),
                  std::string::npos);
    }
    EXPECT_EQ(mode_of(root.path() / "made" / "deeper"), 0700u);
    EXPECT_FALSE(fs::exists(real / "deeper"));
    ASSERT_EQ(::chmod(real.c_str(), 0755), 0);
    ombi::platform::open_folder kept;
    ASSERT_EQ(ombi::platform::open_program_folder(root.path(), "real", false, kept,
                                                  ombi::platform::folder_mode::keep),
              0);
    EXPECT_EQ(mode_of(real), 0755u);
}

struct fault_scope {
    explicit fault_scope(const ombi::platform::file_write_faults& f) {
        ombi::platform::set_file_write_faults(f);
    }
    ~fault_scope() { ombi::platform::clear_file_write_faults(); }
};

// A batch replaces each file whole, in every folder it names, with the mode asked for, and
// leaves no temporary behind.
TEST(WriteFilesAtomically, ReplacesEachFileWholeInEachFolder) {
    ombi::testing::test_root root;
    const fs::path a = root.path() / "one";
    const fs::path b = root.path() / "two";
    fs::create_directories(a);
    fs::create_directories(b);
    ASSERT_TRUE(write_file(a / "old.json", "old content that is longer than the new"));
    std::vector<ombi::platform::atomic_file_write> files(3);
    files[0].file = a / "old.json";
    files[0].content = "new";
    files[1].file = a / "fresh.json";
    files[1].content = std::string(70000, 'x'); // more than one write's worth
    files[2].file = b / "other.json";
    files[2].content = "";
    files[2].mode = 0640;
    EXPECT_EQ(write_files_atomically(files), 0u);
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        EXPECT_EQ(f.error, 0);
        EXPECT_EQ(read_file(f.file), f.content);
        EXPECT_EQ(mode_of(f.file), f.mode);
    }
    EXPECT_TRUE(temporaries_in(a).empty());
    EXPECT_TRUE(temporaries_in(b).empty());
}

// A file whose temporary cannot be synced, or not renamed, keeps its old bytes whole and its
// error; the other files of the batch are written all the same, and no temporary is left. The
// single write keeps the old file the same way.
TEST(WriteFilesAtomically, AFailedSyncOrRenameLeavesTheOldFileWhole) {
    const struct {
        const char* name;
        int sync_error;
        int rename_error;
    } cases[] = {
        {"sync fails", EIO, 0},
        {"rename fails", 0, EXDEV},
        {"both fail", ENOSPC, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ombi::testing::test_root root;
        const fs::path folder = root.path() / "store";
        fs::create_directories(folder);
        const std::vector<std::string> names = {"first.json", "broken.json", "last.json"};
        for (const auto& n : names)
            ASSERT_TRUE(write_file(folder / n, "old " + n));
        const int expected = c.sync_error != 0 ? c.sync_error : c.rename_error;
        fault_scope faults({"broken.json", c.sync_error, c.rename_error});

        std::vector<ombi::platform::atomic_file_write> files;
        for (const auto& n : names)
            files.push_back({folder / n, "new " + n, 0600, 0});
        EXPECT_EQ(write_files_atomically(files), 1u);
        EXPECT_EQ(files[0].error, 0);
        EXPECT_EQ(files[1].error, expected);
        EXPECT_EQ(files[2].error, 0);
        EXPECT_EQ(read_file(folder / "first.json"), "new first.json");
        EXPECT_EQ(read_file(folder / "broken.json"), "old broken.json");
        EXPECT_EQ(read_file(folder / "last.json"), "new last.json");
        EXPECT_TRUE(temporaries_in(folder).empty()) << temporaries_in(folder).front();

        EXPECT_EQ(write_file_atomically(folder / "broken.json", "again", 0600), expected);
        EXPECT_EQ(read_file(folder / "broken.json"), "old broken.json");
        EXPECT_EQ(write_file_atomically(folder / "first.json", "again", 0600), 0);
        EXPECT_EQ(read_file(folder / "first.json"), "again");
        EXPECT_TRUE(temporaries_in(folder).empty());

        // The same through the folder held open.
        ombi::platform::open_folder open;
        ASSERT_EQ(ombi::platform::open_root_folder(folder, false, open), 0);
        std::vector<ombi::platform::atomic_file_write> in_folder;
        for (const auto& n : names)
            in_folder.push_back({n, "in " + n, 0600, 0});
        EXPECT_EQ(ombi::platform::write_files_atomically_in(open, in_folder), 1u);
        EXPECT_EQ(in_folder[0].error, 0);
        EXPECT_EQ(in_folder[1].error, expected);
        EXPECT_EQ(in_folder[2].error, 0);
        EXPECT_EQ(read_file(folder / "first.json"), "in first.json");
        EXPECT_EQ(read_file(folder / "broken.json"), "old broken.json");
        EXPECT_EQ(read_file(folder / "last.json"), "in last.json");
        EXPECT_TRUE(temporaries_in(folder).empty()) << temporaries_in(folder).front();

        EXPECT_EQ(ombi::platform::write_file_atomically_in(open, "broken.json", "again", 0600),
                  expected);
        EXPECT_EQ(read_file(folder / "broken.json"), "old broken.json");
        EXPECT_EQ(ombi::platform::write_file_atomically_in(open, "last.json", "again", 0600), 0);
        EXPECT_EQ(read_file(folder / "last.json"), "again");
        EXPECT_TRUE(temporaries_in(folder).empty()) << temporaries_in(folder).front();
    }
}

// A batch of more files than may be open at once is written in parts, each file whole.
TEST(WriteFilesAtomically, ABatchLargerThanTheOpenLimitIsWrittenWhole) {
    ombi::testing::test_root root;
    std::vector<ombi::platform::atomic_file_write> files(300);
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i].file = root.path() / (std::to_string(i) + ".json");
        files[i].content = "file " + std::to_string(i);
    }
    EXPECT_EQ(write_files_atomically(files), 0u);
    for (const auto& f : files)
        ASSERT_EQ(read_file(f.file), f.content) << f.file;
    EXPECT_TRUE(temporaries_in(root.path()).empty());
}

// A file whose temporary cannot be made (its folder is missing) fails alone.
TEST(WriteFilesAtomically, AFileThatCannotBeWrittenFailsAlone) {
    ombi::testing::test_root root;
    std::vector<ombi::platform::atomic_file_write> files(2);
    files[0].file = root.path() / "missing folder" / "a.json";
    files[0].content = "a";
    files[1].file = root.path() / "b.json";
    files[1].content = "b";
    EXPECT_EQ(write_files_atomically(files), 1u);
    EXPECT_EQ(files[0].error, ENOENT);
    EXPECT_FALSE(fs::exists(files[0].file));
    EXPECT_EQ(files[1].error, 0);
    EXPECT_EQ(read_file(files[1].file), "b");
    std::vector<ombi::platform::atomic_file_write> none;
    EXPECT_EQ(write_files_atomically(none), 0u);
}

} // namespace
