#include "ombi/testing/files.h"
#include <ombi/platform/registry_store.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ombi/testing/eventually.h>
#include <ombi/testing/log_capture.h>
#include <ombi/testing/test_root.h>

#include "support/lock_holder.h"

namespace fs = std::filesystem;
using ombi::platform::registry_root;
using ombi::platform::registry_store;
using ombi::platform::registry_type;
using ombi::platform::registry_value;

namespace {

class RegistryStore : public ::testing::Test {
protected:
    ombi::testing::test_root root;
    registry_store store; // the default file: $OMBI_REGISTRY_FILE of the root
};

std::vector<std::uint8_t> all_bytes() {
    std::vector<std::uint8_t> v;
    for (int i = 0; i < 256; ++i)
        v.push_back(static_cast<std::uint8_t>(i));
    return v;
}

TEST_F(RegistryStore, TypedValuesRoundTripThroughTheFile) {
    const struct {
        const char* name;
        registry_value value;
    } rows[] = {
        {"text", registry_value::from_string("\"C:/x y\" --startup \xc3\xa9")},
        {"empty text", registry_value::from_string("")},
        {"dword", registry_value::from_dword(0xdeadbeef)},
        {"zero", registry_value::from_dword(0)},
        {"every byte", registry_value::from_binary(all_bytes())},
        {"empty binary", registry_value::from_binary({})},
        {"", registry_value::from_string("the default value")},
    };
    for (const auto& row : rows)
        ASSERT_TRUE(store.set_value(registry_root::current_user, "Software\\Ombrisk\\Test",
                                    row.name, row.value))
            << store.last_error();
    // A second store object reads the file afresh.
    registry_store other(store.file());
    for (const auto& row : rows) {
        auto got =
            other.query_value(registry_root::current_user, "Software\\Ombrisk\\Test", row.name);
        ASSERT_TRUE(got) << row.name << ": " << other.last_error();
        EXPECT_EQ(got->type, row.value.type) << row.name;
        EXPECT_EQ(got->data, row.value.data) << row.name;
    }
    EXPECT_EQ(store.file(), root.registry_file());
}

TEST_F(RegistryStore, NamesIgnoreLetterCaseAndExtraSeparators) {
    ASSERT_TRUE(store.set_value(registry_root::current_user, "Software\\Ombrisk", "Logging",
                                registry_value::from_dword(1)));
    auto got = store.query_value(registry_root::current_user, "\\SOFTWARE\\\\ombrisk\\", "LOGGING");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->as_dword(), 1u);
    // Overwriting under another spelling keeps one value.
    ASSERT_TRUE(store.set_value(registry_root::current_user, "software\\OMBRISK", "logging",
                                registry_value::from_dword(2)));
    EXPECT_EQ(store.value_names(registry_root::current_user, "Software\\Ombrisk").size(), 1u);
    // Roots are separate.
    EXPECT_FALSE(store.query_value(registry_root::local_machine, "Software\\Ombrisk", "Logging"));
}

// Values may sit right on a root, as they may in the registry.
TEST_F(RegistryStore, ValuesOnARootAreStoredUnderIt) {
    for (const char* sub_key : {"", "\\"}) {
        SCOPED_TRACE(std::string("sub key \"") + sub_key + "\"");
        ASSERT_TRUE(store.set_value(registry_root::current_user, sub_key, "top",
                                    registry_value::from_dword(5)))
            << store.last_error();
        auto got = store.query_value(registry_root::current_user, "", "top");
        ASSERT_TRUE(got) << store.last_error();
        EXPECT_EQ(got->as_dword(), 5u);
        EXPECT_EQ(store.value_names(registry_root::current_user, ""),
                  std::vector<std::string>{"top"});
        EXPECT_FALSE(store.query_value(registry_root::users, "", "top"));
    }
}

