/*
 * Exercises named secrets kept per user: a secret is turned into hex text, sealed by the
 * platform's protected storage and written as a binary value under one registry key. The tests
 * look at this from both ends, through secure_storage itself and through the raw stored value,
 * which they read, damage or replace directly. An item also holds its secret in memory, so where a
 * test must prove that a secret reached the store, it reads it through a new item or another
 * process. Unreadable data is expected to give an empty value and a log line, not an exception.
 */
#include <ombi/util/secure_storage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ombi/platform/protected_storage.h>
#include <ombi/platform/registry_store.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/app_config.h>

#include "ombi/testing/log_capture.h"
using ombi::testing::log_capture;

namespace fs = std::filesystem;
using ombi::platform::registry_root;
using ombi::platform::registry_store;
using ombi::util::secure_storage;
using secure_string = secure_storage::secure_string;

namespace {

constexpr const char* data_key = "Software\\Ombrisk\\OmbiQuen\\Data";

// Reads the raw value past secure_storage; empty when the key or the value does not exist.
std::optional<ombi::platform::registry_value> stored(const std::string& name) {
    return registry_store().query_value(registry_root::current_user, data_key, name);
}

// Runs this test binary again, as another process, for one of the SecureStorageChild tests.
int run_child(const std::string& action, const std::string& value) {
    // The variables are set after the fork, so they exist in the child alone. Everything test_root
    // has put in the environment is inherited, which is how both processes come to use the same
    // store.
    pid_t pid = ::fork();
    if (pid == 0) {
        // Hides the child's test report; stderr stays open.
        std::freopen("/dev/null", "w", stdout);
        ::setenv("OMBI_SECURE_STORAGE_CHILD", action.c_str(), 1);
        ::setenv("OMBI_SECURE_STORAGE_VALUE", value.c_str(), 1);
        const std::string filter = "--gtest_filter=SecureStorageChild.Act";
        ::execl("/proc/self/exe", "secure_storage_child", filter.c_str(), "--gtest_brief=1",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Callers see 0 when the child's test passed, 127 when exec failed and -1 when the child was
    // ended by a signal.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SecureStorageChild, Act) {
    // Unset in an ordinary run of the test program, where this test must do nothing.
    const char* action = std::getenv("OMBI_SECURE_STORAGE_CHILD");
    if (!action)
        GTEST_SKIP() << "runs only as the other process of a secure storage test";
    // Relies on run_child setting both variables together, as a std::string may not be built from
    // null.
    const std::string value = std::getenv("OMBI_SECURE_STORAGE_VALUE");
    secure_storage item("shared_item");
    if (std::string(action) == "set")
        item.set(secure_string(value.begin(), value.end()));
    else
        EXPECT_EQ(item.get(), secure_string(value.begin(), value.end()));
}

TEST(SecureStorage, SecretTravelsBetweenProcesses) {
    // Has to exist before the first run_child, or the child would not inherit the test's own
    // store.
    ombi::testing::test_root root;
    ASSERT_EQ(run_child("set", "from the child"), 0);
    secure_storage item("shared_item");
    EXPECT_EQ(item.get(), secure_string("from the child"));
    item.set(secure_string("from the parent"));
    EXPECT_EQ(run_child("get", "from the parent"), 0);
    // Rules out a child that exits with 0 without comparing, for instance because its filter
    // matched no test.
    EXPECT_NE(run_child("get", "something else"), 0); // the child really compares
}

TEST(SecureStorage, FirstUseCreatesKeyAndValue) {
    ombi::testing::test_root root;
    log_capture logs;
    secure_storage item(ombi::app_config::secure_storage_value_name());
    EXPECT_TRUE(item.get().empty());
    EXPECT_TRUE(logs.has("util", 2, "There is no data key in the registry!\n"));
    // Reading must leave the registry as it was; the key is created by the first `set`.
    EXPECT_FALSE(registry_store().key_exists(registry_root::current_user, data_key));

    item.set(secure_string("analytics password"));
    ASSERT_TRUE(stored(ombi::app_config::secure_storage_value_name()));
    EXPECT_EQ(stored(ombi::app_config::secure_storage_value_name())->type,
              ombi::platform::registry_type::binary);
    // A new item has nothing in memory, so this value can only come from the store.
    EXPECT_EQ(secure_storage(ombi::app_config::secure_storage_value_name()).get(),
              secure_string("analytics password"));
}

TEST(SecureStorage, StoredPlaintextIsUpperCaseHexOfTheSecret) {
    ombi::testing::test_root root;
    secure_storage item("item");
    // The bytes are chosen for the hex step: 0x0a and 0x0b need a leading zero, and 0xff would
    // come out wrong if it were widened as a signed char. Together they give "0A", "0B" and "FF".
    item.set(secure_string("\x0a\x0b\xff", 3));
    auto blob = stored("item");
    ASSERT_TRUE(blob);
    // The secret itself never appears in the store.
    EXPECT_EQ(std::search(blob->data.begin(), blob->data.end(), std::begin("0A0BFF"),
                          std::end("0A0BFF") - 1),
              blob->data.end());
    // Unsealing with the platform call shows the exact text inside the blob, which a round trip
    // through secure_storage would hide.
    auto plain = ombi::platform::protected_storage::unprotect(blob->data.data(), blob->data.size());
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->data.begin(), plain->data.end()), "0A0BFF");
    EXPECT_EQ(plain->description, "OmbiQuen Secure Storage");
}

TEST(SecureStorage, SameSecretIsWrittenOnce) {
    ombi::testing::test_root root;
    secure_storage item("item");
    // Every save seals with a fresh nonce, so a rewrite would change the stored bytes.
    item.set(secure_string("one"));
    // Keeps a copy of the sealed bytes to compare with after the later calls.
    const auto first = stored("item")->data;
    item.set(secure_string("one"));
    // Equal bytes mean that the second call did not write at all.
    EXPECT_EQ(stored("item")->data, first);
    item.set(secure_string("two"));
    EXPECT_NE(stored("item")->data, first);
}

TEST(SecureStorage, ItemNames) {
    ombi::testing::test_root root;
    // Accepted names are made of lower-case ASCII letters and underscores, with at least one
    // character.
    const struct {
        const char* name;
        bool accepted;
    } rows[] = {
        {"abc", true}, {"_", true},    {"___", true}, {"a_b_c", true}, {"Abc", false},
        {"a1", false}, {"a-b", false}, {"", false},   {"a b", false},  {"\xc3\xa9", false},
    };
    for (const auto& row : rows) {
        if (row.accepted) {
            EXPECT_NO_THROW(secure_storage{row.name}) << row.name;
        } else {
            try {
                secure_storage item(row.name);
                ADD_FAILURE() << "accepted " << row.name;
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "the specified key contains invalid characters!");
            }
        }
    }
    // A lone 0xff byte is not valid UTF-8, so it fails with another exception type than the
    // "\xc3\xa9" row, which is valid text but holds a letter that is not allowed.
    EXPECT_THROW(secure_storage{"\xff"}, std::range_error);
}

