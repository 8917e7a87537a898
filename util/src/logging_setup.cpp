/*
 * Sets up logging for the process from the feature flags and logging.json. With logging switched
 * off it throws away the held start-up lines and stops. Otherwise it makes a new logger manager,
 * names a log file below the temporary folder, reads which channels get full console output,
 * attaches the loggers and then releases the held lines. Trouble with the log file's name or
 * folder, or with logging.json, does not end the set-up: it is collected in the result and logged
 * once there are loggers to take it.
 */
#include <ombi/util/logging_setup.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <ombi/platform/file_io.h>
#include <ombi/platform/json_guard.h>
#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/platform/kit/logger_outputs.h>
#include <ombi/platform/known_folders.h>
#include <ombi/util/feature_flags.h>
#include <ombi/util/file_io.h>
#include <ombi/util/logging.h>
#include <ombi/util/path_utils.h>
#include <ombi/util/platform.h>

#include "start_up_lines.h"

namespace ombi::util::logging {

namespace kit = ombi::platform::kit;
namespace flags = ombi::util::feature_flags;

namespace {

// These channels are chatty: the console shows only their errors and warnings.
constexpr const char* reduced_channels[] = {"router", "provider_applications"};

} // namespace

// The UTC stamp comes first, so names sort by start time, and the process id keeps apart two
// processes started in the same second. Process "agent" with id 42 started on 5 March 2024 at
// 14:07:09 UTC gives "20240305T140709-agent-42.log".
std::string log_file_name(std::chrono::system_clock::time_point time,
                          const std::string& process_name, long pid) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    // The reentrant form, as other threads may convert times too; it returns null when the year
    // does not fit the result.
    if (!gmtime_r(&t, &utc))
        throw std::runtime_error("could not convert calendar time to UTC time");
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
    char name[512];
    std::snprintf(name, sizeof name, "%s-%s-%ld.log", stamp, process_name.c_str(), pid);
    return name;
}

std::string log_folder_name(const std::string& product_name, const std::string& process_name) {
    return "com.ombi." + product_name + "." + process_name + ".logs";
}

// Reads the channel names under "console", given as one string, an array or an object. Of an
// object the values count and the keys are ignored: {"console": {"a": "router", "b": "devices"}}
// gives "router" and "devices". A missing or null entry gives an empty list; malformed JSON or a
// name that is not a string throws, so a partly valid list is not used.
std::vector<std::string> console_channels_from_json(const std::string& text) {
    const nlohmann::json doc = nlohmann::json::parse(text);
    // find() on an array or a number just reports nothing found, so without this check such a file
    // would pass for one that lists no channels.
    if (!doc.is_object())
        throw std::runtime_error("the top level of logging.json is no object");
    std::vector<std::string> channels;
    auto found = doc.find("console");
    if (found == doc.end() || found->is_null())
        return channels;
    const nlohmann::json& console = *found;
    if (console.is_string()) {
        channels.push_back(console.get<std::string>());
    } else if (console.is_array() || console.is_object()) {
        for (const auto& item : console)
            channels.push_back(item.get<std::string>());
    } else {
        channels.push_back(console.get<std::string>()); // raises the library's type error
    }
    return channels;
}

