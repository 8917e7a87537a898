// Runs the built program as a child, the way the system, the installer and a person start it.
#include "ombi/testing/files.h"
#include "ombi/testing/local_socket.h"
#include "support/x_server.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/any.pb.h>

#include <ombi/platform/kit/async_io.h>
#include <ombi/platform/known_folders.h>
#include <ombi/platform/message_window.h>
#include <ombi/protocol/application.pb.h>
#include <ombi/protocol/corvel.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/protocol/settings.pb.h>
#include <ombi/protocol/updates.pb.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/loopback_http_server.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/app_config.h>
#include <ombi/util/client.h>
#include <ombi/util/frame.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* entry_window = "OmbiQuenMainWindow";

struct outcome {
    int exit_code = -1; // -1 with `signal` set when the program was killed
    int signal = 0;
    std::string out;
    std::string err;
};

// One started program.
struct entry_child {
    pid_t pid = -1;
    fs::path out;
    fs::path err;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What a person sees on standard error apart from the log's records, which the tests switch
// on to read the log, and which go to standard error as well as to `log`: a line that begins as
// a record does ("<channel> <Level> <day> ..."), or that is a line of `log` (of a record of
// several lines).
std::string printed_apart_from_the_log(const std::string& err, const std::string& log) {
    static const std::regex record(
        "^[A-Za-z_]+ [A-Z][a-z]+ (Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} ");
    std::set<std::string> logged;
    std::istringstream log_lines(log);
    for (std::string line; std::getline(log_lines, line);)
        logged.insert(line);
    std::istringstream lines(err);
    std::string printed;
    for (std::string line; std::getline(lines, line);)
        if (!std::regex_search(line, record) && logged.count(line) == 0)
            printed += line + "\n";
    return printed;
}

int entry_count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string entry_hex(pid_t pid) {
    char text[32];
    std::snprintf(text, sizeof text, "%#x", static_cast<unsigned>(pid));
    return text;
}

// A client of the program's API socket (the API tester must be on): sends protobuf envelopes
// and waits for the reply to each.
class entry_api_client {
public:
    // Connects once the server listens (its endpoint may start after the window) and takes the
    // greeting.
    bool connect() {
        const bool connected = ombi::testing::eventually(
            [&] {
                try {
                    client_ = std::make_shared<ombi::util::client>(
                        ombi::platform::local_stream::connect(
                            ombi::app_config::default_agent_server()),
                        [this](ombi::util::client&, const ombi::util::Message& frame) {
                            std::lock_guard<std::mutex> lock(mutex_);
                            frames_.push_back(frame);
                            arrived_.notify_all();
                        },
                        [](ombi::util::client&) {},
                        [](ombi::util::client&, const std::exception&) {}, &queue_);
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            },
            30s);
        std::unique_lock<std::mutex> lock(mutex_);
        return connected && arrived_.wait_for(lock, 30s, [&] { return !frames_.empty(); });
    }
    ~entry_api_client() {
        if (client_)
            if (auto stream = client_->stream())
                stream->close();
        queue_.stop();
        client_.reset();
    }

    // SET `path` with `payload`; the reply's result code, or nothing when none came.
    std::optional<int> set(const std::string& path, const google::protobuf::Message& payload) {
        ombi::protocol::Message request;
        request.set_verb(ombi::protocol::Message::SET);
        request.set_path(path);
        request.set_msg_id("entry-" + std::to_string(++sent_));
        request.mutable_payload()->PackFrom(payload);
        ombi::util::Message frame;
        frame.protocol = "protobuf";
        frame.payload = request.SerializeAsString();
        if (!client_->send(frame))
            return std::nullopt;
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<int> code;
        arrived_.wait_for(lock, 30s, [&] {
            for (const auto& f : frames_) {
                ombi::protocol::Message reply;
                if (reply.ParseFromString(f.payload) && reply.msg_id() == request.msg_id()) {
                    code = reply.result().code();
                    return true;
                }
            }
            return false;
        });
        return code;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<ombi::util::Message> frames_;
    ombi::platform::async_io_queue queue_;
    std::shared_ptr<ombi::util::client> client_;
    int sent_ = 0;
};

// The files and folders below `folder`, for a check that a start made none.
std::vector<std::string> entry_files_below(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        out.push_back(it->path().string());
    return out;
}

// A fresh home for each run: HOME and every folder the program looks up lie below the test
// root, the user name is the test's own (so the single-instance key is too), and Qt gets a
// platform that needs no display.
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
        static int counter = 0;
        root_.set_env("USER",
                      "entry" + std::to_string(::getpid()) + "x" + std::to_string(++counter));
    }
    void TearDown() override {
        for (auto& child : running_)
            if (child.pid > 0) {
                ::kill(child.pid, SIGKILL);
                ::waitpid(child.pid, nullptr, 0);
            }
    }

    // Logging on, to a file per process in the temporary folder, plus `more` flags.
    void enable_logging(const std::string& more = "") {
        std::ofstream(root_.exe_dir() / "features.cfg")
            << "logging_enabled = on\nlogging_to_file_enabled = on\n"
            << more;
    }

    entry_child start(const std::vector<std::string>& arguments) {
        static int counter = 0;
        entry_child child;
        child.out = root_.path() / ("stdout" + std::to_string(++counter) + ".txt");
        child.err = root_.path() / ("stderr" + std::to_string(counter) + ".txt");
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&files, 2, child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<std::string> all{program_};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned =
            posix_spawn(&child.pid, program_.c_str(), &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program_ << ": " << spawned;
            child.pid = -1;
        }
        running_.push_back(child);
        return child;
    }