TEST(SecureStorage, DamagedOrForeignDataGivesAnEmptyValue) {
    ombi::testing::test_root root;
    log_capture logs;
    secure_storage("item").set(secure_string("secret"));
    // Copies the whole registry value, so that it goes back with its type unchanged and only its
    // data altered.
    auto value = *stored("item");
    // Flips a single bit in the middle and keeps the length, so the damage can be noticed only by
    // checking the content.
    value.data[value.data.size() / 2] ^= 0x40;
    ASSERT_TRUE(registry_store().set_value(registry_root::current_user, data_key, "item", value));

    // Drops what the setup logged, so a match below must come from reading the damaged item.
    logs.clear();
    // The failed read leaves this item empty. Its later `set` with the same "secret" therefore
    // counts as a change and is not skipped.
    secure_storage damaged("item");
    EXPECT_TRUE(damaged.get().empty());
    bool logged = false;
    // The error number after "GLE " is left open, so lines are matched by their beginning.
    for (const auto& line : logs.lines())
        logged |= line.channel == "util" && line.level == 2 &&
                  line.message.rfind("Failed to unprotect data with GLE ", 0) == 0;
    EXPECT_TRUE(logged);
    // The next set writes the item again, now readable.
    damaged.set(secure_string("secret"));
    EXPECT_EQ(secure_storage("item").get(), secure_string("secret"));

    // Sealed under another user's key: same outcome.
    fs::remove(ombi::platform::protected_storage::default_key_file());
    // The line before last read this item successfully, so an empty value now can only result from
    // the removed key file.
    EXPECT_TRUE(secure_storage("item").get().empty());
}

