#pragma once

#include "event_data.h"

#include <ombi/util/non_copyable.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

// One stored event bound to its file <batch folder>/<group id>/<event id>.json: loaded when the
// object is made, written whenever an event is assigned to it. A file is always replaced whole
// (written beside it, then renamed), so a crash leaves the old file or the new one.

namespace ombi::corvel::encryption {
class cipher;
}

namespace ombi::corvel::aggregator {

// Creates a folder of the analytics store and its missing parents, each of them only for this
// user (0700). False when it cannot be made.
bool make_private_folder(const std::filesystem::path& folder);

class serialized_analytic_event_data : public analytic_event_data,
                                       private ::ombi::util::non_copyable {
public:
    // With `shared_cipher` (which must outlive the object) its loads and saves use that cipher
    // instead of deriving the key again for each: a batch read for an upload reads every event
    // of the batch under the same password.
    serialized_analytic_event_data(const std::filesystem::path& batch_folder,
                                   const std::string& group_id, const std::string& event_id,
                                   const encryption::cipher* shared_cipher = nullptr);
    ~serialized_analytic_event_data() override = default;

    serialized_analytic_event_data& operator=(const analytic_event_data& data);

    bool save();
    bool load();
    std::pair<bool, std::uint64_t> save_result() const { return {saved_, saved_size_}; }
    std::pair<bool, std::uint64_t> load_result() const { return {loaded_, loaded_size_}; }
    const std::filesystem::path& path() const { return path_; }

    static std::filesystem::path event_file_path(const std::filesystem::path& batch_folder,
                                                 const std::string& group_id,
                                                 const std::string& event_id);

    // An event file is never this long; a longer one is refused unread.
    static constexpr std::size_t max_file_size = 4 * 1024 * 1024;

private:
    std::filesystem::path path_;
    const encryption::cipher* shared_cipher_ = nullptr;
    bool saved_ = false;
    std::uint64_t saved_size_ = 0;
    bool loaded_ = false;
    std::uint64_t loaded_size_ = 0;
};

} // namespace ombi::corvel::aggregator
