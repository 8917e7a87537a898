/*
 * Starts real programs through the process spawner and checks both sides of each start: what the
 * child receives (arguments, descriptors, standard input) and what the parent can learn or do
 * afterwards (errors, exit status, signals, ownership). Checks on a child's output map the write
 * end of a pipe into it, read the pipe to its end and then wait for the child. The tests on
 * lifetime look past the returned object and ask the kernel with waitpid whether the process is
 * running, reaped or not a child of this one.
 */
#include <ombi/platform/process.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ombi/testing/eventually.h>
#include <ombi/testing/files.h>
#include <ombi/testing/test_root.h>

namespace process = ombi::platform::process;

namespace {

// A pipe whose write end becomes a child's descriptor; what the child writes is read back
// once it has ended.
struct spawn_test_pipe {
    int read = -1;
    int write = -1;
    // Both ends are close-on-exec, so a child gets one only through an explicit mapping. If pipe2
    // fails, both stay -1 and the closing code skips them.
    spawn_test_pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~spawn_test_pipe() {
        close_write();
        if (read >= 0)
            ::close(read);
    }
    void close_write() {
        if (write >= 0)
            ::close(write);
        // Makes a second call harmless: drain closes the write end and the destructor calls this
        // again, by which time the number may belong to another open file.
        write = -1;
    }
    std::string drain() {
        // A read reports end of file only once every write end is closed, so this process must
        // give up its own first or the loop would block for ever.
        close_write();
        std::string out;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(read, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero is the end of the file; an error other than an interrupted call also stops here
            // and leaves the text gathered so far.
            if (n <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
};

// Runs the program with its standard output into a pipe; returns what it printed.
std::string spawn_test_output(std::vector<std::string> argv, std::vector<process::fd_mapping> fds,
                              process::exit_status* status = nullptr) {
    spawn_test_pipe out;
    // A mapping is the caller's descriptor first, then the number it gets in the child.
    fds.push_back({out.write, 1});
    auto started = process::spawn({std::move(argv), fds});
    EXPECT_TRUE(started.child.has_value()) << started.error;
    if (!started.child)
        return {};
    // Reading comes before waiting: a child that prints more than the pipe holds blocks in its
    // write, and would never end if it were waited for first.
    std::string text = out.drain();
    const process::exit_status ended = started.child->wait();
    if (status != nullptr)
        *status = ended;
    return text;
}

TEST(ProcessSpawn, ArgumentsReachTheProgramUnchanged) {
    const std::vector<std::string> args = {"two words", "it's",       "\"quoted\"", "",
                                           "$HOME",     "*",          ";ls",        "back\\slash",
                                           "a\tb",      "line\nbreak"};
    // printf repeats its format until the arguments run out, so each argument comes back in its
    // own brackets, and the empty one as "[]". The doubled backslash leaves the newline escape for
    // printf itself to expand.
    std::vector<std::string> argv = {"printf", "[%s]\\n"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string expected;
    for (const auto& a : args)
        expected += "[" + a + "]\n";
    EXPECT_EQ(spawn_test_output(argv, {}), expected);
}

TEST(ProcessSpawn, OnlyStandardAndNamedDescriptorsReachTheChild) {
    // Descriptors left open to children by careless code elsewhere: no close-on-exec flag.
    int stray_pipe[2];
    ASSERT_EQ(::pipe(stray_pipe), 0);
    const int stray_file = ::open("/proc/self/status", O_RDONLY);
    ASSERT_GE(stray_file, 0);
    // Close-on-exec here, yet it must still arrive in the child, as number 7, because it is named
    // in the mapping.
    const int named = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(named, 0);

    const std::string listing =
        spawn_test_output({"/bin/ls", "-l", "/proc/self/fd/"}, {{named, 7}});
    ::close(stray_pipe[0]);
    ::close(stray_pipe[1]);
    ::close(stray_file);
    ::close(named);

    // "lr-x------ 1 u g 64 Dec 16 08:07 0 -> /dev/null"
    std::map<int, std::string> seen;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find(" -> ");
        // Lines without an arrow, such as the "total" line, describe no descriptor.
        if (arrow == std::string::npos)
            continue;
        // In "08:07 0 -> /dev/null" the arrow match starts at the blank after the 0, so the search
        // backwards from one before it finds the blank in front of the 0. The text between is the
        // number, and four characters past the match begins the target.
        const auto blank = line.rfind(' ', arrow - 1);
        seen[std::stoi(line.substr(blank + 1, arrow - blank - 1))] = line.substr(arrow + 4);
    }
    ASSERT_TRUE(seen.count(0)) << listing;
    EXPECT_EQ(seen[0], "/dev/null");
    EXPECT_TRUE(seen.count(1) && seen[1].rfind("pipe:", 0) == 0) << listing;
    EXPECT_TRUE(seen.count(2)) << listing;
    ASSERT_TRUE(seen.count(7)) << listing;
    // The link names the process that opened the file, as in /proc/<pid>/status, so only the last
    // part is compared.
    EXPECT_NE(seen[7].find("/status"), std::string::npos) << listing;
    for (const auto& [fd, target] : seen) {
        if (fd <= 2 || fd == 7)
            continue;
        // ls's own handle on the folder it lists is the only other one.
        EXPECT_NE(target.find("/fd"), std::string::npos)
            << "descriptor " << fd << " leaked: " << target << "\n"
            << listing;
    }
}

TEST(ProcessSpawn, TheChildReadsDevNullEvenWhenTheCallersInputIsClosed) {
    // Created while number 0 is still taken; otherwise one of the pipe's ends would receive it.
    spawn_test_pipe out;
    // The copy gets number 10 or higher and is close-on-exec, so it stays out of the child.
    const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved, 0);
    ::close(0); // the spawn's own /dev/null now gets number 0 in this process
    auto started = process::spawn({{"/bin/ls", "-l", "/proc/self/fd/0"}, {{out.write, 1}}});
    // Put back before the result is checked, since a failed ASSERT returns at once and would leave
    // later tests without standard input.
    ASSERT_EQ(::dup2(saved, 0), 0);
    ::close(saved);
    ASSERT_TRUE(started.child) << started.error;
    const std::string listing = out.drain();
    started.child->wait();
    EXPECT_NE(listing.find("-> /dev/null"), std::string::npos) << listing;
}

TEST(ProcessSpawn, NamedDescriptorsMayTradeNumbers) {
    // Two descriptors swapping places must not overwrite each other on the way.
    spawn_test_pipe a;
    spawn_test_pipe b;
    // With write ends 4 and 6 the mappings are 4 to 6 and 6 to 4. The child's "to-6" then lands in
    // the caller's 4. Copying 4 onto 6 and then 6 onto 4 would send both lines to one pipe.
    const int low = std::min(a.write, b.write);
    const int high = std::max(a.write, b.write);
    auto started =
        process::spawn({{"/bin/sh", "-c",
                         "echo to-" + std::to_string(high) + " >&" + std::to_string(high) +
                             "; echo to-" + std::to_string(low) + " >&" + std::to_string(low)},
                        {{low, high}, {high, low}}});
    ASSERT_TRUE(started.child) << started.error;
    const std::string out_low = low == a.write ? a.drain() : b.drain();
    // The pipe drained first now has -1 as its write end, so this comparison still picks the other
    // one.
    const std::string out_high = high == a.write ? a.drain() : b.drain();
    started.child->wait();
    // What the child wrote to its `high` went to the caller's `low`, and the other way round.
    EXPECT_EQ(out_low, "to-" + std::to_string(high) + "\n");
    EXPECT_EQ(out_high, "to-" + std::to_string(low) + "\n");
}

TEST(ProcessSpawn, RefusesWhatCannotStart) {
    ombi::testing::test_root root;
    const auto not_executable = root.path() / "plain.txt";
    ASSERT_TRUE(ombi::testing::write_file(not_executable, "#!/bin/sh\necho no\n"));
    ::chmod(not_executable.c_str(), 0644);
    // The number was valid a moment ago and is free again, which gives the table below a
    // descriptor that is not open.
    const int closed = ::open("/dev/null", O_RDONLY);
    ::close(closed);

    // Each row's options go through both spawn and spawn_detached, which must fail with the same
    // piece of text in their errors.
    struct row {
        const char* what;
        process::spawn_options options;
        std::string error_part;
    };
    // The zero byte row gives its string a length of 3, as a plain literal would end at the zero.
    // Child number 0 cannot be mapped, and two sources cannot share one child number.
    const std::vector<row> rows = {
        {"missing in PATH",
         {{"ombi-no-such-program"}, {}},
         "no program \"ombi-no-such-program\" in PATH"},
        {"missing path", {{"/nonexistent/ombi/prog", "x"}, {}}, "No such file or directory"},
        {"not executable", {{not_executable.string()}, {}}, "Permission denied"},
        {"a folder", {{"/"}, {}}, "cannot execute /"},
        {"no program", {{}, {}}, "no program to start"},
        {"empty name", {{""}, {}}, "no program to start"},
        {"zero byte", {{"/bin/true", std::string("a\0b", 3)}, {}}, "zero byte"},
        {"closed descriptor", {{"/bin/true"}, {{closed, 3}}}, "is not open"},
        {"stdin named", {{"/bin/true"}, {{2, 0}}}, "descriptor number 0"},
        {"number twice", {{"/bin/true"}, {{1, 4}, {2, 4}}}, "named twice"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        auto started = process::spawn(r.options);
        EXPECT_FALSE(started.child.has_value());
        EXPECT_NE(started.error.find(r.error_part), std::string::npos) << started.error;
        auto detached = process::spawn_detached(r.options);
        EXPECT_EQ(detached.pid, 0);
        EXPECT_NE(detached.error.find(r.error_part), std::string::npos) << detached.error;
    }
}

TEST(ProcessSpawn, ExitCodesSignalsAndThePidfd) {
    process::exit_status status;
    spawn_test_output({"/bin/sh", "-c", "exit 3"}, {}, &status);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 3);

    auto started = process::spawn({{"sleep", "600"}, {}});
    ASSERT_TRUE(started.child) << started.error;
    process::child& sleeper = *started.child;
    ASSERT_GE(sleeper.pidfd(), 0);
    EXPECT_FALSE(sleeper.try_wait().has_value());
    // A pidfd becomes readable when its process ends. With a timeout of 0 the poll only looks, and
    // finds nothing while the child sleeps.
    pollfd ready{sleeper.pidfd(), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 0);
    EXPECT_TRUE(sleeper.signal(SIGTERM));
    ready.revents = 0;
    EXPECT_EQ(::poll(&ready, 1, 20000), 1);
    const process::exit_status ended = sleeper.wait();
    // Death by signal is not an exit: the signal field holds the cause, not the code.
    EXPECT_FALSE(ended.exited);
    EXPECT_EQ(ended.signal, SIGTERM);
    // Once the child is reaped its pid may be given to another process, so the signal must be
    // refused.
    EXPECT_FALSE(sleeper.signal(SIGTERM));
}

TEST(ProcessSpawn, DroppingARunningChildEndsAndReapsIt) {
    pid_t pid = 0;
    {
        auto started = process::spawn({{"sleep", "600"}, {}});
        ASSERT_TRUE(started.child) << started.error;
        pid = started.child->pid();
        process::child moved = std::move(*started.child);
        // The moved-from object lets go of the pid, leaving one owner, whose destructor at the end
        // of this block ends the child.
        EXPECT_EQ(started.child->pid(), 0);
        EXPECT_EQ(moved.pid(), pid);
    }
    // waitpid would return 0 for a child still running and its pid for a zombie; -1 with ECHILD
    // means neither is left.
    int raw = 0;
    EXPECT_EQ(::waitpid(pid, &raw, WNOHANG), -1); // reaped already: no zombie left
    EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessSpawn, ADetachedChildRunsOnAfterItsObject) {
    pid_t pid = 0;
    {
        auto started = process::spawn({{"sleep", "600"}, {}});
        ASSERT_TRUE(started.child) << started.error;
        pid = started.child->pid();
        started.child->detach();
        EXPECT_EQ(started.child->pid(), 0);
        EXPECT_FALSE(started.child->running());
    }
    int raw = 0;
    EXPECT_EQ(::waitpid(pid, &raw, WNOHANG), 0) << "still running, not ended with its object";
    ::kill(pid, SIGKILL);
    // Nobody else reaps a detached child, so the test kills it and collects it here.
    EXPECT_EQ(::waitpid(pid, &raw, 0), pid);
}

TEST(ProcessSpawn, DetachedProgramRunsOnItsOwn) {
    ombi::testing::test_root root;
    // The shell writes to a temporary name and renames it, so once the marker exists its content
    // is complete.
    const auto marker = root.path() / "marker";
    // The program writes its session id and parent; both are not ours.
    const auto result = process::spawn_detached(
        {{"/bin/sh", "-c", "cut -d' ' -f4,6 /proc/$$/stat > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"",
          "sh", marker.string()},
         {}});
    ASSERT_GT(result.pid, 0) << result.error;
    int raw = 0;
    EXPECT_EQ(::waitpid(result.pid, &raw, WNOHANG), -1); // not our child
    ASSERT_TRUE(ombi::testing::eventually([&] { return std::filesystem::exists(marker); },
                                          std::chrono::seconds(20)));
    std::istringstream fields(ombi::testing::read_file(marker));
    long parent = 0;
    long session = 0;
    // Fields 4 and 6 of the stat line are the parent's pid and the session id, printed by cut in
    // that order.
    fields >> parent >> session;
    EXPECT_NE(parent, ::getpid());
    EXPECT_NE(session, ::getsid(0));
}

} // namespace
