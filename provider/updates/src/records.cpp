#include "ombi/updates/records.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <ombi/platform/file_io.h>
#include <ombi/platform/known_folders.h>
#include <ombi/util/app_config.h>
#include <ombi/util/logging.h>
#include <ombi/util/path_utils.h>

#include "ombi/updates/held_folder.h"
#include "xml_record.h"

namespace ombi::updater {

namespace {
constexpr const char* records_channel = "provider_updates";
constexpr std::size_t max_skipped_file_size = 4u << 20;
} // namespace

held_folder::held_folder(std::filesystem::path root, std::filesystem::path below)
    : root_(std::move(root)), below_(std::move(below)), path_(root_ / below_),
      mutex_(std::make_unique<std::mutex>()) {}

held_folder::held_folder(held_folder&&) noexcept = default;
held_folder& held_folder::operator=(held_folder&&) noexcept = default;
held_folder::~held_folder() = default;

held_folder held_folder::program_updates() {
    const std::filesystem::path folder = ombi::app_config::updates_folder();
    auto [root, below] = ombi::util::path_utils::below_user_data_root(folder);
    held_folder held(std::move(root), std::move(below));
    held.path_ = folder;
    return held;
}

held_folder held_folder::program_downloads() {
    const std::filesystem::path folder = ombi::app_config::downloads_folder();
    auto [root, below] = ombi::util::path_utils::below_user_data_root(folder);
    held_folder held(std::move(root), std::move(below));
    held.path_ = folder;
    return held;
}

held_folder held_folder::by_path(const std::filesystem::path& folder) {
    held_folder held(folder.parent_path(), folder.filename());
    held.path_ = folder;
    return held;
}

int held_folder::open(bool create, const ombi::platform::open_folder*& out, std::string& refusal) {
    std::lock_guard<std::mutex> lock(*mutex_);
    out = nullptr;
    if (folder_.is_open()) {
        out = &folder_;
        return 0;
    }
    if (root_.empty() || below_.empty()) {
        refusal = "the folder " + path_.string() + " is not below the user's data folder";
        return EINVAL;
    }
    ombi::platform::open_folder opened;
    if (const int err = ombi::platform::open_program_folder(root_, below_, create, opened,
                                                            ombi::platform::folder_mode::keep)) {
        refusal = ombi::util::path_utils::walk_refusal(root_, below_, err);
        return err;
    }
    folder_ = std::move(opened);
    out = &folder_;
    return 0;
}

namespace records {

package_history::package_history(ombi::platform::wall_clock& time)
    : path_(ombi::app_config::updates_folder() / "package_history.log"),
      folder_(std::make_unique<held_folder>(held_folder::program_updates())), time_(time) {
    open();
}

package_history::package_history(std::filesystem::path file, ombi::platform::wall_clock& time)
    : path_(std::move(file)),
      folder_(std::make_unique<held_folder>(held_folder::by_path(path_.parent_path()))),
      time_(time) {
    open();
}

package_history::~package_history() {
    close();
}

std::filesystem::path package_history::older_path() const {
    std::filesystem::path older = path_;
    older += ".1";
    return older;
}

void package_history::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

bool package_history::open() {
    if (fd_ >= 0)
        return true;
    // The first result may come before anything else made the updates folder. A link in the
    // folder's place (or in the place of the user's data folder above it) would have the
    // results written wherever it points: it is refused, as a link at the file's name is, and
    // once open the folder is held.
    const ombi::platform::open_folder* folder = nullptr;
    std::string refusal;
    const int folder_err = folder_->open(true, folder, refusal);
    int err = folder_err;
    if (folder_err == 0)
        err = ombi::platform::open_private_file_for_append_at(folder->fd(),
                                                              path_.filename().string(), fd_);
    struct stat st {};
    if (err == 0 && ::fstat(fd_, &st) == 0) {
        size_ = static_cast<std::uintmax_t>(st.st_size);
        refused_logged_ = false;
        return true;
    }
    const int why = err != 0 ? err : errno;
    close();
    // Once until the file opens again: a refused file would give a line per result.
    if (!refused_logged_) {
        const std::string reason =
            folder_err != 0 ? refusal
            : why == EPERM  ? std::string("not a plain file of this user with one name (a link "
                                           "is not followed)")
                            : std::string(std::strerror(why));
        OMBI_LOG_ERROR(records_channel, "cannot open %s: %s\n", path_.c_str(), reason.c_str());
    }
    refused_logged_ = true;
    return false;
}

bool package_history::make_room(std::size_t more) {
    if (size_ == 0 || size_ + more <= max_size)
        return true;
    close();
    // The rename is made within the folder held since the file was opened: a link swapped in at
    // the folder's name (or at the user's data folder's above it) since is not followed. A
    // rename moves a link at either name, never what it points at.
    const ombi::platform::open_folder* folder = nullptr;
    std::string refusal;
    if (const int err = folder_->open(false, folder, refusal)) {
        OMBI_LOG_ERROR(records_channel, "cannot keep %s as %s: %s\n", path_.c_str(),
                       older_path().c_str(), refusal.c_str());
        return false;
    }
    const std::string name = path_.filename().string();
    const std::string older = older_path().filename().string();
    const int rename_err = ombi::platform::rename_file_in(*folder, name, older);
    const bool moved = rename_err == 0;
    if (!moved) {
        const int err = rename_err;
        OMBI_LOG_ERROR(records_channel, "cannot keep %s as %s: %s; it is begun again\n",
                       path_.c_str(), older_path().c_str(), std::strerror(err));
        if (!open())
            return false;
        if (::ftruncate(fd_, 0) != 0) {
            OMBI_LOG_ERROR(records_channel, "cannot empty %s: %s\n", path_.c_str(),
                           std::strerror(errno));
            close();
            return false;
        }
        size_ = 0;
        return true;
    }
    OMBI_LOG_INFO(records_channel, "%s reached %ju bytes: kept as %s, a new one begun\n",
                  path_.c_str(), static_cast<std::uintmax_t>(max_size), older_path().c_str());
    return open();
}

namespace {

const char* history_action_text(updater_action action) {
    switch (action) {
    case updater_action::nothing: return "nothing ";
    case updater_action::download_update: return "download_update ";
    case updater_action::install_update: return "install_update ";
    case updater_action::download_install_update: return "download_install_update ";
    case updater_action::check_update: return "check_update";
    }
    return "";
}

const char* history_result_text(std::uint16_t result) {
    switch (result) {
    case 1: return "DownloadSuccess ";
    case 2: return "DownloadFailure ";
    case 3: return "InstallSuccess ";
    case 4: return "InstallFailure ";
    case 5: return "DownloadInProgress ";
    case 6: return "InstallInProgress ";
    case 7: return "NoInternetConnection ";
    case 14: return "InstallRequiresElevation";
    case 15: return "PayloadClearsPendingStatus";
    default: return "";
    }
}

} // namespace

std::string package_history::action_name(updater_action action) {
    return history_action_text(action);
}

std::string package_history::result_name(std::uint16_t result) {
    return history_result_text(result);
}

bool package_history::append(std::uint32_t, const std::string& app_name,
                             const std::string& app_version, const std::string& product_name,
                             const std::string& product_version, bool automatic,
                             updater_action action, std::uint16_t result, bool completed) {
    if (!open())
        return false;
    if (result == 0)
        return true;
    const std::uint64_t second = time_.seconds_since_epoch();
    if (!stamp_made_ || second != stamp_second_) {
        const std::time_t now = static_cast<std::time_t>(second);
        std::tm local{};
        stamp_[0] = '\0';
        if (::localtime_r(&now, &local) && !::asctime_r(&local, stamp_)) // ends with a line break
            stamp_[0] = '\0';
        stamp_second_ = second;
        stamp_made_ = true;
    }
    // "%s \t%s \t%s \t%s \t%s \t%s \t%s \t%s ", then "\tcompleted" when it is, then the line
    // break, built by hand (a formatted write costs more than the rest of the line) and written
    // at once. Each text goes in as C text, up to a NUL, as a "%s" takes it.
    std::string& line = line_;
    line.clear();
    auto text = [&line](const char* part) { line.append(part, std::strlen(part)); };
    auto number = [&line](int value) {
        char digits[16];
        digits[0] = '(';
        char* end = std::to_chars(digits + 1, digits + sizeof digits - 1, value).ptr;
        *end++ = ')';
        line.append(digits, end);
    };
    text(stamp_);
    for (const std::string* field : {&app_name, &app_version, &product_name, &product_version}) {
        line.append(" \t", 2);
        text(field->c_str());
    }
    line.append(" \t", 2);
    text(automatic ? "automatic_request" : "manual_request");
    line.append(" \t", 2);
    text(history_action_text(action));
    number(static_cast<int>(action));
    line.append(" \t", 2);
    text(history_result_text(result));
    number(result);
    line += ' ';
    if (completed)
        line.append("\tcompleted", 10);
    line += '\n';
    if (!make_room(line.size()))
        return false;
    const char* at = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            OMBI_LOG_ERROR(records_channel, "cannot write to %s: %s\n", path_.c_str(),
                           std::strerror(n < 0 ? errno : EIO));
            close();
            return false;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
        size_ += static_cast<std::uintmax_t>(n);
    }
    return true;
}

namespace skipped_updates {

class skipped_updates::state {
public:
    std::filesystem::path path;
    std::unique_ptr<held_folder> folder; // the file's, held from the first load on
    pugi::xml_document document;
    bool loaded = false;
    std::set<_record> keys;

