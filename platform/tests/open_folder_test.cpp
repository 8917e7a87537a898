#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <ombi/platform/file_io.h>
#include <ombi/testing/files.h>
#include <ombi/testing/test_root.h>

#include "support/file_mode.h"

// The files of a folder held open: a link at the folder's name or at a file's is refused or
// replaced, never followed, and the files it would lead to stay as they were.

namespace {

namespace fs = std::filesystem;
using ombi::platform::open_folder;
using ombi::platform::open_private_folder;
using ombi::platform::open_program_folder;
using ombi::platform::open_root_folder;
using ombi::platform::test_support::mode_of;
using ombi::testing::read_file;
using ombi::testing::write_file;

TEST(OpenPrivateFolder, RefusesWhatIsNotAFolderOfItsOwn) {
    ombi::testing::test_root root;
    const fs::path top = root.path() / "store";
    const fs::path user = root.path() / "documents";
    fs::create_directories(top / "real");
    fs::create_directories(user);
    ASSERT_TRUE(write_file(top / "file", "x"));
    fs::create_directory_symlink(user, top / "linked");
    fs::create_symlink(top / "missing", top / "dangling");
    ASSERT_EQ(::mkfifo((top / "fifo").c_str(), 0600), 0);

    open_folder parent;
    ASSERT_EQ(open_root_folder(top.string() + "//", false, parent), 0);
    const struct {
        const char* name;
        bool create;
        int error;
    } rows[] = {
        {"real", false, 0},       {"made", true, 0},          {"linked", false, ELOOP},
        {"linked", true, ELOOP},  {"dangling", true, ELOOP},  {"file", false, ENOTDIR},
        {"fifo", false, ENOTDIR}, {"missing", false, ENOENT}, {"a/b", true, EINVAL},
        {"..", false, EINVAL},    {".", false, EINVAL},       {"", true, EINVAL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        open_folder out;
        EXPECT_EQ(open_private_folder(parent, row.name, row.create, out), row.error);
        EXPECT_EQ(out.is_open(), row.error == 0);
    }
    EXPECT_EQ(mode_of(top / "made"), 0700u);
    EXPECT_TRUE(fs::is_empty(user)); // nothing was made through the link
    EXPECT_FALSE(fs::exists(top / "missing"));

    // Walked from the folder above: a link at the last part is refused.
    {
        open_folder out;
        EXPECT_EQ(open_program_folder(top, "linked", true, out), ELOOP);
    }
    // Without an open parent there is no path form: a path is refused, and nothing is made.
    for (const auto& path : {(top / "linked").string(), (top / "by-path" / "made").string()}) {
        SCOPED_TRACE(path);
        open_folder out;
        EXPECT_EQ(open_private_folder(open_folder(), path, true, out), EINVAL);
        EXPECT_FALSE(out.is_open());
    }
    EXPECT_FALSE(fs::exists(top / "by-path"));

    // A folder that others may enter is narrowed to the user's alone.
    ASSERT_EQ(::chmod((top / "real").c_str(), 0755), 0);
    open_folder narrowed;
    ASSERT_EQ(open_private_folder(parent, "real", false, narrowed), 0);
    EXPECT_EQ(mode_of(top / "real"), 0700u);
    // A shared one (sticky, open to all, as /tmp is to root) is refused, and left as it is.
    fs::create_directories(top / "common");
    ASSERT_EQ(::chmod((top / "common").c_str(), 01777), 0);
    for (const auto& by_path : {false, true}) {
        SCOPED_TRACE(by_path ? "by path" : "in its parent");
        open_folder common;
        EXPECT_EQ(by_path ? open_program_folder(top, "common", false, common)
                          : open_private_folder(parent, "common", false, common),
                  EPERM);
        EXPECT_EQ(mode_of(top / "common"), 01777u);
    }
}

// Reading, replacing and removing relative to the open folder: a file link or a hard link is not
// read, a replaced or removed link is the folder's own name only, and the folder stays the one
// that was opened even when its name is swapped for a link meanwhile.
TEST(FilesInOpenFolder, ReadWriteAndRemoveNeverReachThroughALink) {
    ombi::testing::test_root root;
    const fs::path dir = root.path() / "store";
    const fs::path user = root.path() / "documents";
    fs::create_directories(dir);
    ASSERT_TRUE(write_file(user / "report.json", "the user's report"));
    ASSERT_TRUE(write_file(user / "hard.json", "the user's"));
    ASSERT_TRUE(write_file(dir / "own.json", "ours"));
    ASSERT_TRUE(write_file(dir / "large.json", std::string(100, 'x')));
    fs::create_symlink(user / "report.json", dir / "link.json");
    fs::create_hard_link(user / "hard.json", dir / "hard.json");
    fs::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);

    open_folder folder;
    ASSERT_EQ(open_root_folder(dir, false, folder), 0);
    // With anyone's file taken, the owner and a second name are not looked at; a link still is.
    const struct {
        const char* name;
        int error;
        int anyones_error;
        const char* content;
    } reads[] = {{"own.json", 0, 0, "ours"},
                 {"link.json", EPERM, EPERM, ""},
                 {"hard.json", EPERM, 0, "the user's"},
                 {"fifo.json", EPERM, EPERM, ""},
                 {"folder", EPERM, EPERM, ""},
                 {"missing.json", ENOENT, ENOENT, ""},
                 {"large.json", EFBIG, EFBIG, ""},
                 {"../documents/report.json", EINVAL, EINVAL, ""}};
    for (const auto& row : reads) {
        SCOPED_TRACE(row.name);
        std::string content = "left over";
        EXPECT_EQ(ombi::platform::read_private_file_in(folder, row.name, content, 64), row.error);
        EXPECT_EQ(content, row.error == 0 ? row.content : "");
        content = "left over";
        EXPECT_EQ(ombi::platform::read_private_file_in(folder, row.name, content, 64,
                                                       ombi::platform::file_owner::anyone),
                  row.anyones_error);
        EXPECT_EQ(content, row.content);
    }

    // The name is swapped for a link to the user's folder: the open folder is still ours.
    fs::rename(dir, root.path() / "moved");
    fs::create_directory_symlink(user, dir);
    EXPECT_EQ(ombi::platform::write_file_atomically_in(folder, "link.json", "new", 0600), 0);
    EXPECT_EQ(ombi::platform::write_file_atomically_in(folder, "hard.json", "new", 0600), 0);
    EXPECT_EQ(ombi::platform::write_file_atomically_in(folder, "a/b.json", "new", 0600), EINVAL);
    std::vector<ombi::platform::atomic_file_write> batch(2);
    batch[0].file = "one.json";
    batch[0].content = "1";
    batch[1].file = "../report.json";
    batch[1].content = "2";
    EXPECT_EQ(ombi::platform::write_files_atomically_in(folder, batch), 1u);
    EXPECT_EQ(batch[0].error, 0);
    EXPECT_EQ(batch[1].error, EINVAL);
    const fs::path moved = root.path() / "moved";
    EXPECT_EQ(read_file(moved / "link.json"), "new");
    EXPECT_EQ(read_file(moved / "hard.json"), "new");
    EXPECT_EQ(read_file(moved / "one.json"), "1");
    EXPECT_EQ(mode_of(moved / "one.json"), 0600u);

    fs::create_symlink(user / "report.json", moved / "again.json");
    EXPECT_EQ(ombi::platform::remove_file_in(folder, "again.json"), 0);
    EXPECT_EQ(ombi::platform::remove_file_in(folder, "own.json"), 0);
    EXPECT_EQ(ombi::platform::remove_file_in(folder, "own.json"), ENOENT);
    EXPECT_EQ(ombi::platform::remove_file_in(folder, "folder"), EISDIR);
    EXPECT_EQ(ombi::platform::remove_file_in(folder, ".."), EINVAL);
    EXPECT_FALSE(fs::exists(fs::symlink_status(moved / "again.json")));

    std::map<std::string, ombi::platform::folder_entry> listed;
    for (auto& e : ombi::platform::list_private_folder(folder))
        listed[e.name] = e;
    EXPECT_TRUE(listed.at("folder").is_folder);
    EXPECT_TRUE(listed.at("one.json").is_file);
    EXPECT_EQ(listed.at("large.json").size, 100u);
    EXPECT_TRUE(listed.at("large.json").is_users);
    EXPECT_FALSE(listed.at("fifo.json").is_file);
    EXPECT_EQ(listed.count("own.json"), 0u);

    // The user's files are as they were, and nothing was made among them.
    EXPECT_EQ(read_file(user / "report.json"), "the user's report");
    EXPECT_EQ(read_file(user / "hard.json"), "the user's");
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(user)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

// A hard link in the listing is no file of the folder's own.
TEST(FilesInOpenFolder, ListingTellsLinksFromFiles) {
    ombi::testing::test_root root;
    const fs::path dir = root.path() / "store";
    ASSERT_TRUE(write_file(dir / "plain", "1"));
    ASSERT_TRUE(write_file(root.path() / "outside", "2"));
    fs::create_hard_link(root.path() / "outside", dir / "hard");
    fs::create_symlink(root.path() / "outside", dir / "soft");
    fs::create_directory_symlink(root.path(), dir / "folder_link");
    open_folder folder;
    ASSERT_EQ(open_root_folder(dir, false, folder), 0);
    std::map<std::string, std::pair<bool, bool>> kinds; // file, folder
    for (const auto& e : ombi::platform::list_private_folder(folder))
        kinds[e.name] = {e.is_file, e.is_folder};
    const std::map<std::string, std::pair<bool, bool>> expected = {{"plain", {true, false}},
                                                                   {"hard", {false, false}},
                                                                   {"soft", {false, false}},
                                                                   {"folder_link", {false, false}}};
    EXPECT_EQ(kinds, expected);
}

} // namespace

// A damaged file moved aside and a folder removed with all it holds stay within the folder held
// open: a link swapped in at the folder's name, or planted inside the removed tree, is not
// followed, and the user's files of the same names stay as they were.
TEST(FilesInOpenFolder, MovingAsideAndRemovingATreeStayInTheOpenFolder) {
    ombi::testing::test_root root;
    const fs::path dir = root.path() / "store";
    const fs::path user = root.path() / "documents";
    ASSERT_TRUE(write_file(dir / "session.json", "damaged"));
    ASSERT_TRUE(write_file(dir / "session.json.damaged", "earlier"));
    ASSERT_TRUE(write_file(dir / "tree" / "a" / "b" / "event.json", "1"));
    ASSERT_TRUE(write_file(user / "session.json", "the user's session"));
    ASSERT_TRUE(write_file(user / "tree" / "kept.txt", "the user's tree"));
    ASSERT_TRUE(write_file(user / "inner" / "kept.txt", "the user's inner"));
    fs::create_directory_symlink(user / "inner", dir / "tree" / "a" / "linked");
    fs::create_symlink(user / "inner" / "kept.txt", dir / "tree" / "file_link");
    fs::create_hard_link(user / "inner" / "kept.txt", dir / "tree" / "hard");
    open_folder folder;
    ASSERT_EQ(open_root_folder(dir, false, folder), 0);

    fs::rename(dir, root.path() / "moved");
    fs::create_directory_symlink(user, dir);
    const fs::path moved = root.path() / "moved";
    EXPECT_TRUE(ombi::platform::move_aside_damaged_in(folder, "session.json", ".damaged", dir));
    EXPECT_EQ(read_file(moved / "session.json.damaged"), "damaged");
    EXPECT_EQ(read_file(moved / "session.json.damaged.1"), "earlier");
    EXPECT_FALSE(ombi::platform::move_aside_damaged_in(folder, "../documents/session.json",
                                                       ".damaged", dir));
    EXPECT_EQ(ombi::platform::remove_folder_tree_in(folder, "tree"), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(moved / "tree")));
    EXPECT_EQ(ombi::platform::remove_folder_tree_in(folder, "tree"), ENOENT);
    EXPECT_EQ(ombi::platform::remove_folder_tree_in(folder, ".."), EINVAL);

