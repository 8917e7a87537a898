#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devio/core/byte.h"
#include "devio/core/feature_cache_file.h"
#include "devio/core/firmware_info.h"

// The file side of a device object's response cache: reading the device's cache file into
// the table when the device is given its folder, and writing the table back (on the cache
// timer and when the device goes). The table itself and its dirty flag live with the request
// engine's retry step; this class reaches them through Table.

namespace devio {

class FeatureCache {
public:
    struct Table {
        std::function<ResponseTable()> snapshot;
        // Adds the entries whose request the table does not hold yet, the first of equal
        // requests winning: answers the device gave in this run beat the file's.
        std::function<void(const std::vector<std::pair<std::vector<Byte>, std::vector<Byte>>>&)>
            merge;
        std::function<void()> setDirty;
        // Clears the dirty flag; true when it was set.
        std::function<bool()> takeDirty;
    };

    FeatureCache(FirmwareInfoState& firmware, Table table);
    FeatureCache(unsigned pid, std::string devicePath, bool genericCache,
                 FirmwareInfoState& firmware, Table table);

    // Which device the files are named for; the device sets it before it gives the folder.
    void setIdentity(unsigned pid, std::string devicePath, bool genericCache);

    // A non-empty folder is taken (held: its files are reached through it from now on) and its
    // file read at once; an empty one stops the cache file (nothing is read, the table stays).
    void persistent_data_directory(const DataFolder& dir);
    std::string persistent_path() const;

    void perform_cache_read();
    // False when a file could not be written; the dirty flag is then set again, so that the
    // next chance (the timer or the device's end) writes it again.
    bool perform_cache_write();

    std::string cache_file_name() const;
    std::string generic_cache_file_name() const;

private:
    // The checked content of one file; nullopt when it is missing, refused or malformed (each
    // logged).
    std::optional<FeatureCacheFile> load(const DataFolder& folder, const std::string& leaf,
                                         bool generic);

    struct Identity {
        unsigned pid = 0;
        std::string path;
        bool generic = false;
        // The cache folder; empty: no file.
        DataFolder folder;
    };
    Identity identity() const;

    FirmwareInfoState& m_firmware;
    Table m_table;

    mutable std::mutex m_mutex;
    Identity m_identity;
};

} // namespace devio
