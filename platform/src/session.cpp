/*
 * Answers whether the calling process belongs to the login session now active on seat0. An
 * environment override comes first, and only an unset, empty or "logind" value lets the question
 * reach libsystemd. The result has three outcomes: true, false, or an empty optional when no
 * answer can be had, with the reason in `why` if the caller passed one.
 */
#include "ombi/platform/session.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "system_libraries.h"

namespace ombi::platform {

namespace {

std::optional<bool> session_unreadable(std::string* why, std::string text) {
    if (why)
        *why = std::move(text);
    return std::nullopt;
}

} // namespace

std::optional<bool> process_in_active_session(std::string* why) {
    if (const char* fixed = std::getenv("OMBI_SESSION_BACKEND"); fixed && *fixed) {
        const std::string backend = fixed;
        if (backend == "active")
            return true;
        if (backend == "inactive")
            return false;
        if (backend != "logind")
            return session_unreadable(why, "unknown OMBI_SESSION_BACKEND \"" + backend + "\"");
    }
#ifdef OMBI_HAVE_SDBUS
    if (const std::string& error = libsystemd().error; !error.empty())
        return session_unreadable(why, error);
    char* own = nullptr;
    int rc = libsystemd().sd_pid_get_session(::getpid(), &own);
    if (rc < 0)
        return session_unreadable(why,
                                  std::string("no session of this process: ") + std::strerror(-rc));
    // Copied so that the allocated string can be freed here, before the seat query, whose failure
    // returns early.
    std::string own_session = own;
    std::free(own);
    char* active = nullptr;
    rc = libsystemd().sd_seat_get_active("seat0", &active, nullptr);
    if (rc < 0)
        return session_unreadable(why,
                                  std::string("no active session on seat0: ") + std::strerror(-rc));
    const bool same = own_session == active;
    std::free(active);
    return same;
#else
    return session_unreadable(why, "built without logind");
#endif
}

} // namespace ombi::platform