TEST_F(RegistryStore, KeysAndValuesThatAreMissing) {
    EXPECT_FALSE(store.key_exists(registry_root::current_user, "Software\\Nothing"));
    EXPECT_FALSE(store.query_value(registry_root::current_user, "Software\\Nothing", "x"));
    EXPECT_FALSE(store.set_value(registry_root::current_user, "Software\\Nothing", "x",
                                 registry_value::from_dword(1), /*create_key_if_missing=*/false));
    EXPECT_FALSE(store.key_exists(registry_root::current_user, "Software\\Nothing"));
    EXPECT_FALSE(store.delete_value(registry_root::current_user, "Software\\Nothing", "x"));
    EXPECT_FALSE(store.delete_key(registry_root::current_user, "Software\\Nothing"));

    ASSERT_TRUE(store.create_key(registry_root::current_user, "Software\\A\\B"));
    EXPECT_TRUE(store.key_exists(registry_root::current_user, "Software\\A")); // parents too
    EXPECT_TRUE(store.key_exists(registry_root::current_user, "software\\a\\b"));
    EXPECT_FALSE(store.query_value(registry_root::current_user, "Software\\A\\B", "x"));
    EXPECT_FALSE(store.last_error().empty());
    EXPECT_TRUE(store.set_value(registry_root::current_user, "Software\\A\\B", "x",
                                registry_value::from_dword(1), false));
}

TEST_F(RegistryStore, DeletingValuesAndKeysWithTheirSubKeys) {
    ASSERT_TRUE(
        store.set_value(registry_root::current_user, "S\\A", "v", registry_value::from_dword(1)));
    ASSERT_TRUE(store.set_value(registry_root::current_user, "S\\A\\B", "w",
                                registry_value::from_dword(2)));
    ASSERT_TRUE(
        store.set_value(registry_root::current_user, "S\\AB", "z", registry_value::from_dword(3)));

    EXPECT_TRUE(store.delete_value(registry_root::current_user, "S\\A", "V"));
    EXPECT_FALSE(store.query_value(registry_root::current_user, "S\\A", "v"));
    EXPECT_TRUE(store.key_exists(registry_root::current_user, "S\\A"));

    EXPECT_TRUE(store.delete_key(registry_root::current_user, "S\\A"));
    EXPECT_FALSE(store.key_exists(registry_root::current_user, "S\\A\\B"));
    // A key whose name merely begins the same way is not below it.
    EXPECT_TRUE(store.query_value(registry_root::current_user, "S\\AB", "z"));
    EXPECT_FALSE(store.delete_key(registry_root::current_user, ""));
}

TEST_F(RegistryStore, FileIsPrivateAndReplacedWhole) {
    ASSERT_TRUE(
        store.set_value(registry_root::current_user, "K", "v", registry_value::from_dword(1)));
    struct stat before {};
    ASSERT_EQ(::stat(store.file().c_str(), &before), 0);
    EXPECT_EQ(before.st_mode & 0777, 0600u);
    ASSERT_TRUE(
        store.set_value(registry_root::current_user, "K", "v", registry_value::from_dword(2)));
    struct stat after {};
    ASSERT_EQ(::stat(store.file().c_str(), &after), 0);
    // A new file took the old one's place (rename), never a rewrite in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    for (const auto& entry : fs::directory_iterator(store.file().parent_path()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(RegistryStore, DamagedFileIsKeptAsideAndNotOverwritten) {
    fs::create_directories(store.file().parent_path());
    { std::ofstream(store.file()) << "{ not json"; }
    ::chmod(store.file().c_str(), 0600);
    EXPECT_FALSE(store.query_value(registry_root::current_user, "K", "v"));
    EXPECT_NE(store.last_error().find("damaged"), std::string::npos);

    ASSERT_TRUE(
        store.set_value(registry_root::current_user, "K", "v", registry_value::from_dword(7)));
    fs::path aside = store.file();
    aside += ".damaged";
    std::ifstream kept(aside);
    std::string text((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(text, "{ not json");
    EXPECT_EQ(store.query_value(registry_root::current_user, "K", "v")->as_dword(), 7u);
}

void put_private(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), 0600);
}

// A second damaged store must not write over the copy of the first: what only that copy held
// would be lost. Each move is logged.
TEST_F(RegistryStore, ASecondDamagedStoreKeepsTheFirstCopy) {
    ombi::testing::log_capture log;
    fs::path aside = store.file();
    aside += ".damaged";
    for (const char* text : {"{ first", "{ second"}) {
        put_private(store.file(), text);
        ASSERT_TRUE(
            store.set_value(registry_root::current_user, "K", "v", registry_value::from_dword(1)))
            << store.last_error();
    }
    EXPECT_EQ(ombi::testing::read_file(aside), "{ second");
    EXPECT_EQ(ombi::testing::read_file(aside.string() + ".1"), "{ first");
    EXPECT_EQ(log.count("Moved the damaged " + store.file().string() + " aside to " +
                        aside.string() + "\n"),
              2);
}

