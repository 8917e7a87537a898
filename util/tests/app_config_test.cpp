/*
 * Pins the application's fixed names, its folder layout and its user name hash to literal expected
 * values. The path tests create a test_root and build their expectations from the folders it
 * reports, so the results do not depend on the machine's real folders. Most checks are tables of
 * actual and expected pairs, walked with EXPECT_EQ so that one mismatch does not hide the rest.
 */
#include <gtest/gtest.h>

#include <functional>

#include <ombi/platform/kit/system_info.h>
#include <ombi/util/app_config.h>

#include <ombi/testing/test_root.h>

namespace fs = std::filesystem;
namespace cfg = ombi::app_config;

// The storage key and description are among these rows, so changing one of them in the
// configuration fails here first.
TEST(AppConfig, Constants) {
    const std::pair<std::string, const char*> rows[] = {
        {cfg::product_name(), "OmbiQuen"},
        {cfg::executable_name(), "OmbiQuen"},
        {cfg::main_window_name(), "OmbiQuenMainWindow"},
        {cfg::app_version(), "1.2.6024.0"},
        {cfg::crash_handler_name(), "ombi_crashpad_handler"},
        {cfg::updater_file_name(), "OmbiQuenUpdater"},
        {cfg::settings_file_name(), "settings.json"},
        {cfg::secure_storage_registry_key(), "Software\\Ombrisk\\OmbiQuen\\Data"},
        {cfg::secure_storage_description(), "OmbiQuen Secure Storage"},
    };
    for (const auto& [value, expected] : rows)
        EXPECT_EQ(value, expected);
    EXPECT_EQ(cfg::websocket_port(), 19010);
}

TEST(AppConfig, FixedStorageNamesHaveTheirForm) {
    const std::string value_name = cfg::secure_storage_value_name();
    // The size is checked as well because the character search alone would also pass for an empty
    // string.
    EXPECT_EQ(value_name.size(), 64u);
    EXPECT_EQ(value_name.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    const std::string key_name = cfg::persisted_key_name();
    EXPECT_EQ(key_name.size(), 128u);
    EXPECT_EQ(key_name.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Stored data is found by these names: they must never change.
    EXPECT_EQ(value_name, "gpnsgwzmbnutxjxicddrwzlnlrozmxcdsyhyxjfwnzcgveleynlwllkwaaarotsg");
    // Only the first 16 of the 128 characters are compared with a literal; the rest is checked for
    // length and alphabet alone.
    EXPECT_EQ(key_name.substr(0, 16), "a61d4daf63fa9ae9");
}

TEST(AppConfig, FoldersAndFilesUnderTheRoot) {
    ombi::testing::test_root root;
    // Both variables must be set before the calls below, which read the environment when they run.
    // They decide the two install candidates.
    root.set_env("OMBI_PROGRAM_FILES_DIR", (root.path() / "opt").string());
    root.set_env("OMBI_PROGRAM_FILES_X86_DIR", (root.path() / "usr_local").string());
    const fs::path data = root.local_app_data() / "OmbiQuen";
    const fs::path exe = root.exe_dir();
    const std::pair<fs::path, fs::path> rows[] = {
        {cfg::module_dir(), exe},
        {cfg::install_folder_path(), exe},
        {cfg::user_data_folder(), data},
        {cfg::updates_folder(), data / "updates"},
        {cfg::downloads_folder(), data / "updates" / "downloads"},
        {cfg::analytics_storage_folder(),
         root.program_data() / "Ombishrd" / "OmbiQuen" / "analytics"},
        {cfg::settings_json_path(), data / "settings.json"},
        {cfg::master_settings_json_path(), exe / "settings.json"},
        {cfg::devio_cache_path(), data / "devio_cache"},
        {cfg::installation_json_path(), data / "updates" / "installation.json"},
        {cfg::current_json_path(), data / "updates" / "current.json"},
        {cfg::next_json_path(), data / "updates" / "next.json"},
        {cfg::crash_handler_path(), exe / "ombi_crashpad_handler"},
        {cfg::updater_key_path(), exe / "OmbiQuenUpdater.pem"},
    };
    for (const auto& [value, expected] : rows)
        EXPECT_EQ(value, expected);
    // Compared as a string because the trailing separator matters here, while install_folder_path
    // in the table has none.
    EXPECT_EQ(cfg::install_folder(), exe.string() + "/")
        << "the installation folder ends with a separator";
    const std::vector<fs::path> candidates{root.path() / "opt" / "Ombi" / "OmbiQuen",
                                           root.path() / "usr_local" / "Ombi" / "OmbiQuen"};
    // Vectors compare element by element, so this fixes the order of the candidates too.
    EXPECT_EQ(cfg::install_folder_candidates(), candidates);
}

TEST(AppConfig, PathsFollowTheEnvironmentOnEveryCall) {
    fs::path first;
    {
        ombi::testing::test_root root;
        first = cfg::settings_json_path();
    }
    ombi::testing::test_root other;
    EXPECT_NE(cfg::settings_json_path(), first);
    EXPECT_EQ(cfg::settings_json_path(), other.local_app_data() / "OmbiQuen" / "settings.json");
}

// The first two rows expect the same hash, so an empty name has to be treated as the name default.
TEST(AppConfig, UserNameHash) {
    const std::pair<const char*, const char*> rows[] = {
        {"", "c21f969b5f03d33d43e04f8f136e7682"},
        {"default", "c21f969b5f03d33d43e04f8f136e7682"},
        {"root", "63a9f0ea7bb98050796b649e85481845"},
    };
    for (const auto& [name, hash] : rows)
        EXPECT_EQ(cfg::user_name_hash_of(name), hash) << name;
    EXPECT_NE(cfg::user_name_hash_of("alice"), cfg::user_name_hash_of("bob"));
    // Ties the parameterless form to the current user's name without a literal, as that name
    // differs between machines.
    EXPECT_EQ(cfg::user_name_hash(),
              cfg::user_name_hash_of(ombi::platform::system_info::instance().user_name()));
    EXPECT_EQ(cfg::default_agent_server(), "ombrisk_wemb_agent-" + cfg::user_name_hash());
}