    // Waits for the program to end by itself; the limit only keeps a hanging program from
    // hanging the test run.
    outcome finish(entry_child& child) {
        outcome result;
        if (child.pid <= 0)
            return result;
        int status = 0;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::waitpid(child.pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > limit) {
                ::kill(child.pid, SIGKILL);
                ::waitpid(child.pid, &status, 0);
                ADD_FAILURE() << "the program did not end within a minute";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (auto& c : running_)
            if (c.pid == child.pid)
                c.pid = -1;
        if (WIFEXITED(status))
            result.exit_code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
        result.out = ombi::testing::read_file(child.out);
        result.err = ombi::testing::read_file(child.err);
        return result;
    }

    outcome run(const std::vector<std::string>& arguments) {
        entry_child child = start(arguments);
        return finish(child);
    }

    // The log file of one process (logging must be on).
    std::string log_of(pid_t pid) const {
        const fs::path folder = root_.temp() / "com.ombi.OmbiQuen.ui.logs";
        std::error_code ec;
        for (const auto& file : fs::directory_iterator(folder, ec)) {
            const std::string name = file.path().filename().string();
            const std::string suffix = "-" + std::to_string(pid) + ".log";
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                return ombi::testing::read_file(file.path());
        }
        return "";
    }
    bool log_shows(pid_t pid, const std::string& line) const {
        return ombi::testing::eventually([&] { return contains(log_of(pid), line); }, 30s);
    }

    // The window of `pid` answers, as a second start would find it.
    bool window_of(pid_t pid) const {
        return ombi::testing::eventually(
            [&] { return ombi::platform::find_message_window(entry_window) == pid; }, 30s);
    }

    // Ends a running program the way the updater does.
    outcome quit(entry_child& child) {
        EXPECT_TRUE(
            ombi::platform::post_window_message(entry_window, ombi::platform::WM_QUIT).delivered);
        return finish(child);
    }

    ombi::testing::test_root root_;
    std::string program_;
    std::vector<entry_child> running_;
};

} // namespace

// The program has no help option; every option it does not know ends it before it starts
// anything, with Qt's error text and exit code 1, also where there is no display at all.
TEST_F(Entry, UnknownOptionsEndTheProgramWithQtsErrorText) {
    enable_logging();
    const struct {
        std::vector<std::string> arguments;
        const char* error;
    } rows[] = {
        {{"--help"}, "Ombi Quen: Unknown option 'help'.\n"},
        {{"-h"}, "Ombi Quen: Unknown option 'h'.\n"},
        {{"--version"}, "Ombi Quen: Unknown option 'version'.\n"},
        {{"--startup", "--no-such-option"}, "Ombi Quen: Unknown option 'no-such-option'.\n"},
    };
    for (const bool display_platform : {true, false}) {
        if (!display_platform) {
            ::unsetenv("QT_QPA_PLATFORM");
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
        }
        for (const auto& row : rows) {
            SCOPED_TRACE(row.arguments.back() + (display_platform ? "" : " without a display"));
            entry_child child = start(row.arguments);
            const outcome result = finish(child);
            EXPECT_EQ(result.signal, 0);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_TRUE(contains(result.err, row.error)) << result.err;
            const std::string log = log_of(child.pid);
            EXPECT_TRUE(contains(log, "App CommandLine arguments:")) << log;
            EXPECT_FALSE(contains(log, "agent::agent")) << "no backend before the refusal";
            EXPECT_FALSE(contains(log, "registering new endpoint")) << log;
            EXPECT_FALSE(contains(log, "app::app")) << log;
        }
    }
}

// What the dynamic loader maps before the program's first line is start-up time of every
// start: the HTTP library (with its TLS, Kerberos and LDAP libraries) is opened at the first
// request instead.
TEST_F(Entry, TheProgramLinksNoHttpLibrary) {
    root_.set_env("LD_TRACE_LOADED_OBJECTS", "1");
    const outcome result = run({});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    ASSERT_TRUE(contains(result.out, "libQt5Widgets.so")) << "the loader listed the libraries";
    for (const char* library : {"libcurl", "libssl", "libgnutls", "libkrb5", "libldap"})
        EXPECT_FALSE(contains(result.out, library)) << library << " in\n" << result.out;
}

// The hardware backends' libraries (libudev for hidraw, libsystemd for BlueZ and logind) are
// opened when a hardware backend is first used: on the simulator's backends the program neither
// links them nor loads them, before its window or after its backends are chosen.
TEST_F(Entry, OnTheSimulatorsBackendsTheProgramLoadsNoHardwareLibrary) {
    const char* const libraries[] = {"libsystemd", "libudev"};
    root_.set_env("LD_TRACE_LOADED_OBJECTS", "1");
    const outcome listed = run({});
    ::unsetenv("LD_TRACE_LOADED_OBJECTS");
    ASSERT_TRUE(contains(listed.out, "libQt5Widgets.so")) << "the loader listed the libraries";
    for (const char* library : libraries)
        EXPECT_FALSE(contains(listed.out, library)) << library << " in\n" << listed.out;

    enable_logging();
    entry_child child = start({});
    ASSERT_TRUE(window_of(child.pid));
    ASSERT_TRUE(log_shows(child.pid, "HID backend \"sim\""));
    ASSERT_TRUE(log_shows(child.pid, "Bluetooth backend \"sim\""));
    ASSERT_TRUE(log_shows(child.pid, "main_widget shown\n"));
    const std::string maps =
        ombi::testing::read_file("/proc/" + std::to_string(child.pid) + "/maps");
    ASSERT_TRUE(contains(maps, "libQt5Widgets.so")) << "the process's maps were read";
    for (const char* library : libraries)
        EXPECT_FALSE(contains(maps, library)) << library << " mapped:\n" << maps;
    const outcome result = quit(child);
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

// Without a display, and without a Qt platform chosen for it, the program says so and ends
// before it decides on the single instance or makes anything: no instance nobody can see is
// left to hold the key, and the next start, with a display, is the instance and shows its
// window.
TEST_F(Entry, WithoutADisplayTheProgramEndsAndTheNextStartWithOneShowsTheWindow) {
    enable_logging();
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool set_empty; // the variables set, but to nothing
    } rows[] = {
        {"unset", {}, false},
        {"empty", {}, true},
        {"log-on start", {"--startup"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
            if (row.set_empty)
                ::setenv(name, "", 1);
            else
                ::unsetenv(name);
        }
        entry_child child = start(row.arguments);
        const outcome result = finish(child);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_code, 1);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=offscreen"})
            EXPECT_TRUE(contains(result.err, name)) << name << " not named in\n" << result.err;
        const std::string log = log_of(child.pid);
        EXPECT_TRUE(contains(log, "No display: neither DISPLAY nor WAYLAND_DISPLAY nor "
                                  "QT_QPA_PLATFORM is set; not starting\n"))
            << log;
        EXPECT_FALSE(contains(log, "Another instance")) << log;
        EXPECT_FALSE(contains(log, "agent::agent")) << log;
        EXPECT_FALSE(contains(log, "app::app")) << log;
        for (const fs::path& folder : {root_.local_app_data(), root_.runtime(), root_.config(),
                                       root_.program_data(), root_.path() / "home"})
            EXPECT_EQ(entry_files_below(folder), std::vector<std::string>{}) << folder;
    }
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");

    root_.set_env("QT_QPA_PLATFORM", "offscreen");
    entry_child next = start({});
    ASSERT_TRUE(window_of(next.pid));
    EXPECT_TRUE(log_shows(next.pid, "main_widget shown\n"));
    EXPECT_FALSE(contains(log_of(next.pid), "Another instance of the App is already running"));
    EXPECT_EQ(quit(next).exit_code, 0);
}

// A session that ends sends SIGTERM; Ctrl+C in a terminal SIGINT, a closed terminal SIGHUP.
// Each ends the program through its orderly quit, as "Quit App" does: a settings change made
// just before (the store writes it a second later) is on disk, and the exit code is 0.
TEST_F(Entry, TermIntAndHupQuitInOrderAndTheLastChangeIsOnDisk) {
    enable_logging("api_tester_enabled = on\n");
    const struct {
        int signal;
        const char* line;
    } rows[] = {
        {SIGTERM, "SIGTERM received and hence quitting the app!\n"},
        {SIGINT, "SIGINT received and hence quitting the app!\n"},
        {SIGHUP, "SIGHUP received and hence quitting the app!\n"},
    };
    const fs::path settings = root_.local_app_data() / "OmbiQuen" / "settings.json";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        entry_child child = start({"--startup"});
        ASSERT_TRUE(window_of(child.pid));
        ASSERT_TRUE(ombi::testing::eventually([&] { return fs::exists(settings); }, 30s));
        const std::string value = "before signal " + std::to_string(row.signal);
        {
            entry_api_client api;
            ASSERT_TRUE(api.connect());
            ombi::protocol::application::Configuration change;
            auto* entry = change.add_key_value();
            entry->set_key("entry_probe");
            entry->set_string_value(value);
            ASSERT_EQ(api.set("/configuration", change), ombi::protocol::Result::SUCCESS);
            ASSERT_EQ(::kill(child.pid, row.signal), 0);
        }
        const outcome result = finish(child);
        EXPECT_EQ(result.signal, 0) << "ended by the signal's default action";
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_TRUE(contains(ombi::testing::read_file(settings), "\"entry_probe\": \"" + value))
            << ombi::testing::read_file(settings);
        const std::string log = log_of(child.pid);
        EXPECT_TRUE(contains(log, row.line)) << log;
        EXPECT_TRUE(contains(log, "agent::agent~ complete\n")) << "the whole shut-down ran";
    }
}

