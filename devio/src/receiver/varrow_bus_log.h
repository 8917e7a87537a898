#pragma once

#include "devio/log/xlog.h"

// The receiver bus logs under one tag, whichever of its files a line comes from.
#define BUS_LOG(level, ...)                                                                        \
    ::devio::xlog_print("VarrowBus", level, __PRETTY_FUNCTION__, __VA_ARGS__)
