#include "ombi/updates/ferrin_session.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <pugixml.hpp>

#include <ombi/platform/file_io.h>
#include <ombi/util/app_config.h>
#include <ombi/util/logging.h>
#include <ombi/util/platform.h>

#include "ombi/updates/held_folder.h"
#include "xml_record.h"

namespace ombi::updater {

namespace {

constexpr const char* session_channel = "provider_updates";

bool session_quoted(const std::string& value) {
    return value.find_first_of(" <>") != std::string::npos;
}

void session_append(std::string& line, const std::string& name, const std::string& value) {
    line += "/" + name;
    if (session_quoted(value))
        line += " \"" + value + "\" ";
    else
        line += " " + value + " ";
}

} // namespace

ferrin_session::ferrin_session(std::uint32_t context_id)
    : context_id_(context_id), updater_path_(ombi::app_config::install_folder_path() /
                                             ombi::app_config::updater_file_name()) {}

ferrin_session::~ferrin_session() {
    drop_updater();
}

std::unique_ptr<ferrin_session> ferrin_session::create(std::uint32_t context_id) {
    std::unique_ptr<ferrin_session> session(new ferrin_session(context_id));
    session->set_argument("contextId", std::to_string(context_id), false);
    session->set_argument("publicKey", ombi::app_config::updater_key_path().string(), false);
    session->set_argument("osBit", "64", false);
    session->set_argument("osFlag", os_flag(), false);
    return session;
}

void ferrin_session::set_argument(const std::string& name, const std::string& value,
                                  bool skip_if_empty) {
    if (skip_if_empty && value.empty())
        return;
    single_[name] = value;
}

void ferrin_session::add_argument(const std::string& name, const std::string& value) {
    multi_[name].push_back(value);
}

void ferrin_session::set_product(const std::string& product_name,
                                 const std::string& product_version,
                                 const std::string& product_extension) {
    set_argument("prodName", product_name, false);
    set_argument("prodVersion", product_version, false);
    set_argument("prodExt", product_extension, false);
}

std::vector<std::string> ferrin_session::to_arguments() const {
    std::vector<std::string> out;
    for (const auto& [name, value] : single_)
        if (!value.empty()) {
            out.push_back("/" + name);
            out.push_back(value);
        }
    for (const auto& [name, values] : multi_)
        for (const auto& value : values) {
            out.push_back("/" + name);
            out.push_back(value);
        }
    return out;
}

std::string ferrin_session::to_command_line() const {
    std::string line;
    for (const auto& [name, value] : single_)
        if (!value.empty())
            session_append(line, name, value);
    for (const auto& [name, values] : multi_)
        for (const auto& value : values)
            session_append(line, name, value);
    return line;
}

void ferrin_session::drop_updater() {
    // An updater still running goes on by itself.
    if (updater_)
        updater_->detach();
    updater_.reset();
}

external_software_updater::external_software_updater(std::shared_ptr<ferrin_session> session)
    : session_(std::move(session)) {}

bool external_software_updater::download_update() {
    return execute_session_action(false, true, false);
}
bool external_software_updater::install_update() {
    return execute_session_action(false, false, true);
}
bool external_software_updater::download_install_update() {
    return execute_session_action(false, true, true);
}
bool external_software_updater::check_update() {
    return execute_session_action(true, false, false);
}

bool external_software_updater::execute_session_action(bool check, bool download, bool execute) {
    if (!session_)
        return false;
    // The updater writes what it fetches into the downloads folder: a link in the place of it,
    // of the updates folder or of the user's data folder above them would have that written
    // wherever the link points. They are made (0700) here when missing, walking from the user's
    // base data folder without following a link, and a run does not start with a link in any of
    // these places. (The updater is another program: it is given the folder by its path and
    // checks it again itself.)
    {
        held_folder downloads = held_folder::program_downloads();
        const ombi::platform::open_folder* opened = nullptr;
        std::string refusal;
        if (downloads.open(true, opened, refusal) != 0) {
            OMBI_LOG_ERROR(session_channel, "The updater does not start: %s\n", refusal.c_str());
            return false;
        }
    }
    set_action_arguments(check, download, execute);
    process updater;
    updater.path = session_->updater_path();
    updater.arguments = session_->to_arguments();
    updater.parameters = session_->to_command_line();
    OMBI_LOG_DEBUG(session_channel, "external_software_updater::execute_session_action().\n");
    OMBI_LOG_DEBUG(session_channel, "-- updater_path: %s\n", updater.path.c_str());
    OMBI_LOG_DEBUG(session_channel, "-- arguments: %s\n", updater.parameters.c_str());
    const bool started = updater.create_process();
    if (auto child = updater.take_child())
        session_->set_updater(std::move(*child));
    return started;
}

bool external_software_updater::set_action_arguments(bool check, bool download, bool execute) {
    if (!session_)
        return false;
    std::uint32_t message = 0;
    if (check)
        message = 0x8000 + static_cast<std::uint32_t>(updater_action::check_update);
    else if (download)
        message =
            0x8000 + static_cast<std::uint32_t>(execute ? updater_action::download_install_update
                                                        : updater_action::download_update);
    else if (execute)
        message = 0x8000 + static_cast<std::uint32_t>(updater_action::install_update);
    // Only the check's own switches for a check: the flags below are what the message says.
    const bool downloads = !check && download;
    const bool executes = !check && execute;
    ferrin_session& s = *session_;
    s.set_argument("messageId", std::to_string(message), false);
    s.set_argument("check", check ? "1" : "0", false);
    s.set_argument("download", download ? "1" : "0", false);
    s.set_argument("execute", execute ? "1" : "0", false);
    if (executes)
        s.set_argument("requireActiveSession", "1", false);
    s.set_argument("overwrite", "3", false);
    if (executes) {
        s.set_argument("clean", "1", false);
        s.set_argument("keepSignatureOnFailure", "1", false);
    }
    if (downloads)
        s.set_argument("reportPayloadExists", "1", false);
    s.set_argument("downloadDirectory", ombi::app_config::downloads_folder().string(), false);
    s.set_argument("bufferSize", std::to_string(0x100000), false);
    return true;
}

std::string os_flag_of(const std::string& version) {
    if (version == "7.0")
        return "_w7";
    if (version == "8.0")
        return "_w8";
    if (version == "8.1")
        return "w81";
    if (version.compare(0, 5, "10.0.") == 0)
        return "w10";
    return "unk";
}

std::string os_flag() {
    return os_flag_of(ombi::util::platform::get_os_version());
}

package_manifest parse_package_manifest_text(const std::string& text) {
    package_manifest manifest;
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto))
        return manifest;
    const pugi::xml_node package = document.child("package");
    if (!package)
        return manifest;
    manifest.elevated = xml_flag(package, "elevated");
    manifest.force = xml_flag(package, "force");
    manifest.name = package.child("name").child_value();
    manifest.version = package.child("version").child_value();
    manifest.arguments = package.child("arguments").child_value();
    return manifest;
}

std::optional<package_manifest> read_package_manifest(const ombi::platform::open_folder& folder,
                                                      const std::string& name,
                                                      const std::filesystem::path& shown) {
    std::string text;
    const int error = ombi::platform::read_private_file_in(folder, name, text, max_manifest_size);
    if (error != 0) {
        if (error != ENOENT)
            OMBI_LOG_WARNING(session_channel, "The package manifest %s is not read: %s\n",
                             (shown / name).c_str(), std::strerror(error));
        return std::nullopt;
    }
    return parse_package_manifest_text(text);
}

} // namespace ombi::updater