namespace {} // namespace

// The X server going away under the program (as at some log-outs): it quits in order, as for
// SIGTERM but with 1 and a line, since it could not finish its work: the last settings change
// is on disk, and its window's, the updater window's and the API's sockets are gone.
TEST_F(Entry, TheDisplayGoingAwayQuitsInOrderWithOne) {
    ombi::frontend_testing::x_server server;
    if (server.display().empty()) {
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
            FAIL() << "Xvfb did not start; CI needs it (package xvfb)";
        GTEST_SKIP() << "Xvfb did not start";
    }
    enable_logging("api_tester_enabled = on\n");
    root_.set_env("DISPLAY", server.display());
    root_.set_env("QT_QPA_PLATFORM", "xcb");
    const fs::path settings = root_.local_app_data() / "OmbiQuen" / "settings.json";
    entry_child child = start({});
    ASSERT_TRUE(window_of(child.pid));
    ASSERT_TRUE(log_shows(child.pid, "main_widget shown\n"));
    ASSERT_TRUE(ombi::testing::eventually([&] { return fs::exists(settings); }, 30s));
    const fs::path runtime = ombi::platform::runtime_dir();
    // The kinds of socket it serves: its window, the updater's result window, the API.
    auto sockets = [&] {
        std::vector<std::string> kinds;
        for (const auto& entry : fs::directory_iterator(runtime))
            if (entry.is_socket()) {
                const std::string name = entry.path().filename().string();
                kinds.push_back(name.substr(0, name.rfind('-'))); // less a number or hash
            }
        std::sort(kinds.begin(), kinds.end());
        return kinds;
    };
    const std::vector<std::string> served{"OmbiQuenMainWindow", "ombiquen-window",
                                          "ombrisk_wemb_agent"};
    ASSERT_TRUE(ombi::testing::eventually([&] { return sockets() == served; }, 30s))
        << ::testing::PrintToString(sockets());
    {
        entry_api_client api;
        ASSERT_TRUE(api.connect());
        ombi::protocol::application::Configuration change;
        auto* entry = change.add_key_value();
        entry->set_key("entry_probe");
        entry->set_string_value("before the display went");
        ASSERT_EQ(api.set("/configuration", change), ombi::protocol::Result::SUCCESS);
        server.end();
    }
    const outcome result = finish(child);
    EXPECT_EQ(result.signal, 0) << "crashed";
    EXPECT_EQ(result.exit_code, 1) << result.err;
    const std::string log = log_of(child.pid);
    EXPECT_EQ(printed_apart_from_the_log(result.err, log),
              "OmbiQuen: the connection to the display broke; quitting.\n")
        << result.err;
    EXPECT_TRUE(contains(ombi::testing::read_file(settings),
                         "\"entry_probe\": \"before the display went\""))
        << ombi::testing::read_file(settings);
    EXPECT_EQ(sockets(), std::vector<std::string>{}) << "sockets left behind";
    EXPECT_TRUE(contains(log, "The connection to the display broke")) << log;
    // With the words of whoever found it first: Qt's word that the connection broke, a request
    // of Qt's platform that failed for the ended server, or Xlib.
    EXPECT_TRUE(std::regex_search(log, std::regex("The connection to the display broke \\((The "
                                                  "X11 connection broke|qt\\.qpa\\.xcb: |Xlib "
                                                  "lost the connection)")))
        << log;
    EXPECT_TRUE(contains(log, "agent::agent~ complete\n")) << "the shut-down did not run";
}

