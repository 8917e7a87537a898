#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "ombi/platform/kit/logger.h"

// The log of the Bluetooth backends: channel "bluetooth" of the kit's logger, printf-style.

namespace ombi::platform::bt::detail {

constexpr const char* log_channel = "bluetooth";

bool bt_would_log(std::uint32_t level);
void bt_log_line(std::uint32_t level, const char* function, int line, const std::string& message);
#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
void bt_logf(std::uint32_t level, const char* function, int line, const char* format, ...);

} // namespace ombi::platform::bt::detail

// The gate is checked before the arguments are formatted.
#define OMBI_BT_LOG(level, ...)                                                                    \
    do {                                                                                           \
        if (::ombi::platform::bt::detail::bt_would_log(level))                                     \
            ::ombi::platform::bt::detail::bt_logf(level, __func__, __LINE__, __VA_ARGS__);         \
    } while (0)
