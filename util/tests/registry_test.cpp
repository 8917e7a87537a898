/*
 * Checks registry helpers that take one full path, root name included, and split it into a root
 * and a sub key before reaching the store. The first test covers the split alone; the others write
 * and read values in a store set up by test_root. Failures show up as an empty string, a false
 * result or an unchanged output argument, so the tests plant marker values to see that nothing was
 * overwritten.
 */
#include <ombi/util/registry.h>

#include <gtest/gtest.h>

#include <ombi/testing/test_root.h>

using ombi::platform::registry_root;
namespace registry = ombi::util::registry;

namespace {

TEST(RegistryPath, RootAndSubKey) {
    // A `nullopt` root means the path is refused. The backslash after the root name is required,
    // but what follows may be empty: "HKEY_CURRENT_USER\" gives an empty sub key, while the same
    // text without the backslash is refused.
    const struct {
        std::string path;
        std::optional<registry_root> root;
        std::string sub_key;
    } rows[] = {
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
         registry_root::local_machine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"},
        {"HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
         registry_root::current_user, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"},
        {"HKEY_CLASSES_ROOT\\x", registry_root::classes_root, "x"},
        {"HKEY_USERS\\S-1-5\\Software", registry_root::users, "S-1-5\\Software"},
        {"HKEY_CURRENT_USER\\", registry_root::current_user, ""},
        {"HKEY_CURRENT_USER", std::nullopt, "untouched"},           // no backslash after the root
        {"hkey_current_user\\Software", std::nullopt, "untouched"}, // prefixes are exact
        {"HKCU\\Software", std::nullopt, "untouched"},
        {"SOFTWARE\\Ombrisk", std::nullopt, "untouched"},
        {"", std::nullopt, "untouched"},
    };
    for (const auto& row : rows) {
        // Set anew for each row, so a refused path that still wrote to the output would be
        // noticed.
        std::string sub_key = "untouched";
        EXPECT_EQ(registry::root_key_from_path(row.path, sub_key), row.root) << row.path;
        EXPECT_EQ(sub_key, row.sub_key) << row.path;
    }
}

TEST(Registry, StringsAndNumbersByFullPath) {
    ombi::testing::test_root root;
    const std::string key = "HKEY_CURRENT_USER\\Software\\Ombrisk\\Log";
    registry::write_string(key, "path", "\"/opt/Ombi/OmbiQuen\" --startup", /*create=*/false);
    EXPECT_EQ(registry::read_string(key, "path"), ""); // no key, not created
    // The inner quotes and the argument after them belong to the data and must come back
    // unchanged.
    registry::write_string(key, "path", "\"/opt/Ombi/OmbiQuen\" --startup", true);
    EXPECT_EQ(registry::read_string(key, "path"), "\"/opt/Ombi/OmbiQuen\" --startup");
    registry::write_string(key, "path", "second", false); // the key exists now
    EXPECT_EQ(registry::read_string(key, "path"), "second");

    // Stored directly with root and sub key given apart, which also proves that the full path in
    // `key` leads to this same place.
    ASSERT_TRUE(ombi::platform::registry_store().set_value(
        registry_root::current_user, "Software\\Ombrisk\\Log", "logging",
        ombi::platform::registry_value::from_dword(3)));
    std::uint32_t value = 0;
    EXPECT_TRUE(registry::read_dword(key, "logging", value));
    EXPECT_EQ(value, 3u);
    // None of the three failing reads below may touch the output, so one check for 99 after them
    // covers all three.
    value = 99;
    EXPECT_FALSE(registry::read_dword(key, "path", value)); // a string is not a number
    EXPECT_FALSE(registry::read_dword(key, "missing", value));
    EXPECT_FALSE(registry::read_dword("Software\\Ombrisk\\Log", "logging", value)); // no root
    EXPECT_EQ(value, 99u);
    // The type check works in both directions: a number does not read as a string either.
    EXPECT_EQ(registry::read_string(key, "logging"), "");
    // Nothing to assert on: the test passes as long as the call returns without throwing.
    registry::write_string("NOROOT\\x", "v", "d", true); // fails quietly
}

TEST(Registry, StringsMustFitTheReadBuffer) {
    ombi::testing::test_root root;
    const std::string key = "HKEY_CURRENT_USER\\Software\\Long";
    // The limit lies between 259 and 260 and is counted in UTF-16 units, not bytes or characters.
    const struct {
        std::string data;
        bool fits;
    } rows[] = {
        {std::string(259, 'a'), true},
        {std::string(260, 'a'), false},
        // 259 two-byte characters: 518 bytes but 259 UTF-16 units.
        {[] {
             std::string s;
             for (int i = 0; i < 259; ++i)
                 s += "\xc3\xa9";
             return s;
         }(),
         true},
        // 130 characters of two UTF-16 units each: 260 units.
        {[] {
             std::string s;
             for (int i = 0; i < 130; ++i)
                 s += "\xf0\x9f\x98\x80";
             return s;
         }(),
         false},
        {[] {
             // 129 such characters make 258 units, which fit although they take 516 bytes.
             std::string s;
             for (int i = 0; i < 129; ++i)
                 s += "\xf0\x9f\x98\x80";
             return s;
         }(),
         true},
    };
    for (const auto& row : rows) {
        // Each row overwrites the same value. One that does not fit must read as empty, neither
        // cut to length nor showing the previous row's text.
        registry::write_string(key, "v", row.data, true);
        EXPECT_EQ(registry::read_string(key, "v"), row.fits ? row.data : "") << row.data.size();
    }
}

} // namespace
