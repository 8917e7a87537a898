/*
 * Tests the autostart entry and the settings synchronisation of installation_utils in folders
 * below a test_root, with environment variables placing the program where a case needs it. The
 * autostart tests create the entry and then read back the registry store and the desktop file,
 * whose quoting is also put before the desktop's validator. The settings tests install into a
 * folder, write a master and a user file, set their ages and call synchronize_settings(). What it
 * did is judged from the user's file, its permissions and the captured log. A folder must be
 * installed before the master file is written, because that file lies beside the program.
 */
#include <ombi/util/installation_utils.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include <ombi/platform/known_folders.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/app_config.h>
#include <ombi/util/registry.h>

#include "ombi/testing/fifo_guard.h"
#include "ombi/testing/log_capture.h"
using ombi::testing::log_capture;

namespace fs = std::filesystem;
namespace iu = ombi::util::installation_utils;
using json = nlohmann::json;

namespace {

// A file that is missing or cannot be opened reads as an empty string, without an error of its
// own.
std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is complete on disk
    // before the next step reads the file or changes its time.
    std::ofstream(file) << text;
}

// One call has to produce both forms of the entry, and one removal has to undo both. The two hold
// the same command line: the quoted program path followed by --startup.
TEST(Autolaunch, EntryInTheRegistryStoreAndTheAutostartFolder) {
    ombi::testing::test_root root;
    log_capture logs;
    iu::create_autolaunch_registry_entry();

    const std::string exe = ombi::platform::executable_path().string();
    EXPECT_EQ(ombi::util::registry::read_string(iu::autolaunch_registry_key, "OmbiQuen"),
              "\"" + exe + "\" --startup");
    EXPECT_TRUE(logs.has("util", 3,
                         "Creating autolaunch registry entry in the path: "
                         "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\n"));

    const fs::path desktop = root.config() / "autostart" / "OmbiQuen.desktop";
    EXPECT_EQ(iu::autostart_desktop_entry_path(), desktop);
    const std::string entry = read(desktop);
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    // The line break in front ties the match to the start of a line; without it a search for
    // "Exec=" would also be satisfied by a "TryExec=" line.
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=\"" + exe + "\" --startup\n"), std::string::npos) << entry;

    iu::remove_autolaunch_registry_entry();
    EXPECT_EQ(ombi::util::registry::read_string(iu::autolaunch_registry_key, "OmbiQuen"), "");
    EXPECT_FALSE(fs::exists(desktop));
}

