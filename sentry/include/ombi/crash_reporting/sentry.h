#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <ombi/crash_reporting/kit_port.h>
#include <ombi/util/non_copyable.h>
#include <ombi/util/singleton.h>

// The process-wide crash-reporting facade. It starts the crash-report kit only with the
// user's consent, stops it when consent goes, keeps breadcrumbs and early events while the
// kit is not running, samples events, scrubs every text and attaches the settings and
// installer records. While it exists it is the sink of ombi/crash_reporting/crash_reporting.h.

namespace ombi::crash_reporting {

class sentry : public ombi::util::singleton<sentry>, private ombi::util::non_copyable {
public:
    // Receives a copy of each breadcrumb and, instead of the kit, each event that would be
    // captured. Empty in the program.
    struct event_hook {
        std::function<void(const platform::crash_kit::breadcrumb&)> breadcrumb;
        std::function<void(const platform::crash_kit::event&)> event;
    };

    explicit sentry(std::string dsn, event_hook hook = {},
                    std::unique_ptr<kit_port> port = real_kit_port());
    ~sentry() override;

    void startup();
    void on_opt_in_changed(bool opted_in);
    std::vector<std::string> prepare_error_report();

    void breadcrumb(std::int32_t level, const std::string& category, const std::string& text);
    void exception_event(std::int32_t level, const std::string& module, const std::string& type,
                         const std::string& text);
    void simple_event(std::int32_t level, const std::string& module, const std::string& text);
    std::string user_name() const;
    bool started() const;

    class impl;

private:
    std::shared_ptr<impl> impl_;
};

// The kit's database folder: "<user data>/sentry_db_<executable's stem>".
std::filesystem::path database_folder();
// The handler program beside the executable.
std::filesystem::path handler_path();
// The files attached to every report, those that exist now, in their order.
std::vector<std::filesystem::path> existing_attachments();

} // namespace ombi::crash_reporting