// A display that cannot be opened at the start (no server there, DISPLAY is stale): Qt's
// fatal message would abort the program; it ends with 1 and a line instead, and the socket
// its updater window had made by then is gone.
TEST_F(Entry, ADisplayThatCannotBeOpenedEndsTheStartWithOne) {
    // A number no server of a parallel test takes (they pick the lowest free one), with no
    // server's socket: the number of a server the test itself ended would be taken again at
    // once by the next one to start, and the program would reach that one.
    std::string gone;
    for (int n = 30000 + static_cast<int>(::getpid() % 20000); gone.empty(); ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            gone = ":" + std::to_string(n);
    enable_logging();
    root_.set_env("DISPLAY", gone);
    root_.set_env("QT_QPA_PLATFORM", "xcb");
    entry_child child = start({});
    const outcome result = finish(child);
    EXPECT_EQ(result.signal, 0) << "aborted";
    EXPECT_EQ(result.exit_code, 1) << result.err;
    // One line, the program's: not Qt's lines of a plugin that could not be loaded and its
    // advice to reinstall, which are the log's.
    const std::string log = log_of(child.pid);
    EXPECT_EQ(printed_apart_from_the_log(result.err, log),
              "OmbiQuen: the display cannot be opened; quitting.\n")
        << result.err;
    for (const char* words : {"qt.qpa.xcb: could not connect to display",
                              "Reinstalling the application may fix this problem"})
        EXPECT_TRUE(contains(log, words)) << words << " is not in the log: " << log;
    std::vector<std::string> sockets;
    for (const auto& entry : fs::directory_iterator(ombi::platform::runtime_dir()))
        if (entry.is_socket())
            sockets.push_back(entry.path().filename().string());
    EXPECT_EQ(sockets, std::vector<std::string>{}) << "sockets left behind";
}

TEST_F(Entry, KnownOptionsStartTheProgramAndTheStartOptionsDecideTheMapping) {
    enable_logging();
    const struct {
        std::vector<std::string> arguments;
        const char* background_line; // empty: the window is shown
    } rows[] = {
        {{}, ""},
        {{"--startup"}, "App made to run in background because App was launched by system\n"},
        {{"--silent", "--startup"},
         "App made to run in background because App was launched by system\n"},
        {{"--silent"}, "App made to run in background because it is a silent launch\n"},
        {{"--host", "NONE"}, ""},
        {{"--host", "OmbiQuenUpdater"}, ""},
        {{"--host=installer", "--silent"},
         "App made to run in background because it is a silent launch\n"},
    };
    for (const auto& row : rows) {
        std::string joined;
        for (const auto& a : row.arguments)
            joined += a + " ";
        SCOPED_TRACE(joined);
        entry_child child = start(row.arguments);
        ASSERT_TRUE(window_of(child.pid));
        EXPECT_TRUE(
            log_shows(child.pid, "App CommandLine arguments: " + program_ + " " + joined + "\n"));
        if (*row.background_line) {
            // It hides its own window as a second start would, and that window never maps.
            EXPECT_TRUE(log_shows(child.pid, row.background_line));
            EXPECT_TRUE(log_shows(child.pid, "Handle: " + entry_hex(child.pid) +
                                                 ", of a running Quen instance found. Hiding the "
                                                 "window held by the handle\n"));
        } else {
            EXPECT_TRUE(log_shows(child.pid, "main_widget shown\n"));
        }
        const outcome result = quit(child);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        const std::string log = log_of(child.pid);
        EXPECT_TRUE(contains(log, "WM_QUIT message received and hence quitting the app!\n"));
        if (*row.background_line)
            EXPECT_FALSE(contains(log, "main_widget shown")) << "never mapped";
        EXPECT_TRUE(contains(log, "agent::agent~ complete\n")) << "the whole shut-down ran";
    }
}

// A first start writes the settings file, so that the window finds one when it becomes active.
TEST_F(Entry, AnEmptyHomeGetsItsUserDataFolderAndSettingsFile) {
    entry_child child = start({"--startup"});
    ASSERT_TRUE(window_of(child.pid));
    const fs::path user_data = root_.local_app_data() / "OmbiQuen";
    EXPECT_TRUE(fs::exists(user_data / "settings.json"));
    const fs::path entry = root_.config() / "autostart" / "OmbiQuen.desktop";
    EXPECT_FALSE(fs::exists(entry)) << "\"autostart\" is not true";
    EXPECT_EQ(quit(child).exit_code, 0);
}

// A first start in an empty home, with no analytics service to answer its check, says nothing
// that reads like a fault about it: the missing settings file is logged as missing, the failed
// check pauses the uploads without the concurrency library's complaint on standard error, the
// analytics password is made without a failed read of the one not yet stored, and no line of
// the whole start and quit runs into the next.
TEST_F(Entry, AFirstStartPrintsNothingThatReadsLikeAFault) {
    enable_logging();
    entry_child child = start({});
    ASSERT_TRUE(window_of(child.pid));
    EXPECT_TRUE(log_shows(child.pid, "Pausing corvel_requests.\n"));
    EXPECT_TRUE(log_shows(child.pid, "corvel_requests is paused already"));
    const outcome result = quit(child);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string log = log_of(child.pid);
    EXPECT_TRUE(contains(log, "The settings file " +
                                  (root_.local_app_data() / "OmbiQuen" / "settings.json").string() +
                                  " does not exist yet: starting without settings\n"))
        << log;
    for (const char* fault :
         {"Critical error", "ConcurrentException", "Cannot pause", "Caught exception"}) {
        EXPECT_FALSE(contains(log, fault)) << fault;
        EXPECT_FALSE(contains(result.err, fault)) << fault;
    }
    // No line runs into the next: a header ("<channel> <Level> <date> <time> [pid:thread] ")
    // stands only at the start of a line, once, and the log ends with a line end. A line
    // without a header is the rest of a message of several lines (a JSON dump). The names of
    // the day and the month and the form of the time follow the user's locale ("Do Dez",
    // "02:03:22 PM"); the day of the month and the year are digits in every locale.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    const std::string pid_mark = "[" + std::to_string(child.pid) + ":";
    const std::regex header("^[^ ]+ (Error|Warning|Info|Debug|Development) [^\\[]+ [0-9]{2} "
                            "[0-9]{4} [^\\[]+ \\[[0-9]+:[0-9]+\\] ");
    std::istringstream lines(log);
    int headed = 0, simulator_lines = 0;
    for (std::string line; std::getline(lines, line);) {
        const bool starts = std::regex_search(line, header);
        headed += starts;
        simulator_lines += starts && line.rfind("sim ", 0) == 0;
        EXPECT_EQ(entry_count(line, pid_mark), starts ? 1 : 0) << line;
    }
    EXPECT_GE(simulator_lines, 1);
    EXPECT_GE(headed, 100) << "a whole start";
    std::printf("a whole start's log: %zu bytes, %d lines\n", log.size(), headed);
}

TEST_F(Entry, ASecondStartExitsAndBringsTheFirstToTheFront) {
    enable_logging();
    entry_child first = start({});
    ASSERT_TRUE(window_of(first.pid));
    ASSERT_TRUE(log_shows(first.pid, "main_widget shown\n"));
    // Hidden as by its close button: the second start must bring it back.
    ASSERT_TRUE(
        ombi::platform::post_window_message(entry_window, ombi::platform::WM_CLOSE).delivered);
    ASSERT_TRUE(log_shows(first.pid, "main_widget hidden\n"));

    entry_child second = start({});
    const outcome result = finish(second);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string user = std::getenv("USER");
    const std::string second_log = log_of(second.pid);
    EXPECT_TRUE(contains(second_log, "Handle: " + entry_hex(first.pid) +
                                         ", of a running Quen instance found. Showing the window "
                                         "held by the handle\n"))
        << second_log;
    EXPECT_TRUE(contains(second_log, "Another instance of the App is already running under the "
                                     "key: " +
                                         user + "_OmbiQuen and hence exiting this instance.\n"));
    // A second instance starts nothing of the backend.
    EXPECT_FALSE(contains(second_log, "agent::agent")) << second_log;
    EXPECT_FALSE(contains(second_log, "registering new endpoint")) << second_log;

    EXPECT_TRUE(log_shows(first.pid, "WM_USER_BRING_APP_TO_FRONT message received and hence bring "
                                     "app to the front\n"));
    EXPECT_TRUE(ombi::testing::eventually(
        [&] { return entry_count(log_of(first.pid), "main_widget shown\n") == 2; }, 30s));
    EXPECT_EQ(quit(first).exit_code, 0);
}

// A runtime folder the program refuses (open to all) is left for the private temporary folder,
// by both starts alike: the second still finds the first and ends, one instance runs.
TEST_F(Entry, WithARefusedRuntimeFolderASecondStartStillFindsTheFirst) {
    enable_logging();
    const fs::path open_to_all = root_.path() / "open_runtime";
    fs::create_directories(open_to_all);
    fs::permissions(open_to_all, fs::perms::all);
    root_.set_env("XDG_RUNTIME_DIR", open_to_all.string());
    entry_child first = start({});
    ASSERT_TRUE(window_of(first.pid));
    entry_child second = start({"--silent"});
    const outcome result = finish(second);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(contains(log_of(second.pid), "Another instance of the App is already running"))
        << log_of(second.pid);
    EXPECT_TRUE(fs::is_empty(open_to_all)) << "a socket or lock in the refused folder";
    EXPECT_EQ(quit(first).exit_code, 0);
}

// A start that cannot take the single-instance lock cannot tell whether another instance runs:
// it does not run as one, says why on standard error and ends with 1, having made no window.
TEST_F(Entry, AStartThatCannotTakeTheInstanceLockEndsWithItsReason) {
    fs::create_directories(root_.path() / "elsewhere");
    fs::create_directory_symlink(root_.path() / "elsewhere", root_.runtime() / "ombi-named-mutex");
    const outcome result = run({});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(contains(result.err, "OmbiQuen: not starting: the single-instance lock cannot be "
                                     "taken (no folder for the lock file"))
        << result.err;
    EXPECT_FALSE(fs::exists(root_.runtime() / entry_window)) << "it made its window";
    EXPECT_TRUE(fs::is_empty(root_.path() / "elsewhere"));
}

TEST_F(Entry, ASecondStartByTheSystemLeavesTheFirstAlone) {
    enable_logging();
    entry_child first = start({});
    ASSERT_TRUE(window_of(first.pid));
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> lines;
    } rows[] = {
        {{"--startup", "--silent"},
         {"not bringing that instance to front since this instance is launched by the system\n",
          "not bringing that instance to front since this instance was launched silently\n"}},
        {{"--startup"},
         {"not bringing that instance to front since this instance is launched by the system\n"}},
        {{"--silent"},
         {"not bringing that instance to front since this instance was launched silently\n"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.front());
        entry_child second = start(row.arguments);
        const outcome result = finish(second);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        const std::string log = log_of(second.pid);
        for (const auto& line : row.lines)
            EXPECT_TRUE(contains(log, "Even though a second instance is running, " + line)) << log;
        EXPECT_EQ(entry_count(log, "Even though a second instance is running"),
                  static_cast<int>(row.lines.size()));
        EXPECT_FALSE(contains(log, "Handle:")) << "the running window is not touched";
        EXPECT_TRUE(contains(log, "Another instance of the App is already running"));
    }
    EXPECT_FALSE(contains(log_of(first.pid), "WM_USER_BRING_APP_TO_FRONT"));
    EXPECT_EQ(quit(first).exit_code, 0);
}

// A killed instance leaves its single-instance segment and its window's socket behind.
TEST_F(Entry, AfterKill9ANewStartGetsTheWindow) {
    enable_logging();
    entry_child first = start({});
    ASSERT_TRUE(window_of(first.pid));
    ::kill(first.pid, SIGKILL);
    const outcome killed = finish(first);
    EXPECT_EQ(killed.signal, SIGKILL);
    ASSERT_TRUE(fs::exists(ombi::platform::runtime_dir() / entry_window)) << "left behind";

    entry_child next = start({});
    ASSERT_TRUE(window_of(next.pid));
    EXPECT_TRUE(log_shows(next.pid, "main_widget shown\n"));
    const std::string log = log_of(next.pid);
    EXPECT_TRUE(contains(log, "Window OmbiQuenMainWindow: replaced a stale socket\n"));
    EXPECT_FALSE(contains(log, "Another instance of the App is already running")) << log;
    EXPECT_EQ(quit(next).exit_code, 0);
}

// The installer hook sends its one event, which the analytics endpoint takes (SUCCESS), and
// ends.
TEST_F(Entry, TheInstallerHookSendsItsEventAndEndsWithoutAWindow) {
    enable_logging();
    const struct {
        std::vector<std::string> arguments;
        const char* data;
    } rows[] = {
        {{"--log-analytic-event", "install", "admin", "12", "bundleX"},
         "{\"dursec\":12,\"parent_bundle\":\"bundleX\",\"role\":\"admin\"}"},
        {{"--log-analytic-event", "update", "b1"}, "{\"bundle\":\"b1\"}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments[1]);
        entry_child child = start(row.arguments);
        const outcome result = finish(child);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        const std::string log = log_of(child.pid);
        EXPECT_TRUE(contains(log, "Log analytic event \"" + row.arguments[1] +
                                      "\", data: " + row.data + "\n"))
            << log;
        EXPECT_TRUE(contains(log, "SET_ANALYTICS_EVENT_START => route: /corvel/event\n"));
        EXPECT_TRUE(contains(log, "SET_ANALYTICS_EVENT_END => route: /corvel/event, "
                                  "result_code: 1\n"))
            << log;
        EXPECT_FALSE(contains(log, "OmbiQuenMainWindow listens")) << "no window";
        EXPECT_TRUE(contains(log, "agent::agent~ complete\n"));
    }
}

// A hook without a usable event is no hook: the program starts as usual, with its window.
TEST_F(Entry, AnUnusableHookStartsTheWindow) {
    enable_logging();
    const struct {
        std::vector<std::string> arguments;
        const char* line; // empty: none
    } rows[] = {
        {{"--log-analytic-event"},
         "Log analytic event argument found but no event id was specified.\n"},
        {{"--log-analytic-event", "remove", "x"},
         "Log analytic event \"remove\" is unsupported. Analytic event will not be sent.\n"},
        {{"--log-analytic-event", ""}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        entry_child child = start(row.arguments);
        ASSERT_TRUE(window_of(child.pid));
        EXPECT_TRUE(log_shows(child.pid, "main_widget shown\n"));
        const std::string log = log_of(child.pid);
        if (*row.line)
            EXPECT_TRUE(contains(log, row.line)) << log;
        EXPECT_FALSE(contains(log, "SET_ANALYTICS_EVENT_START"));
        EXPECT_EQ(quit(child).exit_code, 0);
    }
}

// With the API tester on, the started program serves the local API on the user's socket.
TEST_F(Entry, WithTheApiTesterTheProgramAnswersOnItsApiSocket) {
    enable_logging("api_tester_enabled = on\n");
    entry_child child = start({"--startup"});
    ASSERT_TRUE(window_of(child.pid));

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<ombi::util::Message> frames;
    ombi::platform::async_io_queue queue;
    std::shared_ptr<ombi::util::client> client;
    // The server listens once its endpoint has started; the window may come up first.
    ASSERT_TRUE(ombi::testing::eventually(
        [&] {
            try {
                auto stream =
                    ombi::platform::local_stream::connect(ombi::app_config::default_agent_server());
                client = std::make_shared<ombi::util::client>(
                    stream,
                    [&](ombi::util::client&, const ombi::util::Message& frame) {
                        std::lock_guard<std::mutex> lock(mutex);
                        frames.push_back(frame);
                        arrived.notify_all();
                    },
                    [](ombi::util::client&) {}, [](ombi::util::client&, const std::exception&) {},
                    &queue);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        30s));
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(arrived.wait_for(lock, 30s, [&] { return !frames.empty(); }))
            << "the server greets every client";
    }
    client.reset();
    EXPECT_EQ(quit(child).exit_code, 0);
}

// OmbiQuenUpdater stands beside the program in the build, as the crash handler does, and a
// check an API client asks for runs it: it asks the update service of the deployment file (here
// one of the test's own) and the check ends with what the service said. (The test's program
// folder is the temporary one, OMBI_EXE_DIR: the build's updater is linked into it, as it
// stands beside the program in the build.)
TEST_F(Entry, ACheckFromAnApiClientRunsTheUpdaterBesideTheProgram) {
    const fs::path folder = fs::path(program_).parent_path();
    for (const char* helper : {"OmbiQuenUpdater", "ombi_crashpad_handler"}) {
        const auto status = fs::status(folder / helper);
        ASSERT_TRUE(fs::is_regular_file(status) &&
                    (status.permissions() & fs::perms::owner_exec) != fs::perms::none)
            << helper << " beside " << program_;
    }
    fs::create_symlink(folder / "OmbiQuenUpdater", root_.exe_dir() / "OmbiQuenUpdater");
    const std::string shipped_deployment =
        ombi::testing::read_file(folder / "ombiquen-deployment.json");
    enable_logging("api_tester_enabled = on\n");

    const struct {
        const char* name;
        bool service; // else its port refuses connections
        const char* result;
    } rows[] = {
        {"a service without an update", true, "FerrinResult::NoUpdateAvailable"},
        {"no service", false, "FerrinResult::DownloadFailure"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ombi::platform::manual_clock clock;
        ombi::testing::loopback_http_server service(clock);
        service.script(ombi::testing::loopback_answer::with_status(404));
        if (!row.service)
            service.set_refusing(true);
        std::string deployment = shipped_deployment;
        const std::string shipped_host = "\"server_host\": \"http://127.0.0.1:19082\"";
        const auto at = deployment.find(shipped_host);
        ASSERT_NE(at, std::string::npos) << deployment;
        deployment.replace(at, shipped_host.size(), "\"server_host\": \"" + service.url("") + "\"");
        ASSERT_TRUE(ombi::testing::write_file(root_.deployment_file(), deployment));

        entry_child child = start({"--startup"});
        ASSERT_TRUE(window_of(child.pid));
        {
            entry_api_client api;
            ASSERT_TRUE(api.connect());
            ombi::protocol::updates::UpdateRequest check;
            check.add_device_ids("0x1a");
            ASSERT_EQ(api.set("/updates/check_now", check), ombi::protocol::Result::SUCCESS);
        }
        EXPECT_TRUE(log_shows(child.pid, "Executing process \"" +
                                             (root_.exe_dir() / "OmbiQuenUpdater").string() +
                                             "\""));
        EXPECT_TRUE(log_shows(child.pid, std::string("Processing download result - package: "
                                                     "\"ombiquen\", result: ") +
                                             row.result))
            << log_of(child.pid);
        if (row.service)
            EXPECT_TRUE(service.wait_for_requests(1)) << "the updater asked the update service";
        const std::string log = log_of(child.pid);
        EXPECT_FALSE(contains(log, "could not be started")) << log;
        EXPECT_EQ(quit(child).exit_code, 0);
    }
}

namespace {

// A socket at `path` that listens with a backlog of 0 and whose queue is full: what a program
// of the same user plants to hold a name. Closes everything on its way out.
class entry_full_listener {
public:
    explicit entry_full_listener(const fs::path& path) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const ombi::testing::local_socket_address address(path);
        if (::bind(listener_, address.get(), address.size()) != 0 || ::listen(listener_, 0) != 0)
            return;
        for (int i = 0; i < 16 && !full_; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            full_ = ::connect(fd, address.get(), address.size()) != 0 && errno == EAGAIN;
            queued_.push_back(fd);
        }
    }
    ~entry_full_listener() {
        for (const int fd : queued_)
            ::close(fd);
        ::close(listener_);
    }
    bool full() const { return full_; }

private:
    int listener_ = -1;
    std::vector<int> queued_;
    bool full_ = false;
};

} // namespace

// A program of the same user that took the API's socket first and keeps its queue full holds
// neither the start nor the quit: the program comes up without its API, says why, and a
// SIGTERM ends it in order.
TEST_F(Entry, AHeldApiSocketHoldsNeitherTheStartNorTheQuit) {
    enable_logging("api_tester_enabled = on\n");
    const fs::path api_socket =
        ombi::platform::socket_path_for_pipe(ombi::app_config::default_agent_server());
    entry_full_listener planted(api_socket);
    ASSERT_TRUE(planted.full());
    const auto started = std::chrono::steady_clock::now();
    entry_child child = start({"--startup"});
    ASSERT_TRUE(window_of(child.pid));
    ASSERT_TRUE(log_shows(child.pid, "takes no connection (its queue is full)"))
        << log_of(child.pid);
    std::printf("up with its window after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
    const outcome result = finish(child);
    std::printf("ended %lld ms after SIGTERM\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - asked)
                                           .count()));
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(contains(log_of(child.pid), "agent::agent~ complete\n"))
        << "the whole shut-down ran";
    EXPECT_TRUE(fs::exists(api_socket)) << "the other program's socket is left alone";
}

// 64 peers that connect to the window and send nothing do not keep a further start's quit out.
TEST_F(Entry, SixtyFourIdlePeersDoNotKeepTheQuitOut) {
    enable_logging();
    entry_child child = start({"--startup"});
    ASSERT_TRUE(window_of(child.pid));
    const ombi::testing::local_socket_address window(ombi::platform::runtime_dir() / entry_window);
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(fd, window.get(), window.size()), 0);
        idle.push_back(fd);
    }
    const auto asked = std::chrono::steady_clock::now();
    const outcome result = quit(child);
    std::printf("ended %lld ms after the quit\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - asked)
                                           .count()));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(
        contains(log_of(child.pid), "WM_QUIT message received and hence quitting the app!\n"));
    for (const int fd : idle)
        ::close(fd);
}

// Every way out ends within seconds whatever a service does: with an upload that the ingest
// service read whole and never answers (its time-out is 30 s), SIGTERM and WM_QUIT ("Quit App")
// end the program in order, with 0, and the display going away with 1; the batch is not lost.
// (The quit waited 29 s for the upload's time-out.)
TEST_F(Entry, TheQuitDoesNotWaitForAnUploadTheServiceHolds) {
    enable_logging("api_tester_enabled = on\n");
    const std::string shipped =
        ombi::testing::read_file(fs::path(program_).parent_path() / "ombiquen-deployment.json");
    ASSERT_EQ(shipped.rfind("{", 0), 0u) << shipped;
    enum class way { signal, wm_quit, display_loss };
    const struct {
        const char* name;
        way out;
        int exit_code;
    } rows[] = {{"SIGTERM", way::signal, 0},
                {"WM_QUIT", way::wm_quit, 0},
                {"the display going away", way::display_loss, 1}};
    std::optional<ombi::frontend_testing::x_server> display;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.out == way::display_loss) {
            display.emplace();
            if (display->display().empty()) {
                if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
                    ADD_FAILURE() << "Xvfb did not start; CI needs it (package xvfb)";
                continue;
            }
            root_.set_env("DISPLAY", display->display());
            root_.set_env("QT_QPA_PLATFORM", "xcb");
        }
        ombi::platform::manual_clock clock;
        ombi::testing::loopback_http_server service(clock);
        service.script(ombi::testing::loopback_answer::with_status(200)); // the check at start
        service.set_default_answer(ombi::testing::loopback_answer::no_answer());
        ASSERT_TRUE(ombi::testing::write_file(root_.deployment_file(),
                                              "{\"corvel\": {\"host\": \"" + service.url("") +
                                                  "\"}," + shipped.substr(1)));
        entry_child child = start({"--startup"});
        ASSERT_TRUE(window_of(child.pid));
        {
            entry_api_client api;
            ASSERT_TRUE(api.connect());
            ombi::protocol::corvel::Status consent;
            consent.set_enabled(true);
            ASSERT_EQ(api.set("/corvel/status", consent), ombi::protocol::Result::SUCCESS);
            ombi::protocol::corvel::Config one_a_batch;
            one_a_batch.mutable_event_request()->set_maximum_events_per_request(1);
            ASSERT_EQ(api.set("/corvel/config", one_a_batch), ombi::protocol::Result::SUCCESS);
            ombi::protocol::corvel::Event event;
            event.set_category(ombi::protocol::corvel::Event::APP);
            event.set_id("entry_probe");
            event.set_data("{\"n\":1}");
            ASSERT_EQ(api.set("/corvel/event", event), ombi::protocol::Result::SUCCESS);
        }
        ASSERT_TRUE(ombi::testing::eventually(
            [&] {
                for (const auto& r : service.received())
                    if (r.target == "/ingest" && r.complete)
                        return true;
                return false;
            },
            30s))
            << log_of(child.pid);
        const auto asked = std::chrono::steady_clock::now();
        outcome result;
        switch (row.out) {
        case way::signal:
            ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
            result = finish(child);
            break;
        case way::wm_quit: result = quit(child); break;
        case way::display_loss:
            display->end();
            result = finish(child);
            break;
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - asked);
        std::printf("%s: ended %lld ms after the quit\n", row.name,
                    static_cast<long long>(took.count()));
        // Far under the upload's 30 s time-out, and above the 3 s the quit may take, so that a
        // loaded machine does not fail it.
        EXPECT_LT(took, 10s) << took.count() << " ms: the quit waited for the service";
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
        const std::string log = log_of(child.pid);
        EXPECT_TRUE(contains(log, "A request to /ingest was given up")) << log;
        EXPECT_TRUE(contains(log, "agent::agent~ complete\n")) << "the whole shut-down ran";
        // The event file of the batch stays for the next start.
        int kept = 0;
        for (const auto& path : entry_files_below(root_.program_data()))
            kept += contains(path, "/batch/") && fs::is_regular_file(path);
        EXPECT_GE(kept, 1) << ::testing::PrintToString(entry_files_below(root_.program_data()));
    }
}