// A store of the wrong shape, or nested deeper than the store writes, is read as damaged by
// every call (none throws) and moved aside by the first write, which then starts empty.
TEST_F(RegistryStore, DamagedStoresAreSetAsideByTheFirstWrite) {
    const std::string good_value =
        R"({"keys":{"HKEY_CURRENT_USER\\K":{"v":{"type":"dword","data":1},)";
    const std::string rows[] = {
        good_value + R"("deep":)" + std::string(3000, '[') + std::string(3000, ']') + "}}}",
        good_value + R"("deep":)" + std::string(30, '[') + std::string(30, ']') + "}}}",
        // Well formed, but far larger than any real store.
        good_value + R"("pad":{"type":"binary","data":")" + std::string(5 << 20, '0') + "\"}}}}",
        R"({"keys":{"HKEY_CURRENT_USER\\K":"text"}})",
        R"({"keys":{"HKEY_CURRENT_USER\\K":7}})",
        R"({"keys":{"HKEY_CURRENT_USER\\K":[1,2]}})",
        R"({"keys":{"HKEY_CURRENT_USER\\K":null}})",
        R"({"keys":{"HKEY_CURRENT_USER\\Other":{},"HKEY_CURRENT_USER\\K":[]}})",
        R"({"keys":[]})",
        R"([1])",
    };
    for (const std::string& text : rows) {
        SCOPED_TRACE(text.substr(0, 80));
        put_private(store.file(), text);
        EXPECT_FALSE(store.query_value(registry_root::current_user, "K", "v"));
        EXPECT_NE(store.last_error().find("damaged"), std::string::npos) << store.last_error();
        EXPECT_TRUE(store.value_names(registry_root::current_user, "K").empty());
        EXPECT_FALSE(store.key_exists(registry_root::current_user, "K"));

        ASSERT_TRUE(
            store.set_value(registry_root::current_user, "K", "v", registry_value::from_dword(3)))
            << store.last_error();
        fs::path aside = store.file();
        aside += ".damaged";
        EXPECT_EQ(ombi::testing::read_file(aside), text);
        EXPECT_EQ(store.query_value(registry_root::current_user, "K", "v")->as_dword(), 3u);
        EXPECT_EQ(store.value_names(registry_root::current_user, "K").size(), 1u);
    }
}

