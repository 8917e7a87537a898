/*
 * Keeps a device's cached answers on disk, in a file specific to its path and, if enabled, in a
 * generic file shared by its product id. Setting a folder triggers a read, which tries the
 * specific file, then the generic one, and merges the entries only if the firmware state accepts
 * the file's firmware text. A write saves a snapshot of the table under the current firmware text.
 * The table is reached only through the callbacks in m_table, including the dirty mark that says a
 * write is due. m_mutex guards the identity alone; file work runs on a copy of it, without the
 * lock.
 */
#include "devio/core/feature_cache.h"

#include "devio/log/xlog.h"

namespace devio {

// The function argument must be a string literal, since it is joined to the prefix by literal
// concatenation.
#define CACHE_LOG(level, function, ...)                                                            \
    xlog_print("Device", level, "devio::Device::" function, __VA_ARGS__)

FeatureCache::FeatureCache(FirmwareInfoState& firmware, Table table)
    : m_firmware(firmware), m_table(std::move(table)) {}

FeatureCache::FeatureCache(unsigned pid, std::string devicePath, bool genericCache,
                           FirmwareInfoState& firmware, Table table)
    : FeatureCache(firmware, std::move(table)) {
    setIdentity(pid, std::move(devicePath), genericCache);
}

// The three fields change under one lock, so identity() cannot return a mix of old and new. The
// folder stays as it is and nothing is read from disk.
void FeatureCache::setIdentity(unsigned pid, std::string devicePath, bool genericCache) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_identity.pid = pid;
    m_identity.path = std::move(devicePath);
    m_identity.generic = genericCache;
}

FeatureCache::Identity FeatureCache::identity() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_identity;
}

// The pid and path must be set before this call, because the read it starts derives the file names
// from them.
void FeatureCache::persistent_data_directory(const DataFolder& dir) {
    unsigned pid = 0;
    {
        // The lock ends with this block: perform_cache_read takes m_mutex again through
        // identity(), and locking a std::mutex twice on one thread would deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_identity.folder = dir;
        pid = m_identity.pid;
    }
    CACHE_LOG(xlog_level_info, "persistent_data_directory", "pid=0x%x dir=%s", pid,
              dir.path().c_str());
    if (!dir.empty())
        perform_cache_read();
}

std::string FeatureCache::persistent_path() const {
    return identity().folder.path();
}

// For pid 0x1A the name is the folder path, "1A_", the SHA-256 of the device path in hex and
// ".xml"; the generic name ends in just "1A.xml".
std::string FeatureCache::cache_file_name() const {
    const Identity id = identity();
    return cacheFileName(id.folder.path(), id.pid, id.path);
}

std::string FeatureCache::generic_cache_file_name() const {
    const Identity id = identity();
    return genericCacheFileName(id.folder.path(), id.pid);
}

// A missing file gives an empty result silently; a refused or malformed one is logged here first.
// Callers cannot tell these cases apart.
std::optional<FeatureCacheFile> FeatureCache::load(const DataFolder& folder,
                                                   const std::string& leaf, bool generic) {
    // Used only for log messages; the file is opened by leaf name within the folder. The parts are
    // joined without a separator, so path() has to end in one.
    const std::string name = folder.path() + leaf;
    std::string text;
    std::string why;
    const CacheFileStatus status = readCacheFile(folder, leaf, text, &why);
    if (status == CacheFileStatus::Missing)
        return std::nullopt;
    if (status == CacheFileStatus::Refused) {
        CACHE_LOG(xlog_level_warning, "perform_cache_read", "%s %s refused (%s), ignoring it",
                  generic ? "generic cache file" : "cache file", name.c_str(), why.c_str());
        return std::nullopt;
    }
    std::optional<FeatureCacheFile> file = parseFeatureCacheFile(text, &why);
    if (!file)
        CACHE_LOG(xlog_level_warning, "perform_cache_read", "%s %s is malformed (%s), ignoring it",
                  generic ? "generic cache file" : "cache file", name.c_str(), why.c_str());
    return file;
}

