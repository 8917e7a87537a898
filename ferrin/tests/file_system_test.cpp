#include "ombi/ferrin/file_system.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ombi/ferrin/log.h"
#include "ombi/testing/test_root.h"
#include "support/signing.h"

namespace fs = std::filesystem;
using namespace ferrin::fileSystem;

namespace {

unsigned file_system_mode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

} // namespace

TEST(UpdaterFiles, DeleteLogsTheErrorNumber) {
    ombi::testing::test_root root;
    std::FILE* out = std::tmpfile();
    ferrin::set_log_stream(out);
    EXPECT_FALSE(deleteFile((root.temp() / "missing").string()));
    ferrin_testing::write_file(root.temp() / "there", "x");
    EXPECT_TRUE(deleteFile((root.temp() / "there").string()));
    ferrin::set_log_stream(nullptr);
    std::rewind(out);
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    EXPECT_NE(
        text.find(
            "] ERROR - ferrin::fileSystem::deleteFile() - Failed to delete file. Error = 2\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("] INFO - ferrin::fileSystem::deleteFile() - File deleted successfully\n"),
              std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(root.temp() / "there"));
}

TEST(UpdaterFiles, CopyAndMove) {
    ombi::testing::test_root root;
    const fs::path a = root.temp() / "a";
    const fs::path b = root.temp() / "b";
    ferrin_testing::write_file(a, "new");
    ferrin_testing::write_file(b, "old");
    EXPECT_FALSE(copyFile(a.string(), b.string(), false, false)) << "no overwrite";
    EXPECT_EQ(ferrin_testing::read_file(b), "old");
    EXPECT_TRUE(copyFile(a.string(), b.string(), true, false));
    EXPECT_EQ(ferrin_testing::read_file(b), "new");
    const fs::path deep = root.temp() / "x" / "y" / "c";
    EXPECT_FALSE(copyFile(a.string(), deep.string(), true, false)) << "no folder";
    EXPECT_TRUE(copyFile(a.string(), deep.string(), true, true));
    EXPECT_EQ(ferrin_testing::read_file(deep), "new");
    EXPECT_EQ(file_system_mode(root.temp() / "x"), 0700u);
    EXPECT_EQ(file_system_mode(root.temp() / "x" / "y"), 0700u);
    EXPECT_EQ(file_system_mode(deep), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(deep.parent_path()), fs::directory_iterator()),
              1)
        << "no temporary left";
    EXPECT_FALSE(copyFile((root.temp() / "none").string(), b.string(), true, true));

    EXPECT_FALSE(moveFile(a.string(), b.string(), false)) << "no replace";
    EXPECT_TRUE(moveFile(a.string(), b.string(), true));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(ferrin_testing::read_file(b), "new");
    EXPECT_TRUE(fileExists(b.string()));
    EXPECT_FALSE(fileExists(a.string()));
}

