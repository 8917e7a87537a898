#pragma once

#include <memory>
#include <string>

namespace ombi::platform {
class open_folder;
}

namespace devio {

// The folder that holds the library's own files (the feature cache files and "paired.xml"),
// held open from the moment it is given: every file in it is read, made, replaced and moved
// aside relative to the open folder, so a link swapped in at its name (or at any folder above
// it) after that is not followed.
//
// A folder given by its name: the folder above it is the user's or the program's base, opened
// by its path (a link there is the caller's choice and is followed) when the name is given, or at
// the first use when it is not there yet; the data folder itself is opened below that without
// following a link, made (0700) at the first write when it is missing, and narrowed to 0700.
// A folder the caller opened itself (the device provider walks to its "devio_cache" from the
// user's data folder) is taken as it is.
//
// Copies share the open folder. An empty DataFolder is no folder: nothing is read or written.
class DataFolder {
public:
    DataFolder() = default;
    // `directory` names the folder; a separator is appended when it ends in neither "\" nor "/"
    // (the shown name and the file names begin with it). Empty: no folder.
    DataFolder(std::string directory); // NOLINT: a name given where a folder is wanted
    DataFolder(const char* directory); // NOLINT
    DataFolder(std::string directory, ombi::platform::open_folder folder);

    // The folder's name, ending in a separator; empty for no folder.
    const std::string& path() const { return m_path; }
    bool empty() const { return m_path.empty(); }

    // The open folder; with `create`, the folder is made (0700) when missing. Null with the
    // error number in `err` (ENOENT when there is no folder and none is made, ELOOP when a link
    // stands in its place) and, in `why`, what was wrong.
    std::shared_ptr<const ombi::platform::open_folder> open(bool create, int& err,
                                                            std::string* why) const;

private:
    struct Held;
    std::string m_path;
    std::shared_ptr<Held> m_held;
};

} // namespace devio