void FeatureCache::perform_cache_read() {
    // One copy serves the whole read, so a concurrent setIdentity cannot make it mix two devices.
    const Identity id = identity();
    const DataFolder& folder = id.folder;
    CACHE_LOG(xlog_level_info, "perform_cache_read",
              "Device::perform_cache_read enter m_persistent_path=%s", folder.path().c_str());
    if (folder.empty()) {
        CACHE_LOG(xlog_level_info, "perform_cache_read", "data cache dir is empty");
        return;
    }
    const std::string name = cacheFileName(folder.path(), id.pid, id.path);
    CACHE_LOG(xlog_level_info, "perform_cache_read", "Device::perform_cache_read reading file %s",
              name.c_str());
    // The empty folder argument makes cacheFileName return the bare leaf name that load expects.
    std::optional<FeatureCacheFile> file = load(folder, cacheFileName({}, id.pid, id.path), false);
    bool from_generic = false;
    // Refused and malformed files land here too, so a damaged specific file also falls back to the
    // generic one.
    if (!file) {
        if (!id.generic) {
            CACHE_LOG(xlog_level_info, "perform_cache_read", "cache file does not exist");
        } else {
            const std::string generic = genericCacheFileName(folder.path(), id.pid);
            CACHE_LOG(xlog_level_info, "perform_cache_read",
                      "file does not exist, trying generic file %s", generic.c_str());
            file = load(folder, genericCacheFileName({}, id.pid), true);
            if (!file)
                CACHE_LOG(xlog_level_info, "perform_cache_read",
                          "generic file does not exist either");
            from_generic = file.has_value();
        }
    }

    // A well-formed file without a cache element stops here: it adds no entries, and since it did
    // load, the generic file was not tried.
    if (file && file->hasCache) {
        // The specific file is written from the generic one's content.
        if (from_generic && m_table.setDirty)
            m_table.setDirty();
        std::string known;
        if (file->fw.empty()) {
            // We never write a file without firmware information, and answers that no firmware
            // vouches for would never be checked.
            CACHE_LOG(xlog_level_warning, "perform_cache_read",
                      "cache file has no firmware information, ignoring its entries");
        } else if (!m_firmware.adoptFromFile(file->fw, &known)) {
            CACHE_LOG(xlog_level_info, "perform_cache_read",
                      "cache is incorrect version (%s != %s)... invalidating",
                      fwInfoForLog(file->fw).c_str(), fwInfoForLog(known).c_str());
            // The entries are not merged, and the dirty mark makes a write due that replaces the
            // outdated file.
            if (m_table.setDirty)
                m_table.setDirty();
        } else {
            // Bad entries were already left out by the parser; they do not cost the file its
            // remaining ones.
            if (file->dropped != 0)
                CACHE_LOG(xlog_level_warning, "perform_cache_read",
                          "dropped %u cache entries whose answer does not fit their command",
                          static_cast<unsigned>(file->dropped));
            if (m_table.merge)
                m_table.merge(file->entries);
        }
    }
    CACHE_LOG(xlog_level_info, "perform_cache_read", "Device::perform_cache_read exit");
}

// Returns true also when there is nothing to write to or no firmware text yet. False means that at
// least one of the files could not be written.
bool FeatureCache::perform_cache_write() {
    // Cleared first, so that an entry added while the file is written marks it again.
    if (m_table.takeDirty)
        m_table.takeDirty();
    const Identity id = identity();
    const DataFolder& folder = id.folder;
    if (folder.empty()) {
        CACHE_LOG(xlog_level_info, "perform_cache_write", "feature cache path is empty");
        return true;
    }
    const std::string fw = m_firmware.text();
    // perform_cache_read ignores the entries of a file without firmware text, so writing one would
    // be pointless.
    if (fw.empty()) {
        CACHE_LOG(xlog_level_info, "perform_cache_write", "m_fwinfo is empty");
        return true;
    }
    // Both files get this same text, so the generic one also carries this device's path. Without a
    // snapshot callback an empty table is written.
    const std::string text =
        printFeatureCacheFile(fw, id.path, m_table.snapshot ? m_table.snapshot() : ResponseTable{});

    bool ok = true;
    std::string why;
    const std::string name = cacheFileName(folder.path(), id.pid, id.path);
    if (!writeCacheFile(folder, cacheFileName({}, id.pid, id.path), text, &why)) {
        CACHE_LOG(xlog_level_info, "perform_cache_write", "failed to write cache to file %s (%s)",
                  name.c_str(), why.c_str());
        ok = false;
    } else {
        CACHE_LOG(xlog_level_info, "perform_cache_write", "wrote feature cache to file %s",
                  name.c_str());
    }
    // Tried even if the specific file failed, so one bad write does not cost the other.
    if (id.generic) {
        const std::string generic = genericCacheFileName(folder.path(), id.pid);
        if (!writeCacheFile(folder, genericCacheFileName({}, id.pid), text, &why)) {
            CACHE_LOG(xlog_level_info, "perform_cache_write",
                      "failed to write cache to generic file %s (%s)", generic.c_str(),
                      why.c_str());
            ok = false;
        } else {
            CACHE_LOG(xlog_level_info, "perform_cache_write",
                      "wrote feature cache to generic file %s", generic.c_str());
        }
    }
    // Restores the mark taken at the start, so the unsaved entries still count as due for writing.
    if (!ok && m_table.setDirty)
        m_table.setDirty();
    return ok;
}

} // namespace devio