    EXPECT_EQ(read_file(user / "session.json"), "the user's session");
    EXPECT_EQ(read_file(user / "tree" / "kept.txt"), "the user's tree");
    EXPECT_EQ(read_file(user / "inner" / "kept.txt"), "the user's inner");
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(user))
        names.push_back(fs::relative(e.path(), user).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"inner", "inner/kept.txt", "session.json", "tree",
                                               "tree/kept.txt"}));
}

// The folder-relative forms of renaming, making a file only once, removing stale temporaries and
// keeping one damaged copy work in the folder held open after its name was swapped for a link:
// the user's files of the same names are neither read nor changed.
TEST(FilesInOpenFolder, RenameCreateOnceAndCleanUpStayInTheOpenFolder) {
    ombi::testing::test_root root;
    const fs::path dir = root.path() / "store";
    const fs::path user = root.path() / "documents";
    const std::string stale = "index.json.tmp.2147483647.0"; // a writer that cannot be alive
    for (const fs::path& f : {dir, user}) {
        ASSERT_TRUE(write_file(f / "from.json", "from " + f.filename().string()));
        ASSERT_TRUE(write_file(f / stale, "half"));
        ASSERT_TRUE(write_file(f / "settings.json", "damaged " + f.filename().string()));
        ASSERT_TRUE(write_file(f / "settings.json.invalid", "first"));
        ASSERT_TRUE(write_file(f / "settings.json.invalid.1", "numbered"));
    }
    ASSERT_TRUE(write_file(dir / "other.json.tmp.2147483647.0", "another file's"));
    fs::create_symlink(user / "from.json", dir / "linked.json");
    open_folder folder;
    ASSERT_EQ(open_root_folder(dir, false, folder), 0);
    const fs::path moved = root.path() / "moved";
    fs::rename(dir, moved);
    fs::create_directory_symlink(user, dir);
    const auto user_files = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(user))
            names.push_back(e.path().filename().string() + "=" + read_file(e.path()));
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> user_before = user_files();

    EXPECT_EQ(ombi::platform::rename_file_in(folder, "from.json", "to.json"), 0);
    EXPECT_EQ(read_file(moved / "to.json"), "from store");
    EXPECT_EQ(ombi::platform::rename_file_in(folder, "from.json", "to.json"), ENOENT);
    EXPECT_EQ(ombi::platform::rename_file_in(folder, "to.json", "../documents/to.json"), EINVAL);
    EXPECT_EQ(ombi::platform::rename_file_in(folder, "../documents/from.json", "x.json"), EINVAL);
    // A link is the entry moved, not what it names.
    EXPECT_EQ(ombi::platform::rename_file_in(folder, "linked.json", "moved_link.json"), 0);
    EXPECT_TRUE(fs::is_symlink(moved / "moved_link.json"));

    EXPECT_EQ(ombi::platform::create_file_exclusively_in(folder, "once.json", "first", 0600), 0);
    EXPECT_EQ(ombi::platform::create_file_exclusively_in(folder, "once.json", "second", 0600),
              EEXIST);
    EXPECT_EQ(ombi::platform::create_file_exclusively_in(folder, "moved_link.json", "x", 0600),
              EEXIST);
    EXPECT_EQ(ombi::platform::create_file_exclusively_in(folder, "../once.json", "x", 0600),
              EINVAL);
    EXPECT_EQ(read_file(moved / "once.json"), "first");
    EXPECT_EQ(mode_of(moved / "once.json"), 0600u);

    EXPECT_EQ(ombi::platform::remove_stale_temporaries_in(folder, "index.json"), 1u);
    EXPECT_FALSE(fs::exists(moved / stale));
    EXPECT_TRUE(fs::exists(moved / "other.json.tmp.2147483647.0"));
    EXPECT_EQ(ombi::platform::remove_stale_temporaries_in(folder, "../documents/index.json"), 0u);

    EXPECT_TRUE(ombi::platform::move_aside_damaged_once_in(folder, "settings.json", ".invalid"));
    EXPECT_FALSE(fs::exists(moved / "settings.json"));
    EXPECT_FALSE(fs::exists(moved / "settings.json.invalid.1"));
    EXPECT_EQ(read_file(moved / "settings.json.invalid"), "first");
    ASSERT_TRUE(write_file(moved / "fresh.json", "damaged"));
    EXPECT_TRUE(ombi::platform::move_aside_damaged_once_in(folder, "fresh.json", ".invalid"));
    EXPECT_EQ(read_file(moved / "fresh.json.invalid"), "damaged");
    EXPECT_FALSE(
        ombi::platform::move_aside_damaged_once_in(folder, "../settings.json", ".invalid"));

    // No temporary of the made file is left (the other file's stale one is not ours to judge).
    EXPECT_TRUE(std::none_of(
        fs::directory_iterator(moved), fs::directory_iterator(), [](const fs::directory_entry& e) {
            return e.path().filename().string().find(".tmp.") != std::string::npos &&
                   e.path().filename().string().rfind("other.json", 0) != 0;
        }));
    EXPECT_EQ(user_files(), user_before);
}
