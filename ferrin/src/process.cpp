/*
 * Starts a verified package as a child process and reports how it ended. The rules, read from the
 * deployment file, say which commands go in front of the package. setPackage has to come before
 * createProcess, which builds the argument list with command() and keeps the child for wait().
 */
#include "ombi/ferrin/process.h"

#include <ombi/platform/deployment_config.h>

#include "ombi/ferrin/file_system.h"
#include "ombi/ferrin/log.h"

namespace ferrin {

namespace {

// Only a dot in the last path element counts: "/a.b/tool" has no extension. Case is kept, so a
// rule key must match it exactly.
std::string process_extension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return path.substr(dot + 1);
}

} // namespace

ProcessRules deployment_process_rules(const std::string& package) {
    ProcessRules rules;
    rules.elevation = {"pkexec"};
    // A failure keeps the rules read so far, at least the default elevation command.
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

// The path is taken before the move, which may leave the parameter empty.
void Process::setPackage(VerifiedPackage package) {
    path_ = package.path();
    package_ = std::move(package);
}

// The order is elevation command, opener, package, parameters: "pkexec", "opener", the package,
// "/quiet". The opener is chosen by the extension of path_, even when the held copy's name is what
// gets passed.
std::vector<std::string> Process::command() const {
    std::vector<std::string> argv;
    if (elevated_)
        argv = rules_.elevation;
    const auto with = rules_.open_with.find(process_extension(path_));
    if (with != rules_.open_with.end())
        argv.insert(argv.end(), with->second.begin(), with->second.end());
    argv.push_back(package_.held() ? package_.name() : path_);
    for (std::string& a : split_arguments(parameters_))
        argv.push_back(std::move(a));
    return argv;
}

bool Process::createProcess() {
    // Dropped first, so that after a failed start wait() gives nullopt and not the status of an
    // earlier child.
    child_.reset();
    FERRIN_LOG_INFO << "Executing process=" << path_ << " , Parameters=" << parameters_;
    // Only the copy the check made is started: the file at the path may have been changed or
    // replaced since.
    if (!package_.held()) {
        FERRIN_LOG_ERROR << "Refusing to start " << path_ << ": it was not verified";
        return false;
    }
    // The child opens the copy by its name in this process's descriptors, which it does not
    // inherit: it stays open here until the child has ended.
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
    // A child ended by a signal is reported as shells do it: signal 9 gives 137.
    return status.exited ? status.code : 128 + status.signal;
}

} // namespace ferrin
