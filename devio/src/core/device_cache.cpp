// Stand-in until the cache file lands: answers are cached in memory only.
#include "devio/core/device.h"
#include "devio/log/xlog.h"

namespace devio {

void Device::persistent_data_directory(std::string dir) {
    xlog_print("Device", xlog_level_info, __PRETTY_FUNCTION__, "pid=0x%x dir=%s", m_pid,
               dir.c_str());
}

void Device::perform_cache_read() {}

void Device::perform_cache_write() {}

} // namespace devio
