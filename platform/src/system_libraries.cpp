/*
 * Fills the two function tables once each, by running the header's entry lists through a macro
 * that looks every function up by its own name.
 */
#include "system_libraries.h"

#include "ombi/platform/shared_library.h"

namespace ombi::platform {

#if defined(OMBI_HAVE_SDBUS)

const systemd_api& libsystemd() {
    static const systemd_api api = [] {
        // Static as well, so that the library stays open as long as the pointers taken from it are
        // in use.
        static shared_library library("libsystemd.so.0");
        systemd_api out;
#define OMBI_SYSTEMD_BIND(name) (void)library.bind(#name, out.name);
        OMBI_SYSTEMD_ENTRIES(OMBI_SYSTEMD_BIND)
#undef OMBI_SYSTEMD_BIND
        out.error = library.error();
        return out;
    }();
    return api;
}

#endif

#if defined(OMBI_HAVE_LIBUDEV)

const udev_api& libudev() {
    static const udev_api api = [] {
        static shared_library library("libudev.so.1");
        udev_api out;
#define OMBI_UDEV_BIND(name) (void)library.bind(#name, out.name);
        OMBI_UDEV_ENTRIES(OMBI_UDEV_BIND)
#undef OMBI_UDEV_BIND
        out.error = library.error();
        return out;
    }();
    return api;
}

#endif

} // namespace ombi::platform
