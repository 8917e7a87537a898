#pragma once

#include "event_data.h"

#include <ombi/platform/file_io.h>
#include <ombi/util/non_copyable.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

// One stored event bound to its file <batch folder>/<group id>/<event id>.json: loaded when the
// object is made, written whenever an event is assigned to it. A file is always replaced whole
// (written beside it, then renamed), so a crash leaves the old file or the new one.

namespace ombi::corvel::encryption {
class cipher;
}

namespace ombi::corvel::aggregator {

// The analytics store's folder (this user's: it holds "session.json" and the batch folder) is
// opened once, walking from a root the user or the system gives (links at the root and above it
// followed, none below it: see platform::open_folder_below), and held for the process; the batch
// and group folders, the event files and the session index are then reached from the held
// folder, so a folder above the store swapped for a link while the program runs leads nothing
// into the link's target. Holds <root>/<below> (made 0700 when `create`), keyed by that path; a
// store held already under the path is replaced. 0 or the error number of the refusal (logged).
int hold_store_folder(const std::filesystem::path& root, const std::filesystem::path& below,
                      bool create);
// Whether a store is held under `storage_folder` and was not removed since.
bool store_folder_held(const std::filesystem::path& storage_folder);
// The held store of `storage_folder` (a descriptor of its own in `out`). One that was never held
// (a store used without its owner: tools, tests) is held first with its parent as the root; one
// removed since is walked to again from its root. 0 or the error number (logged).
int open_store_folder(const std::filesystem::path& storage_folder, bool create,
                      platform::open_folder& out);

// Opens the folder of a group of events, <batch folder>/<group id>, from the held store (the
// batch folder's parent), each folder below it without following a link: a symbolic link planted
// at any of them, or swapped in later, is refused (logged) rather than followed into a folder of
// the user's files; the event files are then made, read and removed relative to the open folder.
// With `create` the batch and the group folder are made (0700) when missing. 0 with the folder
// in `out`, ENOENT (not logged) when a folder is missing, or the error number of the refusal.
int open_group_folder(const std::filesystem::path& batch_folder, const std::string& group_id,
                      bool create, platform::open_folder& out);
// The batch folder alone, as above.
int open_batch_folder(const std::filesystem::path& batch_folder, bool create,
                      platform::open_folder& out);

// The re-saves of the events read for one upload, written together when the read ends: each
// file whole or not at all as with a save of its own, the waits for the disk shared.
class event_resaves : private ::ombi::util::non_copyable {
public:
    // The group's folder, opened once for the whole read (see open_group_folder); null when it
    // cannot be opened, with the error number in `err`.
    const platform::open_folder* folder(const std::filesystem::path& batch_folder,
                                        const std::string& group_id, int& err);
    // The file `name` of the group's folder (opened by folder() above) to be written with
    // `bytes`. Past `max_held_files` files or `max_held_bytes` bytes held, commits them at once.
    void add(const std::filesystem::path& batch_folder, const std::string& group_id,
             std::string name, std::string bytes);
    // Writes every re-save added since the last commit; each that fails keeps its old file and
    // is logged as a failed save. The number that failed.
    std::size_t commit();
    std::size_t size() const { return held_files_; }

    static constexpr std::size_t max_held_files = 512;
    static constexpr std::size_t max_held_bytes = 16 * 1024 * 1024;

private:
    struct group {
        platform::open_folder folder;
        int error = 0;
        std::vector<platform::atomic_file_write> files;
    };
    std::map<std::string, group> groups_;
    std::size_t held_files_ = 0;
    std::size_t held_bytes_ = 0;
};

class serialized_analytic_event_data : public analytic_event_data,
                                       private ::ombi::util::non_copyable {
public:
    // With `shared_cipher` (which must outlive the object) its loads and saves use that cipher
    // instead of deriving the key again for each: a batch read for an upload reads every event
    // of the batch under the same password.
    // With `resaves` (which must outlive the object) the load hands its re-save to that batch
    // instead of writing the file at once; the load's size is then the size the file has once
    // the batch is committed.
    serialized_analytic_event_data(const std::filesystem::path& batch_folder,
                                   const std::string& group_id, const std::string& event_id,
                                   const encryption::cipher* shared_cipher = nullptr,
                                   event_resaves* resaves = nullptr);
    ~serialized_analytic_event_data() override = default;

    serialized_analytic_event_data& operator=(const analytic_event_data& data);

    bool save();
    bool load();
    std::pair<bool, std::uint64_t> save_result() const { return {saved_, saved_size_}; }
    std::pair<bool, std::uint64_t> load_result() const { return {loaded_, loaded_size_}; }
    const std::filesystem::path& path() const { return path_; }
    // The compact text of the record as the last successful save stored it (sealed or not);
    // empty until a save succeeds.
    const std::string& saved_text() const { return saved_text_; }

    static std::filesystem::path event_file_path(const std::filesystem::path& batch_folder,
                                                 const std::string& group_id,
                                                 const std::string& event_id);

    // An event file is never this long; a longer one is refused unread.
    static constexpr std::size_t max_file_size = 4 * 1024 * 1024;

private:
    // The file's bytes for the record as it is now, and its compact text; false (logged) when
    // they cannot be made.
    bool stored_bytes(std::string& bytes, std::string& text) const;

    std::filesystem::path batch_folder_;
    std::string group_id_;
    std::filesystem::path path_;
    std::string name_; // the file's name in its group's folder
    const encryption::cipher* shared_cipher_ = nullptr;
    event_resaves* resaves_ = nullptr;
    bool saved_ = false;
    std::uint64_t saved_size_ = 0;
    std::string saved_text_;
    bool loaded_ = false;
    std::uint64_t loaded_size_ = 0;
};

} // namespace ombi::corvel::aggregator
