#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ombi/ferrin/results.h"

// "SilentUpdates.xml": the records of packages waiting to be installed silently, one
// "request" element under the root "updates" each. The updater never creates the file or a
// record; it marks, fails and removes records that are there.

namespace ombi::platform {
class open_folder;
}

namespace pugi {
class xml_document;
class xml_node;
} // namespace pugi

namespace Ombrisk::ODeviceMgr::OUpdater::Records::SilentUpdates {

inline constexpr const char* file_name = "SilentUpdates.xml";

struct tagOfRecord {
    std::string name;
    std::string version;
    std::string extension;
    std::string path;
    std::string success;
    std::string cancel;
    std::string failure;
    std::int32_t status = 0;
    std::int32_t attempt = 0;
    std::int32_t result = 0;
};

using predicate = std::function<bool(const tagOfRecord&)>;

class SilentUpdates {
public:
    // The file in `settings_folder` (the bare file name when it is empty). Nothing is read yet.
    explicit SilentUpdates(const std::string& settings_folder);
    virtual ~SilentUpdates();
    SilentUpdates(const SilentUpdates&) = delete;
    SilentUpdates& operator=(const SilentUpdates&) = delete;

    // Each is a no-op returning false for a missing, unreadable or malformed file.
    bool Modify(const predicate& match, const std::function<void(tagOfRecord&)>& change);
    bool Remove(const predicate& match);
    bool Write(const tagOfRecord& record, bool insert_if_missing);

    const std::string& path() const { return path_; }

    // The text of a document as it is saved: UTF-8, four blanks per level.
    static std::string serialise(const pugi::xml_document& doc);

protected:
    // Called by the first read once the folder is open and before the record is read from it
    // (tests change the folder's name there).
    virtual void FolderOpened() {}

private:
    void Load();
    pugi::xml_node Find(const predicate& match);
    bool Save();

    // The folder, opened once (by the first read, or by the first write that made it) and held:
    // the record is read and replaced in it, never again by its name.
    const ombi::platform::open_folder* OpenFolder(bool create);

    std::unique_ptr<pugi::xml_document> doc_;
    std::string path_;
    std::unique_ptr<ombi::platform::open_folder> folder_;
    bool loaded_ = false;
};

} // namespace Ombrisk::ODeviceMgr::OUpdater::Records::SilentUpdates

namespace ferrin {

class IFerrinRequest;

// Keeps the request's record in step with an installation's result.
void record_install_result(const IFerrinRequest& request, InstallResult result,
                           std::int32_t exit_code);

} // namespace ferrin
