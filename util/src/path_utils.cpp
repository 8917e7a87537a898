#include <ombi/util/path_utils.h>

#include <string>
#include <system_error>
#include <vector>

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
        if (!s.empty() && s != ".")
            out.push_back(s);
    }
    return out;
}

} // namespace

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

} // namespace ombi::util::path_utils
