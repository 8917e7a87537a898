/*
 * Wraps a platform mutex that is found by name. The constructor prefixes the caller's name and
 * tries to create the mutex; with an empty name or a failed creation the object lives on without a
 * handle, so callers check for one before they lock or unlock. A wait that timed out looks to the
 * caller of lock like one that succeeded.
 */
#include "devio/core/named_mutex.h"

#include <algorithm>
#include <chrono>

#include "devio/log/xlog.h"
#include "ombi/platform/named_mutex.h"

namespace devio {

namespace {
constexpr const char* k_prefix = "ombi.vxl:";
}

// A negative time-out becomes 0, which lock treats as a wait without limit; 15 seconds become
// 15000 ms.
NamedMutex::NamedMutex(std::string name, int timeoutSeconds, bool lockNow,
                       ombi::platform::clock& time)
    : m_lock_at_construction(lockNow),
      m_configured_timeout(static_cast<std::uint32_t>(std::max(timeoutSeconds, 0)) * 1000u),
      m_current_timeout(m_configured_timeout), m_clock(time) {
    if (name.empty())
        return;
    init(std::move(name));
    if (m_lock_at_construction)
        lock();
}

NamedMutex::~NamedMutex() {
    if (m_lock_at_construction && m_hMutex)
        m_hMutex->unlock();
    if (m_hMutex) {
        // Read before the reset, because the log line below needs the number after the mutex
        // object is gone.
        const int handle = m_hMutex->native_handle();
        m_hMutex.reset();
        xlog_print(xlog_default_tag, xlog_level_debug, __PRETTY_FUNCTION__,
                   "closed handle 0x%08x (hMutex)", static_cast<unsigned>(handle));
    }
}

// For example, a\b becomes ombi.vxl:a/b.
std::string NamedMutex::sanitizedName(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return k_prefix + name;
}

void NamedMutex::init(std::string name) {
    xlog_print(xlog_default_tag, xlog_level_debug, __PRETTY_FUNCTION__, "Mutex name: %s",
               name.c_str());
    const std::string sanitized = sanitizedName(std::move(name));
    xlog_print(xlog_default_tag, xlog_level_debug, __PRETTY_FUNCTION__, "Sanitized mutex name: %s",
               sanitized.c_str());
    auto mutex = std::make_unique<ombi::platform::named_mutex>(sanitized, m_clock);
    if (!mutex->valid()) {
        // The core goes on without the mutex; lock and unlock then only complain.
        xlog_print(xlog_default_tag, xlog_level_warning, __PRETTY_FUNCTION__,
                   "cannot create mutex %s: %s", sanitized.c_str(), mutex->error().c_str());
        m_hMutex.reset();
        return;
    }
    m_hMutex = std::move(mutex);
}

// Each timed wait that fails halves the next one, so a mutex that stays taken costs less and less:
// 15000 ms, then 7500, then 3750. One success restores the configured time.
void NamedMutex::lock() {
    if (xAssert(static_cast<bool>(m_hMutex), "m_hMutex != NULL", "devio/src/core/named_mutex.cpp",
                __LINE__))
        return;
    bool acquired = false;
    if (m_configured_timeout == 0)
        acquired = m_hMutex->lock();
    else
        acquired = m_hMutex->lock_for(std::chrono::milliseconds(m_current_timeout));
    if (acquired)
        m_current_timeout = m_configured_timeout;
    else
        m_current_timeout >>= 1;
}

bool NamedMutex::unlock() {
    if (xAssert(static_cast<bool>(m_hMutex), "m_hMutex != NULL", "devio/src/core/named_mutex.cpp",
                __LINE__))
        return false;
    return m_hMutex->unlock();
}

} // namespace devio