TEST(SecureStorage, MissingValueUnderAnExistingKey) {
    ombi::testing::test_root root;
    log_capture logs;
    // The key exists but the value does not, which is logged differently from the missing key in
    // FirstUseCreatesKeyAndValue.
    ASSERT_TRUE(registry_store().create_key(registry_root::current_user, data_key));
    EXPECT_TRUE(secure_storage("item").get().empty());
    EXPECT_TRUE(logs.has("util", 2, "Failed to get data length with GLE 2\n"));
}

TEST(SecureStorage, UndecodableStoredTextReadsAsAbsent) {
    ombi::testing::test_root root;
    log_capture logs;
    // `plain` is sealed as it stands. "0G" has a character that is no hex digit, "ABC" has an odd
    // number of digits, and "ab" is the valid case, giving the single byte 0xab.
    const struct {
        std::string plain;
        const char* error; // nullptr: the text decodes
    } rows[] = {{"0G", "non-hex input"}, {"ABC", "not enough input"}, {"ab", nullptr}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.plain);
        // Sealing is done correctly here, so unsealing succeeds and a failure must come from the
        // hex step. The description "d" is not the one `set` writes, and the row that decodes
        // shows that it does not matter when reading.
        auto blob = ombi::platform::protected_storage::protect(
            reinterpret_cast<const std::uint8_t*>(row.plain.data()), row.plain.size(), "d");
        ASSERT_TRUE(blob);
        ASSERT_TRUE(registry_store().set_value(registry_root::current_user, data_key, "item",
                                               ombi::platform::registry_value::from_binary(*blob)));
        logs.clear();
        if (!row.error) {
            EXPECT_EQ(secure_storage("item").get(), secure_string("\xab")); // lower case accepted
            continue;
        }
        // The pointer lets construction take place inside the no-throw check while the item lives
        // on for the lines below.
        std::unique_ptr<secure_storage> item;
        ASSERT_NO_THROW(item = std::make_unique<secure_storage>("item"));
        EXPECT_TRUE(item->get().empty());
        EXPECT_TRUE(logs.has(
            "util", 2, std::string("Failed to decode the protected data: ") + row.error + "\n"));
        // The next set replaces the damaged item.
        item->set(secure_string("fresh"));
        EXPECT_EQ(secure_storage("item").get(), secure_string("fresh"));
    }
}

TEST(SecureStorage, FailedSaveKeepsTheValue) {
    ombi::testing::test_root root;
    log_capture logs;
    // Created while the store still works; only the saves that follow are made to fail.
    secure_storage item("item");
    // The store file cannot be written: its folder is a file.
    root.set_env("OMBI_REGISTRY_FILE", (root.path() / "file" / "registry.json").string());
    // Creates "file" as a regular file, so the registry path below it cannot be opened or created.
    std::fclose(std::fopen((root.path() / "file").c_str(), "w"));
    item.set(secure_string("kept"));
    // `set` reports a failed save through the log alone, and the item goes on serving the new
    // value.
    EXPECT_EQ(item.get(), secure_string("kept"));
    EXPECT_TRUE(logs.has("util", 2,
                         std::string("Failed to create home for safe data @") + data_key + "\n"));

    // Once the store can be written again, setting the same value writes it after all.
    root.set_env("OMBI_REGISTRY_FILE", root.registry_file().string());
    // The value in memory is already "kept", yet this call must write. A failed save may not count
    // as saved, or the skipping checked in SameSecretIsWrittenOnce would lose the secret for good.
    item.set(secure_string("kept"));
    EXPECT_EQ(secure_storage("item").get(), secure_string("kept"));
}

} // namespace
