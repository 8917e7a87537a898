#pragma once

#include <filesystem>
#include <istream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <ombi/util/feature_flag_names.h>
#include <ombi/util/non_copyable.h>
#include <ombi/util/singleton.h>

namespace ombi::util::feature_flags {

// Named on/off development settings read from "features.cfg" files beside the executable
// and in every folder above it; the file nearest the root wins. Names are stored exactly
// as written and looked up exactly, so readers, which use lower-case names, never see a
// flag written in capitals.
class features : public ombi::util::singleton<features>, private ombi::util::non_copyable {
public:
    features() = default;
    ~features() override = default;

    // Reads "features.cfg" from the executable's folder outwards to the root.
    void load();
    // The same, starting from the given folder.
    void load_from(const std::filesystem::path& start_folder);

    // Sets the flags named by the well-formed lines of the stream.
    void parse(std::istream& input);

    void set(const std::string& name, bool value);
    bool is_enabled(const std::string& name, bool default_value) const;

    // The files that were read, and those ignored because another account could have
    // written them (their flags can switch on the local API).
    std::vector<std::filesystem::path> files_read() const;
    std::vector<std::filesystem::path> files_ignored() const;
    std::map<std::string, bool> all() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, bool> flags_;
    std::vector<std::filesystem::path> files_read_;
    std::vector<std::filesystem::path> files_ignored_;
};

} // namespace ombi::util::feature_flags
