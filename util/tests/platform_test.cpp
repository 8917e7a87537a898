/*
 * Checks the platform layer against the real Linux system: folders, file opening, machine id,
 * processes, version and file modes. Where a result depends on the environment, a test_root is
 * built first and supplies the expected paths or takes the overriding variables. Process tests use
 * the test program itself and a forked child, as those are the processes whose ids are known for
 * certain.
 */
#include <ombi/util/platform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ombi/testing/test_root.h>

#include "ombi/testing/log_capture.h"
using ombi::testing::log_capture;

namespace fs = std::filesystem;
namespace up = ombi::util::platform;

namespace {

TEST(UtilPlatform, KnownFoldersAndTheLoggingConfiguration) {
    ombi::testing::test_root root;
    EXPECT_EQ(up::get_known_folder_path(up::FOLDERID_LocalAppData), root.local_app_data());
    EXPECT_EQ(up::get_known_folder_path(up::FOLDERID_ProgramData), root.program_data());
    EXPECT_EQ(up::get_logging_config_path(), root.program_data() / "Ombi" / "logging.json");
    EXPECT_EQ(up::get_module_dir(), root.exe_dir());
    EXPECT_EQ(up::get_module_dir_string(), root.exe_dir().string());
}

TEST(UtilPlatform, UnresolvableFolderGivesEmptyPathAndAWarning) {
    ombi::testing::test_root root;
    log_capture logs;
    // A folder with mode 0777 is refused as the temporary folder, which is what makes the lookup
    // fail. The explicit chmod is needed because the umask may strip bits from a newly created
    // folder.
    const fs::path open = root.path() / "open";
    fs::create_directories(open);
    ::chmod(open.c_str(), 0777);
    root.set_env("OMBI_TEMP_DIR", open.string());
    EXPECT_EQ(up::get_known_folder_path(ombi::platform::known_folder::user_temp), fs::path());
    EXPECT_TRUE(logs.has("util", 2, "SHGetKnownFolderPath failed (hr=0x80004005)\n"));
}

TEST(UtilPlatform, FopenFailureIsLogged) {
    ombi::testing::test_root root;
    log_capture logs;
    // Nothing creates this file, so opening it fails with ENOENT, the 2 in the expected message.
    const fs::path missing = root.path() / "missing.txt";
    EXPECT_EQ(up::fopen(missing, "rb"), nullptr);
    EXPECT_TRUE(logs.has(
        "util", 3, "Could not open file \"" + missing.string() + "\" with mode \"rb\", err=2\n"));
    std::FILE* f = up::fopen(root.path() / "new.txt", "wb");
    // Must be an ASSERT: fclose may not be given a null pointer.
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

TEST(UtilPlatform, MachineUuidIsABracedGuid) {
    ombi::testing::test_root root;
    log_capture logs;
    const fs::path file = root.path() / "machine-id";
    root.set_env("OMBI_MACHINE_ID_FILE", file.string());
    // 32 hex digits in mixed case plus a newline. The result is lower case, without the newline,
    // and grouped 8-4-4-4-12 inside braces.
    std::ofstream(file) << "0123456789ABCDEF0123456789abcdef\n";
    EXPECT_EQ(up::get_machine_uuid(), "{01234567-89ab-cdef-0123-456789abcdef}");
    fs::remove(file);
    // With the file gone the answer must be empty, so an id remembered from the first call would
    // fail here. The single log line expected below also shows that the successful call logged
    // nothing.
    EXPECT_EQ(up::get_machine_uuid(), "");
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].level, 1u);
    EXPECT_EQ(logs.lines()[0].message.rfind("GetCurrentHwProfile failed with error ", 0), 0u);
}

TEST(UtilPlatform, ProcessLookupByExactName) {
    const std::string name = fs::read_symlink("/proc/self/exe").filename().string();
    const auto found = up::find_processes_by_name(name);
    // Searches the list for the test's own pid instead of comparing the whole list, since other
    // processes may run under the same name.
    EXPECT_NE(std::find(found.begin(), found.end(), ::getpid()), found.end());
    // The whole name, letter case included, must match.
    for (const std::string& other :
         {name.substr(0, name.size() - 1), name + "x", "X" + name.substr(1)}) {
        const auto none = up::find_processes_by_name(other);
        EXPECT_EQ(std::find(none.begin(), none.end(), ::getpid()), none.end()) << other;
    }
    EXPECT_EQ(up::get_process_id(), ::getpid());
    EXPECT_EQ(up::get_parent_process_id(::getpid()), ::getppid());
    // 0 stands for "no parent found"; the reaped child below gives the same answer.
    EXPECT_EQ(up::get_parent_process_id(0), 0);
}

TEST(UtilPlatform, TerminateProcess) {
    // The child only sleeps until a signal arrives. It leaves through `_exit` so that it can never
    // go on to run the rest of the tests as a second copy.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    EXPECT_EQ(up::get_parent_process_id(child), ::getpid());
    EXPECT_TRUE(up::terminate_process(child));
    int status = 0;
    // Reaping has to come before the second terminate call. Until then the dead child remains a
    // zombie whose pid still accepts signals, so that call could not be expected to fail.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_FALSE(up::terminate_process(child));
    EXPECT_EQ(up::get_parent_process_id(child), 0);
}

TEST(UtilPlatform, VersionsAndModes) {
    EXPECT_NE(up::get_os_version().find("Linux "), std::string::npos);
    EXPECT_TRUE(up::is_windows_version_or_greater(0, 0, 0));
    EXPECT_TRUE(up::is_windows_version_or_greater(2, 6, 0));
    // 0.0.0 and 999.0.0 lie far from any real version, so the results do not hang on the machine
    // running the test.
    EXPECT_FALSE(up::is_windows_version_or_greater(999, 0, 0));

    ombi::testing::test_root root;
    const fs::path file = root.path() / "f";
    std::ofstream(file) << "x";
    EXPECT_EQ(up::chmod(file, 0600), 0);
    struct stat st {};
    ::stat(file.c_str(), &st);
    // The mask drops the file type bits that st_mode carries beside the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Failure is reported as the errno value itself, not as -1.
    EXPECT_EQ(up::chmod(root.path() / "missing", 0600), ENOENT);
}

} // namespace
