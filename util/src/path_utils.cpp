/*
 * Compares paths by their components, creates folders, splits a folder into the user's data root
 * and the part below it, and words the refusal of a folder walk. The comparing and splitting work
 * on the path text alone and follow no links; creating folders and looking for the link behind a
 * refusal do touch the disk.
 */
#include <ombi/util/path_utils.h>

#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include <ombi/platform/file_io.h>
#include <ombi/platform/known_folders.h>
#include <ombi/util/logging.h>

namespace ombi::util::path_utils {

namespace fs = std::filesystem;

namespace {

// Components of a path after turning "\" into "/", lower-casing ASCII letters and resolving
// "." and "..": "/Opt//Ombi/./x/../" gives "/", "opt", "ombi".
std::vector<std::string> components(const fs::path& path) {
    std::string text = path.string();
    for (char& c : text) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    std::vector<std::string> out;
    for (const auto& part : fs::path(text).lexically_normal()) {
        std::string s = part.string();
        // A trailing slash yields an empty last part; dropping it makes "/opt/ombi/" equal to
        // "/opt/ombi".
        if (!s.empty() && s != ".")
            out.push_back(s);
    }
    return out;
}

} // namespace

// True means that this call made the folder. False covers an existing folder as well as a failure,
// so it must not be read as an error.
bool create_directories(const fs::path& path) {
    std::error_code ec;
    if (path.empty() || fs::is_directory(path, ec))
        return false;
    if (fs::create_directories(path, ec))
        return true;
    if (!ec)
        return false; // created by someone else meanwhile
    OMBI_LOG_ERROR("util", "Failed to create directories with path: %s. Error: %s",
                   path.string().c_str(), ec.message().c_str());
    return false;
}

// Comparing whole components keeps "/opt/ombiquen" from counting as below "/opt/ombi". A path
// counts as below itself.
bool is_subpath(const fs::path& path, const fs::path& base) {
    const auto p = components(path);
    const auto b = components(base);
    // An empty base names no folder, so nothing lies below it.
    if (b.empty() || p.size() < b.size())
        return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (p[i] != b[i])
            return false;
    return true;
}

std::pair<fs::path, fs::path> below_user_data_root(const fs::path& folder) {
    fs::path root;
    try {
        root = ombi::platform::local_app_data_dir();
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("util", "The user's data folder cannot be named: %s\n", e.what());
        return {};
    }
    fs::path below = folder.lexically_relative(root);
    // The root itself gives "." and a folder outside it starts with "..". The empty case must be
    // tested first, because an empty path has no first part to read. Callers recognize a refusal
    // by the empty second path.
    if (below.empty() || below == "." || *below.begin() == "..") {
        OMBI_LOG_ERROR("util", "%s is not below the user's data folder %s\n", folder.c_str(),
                       root.c_str());
        return {};
    }
    return {root, below};
}

std::string walk_refusal(const fs::path& root, const fs::path& below, int error) {
    fs::path named = root / below;
    // For a link in the way, the message names the first one found: with root "/data" and below
    // "a/b", where "a" is a link, it names "/data/a". If none is found any more, the full path
    // stays.
    if (error == ELOOP) {
        fs::path at = root;
        for (const auto& part : below) {
            at /= part;
            std::error_code ignored;
            if (fs::is_symlink(fs::symlink_status(at, ignored))) {
                named = at;
                break;
            }
        }
    }
    return ombi::platform::program_folder_refusal(named, error);
}

} // namespace ombi::util::path_utils
