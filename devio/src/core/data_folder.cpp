#include "devio/core/data_folder.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "ombi/platform/file_io.h"

namespace devio {

struct DataFolder::Held {
    std::mutex mutex;
    std::string root; // the folder above, by its path
    std::string name; // the data folder's name in it
    std::shared_ptr<ombi::platform::open_folder> above;
    std::shared_ptr<const ombi::platform::open_folder> folder;

    // Opens the folder above (links followed: it is the caller's base) and the data folder
    // below it (none followed), each once. The mutex is held.
    std::shared_ptr<const ombi::platform::open_folder> open(bool create, int& err,
                                                            std::string* why) {
        if (folder)
            return folder;
        if (name.empty() || name == "." || name == "..") {
            err = EINVAL;
            if (why)
                *why = "\"" + root + "\" names no folder of its own";
            return nullptr;
        }
        if (!above) {
            ombi::platform::open_folder opened;
            err = ombi::platform::open_root_folder(root, create, opened);
            if (err != 0) {
                if (why)
                    *why = "cannot open folder " + root + ": " + std::strerror(err);
                return nullptr;
            }
            above = std::make_shared<ombi::platform::open_folder>(std::move(opened));
        }
        ombi::platform::open_folder opened;
        err = ombi::platform::open_private_folder(*above, name, create, opened);
        if (err != 0) {
            if (why)
                *why = err == ELOOP
                           ? "folder " + root + "/" + name + " is a symbolic link"
                           : "cannot open folder " + root + "/" + name + ": " + std::strerror(err);
            return nullptr;
        }
        folder = std::make_shared<const ombi::platform::open_folder>(std::move(opened));
        // The folder above is of no more use once its one folder is held.
        above.reset();
        return folder;
    }
};

namespace {

std::string with_separator(std::string directory) {
    if (!directory.empty() && directory.back() != '/' && directory.back() != '\\')
        directory += '/';
    return directory;
}

} // namespace

DataFolder::DataFolder(std::string directory) : m_path(with_separator(std::move(directory))) {
    if (m_path.empty())
        return;
    m_held = std::make_shared<Held>();
    std::string bare = m_path;
    while (bare.size() > 1 && bare.back() == '/')
        bare.pop_back();
    const std::size_t slash = bare.rfind('/');
    if (slash == std::string::npos) {
        m_held->root = ".";
        m_held->name = bare;
    } else {
        m_held->root = slash == 0 ? std::string("/") : bare.substr(0, slash);
        m_held->name = bare.substr(slash + 1);
    }
    // Held from now on when it is there; made at the first write otherwise.
    int err = 0;
    std::lock_guard<std::mutex> lock(m_held->mutex);
    (void)m_held->open(false, err, nullptr);
}

DataFolder::DataFolder(const char* directory)
    : DataFolder(std::string(directory ? directory : "")) {}

DataFolder::DataFolder(std::string directory, ombi::platform::open_folder folder)
    : m_path(with_separator(std::move(directory))), m_held(std::make_shared<Held>()) {
    if (m_path.empty())
        m_path = "./";
    // A folder that is not open is none to use: its name is refused as naming no folder.
    if (folder.is_open())
        m_held->folder = std::make_shared<const ombi::platform::open_folder>(std::move(folder));
    else
        m_held->root = m_path;
}

std::shared_ptr<const ombi::platform::open_folder> DataFolder::open(bool create, int& err,
                                                                    std::string* why) const {
    if (!m_held) {
        err = ENOENT;
        if (why)
            *why = "no data folder";
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_held->mutex);
    err = 0;
    return m_held->open(create, err, why);
}

} // namespace devio
