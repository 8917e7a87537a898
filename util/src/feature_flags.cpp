#include <ombi/util/feature_flags.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ombi/util/logging.h>
#include <ombi/util/platform.h>

namespace ombi::util::feature_flags {

namespace {

const std::regex& line_pattern() {
    static const std::regex pattern(
        R"(([a-z0-9]+[a-z0-9 ._]*[a-z0-9]+)\s*=\s*(0|1|false|true|off|on|yes|no)\s*)",
        std::regex::ECMAScript | std::regex::icase);
    return pattern;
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
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        OMBI_LOG_WARNING("util", "Cannot open %s (errno %d); its flags are not used\n",
                         file.c_str(), errno);
        return read_result::read; // an unreadable file reads as empty text
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return read_result::read;
    }
    const bool owner_ok = st.st_uid == ::geteuid() || st.st_uid == 0;
    const bool mode_ok = (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!owner_ok || !mode_ok) {
        ::close(fd);
        OMBI_LOG_WARNING(
            "util",
            "Ignoring %s: it is owned by uid %u or writable by group or others (mode %03o)\n",
            file.c_str(), static_cast<unsigned>(st.st_uid),
            static_cast<unsigned>(st.st_mode & 0777));
        return read_result::ignored;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return read_result::read;
}

} // namespace

void features::load() {
    load_from(ombi::util::platform::get_module_dir());
}

void features::load_from(const std::filesystem::path& start_folder) {
    std::filesystem::path folder = start_folder;
    while (!folder.empty()) {
        const std::filesystem::path file = folder / features_file_name;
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
        std::filesystem::path parent = folder.parent_path();
        if (parent == folder)
            break; // the root is its own parent here
        folder = std::move(parent);
    }
}

void features::parse(std::istream& input) {
    std::string line;
    while (std::getline(input, line)) {
        std::smatch match;
        if (std::regex_match(line, match, line_pattern()))
            set(match[1].str(), value_word_is_on(match[2].str()));
    }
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
