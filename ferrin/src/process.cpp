#include "ombi/ferrin/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <ombi/platform/deployment_config.h>

#include "ombi/ferrin/file_system.h"
#include "ombi/ferrin/log.h"

namespace ferrin {

namespace {

std::string process_extension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return path.substr(dot + 1);
}

std::string process_folder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

ProcessRules deployment_process_rules(const std::string& package) {
    ProcessRules rules;
    rules.elevation = {"pkexec"};
    try {
        const auto& config = ombi::platform::deployment_config::instance();
        if (config.has("updates.elevation_command"))
            rules.elevation = config.get_string_list("updates.elevation_command");
        // "updates.open_with": {"<extension>": ["command", ...], ...}
        const std::string extension = process_extension(package);
        const std::string key = "updates.open_with." + extension;
        if (!extension.empty() && config.has(key))
            rules.open_with[extension] = config.get_string_list(key);
    } catch (const std::exception& e) {
        FERRIN_LOG_ERROR << "Cannot read the installer rules of the deployment file: " << e.what();
    }
    return rules;
}

Process::Process(ProcessRules rules, bool elevated)
    : rules_(std::move(rules)), elevated_(elevated) {}

std::vector<std::string> Process::command() const {
    std::vector<std::string> argv;
    if (elevated_)
        argv = rules_.elevation;
    const auto with = rules_.open_with.find(process_extension(path_));
    if (with != rules_.open_with.end())
        argv.insert(argv.end(), with->second.begin(), with->second.end());
    argv.push_back(path_);
    for (std::string& a : split_arguments(parameters_))
        argv.push_back(std::move(a));
    return argv;
}

bool safe_to_start(const std::string& path, std::string& why) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        why = std::string("cannot see it: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        why = "it belongs to another user";
        return false;
    }
    struct stat folder {};
    if (::stat(process_folder(path).c_str(), &folder) != 0) {
        why = std::string("cannot see its folder: ") + std::strerror(errno);
        return false;
    }
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        (folder.st_uid != ::geteuid() && folder.st_uid != 0)) {
        why = "others may change its folder";
        return false;
    }
    return true;
}

bool Process::createProcess() {
    child_.reset();
    FERRIN_LOG_INFO << "Executing process=" << path_ << " , Parameters=" << parameters_;
    // Checked right before the start: between the signature check and now the file must not
    // have become something another user could have put there.
    std::string why;
    if (!safe_to_start(path_, why)) {
        FERRIN_LOG_ERROR << "Refusing to start " << path_ << ": " << why;
        return false;
    }
    if (::chmod(path_.c_str(), 0700) != 0) {
        FERRIN_LOG_ERROR << "Cannot make " << path_ << " executable: " << std::strerror(errno);
        return false;
    }
    ombi::platform::process::spawn_options options;
    options.argv = command();
    auto started = ombi::platform::process::spawn(options);
    if (!started.child) {
        FERRIN_LOG_ERROR << "Cannot start " << path_ << ": " << started.error;
        return false;
    }
    child_ = std::move(started.child);
    return true;
}

std::optional<std::int32_t> Process::wait() {
    if (!child_)
        return std::nullopt;
    const auto status = child_->wait();
    return status.exited ? status.code : 128 + status.signal;
}

} // namespace ferrin
