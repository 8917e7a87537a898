// Runs the built program as a child, the way the system, the installer and a person start it.
#include "ombi/testing/files.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <ombi/testing/test_root.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct outcome {
    int exit_code = -1; // -1 with `signal` set when the program was killed
    int signal = 0;
    std::string out;
    std::string err;
};

// A fresh home for each run: HOME and every folder the program looks up lie below the test
// root, and Qt gets a platform that needs no display.
class Entry : public ::testing::Test {
protected:
    void SetUp() override {
        const char* program = std::getenv("OMBI_ENTRY_PROGRAM");
        ASSERT_NE(program, nullptr) << "OMBI_ENTRY_PROGRAM names the program under test";
        program_ = program;
        fs::create_directories(root_.path() / "home");
        root_.set_env("HOME", (root_.path() / "home").string());
        root_.set_env("XDG_CACHE_HOME", (root_.path() / "home" / ".cache").string());
        root_.set_env("TMPDIR", root_.temp().string());
        root_.set_env("QT_QPA_PLATFORM", "offscreen");
    }

    outcome run(const std::vector<std::string>& arguments) {
        const fs::path out = root_.path() / "stdout.txt";
        const fs::path err = root_.path() / "stderr.txt";
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<std::string> all{program_};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned =
            posix_spawn(&pid, program_.c_str(), &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        outcome result;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program_ << ": " << spawned;
            return result;
        }
        // The program ends by itself; the limit only keeps a hanging program from hanging
        // the test run.
        int status = 0;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > limit) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "the program did not end within a minute";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (WIFEXITED(status))
            result.exit_code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
        result.out = ombi::testing::read_file(out);
        result.err = ombi::testing::read_file(err);
        return result;
    }

    ombi::testing::test_root root_;
    std::string program_;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The program has no help option; every option it does not know ends it before it starts
// anything visible, with Qt's error text and exit code 1.
TEST_F(Entry, UnknownOptionsEndTheProgramWithQtsErrorText) {
    const struct {
        std::vector<std::string> arguments;
        const char* error;
    } rows[] = {
        {{"--help"}, "Ombi Quen: Unknown option 'help'.\n"},
        {{"-h"}, "Ombi Quen: Unknown option 'h'.\n"},
        {{"--version"}, "Ombi Quen: Unknown option 'version'.\n"},
        {{"--startup", "--no-such-option"}, "Ombi Quen: Unknown option 'no-such-option'.\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.back());
        const outcome result = run(row.arguments);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_TRUE(contains(result.err, row.error)) << result.err;
        EXPECT_FALSE(contains(result.out, "started with:")) << result.out;
    }
}

TEST_F(Entry, KnownOptionsStartTheProgram) {
    const struct {
        std::vector<std::string> arguments;
        const char* started_with;
    } rows[] = {
        {{}, "(no options)"},
        {{"--startup"}, "--startup"},
        {{"--silent", "--startup"}, "--startup --silent"},
        {{"--host", "NONE"}, "(no options)"},
        {{"--host", "OmbiQuenUpdater"}, "--host OmbiQuenUpdater"},
        {{"--host=installer", "--silent"}, "--host installer --silent"},
        // The installer hook's event name and values are positional arguments.
        {{"--log-analytic-event", "install", "admin", "12", "bundleX"}, "--log-analytic-event"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.started_with);
        const outcome result = run(row.arguments);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out.rfind("OmbiQuen 1.2.6024.0\n", 0), 0u) << result.out;
        EXPECT_TRUE(
            contains(result.out, std::string("started with:          ") + row.started_with + "\n"))
            << result.out;
    }
}

TEST_F(Entry, AnEmptyHomeGetsItsUserDataFolder) {
    const outcome result = run({"--startup"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const fs::path user_data = root_.local_app_data() / "OmbiQuen";
    EXPECT_TRUE(contains(result.out, "user data folder:      " + user_data.string() + "\n"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "logging:               off")) << result.out;
    EXPECT_TRUE(contains(result.out, "log-on start entry:    not written")) << result.out;
    EXPECT_TRUE(contains(result.out,
                         "settings file:         " + (user_data / "settings.json").string() + "\n"))
        << result.out;
}

} // namespace
