// Store files the store did not write: hand-edited, cut short, or of another shape. Reads
// refuse them without throwing and say why; the first change keeps the unreadable bytes
// aside; a single bad value spoils neither its neighbours nor the change.
#include <ombi/platform/registry_store.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include <ombi/testing/test_root.h>

namespace fs = std::filesystem;
using ombi::platform::registry_root;
using ombi::platform::registry_store;
using ombi::platform::registry_value;

namespace {

// Writes store files behind the store's back, then uses the store's own calls on them. Each test
// gets a new fixture, and so a folder and store of its own.
class RegistryStoreMalformed : public ::testing::Test {
protected:
    // Writes the bytes exactly as given, with the 0600 mode the store gives its own files, so that
    // the content alone is out of the ordinary.
    void put(const std::string& text) {
        fs::create_directories(store.file().parent_path());
        { std::ofstream(store.file(), std::ios::binary) << text; }
        ::chmod(store.file().c_str(), 0600);
    }
    std::string slurp(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Declared before the store, so the test's folder is in place when the store picks its default
    // file, and outlives it.
    ombi::testing::test_root root;
    registry_store store;
};

TEST_F(RegistryStoreMalformed, AStoreOfTheWrongShapeIsSetAsideWhole) {
    // From no bytes at all, through JSON cut short, to valid JSON whose "keys" is absent or not an
    // object. The last row has a byte order mark and a bare 0xff byte.
    const std::string rows[] = {
        "",
        "{",
        "{ \"keys\": {} ",
        "[1, 2]",
        "\"keys\"",
        "null",
        "{}",
        R"({"keys": []})",
        R"({"keys": "HKEY_CURRENT_USER\\K"})",
        R"({"keys": null})",
        "\xef\xbb\xbf{\"keys\": {\"HKEY_CURRENT_USER\\\\K\": {\xff: 1}}}",
    };
    for (const std::string& text : rows) {
        SCOPED_TRACE(testing::PrintToString(text));
        put(text);
        EXPECT_FALSE(store.key_exists(registry_root::current_user, "K"));
        EXPECT_FALSE(store.query_value(registry_root::current_user, "K", "v"));
        EXPECT_NE(store.last_error().find("is damaged"), std::string::npos) << store.last_error();
        EXPECT_TRUE(store.value_names(registry_root::current_user, "K").empty());

        // The change does not fail on the damaged file: it moves it aside, starts from an empty
        // store and writes the value there.
        ASSERT_TRUE(
            store.set_value(registry_root::current_user, "K", "v", registry_value::from_dword(7)))
            << store.last_error();
        EXPECT_EQ(slurp(store.file().string() + ".damaged"), text);
        EXPECT_EQ(store.query_value(registry_root::current_user, "K", "v")->as_dword(), 7u);
        // Removed so that the next row's comparison cannot be met by this copy, and no numbered
        // older copies pile up.
        fs::remove(store.file().string() + ".damaged");
    }
}

TEST_F(RegistryStoreMalformed, ABadValueIsRefusedAloneAndSurvivesAChange) {
    // Each row is the JSON put in place of one value. The dword rows sit just outside the range,
    // as 4294967296 is one more than 32 bits hold; "abc" has an odd number of hex digits, and
    // "STRING" shows that type names are matched by case.
    const char* rows[] = {
        R"(5)",
        R"("text")",
        R"([])",
        R"({})",
        R"({"type": "string"})",
        R"({"data": "x"})",
        R"({"type": 1, "data": 1})",
        R"({"type": "STRING", "data": "x"})",
        R"({"type": "text", "data": "x"})",
        R"({"type": "string", "data": 5})",
        R"({"type": "string", "data": null})",
        R"({"type": "dword", "data": -1})",
        R"({"type": "dword", "data": 4294967296})",
        R"({"type": "dword", "data": 1.5})",
        R"({"type": "dword", "data": "7"})",
        R"({"type": "binary", "data": "abc"})",
        R"({"type": "binary", "data": "zz"})",
        R"({"type": "binary", "data": [0, 1]})",
    };
    for (const std::string bad : rows) {
        SCOPED_TRACE(bad);
        // For the row 5 the key holds "bad": 5 beside a sound "good" value, so the file as a whole
        // still has the right shape.
        put(R"({"keys": {"HKEY_CURRENT_USER\\K": {"bad": )" + bad +
            R"(, "good": {"type": "string", "data": "kept"}}}})");
        EXPECT_FALSE(store.query_value(registry_root::current_user, "K", "bad"));
        EXPECT_NE(store.last_error().find("is damaged"), std::string::npos) << store.last_error();
        EXPECT_EQ(store.query_value(registry_root::current_user, "K", "good")->as_string(), "kept");

        ASSERT_TRUE(
            store.set_value(registry_root::current_user, "K", "new", registry_value::from_dword(1)))
            << store.last_error();
        // One bad value does not make the whole file damaged, so nothing is moved aside.
        EXPECT_FALSE(fs::exists(store.file().string() + ".damaged"));
        EXPECT_EQ(store.query_value(registry_root::current_user, "K", "good")->as_string(), "kept");
        EXPECT_FALSE(store.query_value(registry_root::current_user, "K", "bad"));
        // The names are bad, good and new: the change wrote the unreadable entry back instead of
        // dropping it, and it is still listed although a query refuses it.
        EXPECT_EQ(store.value_names(registry_root::current_user, "K").size(), 3u);
    }
}

} // namespace
