#pragma once

#include "ombi/util/logging.h"

// Every line of the device provider goes to this channel.
#define PD_CHANNEL "provider_devices"
#define PD_LOG_ERROR(...) OMBI_LOG_ERROR(PD_CHANNEL, __VA_ARGS__)
#define PD_LOG_WARNING(...) OMBI_LOG_WARNING(PD_CHANNEL, __VA_ARGS__)
#define PD_LOG_INFO(...) OMBI_LOG_INFO(PD_CHANNEL, __VA_ARGS__)
#define PD_LOG_DEBUG(...) OMBI_LOG_DEBUG(PD_CHANNEL, __VA_ARGS__)
