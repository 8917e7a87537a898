/*
 * Reads the processor count and the user and host names once, at the first call of instance(), and
 * shares that read-only object from then on.
 */
#include <ombi/platform/kit/system_info.h>

#include <algorithm>
#include <thread>
#include <unistd.h>

#include <ombi/platform/machine.h>

namespace ombi::platform {

system_info::system_info() {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure and hardware_concurrency may give 0, so the count stays at least
    // 1.
    processor_count_ = online > 0 ? static_cast<unsigned>(online)
                                  : std::max(1u, std::thread::hardware_concurrency());
    user_name_ = machine::user_name();
    host_name_ = machine::host_name();
}

const system_info& system_info::instance() {
    static const system_info info; // initialised once under the runtime's lock
    return info;
}

} // namespace ombi::platform