// The writer cannot store text that is not UTF-8: such a value is refused up front, and the
// store keeps working (nothing throws, earlier values stay).
TEST_F(RegistryStore, TextThatIsNotUtf8IsRefused) {
    ASSERT_TRUE(
        store.set_value(registry_root::current_user, "K", "kept", registry_value::from_dword(1)));
    const std::string latin1 = "/opt/caf\xe9/OmbiQuen";
    struct row {
        const char* what;
        std::string key;
        std::string name;
        registry_value value;
    };
    const row rows[] = {
        {"string data", "K", "path", registry_value::from_string(latin1)},
        {"value name", "K", latin1, registry_value::from_dword(1)},
        {"key name", "K\\" + latin1, "v", registry_value::from_dword(1)},
        {"surrogate", "K", "v", registry_value::from_string("\xed\xa0\x80")},
        {"overlong slash", "K", "v", registry_value::from_string("\xc0\xaf")},
        {"cut short", "K", "v", registry_value::from_string("\xe6\x9d")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(store.set_value(registry_root::current_user, r.key, r.name, r.value));
        EXPECT_NE(store.last_error().find("UTF-8"), std::string::npos) << store.last_error();
    }
    EXPECT_FALSE(store.create_key(registry_root::current_user, "K\\" + latin1));
    // Binary data may hold any byte.
    EXPECT_TRUE(store.set_value(registry_root::current_user, "K", "raw",
                                registry_value::from_binary({0xe9, 0xff})))
        << store.last_error();
    EXPECT_EQ(store.query_value(registry_root::current_user, "K", "kept")->as_dword(), 1u);
    EXPECT_EQ(store.value_names(registry_root::current_user, "K").size(), 2u);
}

// A FIFO in place of the store or its lock file is refused at once. Were an open to wait for a
// writer, the test plays that writer after a generous limit, so it fails instead of hanging.
TEST_F(RegistryStore, AFifoInPlaceOfAFileIsRefusedWithoutWaiting) {
    const char* suffixes[] = {"", ".lock"};
    for (const char* suffix : suffixes) {
        SCOPED_TRACE(std::string("FIFO at the store file") + suffix);
        ombi::testing::test_root fresh;
        fs::path fifo = fresh.registry_file();
        fifo += suffix;
        fs::create_directories(fifo.parent_path());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        registry_store mine;
        auto done = std::async(std::launch::async, [&] {
            EXPECT_FALSE(mine.query_value(registry_root::current_user, "K", "v"));
            EXPECT_FALSE(mine.set_value(registry_root::current_user, "K", "v",
                                        registry_value::from_dword(1)));
        });
        bool waited = false;
        while (done.wait_for(std::chrono::seconds(waited ? 1 : 10)) != std::future_status::ready) {
            if (!waited)
                ADD_FAILURE() << "the store waits on the FIFO";
            waited = true;
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        struct stat st {};
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "nothing was written in its place";
    }
}

TEST_F(RegistryStore, SymbolicLinkInPlaceOfTheFileIsNotFollowed) {
    const fs::path target = root.path() / "elsewhere.json";
    {
        std::ofstream(target)
            << R"({"keys":{"HKEY_CURRENT_USER\\K":{"v":{"type":"dword","data":9}}}})";
    }
    fs::create_directories(store.file().parent_path());
    fs::create_symlink(target, store.file());
    EXPECT_FALSE(store.query_value(registry_root::current_user, "K", "v"));
}

// The store's folder as a link is not followed either: nothing is read or written where it
// points, and the failure says why.
TEST_F(RegistryStore, ASymbolicLinkInPlaceOfTheFolderIsNotFollowed) {
    const fs::path elsewhere = root.path() / "elsewhere";
    fs::create_directories(elsewhere);
    {
        std::ofstream(elsewhere / store.file().filename())
            << R"({"keys":{"HKEY_CURRENT_USER\\K":{"v":{"type":"dword","data":9}}}})";
    }
    fs::remove_all(store.file().parent_path());
    fs::create_directory_symlink(elsewhere, store.file().parent_path());
    EXPECT_FALSE(store.query_value(registry_root::current_user, "K", "v"));
    EXPECT_FALSE(
        store.set_value(registry_root::current_user, "K", "w", registry_value::from_dword(1)));
    EXPECT_NE(store.last_error().find("is a symbolic link, which is not followed"),
              std::string::npos)
        << store.last_error();
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
}

// Everything below `folder` with its bytes, for a comparison of before and after.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        out[fs::relative(entry.path(), folder).string()] =
            entry.is_regular_file() ? ombi::testing::read_file(entry.path()) : std::string("/");
    return out;
}

// The store's folder, once opened, is the store's for the rest of the process: moved away and
// something else put at its name while the program runs (a link to another folder of the
// user's, or that folder itself), the store goes on in the folder it opened, and nothing is
// made, read or written at what the name leads to now. The short-lived store objects of one
// process all meet the same folder.
TEST(RegistryStoreFolder, AFolderSwappedAfterTheFirstUseIsNotGoneThrough) {
    struct row {
        const char* what;
        // Puts something else at `folder` for `users`, a folder of the user's; returns where
        // the store's folder is now.
        std::function<fs::path(const fs::path& folder, const fs::path& users)> swap;
    };
    const auto exchange = [](const fs::path& a, const fs::path& b) {
        EXPECT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0)
            << std::strerror(errno);
    };
    const row rows[] = {
        {"moved away, a link put at its name",
         [](const fs::path& folder, const fs::path& users) {
             const fs::path moved = folder.parent_path() / "moved";
             fs::rename(folder, moved);
             fs::create_directory_symlink(users, folder);
             return moved;
         }},
        {"exchanged with a link",
         [&](const fs::path& folder, const fs::path& users) {
             const fs::path link = folder.parent_path() / "link";
             fs::create_directory_symlink(users, link);
             exchange(folder, link);
             return link;
         }},
        {"exchanged with another folder of the user's",
         [&](const fs::path& folder, const fs::path& users) {
             exchange(folder, users);
             return users;
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        const fs::path file = root.config() / "ombiquen" / "registry.json";
        const fs::path users = root.path() / "documents";
        ASSERT_TRUE(ombi::testing::write_file(users / "notes.txt", "the user's own words"));
        ASSERT_TRUE(ombi::testing::write_file(
            users / file.filename(),
            R"({"keys":{"HKEY_CURRENT_USER\\K":{"planted":{"type":"dword","data":9}}}})"));
        {
            registry_store store(file);
            ASSERT_TRUE(store.set_value(registry_root::current_user, "K", "first",
                                        registry_value::from_dword(1)))
                << store.last_error();
        }
        const auto planted = tree_of(users);
        const fs::path held = r.swap(file.parent_path(), users);
        const fs::path now_at_name = fs::canonical(file.parent_path());

        registry_store store(file);
        EXPECT_TRUE(store.set_value(registry_root::current_user, "K", "second",
                                    registry_value::from_dword(2)))
            << store.last_error();
        const auto first = store.query_value(registry_root::current_user, "K", "first");
        EXPECT_TRUE(first && first->as_dword() == 1u) << store.last_error();
        EXPECT_FALSE(store.query_value(registry_root::current_user, "K", "planted"))
            << "read where the name leads now";
        EXPECT_TRUE(registry_store(file).query_value(registry_root::current_user, "K", "second"));
        EXPECT_TRUE(registry_store(file).delete_value(registry_root::current_user, "K", "second"));

        EXPECT_EQ(tree_of(now_at_name), planted) << "nothing made or changed there";
        const std::string kept = ombi::testing::read_file(held / file.filename());
        EXPECT_NE(kept.find("\"first\""), std::string::npos) << kept;
    }
}

// The folder removed while the program runs leaves the store nothing to hold: the next call
// walks to it again, makes it, and works there.
TEST(RegistryStoreFolder, AFolderRemovedWhileRunningIsMadeAgain) {
    ombi::testing::test_root root;
    const fs::path file = root.config() / "ombiquen" / "registry.json";
    {
        registry_store store(file);
        ASSERT_TRUE(store.set_value(registry_root::current_user, "K", "before",
                                    registry_value::from_dword(1)))
            << store.last_error();
    }
    fs::remove_all(file.parent_path());
    registry_store store(file);
    ASSERT_TRUE(
        store.set_value(registry_root::current_user, "K", "after", registry_value::from_dword(2)))
        << store.last_error();
    EXPECT_FALSE(store.query_value(registry_root::current_user, "K", "before"));
    const auto after = registry_store(file).query_value(registry_root::current_user, "K", "after");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->as_dword(), 2u);
    EXPECT_NE(ombi::testing::read_file(file).find("\"after\""), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RegistryStore, ProcessesWritingAtOnceLoseNothing) {
    constexpr int processes = 4;
    constexpr int values_each = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            registry_store mine(store.file());
            bool ok = true;
            for (int i = 0; i < values_each; ++i)
                ok = mine.set_value(registry_root::current_user, "Shared",
                                    "p" + std::to_string(p) + "_" + std::to_string(i),
                                    registry_value::from_dword(static_cast<std::uint32_t>(i))) &&
                     ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(store.value_names(registry_root::current_user, "Shared").size(),
              static_cast<std::size_t>(processes * values_each));
}

// A child that is gone: its pid names a writer that can no longer be midway.
pid_t dead_pid() {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// A child that lives (as `uid` when given) until the returned pipe end is closed; it runs as
// that user by the time this returns.
std::pair<pid_t, int> live_child(std::optional<uid_t> uid = std::nullopt) {
    int stop[2], ready[2];
    if (::pipe(stop) != 0 || ::pipe(ready) != 0)
        return {-1, -1};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(stop[1]);
        ::close(ready[0]);
        if (uid && ::setuid(*uid) != 0)
            ::_exit(1);
        ::close(ready[1]);
        char c;
        (void)::read(stop[0], &c, 1);
        ::_exit(0);
    }
    ::close(stop[0]);
    ::close(ready[1]);
    char c;
    (void)::read(ready[0], &c, 1); // the end of the file: the child has switched
    ::close(ready[0]);
    return {pid, stop[1]};
}

// Temporaries of writers killed midway are removed when the store opens, and nothing else.
TEST(RegistryStoreTemporaries, LeftoversOfDeadWritersGoWhenTheStoreOpens) {
    ombi::testing::test_root root;
    const fs::path file = root.path() / "store" / "registry.json";
    fs::create_directories(file.parent_path());
    const bool as_root = ::geteuid() == 0;
    const std::string dead = std::to_string(dead_pid());
    const auto [child, child_pipe] = live_child();
    ASSERT_GT(child, 0);
    std::optional<std::pair<pid_t, int>> foreign;
    if (as_root)
        foreign = live_child(4242);
    struct row {
        std::string name;
        bool removed;
        std::function<void(const fs::path&)> make;
    };
    const auto plain = [](const fs::path& p) { put_private(p, "{\"keys\":{}}"); };
    std::vector<row> rows = {
        {"registry.json.tmp." + dead + ".0", true, plain},
        {"registry.json.tmp." + dead + ".17", true, plain},
        {"registry.json.tmp." + std::to_string(::getpid()) + ".1", false, plain},
        {"registry.json.tmp." + std::to_string(child) + ".2", false, plain},
        {"registry.json.tmp." + dead + ".x", false, plain},
        {"registry.json.tmp." + dead, false, plain},
        {"registry.json.tmp." + dead + ".1.2", false, plain},
        {"registry.json.tmp.-" + dead + ".1", false, plain},
        {"registry.json.tmp." + dead + ".", false, plain},
        {"other.json.tmp." + dead + ".1", false, plain},
        {"registry.json.tmp." + dead + ".4", false,
         [&](const fs::path& p) { fs::create_symlink(root.path() / "elsewhere", p); }},
    };
    if (foreign) {
        rows.push_back({"registry.json.tmp." + std::to_string(foreign->first) + ".3", true, plain});
        rows.push_back({"registry.json.tmp." + dead + ".5", false, [&](const fs::path& p) {
                            plain(p);
                            ASSERT_EQ(::chown(p.c_str(), 4242, 4242), 0);
                        }});
    }
    for (const auto& r : rows)
        r.make(file.parent_path() / r.name);

    registry_store store(file);
    for (const auto& r : rows)
        EXPECT_EQ(fs::exists(fs::symlink_status(file.parent_path() / r.name)), !r.removed)
            << r.name;
    EXPECT_TRUE(
        store.set_value(registry_root::current_user, "K", "v", registry_value::from_dword(1)))
        << store.last_error();

    // The second child holds the first one's pipe as well: close both before waiting.
    ::close(child_pipe);
    if (foreign)
        ::close(foreign->second);
    ::waitpid(child, nullptr, 0);
    if (foreign)
        ::waitpid(foreign->first, nullptr, 0);
}

TEST(RegistryValue, TypedAccessRefusesOtherTypes) {
    EXPECT_FALSE(registry_value::from_string("1").as_dword());
    EXPECT_FALSE(registry_value::from_dword(1).as_string());
    EXPECT_FALSE(registry_value::from_binary({1, 2, 3, 4}).as_dword());
    registry_value short_dword{registry_type::dword, {1, 2}};
    EXPECT_FALSE(short_dword.as_dword());
    EXPECT_EQ(registry_value::from_dword(0x01020304).data, (std::vector<std::uint8_t>{4, 3, 2, 1}));
}

} // namespace

// Another process holding the store's lock (a hung program, or one that holds it to stall the
// others) holds up a call for three seconds of the store's clock, no longer: the call fails,
// with a line, and the next one after the holder let go works.
TEST(RegistryStoreLock, AHeldLockIsWaitedForThreeSecondsThenTheCallFailsWithALine) {
    ombi::testing::test_root root;
    const fs::path file = root.path() / "store" / "registry.json";
    fs::create_directories(file.parent_path());
    fs::path lock_file = file;
    lock_file += ".lock";
    const struct {
        const char* what;
        int held; // the other process's lock
        bool change;
        bool waits;
    } rows[] = {
        {"a query behind a writer", LOCK_EX, false, true},
        {"a change behind a writer", LOCK_EX, true, true},
        {"a change behind a reader", LOCK_SH, true, true},
        {"a query beside a reader", LOCK_SH, false, false},
    };
    std::uint32_t number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ombi::testing::log_capture log;
        ombi::platform::manual_clock time;
        registry_store store(file, time);
        ASSERT_TRUE(store.set_value(registry_root::current_user, "K", "v",
                                    registry_value::from_dword(++number)))
            << store.last_error();
        ombi::platform_testing::lock_holder holder(lock_file, row.held);
        auto call = std::async(std::launch::async, [&] {
            if (row.change)
                return store.set_value(registry_root::current_user, "K", "v",
                                       registry_value::from_dword(number + 100));
            return store.query_value(registry_root::current_user, "K", "v").has_value();
        });
        if (!row.waits) {
            ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_TRUE(call.get()) << store.last_error();
            EXPECT_FALSE(store.busy());
            continue;
        }
        const bool ended = ombi::platform_testing::ends_only_at_the_lock_limit(time, call);
        holder.release();
        ASSERT_TRUE(ended);
        EXPECT_FALSE(call.get());
        EXPECT_TRUE(store.busy());
        const std::string error =
            "cannot lock " + lock_file.string() + ": another process has held it for 3 s";
        EXPECT_EQ(store.last_error(), error);
        EXPECT_TRUE(log.has("platform", 1, "Registry store: " + error + "\n"));
        // Let go of, the store serves again, unchanged by the call that failed.
        const auto value = store.query_value(registry_root::current_user, "K", "v");
        ASSERT_TRUE(value) << store.last_error();
        EXPECT_EQ(value->as_dword(), number);
        EXPECT_FALSE(store.busy());
    }
}

