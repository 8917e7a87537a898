#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Calendar time, beside the steady clock of clock.h: for time stamps that are stored or sent
// ("ts", "sts", the time of a timer's last reset). Code that needs it takes a `wall_clock&`
// (the real one by default) so that tests set the date instead of reading the machine's.

namespace ombi::platform {

class wall_clock {
public:
    virtual ~wall_clock() = default;
    // Seconds since 1970-01-01 00:00 UTC.
    virtual std::uint64_t seconds_since_epoch() const = 0;
    // "2021-12-14T08:28:19Z" for the current time.
    std::string iso8601_utc() const;
    static std::string iso8601_utc(std::uint64_t seconds);
};

wall_clock& real_wall_clock();

// A wall clock that stands where the test puts it.
class manual_wall_clock : public wall_clock {
public:
    explicit manual_wall_clock(std::uint64_t seconds = 1639470499) : seconds_(seconds) {}
    std::uint64_t seconds_since_epoch() const override { return seconds_.load(); }
    void set(std::uint64_t seconds) { seconds_ = seconds; }
    void advance(std::uint64_t seconds) { seconds_ += seconds; }

private:
    std::atomic<std::uint64_t> seconds_;
};

} // namespace ombi::platform
