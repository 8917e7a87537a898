#include "system/display_loss.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QtGlobal>

#include "support/x_server.h"

namespace {

// Everything the other end writes until it closes (a generous limit, so a stuck writer fails
// the test rather than hanging it).
std::string display_loss_read_all(int fd) {
    std::string text;
    char buffer[4096];
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, 20000) == 1) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Xlib finds the connection broken in a call of its own (the X server ended while the platform
// was starting, before Qt said a word): the program quits in order with 1 and its line, instead
// of Xlib's exit(), which ran the static destructors under the program's threads (a crash).
TEST(DisplayLoss, XlibFindingTheConnectionBrokenQuitsInOrderWithOne) {
    ombi::frontend_testing::x_server server;
    if (server.display().empty()) {
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
            FAIL() << "Xvfb did not start; CI needs it (package xvfb)";
        GTEST_SKIP() << "Xvfb did not start";
    }
    int err[2], ready[2], go[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const std::string display = server.display();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(err[1], 2);
        ::alarm(20);
        ombi::frontend::display_loss loss([] { std::fputs("quit ran\n", stderr); });
        void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (!x11)
            ::_exit(3);
        auto open_display = reinterpret_cast<void* (*)(const char*)>(::dlsym(x11, "XOpenDisplay"));
        auto sync = reinterpret_cast<int (*)(void*, int)>(::dlsym(x11, "XSync"));
        void* connection = open_display ? open_display(display.c_str()) : nullptr;
        if (!connection || !sync)
            ::_exit(3);
        char c = 'r';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(go[0], &c, 1);
        sync(connection, 0); // the server is gone: this finds the connection broken
        ::_exit(4);
    }
    ::close(err[1]);
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    pollfd opened{ready[0], POLLIN, 0};
    const bool connected = ::poll(&opened, 1, 20000) == 1 && ::read(ready[0], &c, 1) == 1;
    server.end();
    (void)!::write(go[1], &c, 1);
    const std::string said = display_loss_read_all(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(err[0]);
    ::close(ready[0]);
    ::close(go[1]);
    ASSERT_TRUE(connected) << "the child did not reach the display: " << said;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << said;
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;
    EXPECT_NE(said.find("OmbiQuen: the connection to the display broke; quitting.\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("quit ran\n"), std::string::npos) << "the quit did not run: " << said;
}

} // namespace

namespace {

int display_loss_test_handler(void*) {
    return 0;
}

// A handler of a broken connection set after the display loss's own (as Qt's platform may set
// one once it has opened the display) stays when the display loss ends.
TEST(DisplayLoss, AnXlibHandlerSetAfterItsOwnStaysWhenItEnds) {
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (!x11)
        GTEST_SKIP() << "no libX11";
    using handler = int (*)(void*);
    auto set = reinterpret_cast<handler (*)(handler)>(::dlsym(x11, "XSetIOErrorHandler"));
    ASSERT_NE(set, nullptr);
    const handler before = set(nullptr); // the default, put back below
    set(before);
    {
        ombi::frontend::display_loss loss([] {});
        set(&display_loss_test_handler);
    }
    EXPECT_EQ(set(before), &display_loss_test_handler);
}

} // namespace

namespace {

// Qt's messages of a category, as its platform plugin says them.
void display_loss_qt_says(QtMsgType type, const char* category, const char* text) {
    QMessageLogger logger(__FILE__, __LINE__, Q_FUNC_INFO, category);
    if (type == QtFatalMsg)
        logger.fatal("%s", text);
    else
        logger.warning("%s", text);
}

// What standard error shows of Qt's messages through the display loss, in a child: the
// program's one line where the display cannot be opened or its connection broke (Qt's own
// lines, of a plugin that could not be loaded and the advice to reinstall, are the log's), the
// platform's name where the one named is not installed, and Qt's warnings as before on a start
// that succeeds.
TEST(DisplayLoss, StandardErrorShowsTheProgramsOneLineAndQtsWarningsOfAStartThatSucceeds) {
    const char* const fatal =
        "This application failed to start because no Qt platform plugin could be initialized. "
        "Reinstalling the application may fix this problem.\n\nAvailable platform plugins are: "
        "offscreen, xcb.";
    const struct {
        const char* name;
        std::function<void(ombi::frontend::display_loss&)> qt;
        int exit_code;
        bool quit_ran;
        std::string printed;
    } rows[] = {
        {"the display cannot be opened",
         [&](ombi::frontend::display_loss&) {
             display_loss_qt_says(QtWarningMsg, "qt.qpa.xcb", "could not connect to display :9");
             display_loss_qt_says(QtWarningMsg, "qt.qpa.plugin",
                                  "Could not load the Qt platform plugin \"xcb\" in \"\" even "
                                  "though it was found.");
             display_loss_qt_says(QtFatalMsg, "default", fatal);
         },
         1, true, "OmbiQuen: the display cannot be opened; quitting.\n"},
        {"the connection broke",
         [](ombi::frontend::display_loss& loss) {
             loss.platform_started();
             display_loss_qt_says(QtWarningMsg, "default",
                                  "The X11 connection broke: I/O error (code 1)");
         },
         1, true, "OmbiQuen: the connection to the display broke; quitting.\n"},
        {"the platform named is not installed",
         [&](ombi::frontend::display_loss&) {
             display_loss_qt_says(QtWarningMsg, "qt.qpa.plugin",
                                  "Could not find the Qt platform plugin \"nosuch\" in \"\"");
             display_loss_qt_says(QtFatalMsg, "default", fatal);
         },
         1, true,
         "qt.qpa.plugin: Could not find the Qt platform plugin \"nosuch\" in \"\"\n"
         "OmbiQuen: the Qt platform that QT_QPA_PLATFORM names is not installed; quitting.\n"},
        {"a start that succeeds",
         [](ombi::frontend::display_loss& loss) {
             display_loss_qt_says(QtWarningMsg, "qt.qpa.xcb", "a warning while it starts");
             loss.platform_started();
             display_loss_qt_says(QtWarningMsg, "default", "a warning after");
         },
         0, false, "qt.qpa.xcb: a warning while it starts\na warning after\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int err[2], ran[2];
        ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(ran, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(err[1], 2);
            ::alarm(20);
            const int ran_fd = ran[1];
            {
                ombi::frontend::display_loss loss([ran_fd] { (void)!::write(ran_fd, "q", 1); });
                row.qt(loss);
            }
            std::fflush(nullptr);
            ::_exit(0);
        }
        ::close(err[1]);
        ::close(ran[1]);
        const std::string printed = display_loss_read_all(err[0]);
        const std::string quit = display_loss_read_all(ran[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(err[0]);
        ::close(ran[0]);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << printed;
        EXPECT_EQ(WEXITSTATUS(status), row.exit_code) << printed;
        EXPECT_EQ(printed, row.printed);
        EXPECT_EQ(quit == "q", row.quit_ran);
    }
}

} // namespace

namespace {

// Qt's X11 platform may fail at a request of its own once the server has ended (a picture's
// shared memory, say) before its word that the connection broke: that warning is the display
// going, the program's one line and its quit, while the same warning with the server still
// there goes on to standard error as before.
TEST(DisplayLoss, AnX11WarningOnceTheServerEndedQuitsWithTheOneLine) {
    const struct {
        const char* name;
        bool end_server;
        int exit_code;
        std::string printed;
    } rows[] = {
        {"the server ended", true, 1, "OmbiQuen: the connection to the display broke; quitting.\n"},
        {"the server answers", false, 0, "qt.qpa.xcb: xcb_shm_create_segment() failed\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ombi::frontend_testing::x_server server;
        if (server.display().empty()) {
            if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
                FAIL() << "Xvfb did not start; CI needs it (package xvfb)";
            GTEST_SKIP() << "Xvfb did not start";
        }
        int err[2], ready[2], go[2];
        ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        const std::string display = server.display();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(err[1], 2);
            ::alarm(20);
            ::setenv("DISPLAY", display.c_str(), 1);
            {
                ombi::frontend::display_loss loss([] {});
                loss.platform_started();
                char c = 'r';
                (void)!::write(ready[1], &c, 1);
                (void)!::read(go[0], &c, 1);
                display_loss_qt_says(QtWarningMsg, "qt.qpa.xcb", "xcb_shm_create_segment() failed");
            }
            std::fflush(nullptr);
            ::_exit(0);
        }
        ::close(err[1]);
        ::close(ready[1]);
        ::close(go[0]);
        char c = 0;
        pollfd started{ready[0], POLLIN, 0};
        const bool up = ::poll(&started, 1, 20000) == 1 && ::read(ready[0], &c, 1) == 1;
        if (row.end_server)
            server.end();
        (void)!::write(go[1], &c, 1);
        const std::string printed = display_loss_read_all(err[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(err[0]);
        ::close(ready[0]);
        ::close(go[1]);
        ASSERT_TRUE(up) << printed;
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << printed;
        EXPECT_EQ(WEXITSTATUS(status), row.exit_code) << printed;
        EXPECT_EQ(printed, row.printed);
    }
}

} // namespace