// A copy that fails while it reads, while it writes or at its rename returns false and leaves
// no "<name>.copy.<pid>" behind, and what was at the destination is there as it was: a copy
// goes to a temporary and replaces the destination only once it is whole.
TEST(UpdaterFiles, AFailedCopyLeavesNoTemporaryAndTheDestinationWhole) {
    ombi::testing::test_root root;
    const fs::path folder = root.temp() / "copies";
    fs::create_directories(folder);
    const fs::path big = root.temp() / "big";
    ferrin_testing::write_file(big, std::string(256 * 1024, 'n'));
    struct row {
        const char* what;
        bool destination_is_folder;
        // Runs in a child of the test: what it changes of the process ends with it.
        bool (*copy)(const fs::path& big, const fs::path& to);
    };
    const row rows[] = {
        {"a write past the file size limit", false,
         [](const fs::path& from, const fs::path& to) {
             // EFBIG instead of the signal once the temporary reaches 4 KiB.
             std::signal(SIGXFSZ, SIG_IGN);
             const rlimit limit{4096, 4096};
             return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 &&
                    copyFile(from.string(), to.string(), true, false);
         }},
        {"a read that fails", false,
         [](const fs::path&, const fs::path& to) {
             // A plain file of the process whose first read fails (EIO: nothing is mapped at
             // address 0).
             const std::string memory = "/proc/" + std::to_string(::getpid()) + "/mem";
             return copyFile(memory, to.string(), true, false);
         }},
        {"a rename onto a folder", true,
         [](const fs::path& from, const fs::path& to) {
             return copyFile(from.string(), to.string(), true, false);
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path to = folder / "package.bin";
        fs::remove_all(to);
        if (r.destination_is_folder)
            ferrin_testing::write_file(to / "inside", "kept");
        else
            ferrin_testing::write_file(to, "the old package, whole");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(10);
            ::_exit(r.copy(big, to) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy succeeded";
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, std::set<std::string>{"package.bin"})
            << "the destination alone, no temporary";
        if (r.destination_is_folder)
            EXPECT_EQ(ferrin_testing::read_file(to / "inside"), "kept");
        else
            EXPECT_EQ(ferrin_testing::read_file(to), "the old package, whole");
    }
}

// A download's file (the payload's ".part", a signature, a manifest) with a second name planted
// at it: the other file it names is not emptied, and the open is refused. A plain file of the
// user at the name is begun again.
TEST(UpdaterFiles, AFileWithASecondNameIsNotEmptiedForWriting) {
    ombi::testing::test_root root;
    const fs::path users = root.path() / "users.txt";
    const fs::path downloads = root.path() / "downloads";
    fs::create_directories(downloads);
    {
        std::FILE* f = std::fopen(users.c_str(), "w");
        std::fputs("the user's own", f);
        std::fclose(f);
    }
    fs::create_hard_link(users, downloads / "package.part");
    EXPECT_LT(createFileForWriting((downloads / "package.part").string()), 0);
    EXPECT_EQ(fs::file_size(users), 14u) << "the user's file was emptied";

    {
        std::FILE* f = std::fopen((downloads / "plain.part").c_str(), "w");
        std::fputs("old", f);
        std::fclose(f);
    }
    const int fd = createFileForWriting((downloads / "plain.part").string());
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(fs::file_size(downloads / "plain.part"), 0u);
}

// A file refused for what it is reports EPERM, whatever an earlier call left in errno.
TEST(UpdaterFiles, AFileRefusedForWritingReportsEperm) {
    ombi::testing::test_root root;
    const fs::path downloads = root.path() / "downloads";
    fs::create_directories(downloads);
    const fs::path other = root.path() / "other.txt";
    std::FILE* f = std::fopen(other.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    fs::create_hard_link(other, downloads / "second.part");
    ASSERT_EQ(::mkfifo((downloads / "fifo.part").c_str(), 0600), 0);
    // With a reader the FIFO opens for writing, and only the check refuses it.
    const int reader = ::open((downloads / "fifo.part").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const char* const rows[] = {"second.part", "fifo.part"};
    for (const char* name : rows) {
        SCOPED_TRACE(name);
        errno = ENOENT;
        EXPECT_LT(createFileForWriting((downloads / name).string()), 0);
        EXPECT_EQ(errno, EPERM);
    }
    ::close(reader);
}

// The download folder (or the folder above it) swapped for a link to a folder with planted files
// after the run first used it: every later read, write, move and removal is made in the folder
// the run opened, and nothing where the link points is read, written or left behind.
TEST(UpdaterFiles, AFolderSwappedForALinkDuringTheRunIsNotGoneThrough) {
    ombi::testing::test_root root;
    const fs::path target = root.temp() / "users";
    struct row {
        const char* what;
        bool above; // the folder above the download folder is swapped, not the folder itself
    };
    int n = 0;
    for (const row& r : {row{"the download folder", false}, row{"the folder above it", true}}) {
        SCOPED_TRACE(r.what);
        // A run's folders of its own for each row: the run holds what it opened by its name.
        const fs::path data = root.temp() / ("data" + std::to_string(++n));
        const fs::path downloads = data / "downloads";
        const fs::path swapped = r.above ? data : downloads;
        const fs::path planted = r.above ? target / "downloads" : target;
        const fs::path moved = root.temp() / ("moved" + std::to_string(n));
        fs::remove_all(target);
        ASSERT_TRUE(createFolders(downloads.string()));
        ferrin_testing::write_file(downloads / "pkg.manifest", "verified");
        ASSERT_TRUE(fileExists((downloads / "pkg.manifest").string()));

        ferrin_testing::write_file(planted / "pkg.manifest", "planted");
        ferrin_testing::write_file(planted / "pkg", "planted");
        fs::rename(swapped, moved);
        fs::create_directory_symlink(target, swapped);
        const fs::path held = r.above ? moved / "downloads" : moved;

        const std::string at = (downloads / "pkg.manifest").string();
        std::string text;
        EXPECT_EQ(readFile(at, text, 1024), 0);
        EXPECT_EQ(text, "verified");
        const int fd = openForReading(at);
        EXPECT_GE(fd, 0);
        char buffer[16] = {};
        if (fd >= 0) {
            EXPECT_EQ(::read(fd, buffer, sizeof buffer), 8);
            ::close(fd);
        }
        EXPECT_EQ(std::string(buffer), "verified");
        EXPECT_FALSE(fileExists((downloads / "pkg").string())) << "the planted package is not seen";

        const int out = createFileForWriting((downloads / "pkg.part").string());
        EXPECT_GE(out, 0);
        if (out >= 0) {
            EXPECT_EQ(::write(out, "payload", 7), 7);
            ::close(out);
        }
        EXPECT_TRUE(
            moveFile((downloads / "pkg.part").string(), (downloads / "pkg").string(), true));
        EXPECT_TRUE(removeFile(at));

        EXPECT_EQ(ferrin_testing::read_file(planted / "pkg.manifest"), "planted");
        EXPECT_EQ(ferrin_testing::read_file(planted / "pkg"), "planted");
        EXPECT_EQ(std::distance(fs::recursive_directory_iterator(target),
                                fs::recursive_directory_iterator()),
                  r.above ? 3 : 2);
        EXPECT_EQ(ferrin_testing::read_file(held / "pkg"), "payload");
        EXPECT_FALSE(fs::exists(held / "pkg.manifest"));
    }
}

// A folder above the ones the run uses swapped for a link after the start, before a folder
// below it is first asked for: the folder is walked from its root without following the link,
// so each use is refused and nothing where the link points is read, made or written.
TEST(UpdaterFiles, AFolderAboveSwappedForALinkBeforeAFolderBelowItIsFirstUsed) {
    ombi::testing::test_root root;
    struct row {
        const char* what;
        bool (*use)(const fs::path& fresh, const fs::path& held);
    };
    const row rows[] = {
        {"createFolders",
         [](const fs::path& f, const fs::path&) { return createFolders((f / "deeper").string()); }},
        {"createFileForWriting",
         [](const fs::path& f, const fs::path&) {
             const int fd = createFileForWriting((f / "pkg.part").string());
             if (fd >= 0)
                 ::close(fd);
             return fd >= 0;
         }},
        {"readFile",
         [](const fs::path& f, const fs::path&) {
             std::string text;
             return readFile((f / "pkg").string(), text, 1024) == 0;
         }},
        {"fileExists",
         [](const fs::path& f, const fs::path&) { return fileExists((f / "pkg").string()); }},
        {"copyFile into it",
         [](const fs::path& f, const fs::path& held) {
             return copyFile((held / "a").string(), (f / "a").string(), true, true);
         }},
    };
    // The program-data folder, and the user's temporary folder (the downloads' by default).
    int n = 0;
    for (const fs::path& base : {root.program_data(), root.temp()}) {
        SCOPED_TRACE(base.string());
        ++n;
        const fs::path target = root.path() / ("users" + std::to_string(n));
        const fs::path run = base / "updates" / "run";
        ferrin_testing::write_file(target / "fresh" / "pkg", "planted");
        ASSERT_TRUE(createFolders((run / "held").string())) << "the run's start";
        ferrin_testing::write_file(run / "held" / "a", "verified");
        fs::rename(run.parent_path(), root.path() / ("moved" + std::to_string(n)));
        fs::create_directory_symlink(target, run.parent_path());
        for (const row& r : rows) {
            SCOPED_TRACE(r.what);
            EXPECT_FALSE(r.use(run.parent_path() / "fresh", run / "held"));
            EXPECT_EQ(std::distance(fs::recursive_directory_iterator(target),
                                    fs::recursive_directory_iterator()),
                      2)
                << "nothing made where the link points";
            EXPECT_EQ(ferrin_testing::read_file(target / "fresh" / "pkg"), "planted");
        }
    }
}

// A FIFO (or another file that is no regular one) at the name of a file to move or copy is
// refused at once: the updater never waits for a writer that is not coming.
TEST(UpdaterFiles, AFifoToMoveOrCopyIsRefusedWithoutWaiting) {
    ombi::testing::test_root root;
    const fs::path fifo = root.temp() / "payload.part";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct use {
        const char* what;
        bool (*run)(const fs::path& from, const fs::path& to);
    };
    const use uses[] = {
        {"move", [](const fs::path& from,
                    const fs::path& to) { return moveFile(from.string(), to.string(), true); }},
        {"copy",
         [](const fs::path& from, const fs::path& to) {
             return copyFile(from.string(), to.string(), true, false);
         }},
    };
    for (const auto& u : uses) {
        SCOPED_TRACE(u.what);
        const fs::path to = root.temp() / (std::string(u.what) + ".bin");
        // In a child of its own, so that an open that waits fails the test instead of hanging it.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(5);
            ::_exit(u.run(fifo, to) ? 1 : errno == EINVAL ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "it waited on the FIFO (status " << status << ")";
        if (WIFEXITED(status))
            EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it succeeded, 2: another error";
        EXPECT_FALSE(fs::exists(to));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(root.temp()), fs::directory_iterator()), 1)
        << "no temporary left";
}