setup_result setup_logging(const setup_options& options) {
    setup_result result;
    // Created here only when there is no instance yet, so flags set up earlier by the caller stay
    // in force.
    if (!flags::features::instance())
        flags::features::create();
    const auto* features = flags::features::instance();
    if (!features->is_enabled(flags::logging_enabled, false)) {
        // No logger will come, so the held lines are dropped and later ones are no longer
        // collected.
        start_up_lines::discard();
        return result;
    }
    result.enabled = true;

    kit::global_logger_mgr::reset();
    init_logger_manager(setup_threshold, setup_decorations, true, options.process_name.c_str(), 0,
                        0);
    // Fetched after the reset and the creation, so that the loggers below are added to the new
    // manager.
    const auto mgr = kit::global_logger_mgr::instance();

    // Called with false as well as true, so the device side is told either way; the switch itself
    // is optional.
    if (options.device_log_switch)
        options.device_log_switch(features->is_enabled(flags::devio_logging_enabled, false));

    // Root and remainder stay separate because both the folder walk and the file logger take them
    // as two arguments.
    std::filesystem::path log_root;
    std::filesystem::path log_below;
    try {
        const auto now =
            options.start_time_set ? options.start_time : std::chrono::system_clock::now();
        const std::string name =
            log_file_name(now, options.process_name, static_cast<long>(::getpid()));
        std::string fallback_note;
        log_root = ombi::platform::user_temp_dir(fallback_note);
        log_below =
            std::filesystem::path(log_folder_name(options.product_name, options.process_name)) /
            name;
        // Logged with the other problems, once the loggers below are in place.
        if (!fallback_note.empty())
            result.problems.push_back("temporary folder: " + fallback_note);
        // The log's folder is made below the temporary folder without following a link there
        // (the file logger walks to it the same way and holds it).
        ombi::platform::open_folder made;
        // A refusal is only noted: log_file is still set below, and the file logger is still made
        // if its flag is on.
        if (const int err =
                ombi::platform::open_program_folder(log_root, log_below.parent_path(), true, made))
            result.problems.push_back(
                ombi::platform::program_folder_refusal(log_root / log_below.parent_path(), err));
        // Set as the last step of the block, so an exception above leaves it empty, and an empty
        // name keeps file logging off below.
        result.log_file = log_root / log_below;
    } catch (const std::exception& e) {
        result.problems.push_back(std::string("no log file: ") + e.what());
    }

    const bool to_file =
        features->is_enabled(flags::logging_to_file_enabled, false) && !result.log_file.empty();
    result.file_enabled = to_file;
    // Each logger object is shared by several channels, hence the shared pointers. The full one
    // takes lines from development level up, the reduced one from warnings up.
    auto console_full = std::make_shared<kit::console_logger>(kit::LOG_LEVEL_DEVELOPMENT);
    auto console_reduced = std::make_shared<kit::console_logger>(kit::LOG_LEVEL_WARNING);
    std::shared_ptr<kit::file_logger> file;
    if (to_file)
        file = std::make_shared<kit::file_logger>(kit::LOG_LEVEL_DEVELOPMENT, log_root, log_below);

    try {
        const std::filesystem::path config = ombi::util::platform::get_logging_config_path();
        // Its folder is one of the program's, walked to from the root that holds it (the
        // program-data folder the user names, else the user's data folder) without following a
        // link, as the analytics store beside it is; none there is no file.
        std::filesystem::path root;
        std::filesystem::path below;
        ombi::platform::open_folder folder;
        // Starts as "no such file", so a path below no known root is treated like a missing
        // logging.json: no extra channels and no problem reported.
        int err = ENOENT;
        if (ombi::platform::split_at_known_root(config.parent_path(), root, below))
            err = ombi::platform::open_program_folder(root, below, false, folder,
                                                      ombi::platform::folder_mode::keep);
        // A missing folder is normal, as the file is optional; other errors are reported as the
        // reason it was not used.
        if (err != 0 && err != ENOENT)
            throw std::runtime_error(path_utils::walk_refusal(root, below, err));
        std::string text;
        if (err == 0) {
            // The program's own file: a link planted in its place is not read through.
            err = ombi::platform::read_private_file_in(folder, config.filename().string(), text,
                                                       ombi::platform::max_store_file_size,
                                                       ombi::platform::file_owner::anyone);
            if (err != 0 && err != ENOENT)
                throw std::runtime_error(
                    "cannot read " + config.string() +
                    (err == EPERM   ? std::string(" (a link, or not a regular file)")
                     : err == EFBIG ? std::string(" (too large)")
                                    : " (" + std::string(std::strerror(err)) + ")"));
            if (err == 0)
                result.console_channels = console_channels_from_json(text);
        }
    } catch (const std::exception& e) {
        // A bad logging.json costs only its extra channels; set-up goes on with the default
        // loggers.
        result.console_channels.clear();
        result.problems.push_back(std::string("logging.json not used: ") + e.what());
    }
    for (const auto& channel : result.console_channels) {
        mgr->add_logger(channel, console_full);
        if (file)
            mgr->add_logger(channel, file);
    }

    mgr->add_default_logger(console_full);
    if (file)
        mgr->add_default_logger(file);

    // The reduction concerns the console alone: with file logging on, these channels still get the
    // file logger at development level.
    for (const char* channel : reduced_channels) {
        // A channel that logging.json widens keeps only the full set, so its warnings are
        // not printed twice.
        bool widened = false;
        // If logging.json lists "router", that channel is skipped here and only
        // "provider_applications" gets the reduced console.
        for (const auto& listed : result.console_channels)
            widened = widened || listed == channel;
        if (widened)
            continue;
        mgr->add_logger(channel, console_reduced);
        if (file)
            mgr->add_logger(channel, file);
    }

    // Must follow the adding of the loggers, which the held lines need. The problems come after,
    // so the log shows the start-up lines first.
    start_up_lines::release();
    for (const auto& problem : result.problems)
        OMBI_LOG_WARNING("util", "Logging set-up: %s\n", problem.c_str());
    // A file is named only when lines go to it.
    if (mgr->would_log(LEVEL_INFO)) {
        // The size is shifted from bytes to MiB, so 10485760 is shown as 10. Without a file
        // logger, an empty log_file tells a name that could not be made from a flag that is off.
        if (file)
            OMBI_LOG_INFO("util", "Logging to: %s (past %llu MiB its earlier lines move to %s)\n",
                          result.log_file.c_str(),
                          static_cast<unsigned long long>(file->max_bytes() >> 20),
                          file->older_path().c_str());
        else
            OMBI_LOG_INFO("util", "Logging to standard error only (%s)\n",
                          result.log_file.empty() ? "no log file could be named"
                                                  : "logging_to_file_enabled is off");
    }
    return result;
}

// For callers with plain C strings: null names become empty ones. The result is not handed back,
// so problems show up only as logged warnings.
void setup_logging(const char* product_name, const char* process_name,
                   void (*device_log_switch)(bool)) {
    setup_options options;
    options.product_name = product_name ? product_name : "";
    options.process_name = process_name ? process_name : "";
    options.device_log_switch = device_log_switch;
    setup_logging(options);
}

} // namespace ombi::util::logging
