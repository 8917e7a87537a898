#pragma once

#include <cstdint>
#include <optional>

// The decisions of the configuration-cookie chains, apart from the chains themselves so that
// each rule can be shown on its own. On the device, cookie 0 means that no host holds the
// device's configuration; any other value belongs to whoever wrote it last.

namespace devio::cookie_rules {

// The lowest and highest draw for a new cookie.
constexpr int firstDraw = 1;
constexpr int lastDraw = 0xFFFE;

// A new cookie from a draw in firstDraw..lastDraw: never 0, and never the non-zero cookie
// that the device held before (a draw at or above it moves up by one), so a host that wrote
// `seen` can tell that its configuration is gone.
constexpr std::uint16_t nextCookie(int draw, std::uint16_t seen) {
    auto cookie = static_cast<std::uint16_t>(draw);
    if (cookie >= seen)
        ++cookie;
    return cookie;
}

// Deactivation hands the device back only while it holds exactly our cookie (0 when we hold
// none, so a device nobody holds is written 0 again).
constexpr bool deactivationWritesZero(std::uint16_t onDevice, std::uint16_t ours) {
    return onDevice == ours;
}

// Shutdown hands the device back when it holds our cookie or none. Another host's non-zero
// cookie is that host's claim and stays. When the cookie cannot be read, only a device that
// may hold settings we lost track of (unowned but dirty) is reset blind.
constexpr bool shutdownWritesZero(std::optional<std::uint16_t> onDevice, std::uint16_t ours,
                                  bool unownedButDirty) {
    if (!onDevice)
        return unownedButDirty;
    return *onDevice == 0 || *onDevice == ours;
}

} // namespace devio::cookie_rules
