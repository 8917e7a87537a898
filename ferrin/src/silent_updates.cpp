#include "ombi/ferrin/silent_updates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <pugixml.hpp>

#include <ombi/platform/file_io.h>

#include "ombi/ferrin/file_system.h"
#include "ombi/ferrin/log.h"
#include "ombi/ferrin/request.h"

namespace Ombrisk::ODeviceMgr::OUpdater::Records::SilentUpdates {

namespace {

// The record file is small; a larger one is no record file of ours and is left alone.
constexpr std::size_t k_max_records_size = 4 << 20;

tagOfRecord silent_read(const pugi::xml_node& node) {
    tagOfRecord r;
    r.name = node.attribute("name").as_string();
    r.version = node.attribute("version").as_string();
    r.extension = node.attribute("extension").as_string();
    r.path = node.attribute("path").as_string();
    r.success = node.attribute("success").as_string();
    r.cancel = node.attribute("cancel").as_string();
    r.failure = node.attribute("failure").as_string();
    r.status = node.attribute("status").as_int();
    r.attempt = node.attribute("attempt").as_int();
    r.result = node.attribute("result").as_int();
    return r;
}

void silent_set(pugi::xml_node& node, const char* name, const std::string& value) {
    pugi::xml_attribute a = node.attribute(name);
    if (!a)
        a = node.append_attribute(name);
    a.set_value(value.c_str());
}

} // namespace

SilentUpdates::SilentUpdates(const std::string& settings_folder)
    : doc_(std::make_unique<pugi::xml_document>()),
      path_(settings_folder.empty()
                ? std::string(file_name)
                : (std::filesystem::path(settings_folder) / file_name).string()) {}

SilentUpdates::~SilentUpdates() = default;

const ombi::platform::open_folder* SilentUpdates::OpenFolder(bool create) {
    if (folder_)
        return folder_.get();
    const std::filesystem::path file(path_);
    std::string folder_name = file.parent_path().string();
    if (folder_name.empty())
        folder_name = ".";
    // Walked from its root without following a link below it, and held: the record would be
    // taken from (and then written to) wherever a link in the folder's place or above it points.
    auto opened = std::make_unique<ombi::platform::open_folder>();
    if (!ferrin::fileSystem::openFolder(folder_name, create, *opened)) {
        const int err = errno;
        if (err != ENOENT || create)
            FERRIN_LOG_ERROR << (create ? "Cannot write " : "Cannot read ") << path_ << ": "
                             << std::strerror(err);
        errno = err;
        return nullptr;
    }
    folder_ = std::move(opened);
    return folder_.get();
}

void SilentUpdates::Load() {
    if (loaded_)
        return;
    std::string text;
    // Without a record the results are not kept.
    int error = ENOENT;
    if (const ombi::platform::open_folder* opened = OpenFolder(false)) {
        // Read within the folder held: a link swapped in at its name since is not followed.
        FolderOpened();
        error = ombi::platform::read_private_file_in(
            *opened, std::filesystem::path(path_).filename().string(), text, k_max_records_size,
            ombi::platform::file_owner::anyone);
    } else if (errno != ENOENT) {
        return;
    }
    bool parsed = false;
    if (error == 0) {
        doc_->reset();
        parsed =
            doc_->load_buffer(text.data(), text.size(),
                              pugi::parse_default | pugi::parse_declaration | pugi::parse_comments,
                              pugi::encoding_auto);
        if (!parsed)
            FERRIN_LOG_ERROR << "Cannot parse " << path_ << ": left as it is";
    } else if (error != ENOENT) {
        FERRIN_LOG_ERROR << "Cannot read " << path_ << ": " << std::strerror(error);
    }
    if (!doc_->child("updates")) {
        doc_->reset();
        pugi::xml_node decl = doc_->append_child(pugi::node_declaration);
        decl.append_attribute("version") = "1.0";
        decl.append_attribute("encoding") = "utf-8";
        doc_->append_child("updates");
    }
    loaded_ = parsed;
}

pugi::xml_node SilentUpdates::Find(const predicate& match) {
    Load();
    if (!loaded_)
        return {};
    for (pugi::xml_node node : doc_->child("updates").children("request"))
        if (match(silent_read(node)))
            return node;
    return {};
}

bool SilentUpdates::Write(const tagOfRecord& record, bool insert_if_missing) {
    pugi::xml_node node = Find([&](const tagOfRecord& r) {
        return r.name == record.name && r.version == record.version &&
               r.extension == record.extension;
    });
    if (!loaded_)
        return false;
    if (!node) {
        if (!insert_if_missing)
            return false;
        node = doc_->child("updates").append_child("request");
    }
    silent_set(node, "name", record.name);
    silent_set(node, "version", record.version);
    silent_set(node, "extension", record.extension);
    silent_set(node, "result", std::to_string(record.result));
    silent_set(node, "status", std::to_string(record.status));
    silent_set(node, "attempt", std::to_string(record.attempt));
    if (!record.path.empty())
        silent_set(node, "path", record.path);
    if (!record.success.empty())
        silent_set(node, "success", record.success);
    if (!record.cancel.empty())
        silent_set(node, "cancel", record.cancel);
    if (!record.failure.empty())
        silent_set(node, "failure", record.failure);
    return Save();
}

bool SilentUpdates::Modify(const predicate& match,
                           const std::function<void(tagOfRecord&)>& change) {
    const pugi::xml_node node = Find(match);
    if (!node)
        return false;
    tagOfRecord record = silent_read(node);
    change(record);
    if (!Write(record, true))
        return false;
    return Save();
}

bool SilentUpdates::Remove(const predicate& match) {
    const pugi::xml_node node = Find(match);
    if (!node)
        return false;
    doc_->child("updates").remove_child(node);
    return Save();
}

std::string SilentUpdates::serialise(const pugi::xml_document& doc) {
    std::ostringstream out;
    doc.save(out, "    ", pugi::format_indent, pugi::encoding_utf8);
    return out.str();
}

bool SilentUpdates::Save() {
    // Made (0700) when missing; replaced within the folder held since the record was read (or
    // opened now without following a link in its place), so a link swapped in at its name is
    // not written through.
    const std::filesystem::path file(path_);
    const ombi::platform::open_folder* held = OpenFolder(true);
    if (!held)
        return false;
    const ombi::platform::open_folder& folder = *held;
    const std::string name = file.filename().string();
    // The file is replaced whole, so a reader never sees half of it; it keeps its mode, and one
    // that may not be written is left as it is.
    unsigned mode = 0644;
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A file with no write bit at all is read-only even to a user who could override it.
        if ((st.st_mode & 0222) == 0 || ::faccessat(folder.fd(), name.c_str(), W_OK, 0) != 0) {
            FERRIN_LOG_ERROR << "Cannot write " << path_ << ": it is read-only";
            return false;
        }
        mode = st.st_mode & 07777;
    }
    const int error =
        ombi::platform::write_file_atomically_in(folder, name, serialise(*doc_), mode, path_);
    if (error != 0) {
        FERRIN_LOG_ERROR << "Cannot write " << path_ << ": " << std::strerror(error);
        return false;
    }
    return true;
}

} // namespace Ombrisk::ODeviceMgr::OUpdater::Records::SilentUpdates

namespace ferrin {

void record_install_result(const IFerrinRequest& request, InstallResult result,
                           std::int32_t exit_code) {
    namespace records = Ombrisk::ODeviceMgr::OUpdater::Records::SilentUpdates;
    const RequestOptions& o = request.getOptions();
    records::SilentUpdates file(o.settingsDirectory);
    const records::predicate ours = [&](const records::tagOfRecord& r) {
        return r.name == o.prodName && r.version == o.prodVersion && r.extension == o.prodExt;
    };
    switch (result) {
    case InstallResult::Success: (void)file.Remove(ours); break;
    case InstallResult::InProgress:
        (void)file.Modify(ours, [](records::tagOfRecord& r) { r.status = 1; });
        break;
    case InstallResult::InstallRequiresElevation:
    case InstallResult::Cancelled:
    case InstallResult::UiWindowPresent:
    case InstallResult::ActiveSessionRequired: break;
    default:
        (void)file.Modify(ours, [&](records::tagOfRecord& r) {
            r.status = 2;
            r.result = exit_code;
        });
        break;
    }
}

} // namespace ferrin
