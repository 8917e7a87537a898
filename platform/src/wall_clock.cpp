/*
 * Reads the system clock as whole seconds since 1970, formats such counts as UTC text, and hands
 * out one shared instance.
 */
#include <ombi/platform/wall_clock.h>

#include <chrono>
#include <ctime>

namespace ombi::platform {

namespace {

class wall_clock_system : public wall_clock {
public:
    std::uint64_t seconds_since_epoch() const override {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
        // A clock set before 1970 gives a negative count, which the cast would wrap to a huge
        // value; it becomes 0 instead.
        return s > 0 ? static_cast<std::uint64_t>(s) : 0;
    }
};

} // namespace

std::string wall_clock::iso8601_utc() const {
    return iso8601_utc(seconds_since_epoch());
}

std::string wall_clock::iso8601_utc(std::uint64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    // The returned length leaves out the terminator: 0 seconds gives the 20 characters
    // 1970-01-01T00:00:00Z.
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, n);
}

wall_clock& real_wall_clock() {
    static wall_clock_system clock;
    return clock;
}

} // namespace ombi::platform