namespace {

// A store in a folder of its own with one value written, on a manual clock, and its lock file.
struct lock_test_store {
    ombi::testing::test_root root;
    fs::path file = root.path() / "store" / "registry.json";
    fs::path lock_file = fs::path(file.string() + ".lock");
    ombi::platform::manual_clock time;
    std::unique_ptr<registry_store> made;

    registry_store& store() { return *made; }

    // False (with the store's error) when the first value cannot be written.
    ::testing::AssertionResult start() {
        fs::create_directories(file.parent_path());
        made = std::make_unique<registry_store>(file, time);
        if (made->set_value(registry_root::current_user, "K", "v", registry_value::from_dword(1)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << made->last_error();
    }
};

} // namespace

// Writers that come and go rewrite the store each time: while it changes, a call waits on past
// the limit (the lock is changing hands); once a whole limit passes with no change, it fails.
TEST(RegistryStoreLock, WhileTheStoreChangesHandsTheWaitGoesOn) {
    using namespace std::chrono_literals;
    lock_test_store fixture;
    ASSERT_TRUE(fixture.start());
    ombi::platform_testing::lock_holder holder(fixture.lock_file, LOCK_EX);
    auto call = std::async(std::launch::async, [&] {
        return fixture.store().query_value(registry_root::current_user, "K", "v").has_value();
    });
    const auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(ombi::platform::file_lock_limit);
    bool waited = ombi::platform_testing::still_waits_through(fixture.time, call, limit - 1ms);
    // Another writer's turn ends just before the limit: the store is written again.
    ASSERT_TRUE(ombi::testing::write_file(
        fixture.file, "{\"keys\": {\"HKEY_CURRENT_USER\\\\K\": {\"v\": {\"type\": \"dword\", "
                      "\"data\": 2}}}}\n"));
    waited = waited && ombi::platform_testing::still_waits_through(fixture.time, call, limit);
    // No change for a whole limit since: the holder stays, and the call gives up.
    const bool ended = waited && ombi::platform_testing::ends_after(fixture.time, call, 1ms);
    holder.release();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(call.get());
    EXPECT_TRUE(fixture.store().busy()) << fixture.store().last_error();
}

// Holders that come and go for ever do not keep a call waiting for ever: a store rewritten
// before each limit (here at every step of the clock) keeps the wait going only up to its cap of
// ten limits, where it fails.
TEST(RegistryStoreLock, AStoreChangingHandsWithoutEndIsWaitedForTenLimitsAtMost) {
    using namespace std::chrono_literals;
    lock_test_store fixture;
    ASSERT_TRUE(fixture.start());
    ombi::platform_testing::lock_holder holder(fixture.lock_file, LOCK_EX);
    auto call = std::async(std::launch::async, [&] {
        return fixture.store().query_value(registry_root::current_user, "K", "v").has_value();
    });
    const auto cap =
        std::chrono::duration_cast<std::chrono::milliseconds>(ombi::platform::file_lock_limit) *
        ombi::platform::file_lock_progress_factor;
    bool waited = true;
    int writes = 0;
    for (auto passed = 0ms; waited && passed < cap - 1ms;) {
        waited = fixture.time.wait_for_waiters(1);
        EXPECT_TRUE(waited) << "the call does not wait on its clock after " << passed.count()
                            << " ms";
        // Another writer's turn ends: the store grows by a byte each time, so that every look
        // sees a change, however coarse the file times and however late the look comes.
        EXPECT_TRUE(ombi::testing::write_file(
            fixture.file, "{\"keys\": {\"HKEY_CURRENT_USER\\\\K\": {\"v\": {\"type\": "
                          "\"dword\", \"data\": 2}}}}" +
                              std::string(++writes, ' ') + "\n"));
        const auto step = std::min(50ms, cap - 1ms - passed);
        fixture.time.advance(step);
        passed += step;
        if (waited && call.wait_for(0s) == std::future_status::ready) {
            ADD_FAILURE() << "ended after " << passed.count() << " ms";
            waited = false;
        }
    }
    // The store changed just before the tenth limit too; the cap ends the wait there all the same.
    const bool ended = waited && ombi::platform_testing::ends_after(fixture.time, call, 1ms);
    holder.release();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(call.get());
    EXPECT_TRUE(fixture.store().busy()) << fixture.store().last_error();
}

namespace {

// How many descriptors of this process are open on the file now at `file`.
int descriptors_of(const fs::path& file) {
    struct stat wanted {};
    if (::stat(file.c_str(), &wanted) != 0)
        return 0;
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == wanted.st_dev &&
            st.st_ino == wanted.st_ino)
            ++count;
    }
    return count;
}

} // namespace

