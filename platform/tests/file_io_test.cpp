#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <ombi/platform/file_io.h>
#include <ombi/testing/files.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/test_root.h>

namespace {

namespace fs = std::filesystem;
using ombi::platform::max_damaged_copies;
using ombi::platform::move_aside_damaged;
using ombi::testing::read_file;
using ombi::testing::write_file;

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

} // namespace
