// A device's cache file as the user's disk may hold it, read the way a device object reads
// it. Whatever the bytes, the reader must not crash or hang; what it loads must be entries
// that can answer their command, and writing the loaded table and reading it back must give
// the same firmware information and the same table.
#include <cstddef>
#include <cstdint>
#include <string>

#include <devio/core/feature_cache.h>
#include <devio/core/feature_cache_file.h>
#include <ombi/fuzzing/scratch_dir.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    auto parsed = devio::parseFeatureCacheFile(text, nullptr);
    if (parsed) {
        for (const auto& [cmd, rsp] : parsed->entries)
            OMBI_FUZZ_CHECK(devio::isPlausibleCacheEntry(cmd, rsp), "an implausible entry loaded");
    }

    // The same bytes as the device's file, through the device's reader and writer.
    const auto& root = ombi::fuzzing::scratch_root();
    const std::string folder = (root.local_app_data() / "devio_cache").string() + "/";
    ombi::fuzzing::empty_folder(folder);
    const std::string name = devio::cacheFileName(folder, 0x6A82, "fuzz:device");
    ombi::fuzzing::write_file(name, data, size);

    devio::ResponseTable table;
    bool dirty = false;
    devio::FeatureCache::Table access;
    access.snapshot = [&] { return table; };
    access.merge = [&](const auto& entries) {
        for (const auto& [cmd, rsp] : entries)
            table.emplace(cmd, rsp);
    };
    access.setDirty = [&] { dirty = true; };
    access.takeDirty = [&] { return std::exchange(dirty, false); };
    devio::FirmwareInfoState firmware;
    devio::FeatureCache cache(0x6A82, "fuzz:device", false, firmware, access);
    cache.persistent_data_directory(folder);

    OMBI_FUZZ_CHECK(table.empty() || (parsed && !firmware.empty()),
                    "entries loaded from a file that is no cache file");
    if (firmware.empty())
        return 0;
    OMBI_FUZZ_CHECK(cache.perform_cache_write(), "the loaded table could not be written");
    const std::string fw = firmware.text();
    const devio::ResponseTable written = table;
    table.clear();
    firmware.clear();
    cache.perform_cache_read();
    OMBI_FUZZ_CHECK(firmware.text() == fw, "the firmware information does not read back");
    OMBI_FUZZ_CHECK(table == written, "the table does not read back");
    return 0;
}
