#pragma once

#include <cstdint>

namespace devio {

// Feature 0x0008: the host asks the device to keep itself alive for a time-out of the
// device's own unit, learns which time-outs it accepts, and ends the keep-alive. Every
// operation blocks until the device answers and returns false with the thread's last error
// set otherwise. Null outputs are skipped; the request is sent all the same.
class IFeature0008SwitchAndKeepAlive {
public:
    virtual ~IFeature0008SwitchAndKeepAlive() = default;
    [[nodiscard]] virtual bool getTimeoutRange(std::uint16_t* timeoutMin,
                                               std::uint16_t* timeoutMax) = 0;
    // The device may grant another time-out than the one asked for; it is returned as given.
    [[nodiscard]] virtual bool keepAlive(std::uint16_t requestedTimeout,
                                         std::uint16_t* finalTimeout) = 0;
    [[nodiscard]] virtual bool terminate() = 0;
};

} // namespace devio
