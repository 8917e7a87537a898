#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ombi/platform/process.h>

// Starting the updater program, and reading what it posts back.

namespace ombi::updater {

// What a run of the updater does; its result messages carry WM_APP plus this value.
enum class updater_action : std::uint32_t {
    nothing = 0,
    download_update = 1,
    install_update = 2,
    download_install_update = 3,
    check_update = 4,
};

// One program started hidden and left to run on its own. The started program is kept as a
// child (its pidfd) until someone takes it: destroying the object with the child still in it
// lets the program go on, unwaited.
class process {
public:
    process() = default;
    virtual ~process();
    process(const process&) = delete;
    process& operator=(const process&) = delete;

    std::string path;
    // The arguments after the program, each passed as it stands.
    std::vector<std::string> arguments;
    // The same arguments as one text, for the log only.
    std::string parameters;

    // True when the program was started. Refused while a program started by this object
    // still runs.
    bool create_process();
    // The started program, for a poll loop to see it end; empty when none.
    std::optional<ombi::platform::process::child> take_child();

private:
    std::optional<ombi::platform::process::child> child_;
};

// "FerrinResult::DownloadSuccess" and the others, "Unknown" for a value with no name.
std::string ferrin_result_name(std::uint16_t value);

// An updater status message as the result window decodes it.
struct updater_status {
    updater_action action = updater_action::nothing;
    std::uint32_t context_id = 0;
    std::uint16_t result = 0;
    std::uint16_t error_code = 0;
    std::uint16_t progress = 0;
};

// The message of a run (ids 0x8001 to 0x8004); nullopt for any other id.
std::optional<updater_status> decode_updater_message(std::uint32_t id, std::uint64_t wparam,
                                                     std::uint64_t lparam);

} // namespace ombi::updater
