// The device object's response cache on disk: the table itself is the retry step's; this
// file gives it the device's cache file (read when the device gets its folder, written by the
// cache timer and when the device goes).
#include <string>
#include <utility>
#include <vector>

#include "devio/core/device.h"

namespace devio {

FeatureCache::Table Device::feature_cache_table() {
    FeatureCache::Table table;
    // The retry step exists from the end of construction on; the file is never read or
    // written before (the folder comes later).
    table.snapshot = [this] { return m_retry ? m_retry->cache_snapshot() : ResponseTable{}; };
    table.merge =
        [this](const std::vector<std::pair<std::vector<Byte>, std::vector<Byte>>>& entries) {
            if (m_retry)
                m_retry->merge_cache(entries);
        };
    table.setDirty = [this] {
        if (m_retry)
            m_retry->set_cache_dirty(true);
    };
    table.takeDirty = [this] { return m_retry && m_retry->take_cache_dirty(); };
    return table;
}

void Device::persistent_data_directory(DataFolder dir) {
    m_feature_cache.setIdentity(m_pid, m_path, m_generic_cache);
    m_feature_cache.persistent_data_directory(dir);
}

void Device::perform_cache_read() {
    m_feature_cache.perform_cache_read();
}

bool Device::perform_cache_write() {
    return m_feature_cache.perform_cache_write();
}

std::string Device::cache_file_name() {
    return m_feature_cache.cache_file_name();
}

std::string Device::generic_cache_file_name() {
    return m_feature_cache.generic_cache_file_name();
}

void Device::forget_response_cache() {
    if (!m_retry)
        return;
    m_retry->load_cache({});
    m_retry->set_cache_dirty(true);
}

} // namespace devio
