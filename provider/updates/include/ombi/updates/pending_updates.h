#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// "pending_updates.xml": the packages an updater run downloaded that still wait to be
// installed, with their install status, attempts and last error. Only the update manager uses
// it, under its own lock; the object is not safe for concurrent use by itself.

namespace ombi::updater::records::pending_updates {

// One pending package; name, version and extension together identify it.
struct _record {
    std::string name;
    std::string version;
    std::string extension;
    std::string path;
    std::string success;
    std::string cancel;
    std::string failure;
    std::int32_t rank = 0;    // -1, 0, 1: order of a user-requested installation
    std::int32_t status = 0;  // 0 waiting, 1 install started, 2 install failed
    std::int32_t attempt = 0; // install runs started for it
    std::int32_t result = 0;  // error code of the last failed or cancelled install
    bool force = false;       // to be installed without a user request

    bool operator==(const _record& other) const;
};

using predicate = std::function<bool(const _record&)>;
using change = std::function<void(_record&)>;

// The largest file read; a larger one is treated as damaged.
inline constexpr std::size_t max_file_size = 4u << 20;

class pending_updates {
public:
    // The record at `updates_folder()/pending_updates.xml`.
    pending_updates();
    explicit pending_updates(std::filesystem::path file);
    virtual ~pending_updates();
    pending_updates(const pending_updates&) = delete;
    pending_updates& operator=(const pending_updates&) = delete;

    // The first record, in file order, that `accept` takes (an empty predicate takes any); the
    // search stops there, and find_next goes on after it.
    bool find_first(_record& out, const predicate& accept);
    bool find_next(_record& out, const predicate& accept);
    // Writes the record into its element (same name, version and extension) or a new one and
    // saves; false without `overwrite` when it exists already, or when saving failed.
    bool add_or_update(const _record& record, bool overwrite);
    // Applies `apply` to the first record `accept` takes, writes it back and saves.
    bool update_matching(const predicate& accept, const change& apply);
    // Removes the first record `accept` takes and saves.
    bool remove_first(const predicate& accept);

    const std::filesystem::path& path() const;

    class state;

private:
    std::unique_ptr<state> state_;
};

} // namespace ombi::updater::records::pending_updates
