#include <ombi/platform/process.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace ombi::platform::process {

namespace fs = std::filesystem;

namespace {

bool is_number(const char* s) {
    if (!*s)
        return false;
    for (; *s; ++s)
        if (!std::isdigit(static_cast<unsigned char>(*s)))
            return false;
    return true;
}

// Parent id from /proc/<pid>/stat: the field after the parenthesised command name, which may
// itself hold blanks and parentheses.
std::optional<pid_t> read_parent(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return std::nullopt;
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(rest >> state >> parent))
        return std::nullopt;
    return static_cast<pid_t>(parent);
}

// The executable's file name. The link to the executable is readable for our own processes
// only; for others the first word of the command line, then the short command name, stand in.
std::string read_exe_name(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::error_code ec;
    fs::path exe = fs::read_symlink(base + "/exe", ec);
    if (!ec) {
        std::string name = exe.filename().string();
        const std::string deleted = " (deleted)";
        if (name.size() > deleted.size() &&
            name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
            name.resize(name.size() - deleted.size());
        return name;
    }
    std::ifstream cmdline(base + "/cmdline", std::ios::binary);
    std::string first;
    if (std::getline(cmdline, first, '\0') && !first.empty())
        return fs::path(first).filename().string();
    std::ifstream comm(base + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

} // namespace

std::vector<process_entry> list_processes() {
    std::vector<process_entry> out;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return out;
    while (dirent* e = ::readdir(dir)) {
        if (!is_number(e->d_name))
            continue;
        pid_t pid = static_cast<pid_t>(std::stol(e->d_name));
        auto parent = read_parent(pid);
        if (!parent)
            continue; // ended meanwhile
        out.push_back({pid, *parent, read_exe_name(pid)});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const process_entry& a, const process_entry& b) { return a.pid < b.pid; });
    return out;
}

std::optional<pid_t> parent_of(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    return read_parent(pid);
}

bool terminate(pid_t pid) {
    // Zero and negative ids name process groups for kill(): never let them through.
    if (pid <= 0)
        return false;
    return ::kill(pid, SIGTERM) == 0;
}

pid_t current_pid() {
    return ::getpid();
}

std::uint64_t current_tid() {
    return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

} // namespace ombi::platform::process
