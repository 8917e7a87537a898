#include <ombi/util/feature_flags.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <sstream>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <ombi/platform/deployment_config.h>
#include <ombi/platform/file_io.h>
#include <ombi/platform/json_guard.h>
#include <ombi/platform/known_folders.h>
#include <ombi/util/logging.h>
#include <ombi/util/platform.h>

namespace ombi::util::feature_flags {

namespace {

// Far longer than any "name = value" line needs; longer lines are not flags.
constexpr std::size_t max_line_length = 256;

// The white space of the C locale, which the format has always allowed around "=".
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_name_edge(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_name_inner(char c) {
    return is_name_edge(c) || c == ' ' || c == '.' || c == '_';
}

std::string lower(std::string_view word) {
    std::string out(word);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// One flag line: a name of at least two letters, digits, spaces, dots or underscores that
// starts and ends with a letter or digit, "=", and one of the value words, with blanks
// around the "=" and after the value. One pass over the line.
bool parse_line(std::string_view line, std::string& name, std::string& value) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return false;
    std::string_view left = line.substr(0, equals);
    std::string_view right = line.substr(equals + 1);
    while (!left.empty() && is_blank(left.back()))
        left.remove_suffix(1);
    while (!right.empty() && is_blank(right.front()))
        right.remove_prefix(1);
    while (!right.empty() && is_blank(right.back()))
        right.remove_suffix(1);
    if (left.size() < 2 || !is_name_edge(left.front()) || !is_name_edge(left.back()))
        return false;
    for (char c : left)
        if (!is_name_inner(c))
            return false;
    static const char* const words[] = {"0", "1", "false", "true", "off", "on", "yes", "no"};
    const std::string word = lower(right);
    for (const char* known : words) {
        if (word == known) {
            name.assign(left);
            value = word;
            return true;
        }
    }
    return false;
}

bool value_word_is_on(std::string word) {
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return word == "1" || word == "true" || word == "on" || word == "yes";
}

enum class read_result { absent, read, ignored };

// Opens the file once and judges the opened file itself, so that the file that was checked
// is the file that is read. Root may own the file (a machine-wide installation).
read_result read_trusted(const std::filesystem::path& file, std::string& text) {
    struct stat entry {};
    if (::lstat(file.c_str(), &entry) != 0)
        return read_result::absent;
    // A link may lead anywhere, to a file that nobody checked the owner of when it was made.
    if (S_ISLNK(entry.st_mode)) {
        OMBI_LOG_WARNING("util", "Ignoring %s: it is a symbolic link\n", file.c_str());
        return read_result::ignored;
    }
    ombi::platform::file_status st;
    const int err = ombi::platform::read_private_file(
        file, text, ombi::platform::max_store_file_size, ombi::platform::file_owner::anyone, &st);
    if (err == EFBIG) {
        OMBI_LOG_WARNING("util", "Ignoring %s: far more than a flag file holds\n", file.c_str());
        text.clear();
        return read_result::absent;
    }
    if (err == EPERM) { // not a regular file (or it became a link meanwhile)
        text.clear();
        return read_result::read;
    }
    if (err != 0) {
        OMBI_LOG_WARNING("util", "Cannot open %s (errno %d); its flags are not used\n",
                         file.c_str(), err);
        text.clear();
        return read_result::read; // an unreadable file reads as empty text
    }
    const bool owner_ok = st.uid == ::geteuid() || st.uid == 0;
    const bool mode_ok = (st.mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!owner_ok || !mode_ok) {
        text.clear();
        OMBI_LOG_WARNING(
            "util",
            "Ignoring %s: it is owned by uid %u or writable by group or others (mode %03o)\n",
            file.c_str(), st.uid, st.mode & 0777);
        return read_result::ignored;
    }
    return read_result::read;
}

} // namespace

std::vector<std::filesystem::path> features::folders_after_the_program() {
    std::vector<std::filesystem::path> folders;
    try {
        const std::filesystem::path deployment = ombi::platform::deployment_config::default_file();
        if (deployment.has_parent_path())
            folders.push_back(deployment.parent_path());
    } catch (const std::exception& e) {
        OMBI_LOG_WARNING("util", "No folder of the deployment file for %s: %s\n",
                         features_file_name, e.what());
    }
    try {
        folders.push_back(ombi::platform::config_dir() / user_features_folder_name);
    } catch (const std::exception& e) {
        OMBI_LOG_WARNING("util", "No configuration folder of the user's for %s: %s\n",
                         features_file_name, e.what());
    }
    return folders;
}

bool features::in_build_tree(const std::filesystem::path& path,
                             const std::filesystem::path& build) {
    if (path.empty() || build.empty())
        return false;
    std::error_code error;
    const std::filesystem::path tree = std::filesystem::canonical(build, error);
    if (error || !std::filesystem::exists(tree / build_tree_mark, error))
        return false;
    const std::filesystem::path inside = std::filesystem::weakly_canonical(path, error);
    if (error)
        return false;
    // Whole names: "build/default2" does not lie in "build/default".
    auto part = inside.begin();
    for (auto top = tree.begin(); top != tree.end(); ++top, ++part)
        if (part == inside.end() || *part != *top)
            return false;
    return true;
}

bool features::in_own_build_tree(const std::filesystem::path& program_folder) {
    const std::filesystem::path build = build_folder();
    try {
        return in_build_tree(ombi::platform::running_executable(), build) &&
               in_build_tree(program_folder, build);
    } catch (const std::exception& e) {
        OMBI_LOG_WARNING("util", "Only the program's own folder is read for %s: %s\n",
                         features_file_name, e.what());
        return false;
    }
}

void features::load() {
    const std::filesystem::path program = ombi::util::platform::get_module_dir();
    // Installed, the folders above the program's are the system's (/usr/libexec, /usr, /), and
    // a copy elsewhere lies below folders of anyone's: only the build tree the program was built
    // in is searched upwards, so that one file serves all of its programs and tests. A mark
    // (CMakeCache.txt) in a folder above says nothing: anyone can leave one in /tmp or $HOME.
    load_from(program, folders_after_the_program(), in_own_build_tree(program));
}

void features::load_from(const std::filesystem::path& start_folder,
                         const std::vector<std::filesystem::path>& later_folders,
                         bool and_folders_above) {
    std::vector<std::filesystem::path> seen;
    const auto read_in = [&](const std::filesystem::path& folder) {
        const std::filesystem::path normal = folder.lexically_normal();
        if (std::find(seen.begin(), seen.end(), normal) != seen.end())
            return; // read already, in its place of the order
        seen.push_back(normal);
        read_file(folder / features_file_name);
    };
    std::filesystem::path folder = start_folder;
    while (!folder.empty()) {
        read_in(folder);
        if (!and_folders_above)
            break;
        std::filesystem::path parent = folder.parent_path();
        if (parent == folder)
            break; // the root is its own parent here
        folder = std::move(parent);
    }
    for (const std::filesystem::path& later : later_folders)
        if (!later.empty())
            read_in(later);
}

void features::read_file(const std::filesystem::path& file) {
    std::string text;
    switch (read_trusted(file, text)) {
    case read_result::absent: break;
    case read_result::read: {
        std::istringstream input(text);
        parse(input);
        std::lock_guard<std::mutex> lock(mutex_);
        files_read_.push_back(file);
        break;
    }
    case read_result::ignored: {
        std::lock_guard<std::mutex> lock(mutex_);
        files_ignored_.push_back(file);
        break;
    }
    }
}

void features::parse(std::istream& input) {
    std::string line, name, value;
    std::size_t number = 0, too_long = 0, first_too_long = 0;
    while (std::getline(input, line)) {
        ++number;
        if (line.size() > max_line_length) {
            if (too_long++ == 0)
                first_too_long = number;
            continue;
        }
        if (parse_line(line, name, value))
            set(name, value_word_is_on(value));
    }
    if (too_long > 0)
        OMBI_LOG_WARNING("util",
                         "Ignored %zu line(s) of %s longer than %zu characters (the first: line "
                         "%zu)\n",
                         too_long, features_file_name, max_line_length, first_too_long);
}

void features::set(const std::string& name, bool value) {
    std::lock_guard<std::mutex> lock(mutex_);
    flags_[name] = value;
}

bool features::is_enabled(const std::string& name, bool default_value) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = flags_.find(name);
    return found == flags_.end() ? default_value : found->second;
}

std::vector<std::filesystem::path> features::files_read() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_read_;
}

std::vector<std::filesystem::path> features::files_ignored() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_ignored_;
}

std::map<std::string, bool> features::all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flags_;
}

} // namespace ombi::util::feature_flags
