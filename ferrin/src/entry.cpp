#include "ombi/ferrin/entry.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include <ombi/platform/named_event.h>
#include <ombi/platform/registry_store.h>
#include <ombi/platform/runtime_names.h>

#include "ombi/ferrin/ferrin.h"

#include "ombi/ferrin/log.h"
#include "ombi/ferrin/options.h"
#include "ombi/ferrin/request.h"

namespace updater {

bool read_release_log_enable() {
    try {
        const ombi::platform::registry_store store;
        const auto value = store.query_value(ombi::platform::registry_root::current_user,
                                             "SOFTWARE\\Ombrisk\\Log", "ReleaseLogEnable");
        if (!value && store.busy()) {
            // Said whatever the switch: the run goes on, but a person looking for its log
            // learns why there is none.
            std::fprintf(stderr, "OmbiQuenUpdater: %s; the log stays off.\n",
                         store.last_error().c_str());
            return false;
        }
        if (!value)
            return false;
        const auto number = value->as_dword();
        return number && *number != 0;
    } catch (const std::exception&) {
        // Logging stays off: a store that cannot be read is no reason to stop the update.
        return false;
    }
}

void watch_global_stop_event() {
    // Per user: the event is the user's own file, so no other user can end these updaters.
    auto event = std::make_shared<ombi::platform::named_event>(
        ombi::platform::runtime_names::updater_stop_event);
    if (!event->valid()) {
        // The run goes on without a stop watch.
        std::fprintf(stderr, "OmbiQuenUpdater: the stop event cannot be watched: %s\n",
                     event->error().c_str());
        return;
    }
    // An updater started while the stop stands ends before it does anything: the watch's
    // thread may come to run only after the run has begun.
    if (event->is_set()) {
        std::fflush(nullptr);
        ::_exit(0);
    }
    std::thread([event] {
        if (event->wait()) {
            // Whatever the main thread is doing: no further message, no clean-up, and a
            // package that was started keeps running.
            std::fflush(nullptr);
            ::_exit(0);
        }
    }).detach();
}

} // namespace updater

namespace ferrin {

int run_updater(const std::vector<std::string>& arguments) {
    RequestOptions options;
    parse_arguments(arguments, options);
    options.releaseLogEnable = updater::read_release_log_enable();
    const FerrinRequest request(options);
    if (!request.isValid())
        return 0;
    updater::watch_global_stop_event();
    run_request(request, {});
    return 0;
}

void run_request(const FerrinRequest& request, FerrinEnvironment environment) {
    try {
        Ferrin run(request, std::move(environment));
        const RequestOptions& o = request.getOptions();
        if (o.check && !o.download)
            (void)run.checkUpdate();
        const DownloadResult downloaded = run.downloadUpdate();
        if (downloaded == DownloadResult::Success ||
            downloaded == DownloadResult::DownloadNotPermitted ||
            downloaded == DownloadResult::PayloadAlreadyExists)
            (void)run.installUpdate();
    } catch (const std::exception& e) {
        FERRIN_LOG_ERROR << "The run ended early: " << e.what();
    }
}

} // namespace ferrin
