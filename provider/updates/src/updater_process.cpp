/*
 * Starts an updater program as a child and unpacks the numeric messages that carry its status. A
 * started child stays in child_ until take_child hands it over, a later create_process finds it
 * ended, or the destructor detaches it. decode_updater_message yields the result number that
 * ferrin_result_name puts into words.
 */
#include "ombi/updates/updater_process.h"

#include <array>

#include <ombi/util/logging.h>

namespace ombi::updater {

namespace {
constexpr const char* process_channel = "provider_updates";
}

process::~process() {
    // The program runs on by itself: it is not ours to end.
    if (child_)
        child_->detach();
}

bool process::create_process() {
    if (child_) {
        // A start is refused only while the child is still going; one that has ended is dropped
        // below, so the same object can start again.
        if (child_->running() && !child_->try_wait()) {
            OMBI_LOG_ERROR(process_channel,
                           "This process instance is still running a process, \"%s\".\n",
                           path.c_str());
            return false;
        }
        child_.reset();
    }
    OMBI_LOG_INFO(process_channel, "Executing process \"%s\", parameters: %s\n", path.c_str(),
                  parameters.c_str());
    ombi::platform::process::spawn_options options;
    // The path becomes argv[0] and each argument stays its own element, so blanks need no quoting.
    options.argv.push_back(path);
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    auto started = ombi::platform::process::spawn(options);
    if (!started.child) {
        OMBI_LOG_ERROR(process_channel, "\"%s\" could not be started: %s\n", path.c_str(),
                       started.error.c_str());
        return false;
    }
    child_ = std::move(started.child);
    return true;
}

std::optional<ombi::platform::process::child> process::take_child() {
    std::optional<ombi::platform::process::child> taken = std::move(child_);
    // A moved-from optional still tests as filled; without the reset the destructor would detach a
    // child the caller now owns.
    child_.reset();
    return taken;
}

std::string ferrin_result_name(std::uint16_t value) {
    // The position is the result number, so reordering or inserting would rename results.
    static const std::array<const char*, 22> names = {
        "NoUpdateAvailable",
        "DownloadSuccess",
        "DownloadFailure",
        "InstallSuccess",
        "InstallFailure",
        "DownloadInProgress",
        "InstallInProgress",
        "NoInternetConnection",
        "ReadyForInstallation",
        "NoneReadyForInstallation",
        "PendingUpdatesInstallComplete",
        "InstallCancelled",
        "PendingUpdatesSkipped",
        "ForcedAutomaticInstall",
        "InstallRequiresElevation",
        "PayloadClearsPendingStatus",
        "CheckFailure",
        "UpdateAvailable",
        "CheckNotPermitted",
        "DownloadNotPermitted",
        "InstallNotPermitted",
        "PayloadAlreadyExists",
    };
    if (value >= names.size())
        return "Unknown";
    return std::string("FerrinResult::") + names[value];
}

std::optional<updater_status> decode_updater_message(std::uint32_t id, std::uint64_t wparam,
                                                     std::uint64_t lparam) {
    if (id < 0x8001 || id > 0x8004)
        return std::nullopt;
    updater_status status;
    // 0x8003 gives 3, download_install_update.
    status.action = static_cast<updater_action>(id - 0x8000);
    status.context_id = static_cast<std::uint32_t>(wparam & 0xFFFF);
    // Other actions leave progress at its default: 0x8004 with 77 in the upper half still reports
    // 0.
    if (status.action == updater_action::download_update ||
        status.action == updater_action::download_install_update)
        status.progress = static_cast<std::uint16_t>((wparam >> 16) & 0xFFFF);
    status.result = static_cast<std::uint16_t>(lparam & 0xFFFF);
    status.error_code = static_cast<std::uint16_t>((lparam >> 16) & 0xFFFF);
    return status;
}

} // namespace ombi::updater