// The window does not wait for the brand service. With no brand stored and a service that
// accepts the fetch and never answers, the window is shown while the service holds it (the
// maker's name stands in), and the quit gives the fetch up and keeps nothing from it; a service
// that answers has its brand kept. (The window came 5.4 s after the start, blank until then:
// the brand was fetched on the main thread before it was drawn.)
TEST_F(Entry, TheWindowIsShownWhileTheBrandServiceHoldsItsAnswer) {
    enable_logging();
    const fs::path beside = fs::path(program_).parent_path() / "ombiquen-deployment.json";
    const std::string shipped = ombi::testing::read_file(beside);
    const std::string shipped_url = "http://127.0.0.1:19080/brand";
    const auto shipped_at = shipped.find(shipped_url);
    ASSERT_NE(shipped_at, std::string::npos) << shipped;
    const fs::path settings_file = root_.local_app_data() / "OmbiQuen" / "settings.json";
    const struct {
        const char* name;
        bool answers;
    } rows[] = {{"a service that never answers", false}, {"a service that answers", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(settings_file);
        ombi::testing::loopback_http_server service;
        service.set_default_answer(row.answers
                                       ? ombi::testing::loopback_answer::with_status(200, "Acme")
                                       : ombi::testing::loopback_answer::no_answer());
        std::string deployment = shipped;
        deployment.replace(shipped_at, shipped_url.size(), service.url("/brand"));
        ASSERT_TRUE(ombi::testing::write_file(root_.deployment_file(), deployment));
        const auto started = std::chrono::steady_clock::now();
        entry_child child = start({});
        ASSERT_TRUE(window_of(child.pid));
        ASSERT_TRUE(log_shows(child.pid, "main_widget shown\n"));
        const auto shown = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        std::printf("%s: the window was shown %lld ms after the start\n", row.name,
                    static_cast<long long>(shown.count()));
        ASSERT_TRUE(service.wait_for_requests(1)) << "the brand was not fetched";
        if (!row.answers) {
            // Up to the window's show, the fetch had started and not ended: it ran beside.
            const std::string log = log_of(child.pid);
            const std::string before = log.substr(0, log.find("main_widget shown\n"));
            EXPECT_TRUE(contains(before, "The brand is fetched; \"Ombrisk\" stands in")) << log;
            EXPECT_FALSE(contains(before, "gave no brand")) << log;
            EXPECT_FALSE(contains(before, "The brand service ")) << log;
        }
        const outcome result = quit(child);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        const std::string log = log_of(child.pid);
        EXPECT_TRUE(contains(log, "agent::agent~ complete\n")) << "the whole shut-down ran";
        const std::string settings = ombi::testing::read_file(settings_file);
        if (row.answers) {
            EXPECT_TRUE(contains(settings, "\"brand\": \"Acme\"")) << settings;
        } else if (contains(log, "was not waited for: the program quits")) {
            EXPECT_FALSE(contains(settings, "\"brand\"")) << settings;
        } else {
            // The fetch's own time-out (5 s) came before the quit on a slow machine: the maker's
            // name is kept then, as for any service that gives no brand.
            EXPECT_TRUE(contains(log, "gave no brand")) << log;
            std::printf("the fetch ended by its time-out before the quit\n");
        }
    }
}

namespace {

// One program's connections to the API's socket (as many as it may hold but one) that send
// GET "/routes" without end and never read what comes back. They are a forked child's, in static
// storage: after a fork of a threaded process it may not allocate.
constexpr int ENTRY_FLOOD_PER_PROCESS = 31;
int entry_flood_fds[ENTRY_FLOOD_PER_PROCESS];
std::size_t entry_flood_offsets[ENTRY_FLOOD_PER_PROCESS];
bool entry_flood_held[ENTRY_FLOOD_PER_PROCESS];
pollfd entry_flood_polls[ENTRY_FLOOD_PER_PROCESS];

// In the child: connects, then sends `block` over and over on each connection as its socket takes
// it, and says so on `ready` once each has been held back by its socket (the program stopped
// reading it) or closed. Ends with its parent.
[[noreturn]] void entry_flood_child(const sockaddr* address, socklen_t length,
                                    const std::uint8_t* block, std::size_t size, int ready,
                                    pid_t parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(2);
    for (int i = 0; i < ENTRY_FLOOD_PER_PROCESS; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // The server takes newcomers at its pace; the rest wait for room in its backlog.
        while (::connect(fd, address, length) != 0) {
            if (errno != EAGAIN)
                ::_exit(3);
            ::usleep(10000);
        }
        entry_flood_fds[i] = fd;
        entry_flood_offsets[i] = 0;
        entry_flood_held[i] = false;
    }
    bool said = false;
    while (true) {
        for (int i = 0; i < ENTRY_FLOOD_PER_PROCESS; ++i)
            entry_flood_polls[i] = pollfd{entry_flood_fds[i], POLLOUT, 0};
        if (::poll(entry_flood_polls, ENTRY_FLOOD_PER_PROCESS, 50) < 0)
            continue;
        bool all = true;
        for (int i = 0; i < ENTRY_FLOOD_PER_PROCESS; ++i) {
            const int fd = entry_flood_fds[i];
            if (fd >= 0 && (entry_flood_polls[i].revents & POLLOUT)) {
                const ssize_t n = ::send(fd, block + entry_flood_offsets[i],
                                         size - entry_flood_offsets[i], MSG_NOSIGNAL);
                if (n > 0) {
                    entry_flood_offsets[i] = (entry_flood_offsets[i] + n) % size;
                } else if (errno != EAGAIN) {
                    ::close(fd); // closed by the program
                    entry_flood_fds[i] = -1;
                    entry_flood_held[i] = true;
                }
            } else {
                entry_flood_held[i] = true; // its socket is full
            }
            all = all && entry_flood_held[i];
        }
        if (all && !said)
            said = ::write(ready, "x", 1) == 1;
    }
}

// Programs that each hold 31 such connections, 248 in all.
class entry_flood {
public:
    explicit entry_flood(int programs)
        : address_(ombi::platform::socket_path_for_pipe(ombi::app_config::default_agent_server())) {
        ombi::util::Message frame;
        frame.protocol = "json";
        frame.payload = R"({"verb":"GET","path":"/routes"})";
        const auto one = ombi::util::encode_frame(frame);
        for (int i = 0; i < 256; ++i)
            block_.insert(block_.end(), one.begin(), one.end());
        for (int i = 0; i < programs; ++i) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0)
                break;
            const pid_t parent = ::getpid();
            const pid_t pid = ::fork();
            if (pid == 0)
                entry_flood_child(address_.get(), address_.size(), block_.data(), block_.size(),
                                  ends[1], parent);
            ::close(ends[1]);
            children_.push_back({pid, ends[0], false});
        }
    }
    ~entry_flood() {
        for (auto& c : children_) {
            if (c.pid > 0) {
                ::kill(c.pid, SIGKILL);
                ::waitpid(c.pid, nullptr, 0);
            }
            ::close(c.ready);
        }
    }
    // Every connection has been held back by its socket, or closed.
    bool all_held_back() {
        bool all = true;
        for (auto& c : children_) {
            pollfd said{c.ready, POLLIN, 0};
            if (!c.said && ::poll(&said, 1, 0) == 1)
                c.said = true;
            all = all && c.said;
        }
        return all && !children_.empty();
    }
    std::size_t connections() const { return children_.size() * ENTRY_FLOOD_PER_PROCESS; }

private:
    struct child {
        pid_t pid;
        int ready;
        bool said;
    };
    const ombi::testing::local_socket_address address_;
    std::vector<std::uint8_t> block_;
    std::vector<child> children_;
};

