#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ombi/platform/process.h>

#include "ombi/updates/updater_process.h"

namespace ombi::platform {
class open_folder;
}

// One run of the updater program: the switches it gets, and starting it with them.

namespace ombi::updater {

class ferrin_session {
public:
    // The session of `context_id`, with the switches every run gets: contextId, publicKey,
    // osBit and osFlag.
    static std::unique_ptr<ferrin_session> create(std::uint32_t context_id);
    virtual ~ferrin_session();
    ferrin_session(const ferrin_session&) = delete;
    ferrin_session& operator=(const ferrin_session&) = delete;

    // Sets a switch's value; with `skip_if_empty`, an empty value leaves an earlier one.
    void set_argument(const std::string& name, const std::string& value, bool skip_if_empty);
    // Adds one more value of a switch that may stand several times (queryString).
    void add_argument(const std::string& name, const std::string& value);
    void set_product(const std::string& product_name, const std::string& product_version,
                     const std::string& product_extension);

    std::uint32_t context_id() const { return context_id_; }
    const std::map<std::string, std::string>& arguments() const { return single_; }
    const std::map<std::string, std::vector<std::string>>& multi_arguments() const {
        return multi_;
    }
    std::string updater_path() const { return updater_path_.string(); }

    // The switches as the updater gets them: each switch and its value as two arguments,
    // single-value switches in byte-wise order of their names (those without a value left
    // out), then each value of the others.
    std::vector<std::string> to_arguments() const;
    // The same as one text, for the log: values with a blank, '<' or '>' in double quotes.
    std::string to_command_line() const;

    // The updater started for this session, until the session's owner has seen it end.
    void set_updater(ombi::platform::process::child updater) { updater_ = std::move(updater); }
    ombi::platform::process::child* updater() { return updater_ ? &*updater_ : nullptr; }
    void drop_updater();

private:
    explicit ferrin_session(std::uint32_t context_id);

    std::uint32_t context_id_;
    std::filesystem::path updater_path_;
    std::map<std::string, std::string> single_;
    std::map<std::string, std::vector<std::string>> multi_;
    std::optional<ombi::platform::process::child> updater_;
};

class isoftware_updater {
public:
    virtual ~isoftware_updater() = default;
    virtual bool download_update() = 0;
    virtual bool install_update() = 0;
    virtual bool check_update() = 0;
};

// Starts the updater for one session: made for one action and dropped after it.
class external_software_updater : public isoftware_updater {
public:
    explicit external_software_updater(std::shared_ptr<ferrin_session> session);

    bool download_update() override;
    bool install_update() override;
    bool check_update() override;
    bool download_install_update();

    bool execute_session_action(bool check, bool download, bool execute);
    bool set_action_arguments(bool check, bool download, bool execute);

private:
    std::shared_ptr<ferrin_session> session_;
};

// The three characters the update service knows the system by ("unk" for every system this
// program runs on but the ones named).
std::string os_flag();
std::string os_flag_of(const std::string& version_text);

// The package manifest that a run downloaded: a default one (both flags false, texts empty)
// when the file cannot be read or holds no "package" element.
struct package_manifest {
    bool elevated = false;
    bool force = false;
    std::string name;
    std::string version;
    std::string arguments;
};

// The largest manifest read.
inline constexpr std::size_t max_manifest_size = 1u << 20;

// The manifest `name` of the open downloads folder `folder` (`shown` names it in the log line):
// a file of this user's with one name, not a link, of at most max_manifest_size bytes. Nothing
// when there is none or it is refused (logged).
std::optional<package_manifest> read_package_manifest(const ombi::platform::open_folder& folder,
                                                      const std::string& name,
                                                      const std::filesystem::path& shown);
package_manifest parse_package_manifest_text(const std::string& text);

} // namespace ombi::updater