    pugi::xml_node find_request(const pugi::xml_node& skipped, const _record& key) const {
        for (pugi::xml_node node = skipped.first_child(); node; node = node.next_sibling())
            if (node.type() == pugi::node_element && key.name == node.attribute("name").value() &&
                key.version == node.attribute("version").value() &&
                key.extension == node.attribute("extension").value())
                return node;
        return {};
    }
};

skipped_updates::skipped_updates() : state_(std::make_unique<state>()) {}

skipped_updates::skipped_updates(std::filesystem::path file) : skipped_updates() {
    state_->path = std::move(file);
    state_->folder =
        std::make_unique<held_folder>(held_folder::by_path(state_->path.parent_path()));
}

skipped_updates::~skipped_updates() = default;

bool skipped_updates::load() {
    state& s = *state_;
    if (s.loaded)
        return true;
    s.document.reset();
    bool parsed = false;
    std::string text;
    const ombi::platform::open_folder* opened = nullptr;
    std::string refusal;
    if (s.folder && s.folder->open(false, opened, refusal) == 0 &&
        ombi::platform::read_private_file_in(*opened, s.path.filename().string(), text,
                                             max_skipped_file_size) == 0)
        parsed = static_cast<bool>(s.document.load_buffer(
            text.data(), text.size(), pugi::parse_default | pugi::parse_declaration,
            pugi::encoding_auto));
    if (!s.document.child("skipped"))
        xml_reset_record(s.document, "skipped");
    if (!parsed)
        return false;
    s.loaded = true;
    for (pugi::xml_node node : s.document.child("skipped").children("request"))
        s.keys.insert({node.attribute("name").value(), node.attribute("version").value(),
                       node.attribute("extension").value()});
    return true;
}

bool skipped_updates::is_skipped(const _record& key) {
    load();
    return state_->keys.count(key) != 0;
}

void skipped_updates::remove(const _record& key) {
    if (!load())
        return;
    pugi::xml_node skipped = state_->document.child("skipped");
    const pugi::xml_node found = state_->find_request(skipped, key);
    if (!found)
        return;
    skipped.remove_child(found);
    state_->keys.erase(key);
}

} // namespace skipped_updates
} // namespace records

