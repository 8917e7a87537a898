#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include <ombi/platform/wall_clock.h>

#include "ombi/updates/packages.h"
#include "ombi/updates/pending_updates.h"
#include "ombi/updates/updater_process.h"

// The update manager's other records: the history of every updater result, the updates not
// to be offered again, and the helpers around its records.

namespace ombi::updater {

class held_folder;

namespace records {

// "package_history.log": two lines per updater result, appended at once. Opened as the
// program's other files are (a link or another user's file at its name is refused); a file that
// would grow past max_size is kept as the one older copy "package_history.log.1" and a new one
// begun.
class package_history {
public:
    package_history(ombi::platform::wall_clock& time = ombi::platform::real_wall_clock());
    package_history(std::filesystem::path file, ombi::platform::wall_clock& time);
    virtual ~package_history();
    package_history(const package_history&) = delete;
    package_history& operator=(const package_history&) = delete;

    // False when the file cannot be opened (tried again at the next result); true also when
    // result 0 writes nothing.
    bool append(std::uint32_t context_id, const std::string& app_name,
                const std::string& app_version, const std::string& product_name,
                const std::string& product_version, bool automatic, updater_action action,
                std::uint16_t result, bool completed);

    static std::string result_name(std::uint16_t result);
    static std::string action_name(updater_action action);
    const std::filesystem::path& path() const { return path_; }
    // Where the older copy goes.
    std::filesystem::path older_path() const;

    static constexpr std::uintmax_t max_size = 1u << 20;

private:
    bool open();
    void close();
    // Makes room for `more` bytes: past max_size the file becomes the older copy.
    bool make_room(std::size_t more);

    std::filesystem::path path_;
    // The updates folder, held from the first open on: the file is opened and rolled over in it.
    std::unique_ptr<held_folder> folder_;
    ombi::platform::wall_clock& time_;
    int fd_ = -1;
    std::uintmax_t size_ = 0; // of the open file, by its size at the open and what was written
    bool refused_logged_ = false;
    // The local time's text of the last line's second: results come in bursts, and the
    // conversion costs more than the rest of the line.
    std::uint64_t stamp_second_ = 0;
    bool stamp_made_ = false;
    char stamp_[64] = "";
    std::string line_; // kept between lines for its room
};

namespace skipped_updates {

struct _record {
    std::string name;
    std::string version;
    std::string extension;
    bool operator<(const _record& o) const {
        return std::tie(name, version, extension) < std::tie(o.name, o.version, o.extension);
    }
};

// Updates not to be offered again. The program gives it no file, so it answers false for
// every package; a file given to it is read, never written.
class skipped_updates {
public:
    skipped_updates();
    explicit skipped_updates(std::filesystem::path file);
    virtual ~skipped_updates();
    skipped_updates(const skipped_updates&) = delete;
    skipped_updates& operator=(const skipped_updates&) = delete;

    bool load();
    bool is_skipped(const _record& key);
    void remove(const _record& key);

    class state;

private:
    std::unique_ptr<state> state_;
};

} // namespace skipped_updates
} // namespace records

records::skipped_updates::_record
make_skipped_record(const packages::isoftware_package_description& package);
records::skipped_updates::_record
skipped_record_from_pending(const records::pending_updates::_record& record);
records::pending_updates::_record
make_pending_record(const packages::isoftware_package_description& package,
                    const std::function<void(records::pending_updates::_record&)>& fill = {});

// -1, 0 or 1 as a is older than, the same as or newer than b, component by component.
int compare_versions(const std::string& a, const std::string& b);

} // namespace ombi::updater
