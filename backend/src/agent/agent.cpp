#include "ombi/backend/agent.h"

#include <cerrno>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include <ombi/api/named_pipe_server.h>
#include <ombi/api/named_pipe_server_endpoint.h>
#include <ombi/configuration/configuration_endpoint.h>
#include <ombi/corvel/corvel_endpoint.h>
#include <ombi/crash_reporting/crash_reporting_endpoint.h>
#include <ombi/crash_reporting/sentry.h>
#include <ombi/devices/dp_endpoint.h>
#include <ombi/platform/file_io.h>
#include <ombi/platform/known_folders.h>
#include <ombi/protocol/corvel.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/router.h>
#include <ombi/settings/app_settings.h>
#include <ombi/settings/settings.h>
#include <ombi/updates/updates_endpoint.h>
#include <ombi/util/app_config.h>
#include <ombi/util/feature_flags.h>
#include <ombi/util/file.h>
#include <ombi/util/installation_utils.h>
#include <ombi/util/logging.h>

namespace fs = std::filesystem;

namespace ombi::backend {

namespace {

constexpr const char* agent_channel = "backend";
// The main thread waits for the analytics endpoint's answers; a router that never answers
// must not keep the window from coming up.
constexpr std::int64_t agent_request_limit_ms = 30000;

bool agent_flag(const char* name) {
    const auto* flags = ombi::util::feature_flags::features::instance();
    return flags && flags->is_enabled(name, false);
}

// The window refuses to run when it finds no settings file, and the store writes its file
// only after a first change: a first start would end there. An empty object is what the
// store itself reads back as no settings.
// The settings' folder is walked to as the store walks to it (no link below the user's data
// folder followed), and the file looked for and written relative to it.
void agent_write_missing_settings_file() {
    const fs::path file = ombi::settings::instance()->file();
    fs::path root;
    fs::path below;
    ombi::platform::open_folder folder;
    if (!ombi::platform::split_at_known_root(file.parent_path(), root, below)) {
        OMBI_LOG_ERROR(agent_channel, "Settings file could not be created: %s\n", file.c_str());
        return;
    }
    if (const int err = ombi::platform::open_program_folder(root, below, true, folder,
                                                            ombi::platform::folder_mode::keep)) {
        OMBI_LOG_ERROR(agent_channel, "Settings file could not be created: %s\n",
                       ombi::platform::program_folder_refusal(file.parent_path(), err).c_str());
        return;
    }
    struct stat st {};
    if (::fstatat(folder.fd(), file.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
        errno != ENOENT)
        return;
    try {
        if (ombi::util::file::write_in(folder, file.filename().string(), "{}", true,
                                       [](const std::string&) { return true; }))
            OMBI_LOG_INFO(agent_channel, "Settings file created: %s\n", file.c_str());
        else
            OMBI_LOG_ERROR(agent_channel, "Settings file could not be created: %s\n", file.c_str());
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR(agent_channel, "Settings file could not be created: %s: %s\n", file.c_str(),
                       e.what());
    }
}

} // namespace

agent::agent() : agent(agent_options{}) {}

agent::agent(agent_options options) : options_(std::move(options)) {
    if (!options_.register_endpoint)
        options_.register_endpoint = [](std::unique_ptr<ombi::router::endpoint_base> endpoint) {
            ombi::router::register_endpoint(std::move(endpoint));
        };

    OMBI_LOG_INFO(agent_channel, "agent::agent\n");
    OMBI_LOG_INFO(agent_channel, "App version is: %s\n", ombi::app_config::app_version().c_str());

    ombi::util::installation_utils::synchronize_settings();

    if (!ombi::settings::instance())
        ombi::settings::create();
    agent_write_missing_settings_file();

    if (ombi::settings::instance()->get_bool(ombi::app_config::keys::autostart, false))
        ombi::util::installation_utils::create_autolaunch_registry_entry();

    options_.register_endpoint(ombi::configuration::make_endpoint());

    // The facade exists before its endpoint, which starts it when the router starts.
    const std::string dsn = ombi::app_config::crash_report_dsn();
    if (!ombi::crash_reporting::sentry::instance())
        ombi::crash_reporting::sentry::install(
            std::make_unique<ombi::crash_reporting::sentry>(dsn));
    options_.register_endpoint(ombi::crash_reporting::backend::make_endpoint());

    options_.register_endpoint(ombi::dp_endpoint::make_endpoint());

    options_.register_endpoint(ombi::updates::make_endpoint());

    // In test mode analytics reads no stored consent, gets no stored-data password and starts
    // from an empty store of this user.
    const bool test_analytics = agent_flag(ombi::util::feature_flags::test_analytics_enabled);
    options_.register_endpoint(
        ombi::corvel::make_endpoint(test_analytics ? ombi::corvel::endpoint_options{1, 0, 1, 1}
                                                   : ombi::corvel::endpoint_options{0, 0, 0, 0}));

    if (agent_flag(ombi::util::feature_flags::api_tester_enabled)) {
        const bool check_signature = ombi::app_config::get_check_api_client_signature();
        const std::string pipe_name = ombi::app_config::get_agent_server();
        if (!ombi::api::named_pipe_server::instance())
            ombi::api::named_pipe_server::create(pipe_name, check_signature);
        const auto port = ombi::app_config::websocket_port();
        options_.register_endpoint(ombi::api::make_named_pipe_server_endpoint(port, port, true));
    }

    OMBI_LOG_INFO(agent_channel, "agent::agent complete\n");
}

agent::~agent() {
    OMBI_LOG_INFO(agent_channel, "agent::agent~\n");
    if (agent_flag(ombi::util::feature_flags::api_tester_enabled))
        ombi::api::named_pipe_server::destroy();
    ombi::crash_reporting::sentry::destroy();
    OMBI_LOG_INFO(agent_channel, "agent::agent~ complete\n");
}

void agent::initialize() {
    if (!agent_flag(ombi::util::feature_flags::test_analytics_enabled))
        return;
    const auto got = ombi::router::get("/corvel/config");
    ombi::protocol::corvel::Config config;
    if (!got->wait_for(agent_request_limit_ms) || !got->get()->try_unpack_payload(config)) {
        OMBI_LOG_ERROR(agent_channel, "Error getting Corvel config");
        return;
    }
    config.mutable_testing()->set_indent_json(2);
    config.mutable_event_request()->set_submission_interval_minutes(1);
    const auto set = ombi::router::set("/corvel/config", &config);
    if (!set->wait_for(agent_request_limit_ms) || !set->get()->succeeded())
        OMBI_LOG_ERROR(agent_channel, "Error setting Corvel config");
}

} // namespace ombi::backend
