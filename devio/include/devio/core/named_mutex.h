#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ombi/platform/clock.h"

namespace ombi::platform {
class named_mutex;
}

namespace devio {

// The system-wide mutex that other programs of the maker take around their commands to the
// same device. The lock is best effort: a wait that times out lets the caller go on without
// it, and each time-out halves the next wait, so a peer that never lets go costs less and
// less until a wait succeeds again.
class NamedMutex {
public:
    // An empty name makes no mutex. A timeout of 0 seconds waits without limit.
    NamedMutex(std::string name, int timeoutSeconds, bool lockNow,
               ombi::platform::clock& time = ombi::platform::real_clock());
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    void init(std::string name);
    void lock();
    bool unlock();

    // Backslashes become slashes behind the "ombi.vxl:" prefix, so a device path names the
    // same mutex in every program.
    static std::string sanitizedName(std::string name);

    bool hasHandle() const { return static_cast<bool>(m_hMutex); }
    std::uint32_t configuredTimeout() const { return m_configured_timeout; }
    std::uint32_t currentTimeout() const { return m_current_timeout; }

private:
    bool m_lock_at_construction;
    std::uint32_t m_configured_timeout;
    std::uint32_t m_current_timeout;
    std::unique_ptr<ombi::platform::named_mutex> m_hMutex;
    ombi::platform::clock& m_clock;
};

} // namespace devio