records::skipped_updates::_record
make_skipped_record(const packages::isoftware_package_description& package) {
    return {package.product_name(), package.product_version(), package.product_extension()};
}

records::skipped_updates::_record
skipped_record_from_pending(const records::pending_updates::_record& record) {
    return {record.name, record.version, record.extension};
}

records::pending_updates::_record
make_pending_record(const packages::isoftware_package_description& package,
                    const std::function<void(records::pending_updates::_record&)>& fill) {
    records::pending_updates::_record r;
    r.name = package.product_name();
    r.version = package.product_version();
    r.extension = package.product_extension();
    r.path = package.copy_folder();
    r.success = package.success();
    r.cancel = package.cancel();
    r.failure = package.failure();
    r.rank = package.rank();
    if (fill)
        fill(r);
    return r;
}

namespace {

std::vector<std::string> version_components(const std::string& text) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == '.')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// As atoi reads it (white space, a sign, leading digits), then taken as unsigned 32-bit; a
// value past the range is held at its end rather than left undefined.
std::uint32_t version_number(const std::string& part) {
    const long long value = std::strtoll(part.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return static_cast<std::uint32_t>(INT32_MAX);
    if (value < INT32_MIN)
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(INT32_MIN));
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

} // namespace

int compare_versions(const std::string& a, const std::string& b) {
    std::vector<std::string> left = version_components(a);
    std::vector<std::string> right = version_components(b);
    while (left.size() < right.size())
        left.emplace_back("0");
    while (right.size() < left.size())
        right.emplace_back("0");
    for (std::size_t i = 0; i < left.size(); ++i) {
        const std::uint32_t x = version_number(left[i]);
        const std::uint32_t y = version_number(right[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace ombi::updater
