#include "support/fake_updater.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <ombi/platform/message_window.h>
#include <ombi/testing/files.h>

namespace updates_testing {

namespace fs = std::filesystem;

fake_updater::fake_updater(ombi::testing::test_root& root)
    : root_(root), folder_(root.path() / "fake_updater") {
    fs::create_directories(folder_);
    fs::create_directories(root.exe_dir());
    // The link holds the binary's resolved path, since /proc/self/exe means a different program to
    // each process that follows it.
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), root.exe_dir() / "OmbiQuenUpdater");
    root_.set_env("GTEST_FILTER", "FakeUpdater.Run");
    root_.set_env("OMBI_FAKE_UPDATER", folder_.string());
    script({});
}

fake_updater::~fake_updater() {
    // Releases children still in a wait step.
    open_gate();
}

void fake_updater::script(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines)
        text += l + "\n";
    ombi::testing::write_file(folder_ / "script.tmp", text);
    fs::rename(folder_ / "script.tmp", folder_ / "script");
}

void fake_updater::open_gate() {
    ombi::testing::write_file(folder_ / "gate", "open");
}

std::vector<std::vector<std::string>> fake_updater::runs() const {
    std::vector<std::pair<std::string, std::vector<std::string>>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename().string();
        // Skips lists still being written, which also start with "argv.".
        if (name.rfind("argv.", 0) != 0 || name.rfind("argv.tmp", 0) == 0)
            continue;
        std::vector<std::string> args;
        std::istringstream in(ombi::testing::read_file(entry.path()));
        std::string arg;
        while (std::getline(in, arg, '\0'))
            args.push_back(arg);
        found.emplace_back(name, args);
    }
    // Ordered by context id as a number, so argv.2 comes before argv.10; this is not the order of
    // starting once ids wrap.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::stoul(a.first.substr(5)) < std::stoul(b.first.substr(5));
    });
    std::vector<std::vector<std::string>> out;
    for (auto& f : found)
        out.push_back(std::move(f.second));
    return out;
}

void run_fake_updater() {
    const fs::path folder = std::getenv("OMBI_FAKE_UPDATER");
    // The arguments as the program got them, past its own name.
    const std::string cmdline = ombi::testing::read_file("/proc/self/cmdline");
    std::vector<std::string> args;
    std::istringstream in(cmdline);
    std::string arg;
    while (std::getline(in, arg, '\0'))
        args.push_back(arg);
    std::string window, context;
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "/window")
            window = args[i + 1];
        if (args[i] == "/contextId")
            context = args[i + 1];
    }
    std::string recorded;
    // A NUL ends each argument, so empty ones and ones with spaces survive the split in runs().
    for (std::size_t i = 1; i < args.size(); ++i)
        recorded += args[i] + std::string(1, '\0');
    // Recorded in the test's folder only while it is there: an updater that got to run only
    // once its test had ended (started late on a busy machine) must not make it again.
    const fs::path tmp = folder / ("argv.tmp." + std::to_string(::getpid()));
    {
        // Opening a file makes no missing folder, so with the folder gone the write fails and the
        // run ends here.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!(out << recorded) || !out.flush())
            return;
    }
    std::error_code ec;
    // A later run with the same context id replaces the earlier list, so runs() counts distinct
    // ids.
    fs::rename(tmp, folder / ("argv." + context), ec);
    if (ec)
        return;

    std::istringstream script(ombi::testing::read_file(folder / "script"));
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "post") {
            std::uint32_t id = 0, progress = 0, result = 0, error = 0;
            words >> std::hex >> id >> std::dec >> progress >> result >> error;
            // Two 16-bit halves per parameter: context 1 with progress 10 gives 0xA0001, and
            // result 5 with error 0 gives 5.
            const std::uint64_t wparam = std::stoul(context) | (std::uint64_t{progress} << 16);
            const std::uint64_t lparam = result | (std::uint64_t{error} << 16);
            ombi::platform::post_window_message("ombiquen-window-" + window, id, wparam, lparam);
        } else if (verb == "wait") {
            // Also ends when the test's folder has gone or the test has died.
            const pid_t parent = ::getppid();
            // The gate is never removed here, so once open, later waits pass at once.
            while (!fs::exists(folder / "gate") && fs::exists(folder) && ::getppid() == parent)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (verb == "crash") {
            std::abort();
        }
    }
}

} // namespace updates_testing
