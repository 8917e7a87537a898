#include "ombi/platform/crash_kit.h"

// Not running yet: every operation refuses honestly until the kit is built.

namespace ombi::platform::crash_kit {

event message_event(std::int32_t level, std::string logger, std::string text) {
    event out;
    out.level = level;
    out.logger = std::move(logger);
    out.message = std::move(text);
    return out;
}

void add_stacktrace(event&) {}

init_result init(const options&) {
    init_result out;
    out.code = status::not_started;
    out.text = "the crash-report kit is not available in this build";
    return out;
}

void close() {}
bool is_started() {
    return false;
}
void add_breadcrumb(const breadcrumb&) {}
void set_user(const user&) {}
void remove_user() {}
void set_context(const std::string&, const fields&) {}
void remove_context(const std::string&) {}
void set_tag(const std::string&, const std::string&) {}
void remove_tag(const std::string&) {}
void set_release(const std::string&) {}
void set_environment(const std::string&) {}
void add_attachment(const std::filesystem::path&) {}

capture_result capture_event(const event&) {
    capture_result out;
    out.code = status::not_started;
    out.text = "the crash-report kit is not started";
    return out;
}

bool flush(std::chrono::milliseconds) {
    return false;
}

} // namespace ombi::platform::crash_kit
