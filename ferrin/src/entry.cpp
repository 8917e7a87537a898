#include "ombi/ferrin/entry.h"

#include <ombi/platform/registry_store.h>

#include "ombi/ferrin/log.h"
#include "ombi/ferrin/options.h"
#include "ombi/ferrin/request.h"

namespace updater {

bool read_release_log_enable() {
    try {
        const ombi::platform::registry_store store;
        const auto value = store.query_value(ombi::platform::registry_root::current_user,
                                             "SOFTWARE\\Ombrisk\\Log", "ReleaseLogEnable");
        if (!value)
            return false;
        const auto number = value->as_dword();
        return number && *number != 0;
    } catch (const std::exception&) {
        // Logging stays off: a store that cannot be read is no reason to stop the update.
        return false;
    }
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
    return 0;
}

} // namespace ferrin