// The lock file replaced at its name while a call waits for it (its holder then lets go of the
// old one): a lock of the old file excludes nobody who opens the name now, so the call takes
// the one at the name and waits for its holder in turn.
TEST(RegistryStoreLock, ALockFileReplacedWhileWaitedForIsTakenAgainAtItsName) {
    using namespace std::chrono_literals;
    lock_test_store fixture;
    ASSERT_TRUE(fixture.start());
    auto old_holder =
        std::make_unique<ombi::platform_testing::lock_holder>(fixture.lock_file, LOCK_EX);
    auto call = std::async(std::launch::async, [&] {
        return fixture.store().set_value(registry_root::current_user, "K", "v",
                                         registry_value::from_dword(2));
    });
    ASSERT_TRUE(fixture.time.wait_for_waiters(1));
    fs::rename(fixture.lock_file, fixture.lock_file.string() + ".old");
    ombi::platform_testing::lock_holder new_holder(fixture.lock_file, LOCK_EX);
    old_holder.reset();
    // The call either ends (having written under a lock nobody else meets) or opens the
    // file now at the name, whose holder it must then wait for.
    const bool reopened = ombi::testing::eventually(
        [&] {
            return call.wait_for(0s) == std::future_status::ready ||
                   descriptors_of(fixture.lock_file) == 2;
        },
        10s);
    const bool waits = call.wait_for(0s) != std::future_status::ready;
    new_holder.release();
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(reopened);
    EXPECT_TRUE(waits) << "written while the holder of the lock file at its name held it";
    EXPECT_TRUE(call.get()) << fixture.store().last_error();
    EXPECT_EQ(fixture.store().query_value(registry_root::current_user, "K", "v")->as_dword(), 2u);
}