// The keys of the [Desktop Entry] group of a desktop entry file.
std::map<std::string, std::string> desktop_keys(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    std::string line;
    bool in_entry = false;
    while (std::getline(lines, line)) {
        // A group header switches collecting on or off, so keys of other groups in the same file,
        // such as actions, do not overwrite those of the main group.
        if (!line.empty() && line[0] == '[') {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        // The split is at the first equals sign, so "A=b=c" gives key A with value "b=c". Blanks
        // are kept as they are, and a repeated key keeps its last value. A line with an equals
        // sign is not empty, so its first character can be read.
        if (in_entry && equals != std::string::npos && line[0] != '#')
            keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

// The autostart entry and the menu entry the installation ships describe the same program:
// a session that shows both (its start-up list, its menu) names and draws them alike, and a
// dock matches the window started from either to it by the window's class.
TEST(Autolaunch, TheAutostartEntryMatchesTheInstalledMenuEntry) {
    // The menu entry is taken from the source tree, in the deploy folder next to the test source
    // folder, so this test cannot run without the variable.
    const char* source = std::getenv("OMBI_TEST_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const auto menu = desktop_keys(read(fs::path(source) / ".." / "deploy" / "OmbiQuen.desktop"));
    ASSERT_FALSE(menu.empty());
    ombi::testing::test_root root;
    iu::create_autolaunch_registry_entry();
    const auto autostart = desktop_keys(read(iu::autostart_desktop_entry_path()));
    for (const char* key : {"Type", "Name", "Comment", "Icon", "Terminal", "StartupWMClass"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(menu.count(key));
        EXPECT_EQ(autostart.count(key) ? autostart.at(key) : "<none>", menu.at(key));
    }
    // The menu starts the program through the link the installation puts on the PATH.
    EXPECT_EQ(menu.at("Exec"), ombi::app_config::product_name());
    EXPECT_EQ(menu.at("TryExec"), ombi::app_config::product_name());
    // The desktop entry format ends each item of a list with a semicolon, the last one too.
    EXPECT_EQ(menu.at("Categories").back(), ';');
    // The autostart entry, unlike the menu entry, names the program by its full path, so it does
    // not depend on the PATH of the session.
    EXPECT_EQ(autostart.at("Exec"),
              "\"" + ombi::platform::executable_path().string() + "\" --startup");
}

TEST(Autolaunch, PathsWithSpecialCharactersAreQuotedForTheDesktopEntry) {
    ombi::testing::test_root root;
    // The name puts a blank, a dollar sign, double quotes and a percent sign into the program
    // path, all of which mean something in an Exec line.
    const fs::path odd = root.path() / "my $dir \"x\" 100%";
    fs::create_directories(odd);
    root.set_env("OMBI_EXE_DIR", odd.string());
    iu::create_autolaunch_registry_entry();
    const std::string entry = read(iu::autostart_desktop_entry_path());
    // The variable replaces only the folder of the program; the file name is still that of the
    // running test, read from the process link.
    const std::string name = fs::read_symlink("/proc/self/exe").filename().string();
    // Inside quotes $ and " take a backslash, which the file format doubles; % is doubled.
    const std::string expected = "Exec=\"" + root.path().string() +
                                 "/my \\\\$dir \\\\\"x\\\\\" 100%%/" + name + "\" --startup\n";
    EXPECT_NE(entry.find(expected), std::string::npos) << entry;
}

// What the desktop's own validator (desktop-file-utils, in the package list) says of an entry:
// empty when it passes.
std::string desktop_validator_complaints(const fs::path& entry) {
    // Single quotes keep the shell from expanding the dollar sign and double quotes in the path,
    // so the path itself must not contain a single quote. Error output is joined to standard
    // output because popen reads only the latter.
    const std::string command = "desktop-file-validate '" + entry.string() + "' 2>&1";
    std::string said;
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return "desktop-file-validate could not be run";
    char buffer[512];
    // Reading to the end before pclose() keeps the validator from stalling on a full pipe.
    while (std::fgets(buffer, sizeof buffer, out))
        said += buffer;
    const int status = pclose(out);
    if (status != 0 && said.empty())
        said = "desktop-file-validate failed (is desktop-file-utils installed?)";
    // The exit status decides. Remarks printed by a validator that still passes the file are
    // dropped.
    return status == 0 ? std::string() : said;
}

// The installed menu entry and the autostart entry, from a plain folder and from one whose
// name needs quoting, are entries the target desktop reads without complaint.
TEST(Autolaunch, BothEntriesPassTheDesktopsValidator) {
    const char* source = std::getenv("OMBI_TEST_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(desktop_validator_complaints(fs::path(source) / ".." / "deploy" / "OmbiQuen.desktop"),
              "");
    // The empty name is the plain case and leaves the program folder as it is. Each pass has its
    // own test_root, so the folder and the entry of one pass do not reach the next.
    for (const char* folder : {"", "my $dir \"x\" 100%"}) {
        SCOPED_TRACE(folder);
        ombi::testing::test_root root;
        if (*folder) {
            const fs::path odd = root.path() / folder;
            fs::create_directories(odd);
            root.set_env("OMBI_EXE_DIR", odd.string());
        }
        iu::create_autolaunch_registry_entry();
        EXPECT_EQ(desktop_validator_complaints(iu::autostart_desktop_entry_path()), "");
    }
}

// A link planted at the temporary name of the entry does not make the program write through it.
TEST(Autolaunch, ALinkAtTheTemporaryNameIsNotFollowed) {
    ombi::testing::test_root root;
    const fs::path victim = root.path() / "victim";
    write(victim, "precious");
    fs::path temp = iu::autostart_desktop_entry_path();
    // The link only tests something if it sits at the exact name the writer uses for its temporary
    // file, so this suffix has to match the one used there.
    temp += ".temp";
    fs::create_directories(temp.parent_path());
    fs::create_symlink(victim, temp);
    iu::create_autolaunch_registry_entry();
    EXPECT_EQ(read(victim), "precious");
    // symlink_status looks at the entry itself. A plain status would follow a link and report a
    // regular file even if the planted link had been moved to the final name.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(iu::autostart_desktop_entry_path())));
    EXPECT_EQ(read(iu::autostart_desktop_entry_path()).rfind("[Desktop Entry]\n", 0), 0u);
}

// An installation in <program files>/Ombi/OmbiQuen with a master settings file beside the program.
class SettingsSync : public ::testing::Test {
protected:
    // Both program folders are redirected below the test root, so whether an installation counts
    // as machine-wide depends on nothing outside it.
    void SetUp() override {
        root.set_env("OMBI_PROGRAM_FILES_DIR", (root.path() / "ProgramFiles").string());
        root.set_env("OMBI_PROGRAM_FILES_X86_DIR", (root.path() / "ProgramFilesX86").string());
    }
    // Moves the program as the code under test sees it; nothing is copied into the folder.
    void install_in(const fs::path& folder) {
        fs::create_directories(folder);
        root.set_env("OMBI_EXE_DIR", folder.string());
    }
    fs::path machine_wide() const { return root.path() / "ProgramFiles" / "Ombi" / "OmbiQuen"; }
    fs::path master() const { return ombi::app_config::master_settings_json_path(); }
    fs::path user() const { return ombi::app_config::settings_json_path(); }
    // Gives the file a modification time `seconds` away from now.
    static void age(const fs::path& file, int seconds) {
        // A negative number makes the file older. Setting the age outright keeps the tests
        // independent of the time stamp resolution, since two files written one after the other
        // may carry the same time.
        fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
    }

    ombi::testing::test_root root;
    log_capture logs;
};

TEST_F(SettingsSync, MachineWideInstallationsAreRecognised) {
    // The comparison goes by whole folder names and ignores letter case: a folder below the
    // installation counts, while OmbiQuenOther does not, although its path begins with the same
    // text.
    const struct {
        fs::path folder;
        bool admin;
    } rows[] = {
        {machine_wide(), true},
        {root.path() / "PROGRAMFILES" / "ombi" / "ombiquen", true}, // letter case
        {root.path() / "ProgramFilesX86" / "Ombi" / "OmbiQuen" / "bin", true},
        {root.path() / "ProgramFiles" / "Ombi" / "OmbiQuenOther", false},
        {root.path() / "home" / "apps" / "OmbiQuen", false},
    };
    for (const auto& row : rows) {
        install_in(row.folder);
        // Drops the lines of the previous row, so that the log check below can only be met by this
        // one.
        logs.clear();
        EXPECT_EQ(iu::is_admin_installation(), row.admin) << row.folder;
        EXPECT_TRUE(
            logs.has("util", 3, "App Installation Directory is: " + row.folder.string() + "\n"));
    }
}

TEST_F(SettingsSync, PerUserInstallationTouchesNothing) {
    install_in(root.path() / "home" / "apps");
    // A master is present and the user has no file, so the per-user installation is the only thing
    // that holds back the copy.
    write(master(), R"({"language":"de"})");
    iu::synchronize_settings();
    EXPECT_TRUE(logs.has("util", 3, "IsAdmin Installation ? 0\n"));
    EXPECT_FALSE(fs::exists(user()));
    // Not even the settings folder may be created in this case.
    EXPECT_FALSE(fs::exists(user().parent_path()));
}

TEST_F(SettingsSync, MasterIsCopiedWhenTheUserHasNone) {
    install_in(machine_wide());
    write(master(), R"({"language":"de"})");
    iu::synchronize_settings();
    EXPECT_TRUE(logs.has("util", 3, "IsAdmin Installation ? 1\n"));
    EXPECT_TRUE(logs.has("util", 3,
                         "But current user storage directory: " + user().parent_path().string() +
                             " doesn't exist. So creating that first.\n"));
    EXPECT_EQ(read(user()), R"({"language":"de"})");
    // The copy gets mode 0600, so other accounts cannot read it, and this is set without regard to
    // the permissions of the master.
    EXPECT_EQ(fs::status(user()).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << "the settings are the user's own";
}

// With neither file present the call must end with a log line and must not leave an empty user
// file.
TEST_F(SettingsSync, NoMasterNoCopy) {
    install_in(machine_wide());
    iu::synchronize_settings();
    EXPECT_TRUE(logs.has("util", 3,
                         "Master copy of settings.json doesn't exist at: " + master().string() +
                             " as well :(\n"));
    EXPECT_FALSE(fs::exists(user()));
}

TEST_F(SettingsSync, OlderMasterIsNotMerged) {
    install_in(machine_wide());
    write(master(), R"({"language":"de"})");
    write(user(), R"({"language":"fr"})");
    // The master is made a hundred seconds older than the user file just written. The languages
    // differ, so a merge would show in the text.
    age(master(), -100);
    iu::synchronize_settings();
    EXPECT_TRUE(logs.has("util", 3,
                         "Not merging settings since the installed settings.json file is older\n"));
    EXPECT_EQ(read(user()), R"({"language":"fr"})");
}

TEST_F(SettingsSync, NewerMasterIsMergedMemberByMember) {
    install_in(machine_wide());
    // The master holds each kind of value the merge treats differently: an object, a string, a
    // number, a boolean and an array.
    write(master(), R"({"analytics":{"enabled":true,"userPrompted":true},"language":"de","volume":3,
                        "autostart":false,"list":[1]})");
    write(user(), R"({"language":"fr","theme":"dark","crash_reporting":{"other":1},"volume":9})");
    // The user file has to be the older one, or the merge is skipped.
    age(user(), -100);
    iu::synchronize_settings();

    const json merged = json::parse(read(user()));
    EXPECT_EQ(merged["analytics"], json::parse(R"({"enabled":true,"userPrompted":true})"));
    // The two flags of the master's analytics object are carried over into crash_reporting as
    // well, while the member the user already had there stays.
    EXPECT_EQ(merged["crash_reporting"],
              json::parse(R"({"enabled":true,"userPrompted":true,"other":1})"));
    // Strings and booleans of the master replace the user's: "fr" becomes "de", and autostart is
    // added.
    EXPECT_EQ(merged["language"], "de");
    EXPECT_EQ(merged["autostart"], false);
    EXPECT_EQ(merged["theme"], "dark"); // not named by the master: kept
    EXPECT_EQ(merged["volume"], 9);     // numbers are not copied
    EXPECT_FALSE(merged.contains("list"));
    // Members that are not copied leave a trace in the log, one line for each key.
    EXPECT_TRUE(
        logs.has("util", 3, "Ignoring json node with key: volume while merging settings.json\n"));
    EXPECT_TRUE(
        logs.has("util", 3, "Ignoring json node with key: list while merging settings.json\n"));
    EXPECT_TRUE(logs.has("util", 3, "Settings merged on to the file: " + user().string() + "\n"));
    // Four blanks of indentation and a final line break.
    const std::string text = read(user());
    // The JSON library keeps object keys sorted by default, so parsing the file and writing it out
    // again gives the same bytes and the whole text can be compared.
    EXPECT_EQ(text, merged.dump(4) + "\n");
    EXPECT_EQ(fs::status(user()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Flags absent from the master's analytics object arrive in crash_reporting as nulls, not as
// missing members. The user's value there was a plain boolean, which is replaced by an object.
TEST_F(SettingsSync, AnalyticsWithoutFlagsGivesNulls) {
    install_in(machine_wide());
    write(master(), R"({"analytics":{}})");
    write(user(), R"({"crash_reporting":true})");
    age(user(), -100);
    iu::synchronize_settings();
    const json merged = json::parse(read(user()));
    EXPECT_EQ(merged["crash_reporting"], json::parse(R"({"enabled":null,"userPrompted":null})"));
}

TEST_F(SettingsSync, InvalidFilesLeaveTheUserFileAlone) {
    install_in(machine_wide());
    // In turn: a broken master, a broken user file, a user file that is an array and not an
    // object, and 3000 nested arrays in the master and then in the user file. The nested ones are
    // well-formed JSON, so only their depth can lead to the refusal.
    const struct {
        std::string master, user;
    } rows[] = {
        {"{ broken", R"({"language":"fr"})"},
        {R"({"language":"de"})", "{ broken"},
        {R"({"language":"de"})", "[1, 2]"},
        {R"({"language":"de","deep":)" + std::string(3000, '[') + std::string(3000, ']') + "}",
         R"({"language":"fr"})"},
        {R"({"language":"de"})",
         R"({"language":"fr","deep":)" + std::string(3000, '[') + std::string(3000, ']') + "}"},
    };
    for (const auto& row : rows) {
        write(master(), row.master);
        write(user(), row.user);
        // The user file is older in each row, so a merge is due and only the invalid content can
        // stop it.
        age(user(), -100);
        iu::synchronize_settings();
        // Compared as text, so even a rewrite with other spacing would fail.
        EXPECT_EQ(read(user()), row.user);
    }
}

// The user's settings folder as a symbolic link is not followed: nothing is copied or merged
// into the folder it points at, with a line.
TEST_F(SettingsSync, ALinkedUserFolderIsNotSynchronized) {
    install_in(machine_wide());
    const fs::path users = root.path() / "users";
    const struct {
        const char* what;
        const char* user; // the file where the link points, nullptr for none
    } rows[] = {
        {"would be copied", nullptr},
        {"would be merged", R"({"language":"fr"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(users);
        // Removes the link left by the previous row and not what it points at, which is why the
        // target folder is cleared separately before it.
        fs::remove_all(user().parent_path());
        fs::create_directories(users);
        fs::create_directory_symlink(users, user().parent_path());
        write(master(), R"({"language":"de"})");
        if (row.user) {
            write(users / user().filename(), row.user);
            // Makes the merge due, so that the link is the only reason for leaving the file alone.
            age(users / user().filename(), -100);
        }
        logs.clear();
        iu::synchronize_settings();
        EXPECT_TRUE(logs.has("util", 2,
                             "Not synchronizing the settings: the folder " +
                                 user().parent_path().string() +
                                 " is a symbolic link, which is not followed\n"));
        // With a file behind the link its text must be unchanged; without one the target folder
        // must still be empty, which also rules out a leftover temporary file.
        if (row.user)
            EXPECT_EQ(read(users / user().filename()), row.user);
        else
            EXPECT_TRUE(fs::is_empty(users));
    }
}

// The user's settings file is read, looked at and replaced in its folder only as the user's own
// file: one that is a link to another file, or another name of one, is neither read nor merged
// into, and the file it names stays as it was.
TEST_F(SettingsSync, AUsersFileThatIsALinkIsNotMergedThrough) {
    install_in(machine_wide());
    const fs::path other = root.path() / "other.json";
    const std::string others = R"({"language":"fr","private":"of another file"})";
    const struct {
        const char* what;
        // Builds the user's file as a link to the target. The lambdas capture nothing and so
        // convert to plain function pointers, which can be compared further down.
        void (*make)(const fs::path& target, const fs::path& at);
    } rows[] = {
        {"a symbolic link",
         [](const fs::path& target, const fs::path& at) { fs::create_symlink(target, at); }},
        {"a hard link",
         [](const fs::path& target, const fs::path& at) { fs::create_hard_link(target, at); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(user().parent_path());
        fs::create_directories(user().parent_path());
        write(other, others);
        // The time belongs to the file both names lead to, so the user's file looks older than the
        // master through either kind of link and a merge would be due.
        age(other, -100);
        row.make(other, user());
        write(master(), R"({"language":"de"})");
        iu::synchronize_settings();
        EXPECT_EQ(read(other), others);
        // Left as it was: not merged into, nor replaced by a merge of what it names.
        EXPECT_EQ(read(user()), others);
        // The pointer comparison picks out the symbolic link row: there the link itself must still
        // be in place, while the hard link must not have turned into a symbolic one.
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(user())), row.make == rows[0].make);
    }
}

// A FIFO in place of either settings file is refused without waiting for a writer.
TEST_F(SettingsSync, FifosAreRefusedWithoutWaiting) {
    install_in(machine_wide());
    // A plain open of a FIFO for reading blocks until somebody opens it for writing, so a missing
    // check would show up as a hang, not as a wrong result.
    const struct {
        const char* what;
        bool master_fifo;
        bool user_fifo;
        bool user_file;
    } rows[] = {
        {"master is a FIFO, no user file", true, false, false},
        {"master is a FIFO, older user file", true, false, true},
        {"user file is a FIFO", false, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A FIFO left from the previous row has to go first: opening it to write the next settings
        // text would itself wait, for a reader.
        fs::remove(master());
        fs::remove(user());
        if (row.master_fifo)
            make_fifo(master());
        else
            write(master(), R"({"language":"de"})");
        if (row.user_fifo)
            make_fifo(user());
        if (row.user_file)
            write(user(), R"({"language":"fr"})");
        // Ages whatever stands at the user's path, so that a merge would be due. Changing the time
        // does not open the file, so a FIFO can be aged too.
        if (row.user_file || row.user_fifo)
            age(user(), -100);
        // Both paths are handed over along with the call, so that the helper can watch whichever
        // of them is a FIFO in this row.
        expect_no_wait_on_fifos({master(), user()}, [] { iu::synchronize_settings(); });
        if (row.user_file) {
            EXPECT_EQ(read(user()), R"({"language":"fr"})");
        }
        // Applies to the first row only: a refused master must not leave a user file behind.
        if (!row.user_file && !row.user_fifo) {
            EXPECT_FALSE(fs::exists(user()));
        }
    }
}

} // namespace