// The CPU time a process has used so far (user and system), from /proc.
std::chrono::milliseconds entry_cpu_of(pid_t pid) {
    const std::string stat = ombi::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long user = 0, system = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stoll(field);
        if (i == 15)
            system = std::stoll(field);
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return std::chrono::milliseconds((user + system) * 1000 / (ticks > 0 ? ticks : 100));
}

} // namespace

// Clients that send requests without end and never read what comes back: every way out ends
// within seconds, in order, whatever they have sent (what is not served yet is dropped, not
// worked through), and the program does not go on serving them once their replies wait unread.
// (With 248 such connections, eight programs of 31, and the log on, each quit waited for the
// router's deadline of 5 s for a stop queued behind what they had sent: 4.4 to 5.5 s, with "router
// did not transition to STOPPED in due time".)
TEST_F(Entry, EveryWayOutEndsSoonWhateverClientsThatNeverReadSent) {
    enable_logging("api_tester_enabled = on\n");
    enum class way { signal, wm_quit, display_loss };
    const struct {
        const char* name;
        way out;
        int exit_code;
    } rows[] = {{"SIGTERM", way::signal, 0},
                {"WM_QUIT", way::wm_quit, 0},
                {"the display going away", way::display_loss, 1}};
    std::optional<ombi::frontend_testing::x_server> display;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.out == way::display_loss) {
            display.emplace();
            if (display->display().empty()) {
                if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
                    ADD_FAILURE() << "Xvfb did not start; CI needs it (package xvfb)";
                continue;
            }
            root_.set_env("DISPLAY", display->display());
            root_.set_env("QT_QPA_PLATFORM", "xcb");
        }
        entry_child child = start({"--startup"});
        ASSERT_TRUE(window_of(child.pid));
        {
            entry_api_client api; // the server listens once this client is greeted
            ASSERT_TRUE(api.connect());
        }
        const auto cpu_before = entry_cpu_of(child.pid);
        const auto flood_began = std::chrono::steady_clock::now();
        entry_flood flood(8);
        ASSERT_TRUE(ombi::testing::eventually([&] { return flood.all_held_back(); }, 60s));
        const auto held_back = std::chrono::steady_clock::now();
        const auto cpu_held_back = entry_cpu_of(child.pid);
        // For the figure only, not to decide: what the program spends on them meanwhile.
        std::this_thread::sleep_for(2s);
        const auto cpu_after = entry_cpu_of(child.pid);
        std::printf("%s: %zu connections held back after %lld ms and %lld ms of CPU; %lld ms "
                    "of CPU in the 2 s after\n",
                    row.name, flood.connections(),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               held_back - flood_began)
                                               .count()),
                    static_cast<long long>((cpu_held_back - cpu_before).count()),
                    static_cast<long long>((cpu_after - cpu_held_back).count()));
        const auto asked = std::chrono::steady_clock::now();
        outcome result;
        switch (row.out) {
        case way::signal:
            ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
            result = finish(child);
            break;
        case way::wm_quit: result = quit(child); break;
        case way::display_loss:
            display->end();
            result = finish(child);
            break;
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - asked);
        std::printf("%s: ended %lld ms after the quit\n", row.name,
                    static_cast<long long>(took.count()));
        // The quit takes under 3 s; the rest is room for a loaded machine.
        EXPECT_LT(took, 10s) << took.count() << " ms: the quit worked through what was sent";
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
        const std::string log = log_of(child.pid);
        EXPECT_TRUE(contains(log, "agent::agent~ complete\n")) << "the whole shut-down ran";
        for (const char* late : {"did not transition to STOPPED in due time"}) {
            std::istringstream lines(log);
            for (std::string line; std::getline(lines, line);)
                EXPECT_FALSE(contains(line, late)) << line;
        }
    }
}
