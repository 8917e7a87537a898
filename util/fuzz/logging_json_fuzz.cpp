// "logging.json" from the machine-wide program data folder, through the whole logging set-up
// as the program's entry runs it. The set-up must never fail on the file's content: it uses
// exactly the channels the file lists, or none with a problem noted.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <ombi/fuzzing/scratch_dir.h>
#include <ombi/platform/json_guard.h>
#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/util/feature_flag_names.h>
#include <ombi/util/feature_flags.h>
#include <ombi/util/logging_setup.h>

namespace {

namespace flags = ombi::util::feature_flags;
namespace logging = ombi::util::logging;

// What the parser makes of the text, or nothing with `refused` set for the errors it
// documents; anything else it throws escapes and fails the run. A file over the size limit
// is never read, so nothing of it is parsed.
std::vector<std::string> parse_channels(const std::string& text, bool& refused) {
    refused = false;
    if (text.size() > ombi::platform::max_store_file_size) {
        refused = true;
        return {};
    }
    try {
        return logging::console_channels_from_json(text);
    } catch (const nlohmann::json::exception&) {
    } catch (const std::runtime_error&) {
    }
    refused = true;
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& root = ombi::fuzzing::scratch_root();
    const auto folder = root.program_data() / "Ombi";
    ombi::fuzzing::empty_folder(folder);
    const std::string text(reinterpret_cast<const char*>(data), size);
    ombi::fuzzing::write_file(folder / "logging.json", text, 0644);

    if (!flags::features::instance())
        flags::features::create();
    flags::features::instance()->set(flags::logging_enabled, true);

    bool refused = false;
    const std::vector<std::string> expected = parse_channels(text, refused);

    logging::setup_options options;
    options.product_name = "fuzz";
    options.process_name = "fuzz";
    options.start_time = std::chrono::system_clock::time_point(std::chrono::seconds(1639470435));
    options.start_time_set = true;
    const logging::setup_result result = logging::setup_logging(options);
    ombi::platform::kit::global_logger_mgr::reset();

    OMBI_FUZZ_CHECK(result.enabled, "logging was not set up");
    OMBI_FUZZ_CHECK(result.console_channels == expected,
                    "set-up and parser disagree about the channels");
    if (refused) {
        bool noted = false;
        for (const auto& p : result.problems)
            noted = noted || p.rfind("logging.json not used: ", 0) == 0;
        OMBI_FUZZ_CHECK(noted, "a refused logging.json left no problem noted");
    }
    return 0;
}
