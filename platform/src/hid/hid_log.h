#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "ombi/platform/kit/logger.h"

// The log of the HID backends: channel "hid" of the kit's logger, printf-style.

namespace ombi::platform::hid::detail {

constexpr const char* log_channel = "hid";

bool hid_would_log(std::uint32_t level);
void hid_log_line(std::uint32_t level, const char* function, int line, const std::string& message);
#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
void hid_logf(std::uint32_t level, const char* function, int line, const char* format, ...);

} // namespace ombi::platform::hid::detail

// The gate is checked before the arguments are formatted.
#define OMBI_HID_LOG(level, ...)                                                                   \
    do {                                                                                           \
        if (::ombi::platform::hid::detail::hid_would_log(level))                                   \
            ::ombi::platform::hid::detail::hid_logf(level, __func__, __LINE__, __VA_ARGS__);       \
    } while (0)
