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

// Named on/off development settings read from "features.cfg" files, in this order, a flag
// of a later file replacing that of an earlier one:
//   1. beside the executable; when it runs in the build tree it was built in (see
//      in_own_build_tree), then in every folder above it up to the root (the file nearest the
//      root is read last of these): installed, or copied anywhere else, the folders above are
//      not the program's (the system's, or whoever's), whatever they hold;
//   2. beside the deployment file (installed: <sysconfdir>/ombiquen/, /etc/ombiquen/ with the
//      prefix /usr; a build keeps it beside the executable, read in 1 already);
//   3. the user's: $XDG_CONFIG_HOME/ombiquen/ (~/.config/ombiquen/).
// Each file is judged alike: a link, or a file that someone other than the user or root owns
// or that group or others may write, is ignored (its flags can switch on the local API).
// Names are stored exactly as written and looked up exactly, so readers, which use lower-case
// names, never see a flag written in capitals.
class features : public ombi::util::singleton<features>, private ombi::util::non_copyable {
public:
    // The folder of the user's file below $XDG_CONFIG_HOME.
    static constexpr const char* user_features_folder_name = "ombiquen";

    features() = default;
    ~features() override = default;

    // What CMake leaves at the top of every folder it configured.
    static constexpr const char* build_tree_mark = "CMakeCache.txt";
    // The folder this program was built in, known at build time; empty when the build did not
    // say.
    static std::filesystem::path build_folder();

    // Reads the files in the order above.
    void load();
    // The same from the given folder (and, with and_folders_above, every folder above it), and
    // then in the later folders in their order (load(): folders_after_the_program()). A folder
    // is read once, at its first place.
    void load_from(const std::filesystem::path& start_folder,
                   const std::vector<std::filesystem::path>& later_folders = {},
                   bool and_folders_above = true);
    // Whether `path` lies inside the build tree `build` (a folder with build_tree_mark), both
    // with every link resolved: a folder above it that merely holds a mark is no build tree of
    // the program's.
    static bool in_build_tree(const std::filesystem::path& path,
                              const std::filesystem::path& build);
    // Whether this program runs in the build tree it was built in: its own executable (as the
    // kernel runs it, /proc/self/exe) and the folder whose file is read beside it both lie in
    // build_folder(). An installed copy never does.
    static bool in_own_build_tree(const std::filesystem::path& program_folder);
    // The deployment file's folder, then the user's.
    static std::vector<std::filesystem::path> folders_after_the_program();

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
    void read_file(const std::filesystem::path& file);

    mutable std::mutex mutex_;
    std::map<std::string, bool> flags_;
    std::vector<std::filesystem::path> files_read_;
    std::vector<std::filesystem::path> files_ignored_;
};

} // namespace ombi::util::feature_flags
