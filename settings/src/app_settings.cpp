#include <ombi/settings/app_settings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include <ombi/platform/deployment_config.h>
#include <ombi/platform/http.h>
#include <ombi/platform/json_guard.h>
#include <ombi/settings/app_languages.h>
#include <ombi/settings/settings.h>
#include <ombi/util/app_config.h>
#include <ombi/util/logging.h>

#include "brand_fetch.h"

namespace ombi::app_config {

namespace {

constexpr std::int64_t default_check_interval_ms = 604800000;
constexpr std::int64_t default_initial_check_interval_ms = 600000;
constexpr const char* maker_name = "Ombrisk";
// The brand service is asked beside the callers, which take the maker's name meanwhile; a
// service that never answers is given up after this.
constexpr std::chrono::milliseconds brand_timeout{5000};
// A brand is a maker's name ("Ombrisk"): it leads every update package's path and goes to the
// updater as one switch's value. 256 bytes hold any name many times over; a longer answer is
// no brand, and is not read past this.
constexpr std::size_t max_brand_bytes = 256;

constexpr const char* corvel_host_deployment_key = "corvel.host";
constexpr const char* default_corvel_host = "http://127.0.0.1:19082";

ombi::settings& store() {
    ombi::settings* s = ombi::settings::instance();
    if (!s)
        throw std::logic_error("the settings store does not exist");
    return *s;
}

bool get_bool(const char* key, bool fallback) {
    return store().get_bool(key, fallback);
}
void set_bool(const char* key, bool value) {
    store().set_bool(key, value);
}
std::string get_string(const char* key, const std::string& fallback) {
    return store().get_string(key, fallback);
}
void set_string(const char* key, const std::string& value) {
    store().set_string(key, value);
}

} // namespace

// A brand is stored and sent as it is, so it must be UTF-8 text of one line without control
// characters.
std::string brand_refusal(std::string_view text) {
    if (text.empty())
        return "it is empty";
    if (text.size() > max_brand_bytes)
        return "it has more than the " + std::to_string(max_brand_bytes) +
               " bytes a brand may have";
    if (!ombi::platform::is_valid_utf8(text))
        return "it is not UTF-8";
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "it holds a control character";
    return {};
}

std::string get_agent_server() {
    return get_string(keys::agent_server, default_agent_server());
}

std::chrono::milliseconds get_auto_update_check_interval() {
    return std::chrono::milliseconds(
        store().get_int64(keys::app_auto_update_check_interval, default_check_interval_ms));
}

std::chrono::milliseconds get_auto_update_initial_check_interval() {
    return std::chrono::milliseconds(store().get_int64(keys::app_auto_update_initial_check_interval,
                                                       default_initial_check_interval_ms));
}

bool get_auto_update_enabled() {
    return get_bool(keys::app_auto_update_enabled, true);
}
void set_auto_update_enabled(bool value) {
    set_bool(keys::app_auto_update_enabled, value);
}
std::string get_auto_update_reminder_version() {
    return get_string(keys::app_auto_update_reminder_version, "");
}
void set_auto_update_reminder_version(const std::string& value) {
    set_string(keys::app_auto_update_reminder_version, value);
}
std::string get_app_uid() {
    return get_string(keys::app_uid, "");
}
void set_app_uid(const std::string& value) {
    set_string(keys::app_uid, value);
}
bool get_app_update_first_run_sent() {
    return get_bool(keys::app_update_first_run_sent, false);
}
void set_app_update_first_run_sent(bool value) {
    set_bool(keys::app_update_first_run_sent, value);
}
bool get_autostart() {
    return get_bool(keys::autostart, true);
}
void set_autostart(bool value) {
    set_bool(keys::autostart, value);
}

namespace {

struct brand_answer {
    std::string brand;
    // The fetch was given up (the program quits, or the store goes): the maker's name stands in
    // for this answer only, and the service is asked again at the next start.
    bool given_up = false;
};

brand_answer ask_brand_service(const std::shared_ptr<ombi::platform::http::cancellation>& cancel) {
    try {
        const std::string url = ombi::platform::deployment_config::instance().brand_service_url();
        ombi::platform::http::request request;
        request.url = url;
        request.timeout = brand_timeout;
        request.max_body_bytes = max_brand_bytes;
        request.cancel = cancel;
        const auto answer = ombi::platform::http::perform(request);
        if (answer.cancelled) {
            OMBI_LOG_INFO("settings",
                          "The brand service %s was not waited for: the program quits\n",
                          url.c_str());
            return {maker_name, true};
        }
        if (answer.body_too_long) {
            OMBI_LOG_WARNING("settings",
                             "Brand service %s answered with more than the %zu bytes a brand may "
                             "have: \"%s\" is used\n",
                             url.c_str(), max_brand_bytes, maker_name);
            return {maker_name};
        }
        if (answer.ok && answer.status == 200) {
            const std::string why = brand_refusal(answer.body);
            if (why.empty())
                return {answer.body};
            OMBI_LOG_WARNING("settings", "Brand service %s gave no brand (%s): \"%s\" is used\n",
                             url.c_str(), why.c_str(), maker_name);
            return {maker_name};
        }
        OMBI_LOG_WARNING("settings", "Brand service %s gave no brand (status %ld%s%s)\n",
                         url.c_str(), answer.status, answer.error.empty() ? "" : ": ",
                         answer.error.c_str());
    } catch (const std::exception& e) {
        OMBI_LOG_WARNING("settings", "Brand service not asked: %s\n", e.what());
    }
    return {maker_name};
}

// The one fetch of the brand beside its callers: a caller (the window's first read of the
// configuration among them) never waits for the service, which may hold its answer for the
// whole time-out.
class brand_fetcher {
public:
    // Starts a fetch unless one runs, or the store is going. True when one was started.
    bool start() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_ || running_)
            return false;
        if (thread_.joinable())
            thread_.join(); // the last fetch, which has ended
        cancel_ = std::make_shared<ombi::platform::http::cancellation>();
        running_ = true;
        try {
            thread_ = std::thread([this, cancel = cancel_] { run(cancel); });
        } catch (const std::exception& e) {
            running_ = false;
            OMBI_LOG_WARNING("settings", "The brand is not fetched: %s\n", e.what());
            return false;
        }
        return true;
    }

    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
    }

    void close() {
        std::thread ending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = false;
            if (cancel_)
                cancel_->cancel();
            ending = std::move(thread_);
        }
        if (ending.joinable())
            ending.join();
    }

private:
    void run(const std::shared_ptr<ombi::platform::http::cancellation>& cancel) {
        const brand_answer answer = ask_brand_service(cancel);
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        // Given up (by the quit, or by close() once the answer had come): nothing is kept, so
        // that the next start asks again.
        if (answer.given_up || cancel->cancelled())
            return;
        try {
            if (!brand_refusal(get_string(keys::brand, "")).empty())
                set_string(keys::brand, answer.brand);
        } catch (const std::exception& e) {
            OMBI_LOG_WARNING("settings", "The brand \"%s\" is not stored: %s\n",
                             answer.brand.c_str(), e.what());
        }
    }

    std::mutex mutex_;
    bool open_ = false;
    bool running_ = false;
    std::shared_ptr<ombi::platform::http::cancellation> cancel_;
    std::thread thread_;
};

brand_fetcher& fetcher() {
    static brand_fetcher* one = new brand_fetcher; // its thread may outlive static destruction
    return *one;
}

} // namespace

namespace brand_fetch {

void open() {
    fetcher().open();
}

void close() {
    fetcher().close();
}

} // namespace brand_fetch

std::string fetch_brand() {
    return ask_brand_service(nullptr).brand;
}

std::string get_brand() {
    const std::string brand = get_string(keys::brand, "");
    if (brand_refusal(brand).empty())
        return brand;
    if (fetcher().start()) {
        // An earlier version stored whatever the service answered: such a text is no brand.
        if (!brand.empty())
            OMBI_LOG_WARNING("settings",
                             "The stored brand (%zu bytes) is no brand: the service is asked "
                             "again\n",
                             brand.size());
        OMBI_LOG_INFO("settings", "The brand is fetched; \"%s\" stands in until it comes\n",
                      maker_name);
    }
    return maker_name;
}

bool get_check_api_client_signature() {
    return get_bool(keys::check_api_client_signature, false);
}

std::string get_corvel_host() {
    std::string fallback = default_corvel_host;
    try {
        fallback = ombi::platform::deployment_config::instance().get_string(
            corvel_host_deployment_key, fallback);
    } catch (const std::exception& e) {
        OMBI_LOG_WARNING("settings", "Deployment file not used for the analytics address: %s\n",
                         e.what());
    }
    return get_string(keys::corvel_host, fallback);
}

std::vector<std::string> get_known_device_unitids() {
    return store().get_string_list(keys::known_device_unitids, {});
}
void set_known_device_unitids(const std::vector<std::string>& ids) {
    store().set_string_list(keys::known_device_unitids, ids);
}

namespace {

// ASCII letters only, whatever the C library's locale says.
bool ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool two_letters(const char* text) {
    return ascii_letter(text[0]) && ascii_letter(text[1]);
}

// "ll_CC" or "ll-CC", then nothing or a "." or "@" part without line breaks. Matched by hand:
// building a std::regex costs more than a million instructions, and the language is read while
// the window is being built.
bool locale_shape(const char* value, std::size_t length) {
    if (length < 5 || !two_letters(value) || (value[2] != '_' && value[2] != '-') ||
        !two_letters(value + 3))
        return false;
    if (length == 5)
        return true;
    if (value[5] != '.' && value[5] != '@')
        return false;
    for (std::size_t i = 6; i < length; ++i)
        if (value[i] == '\n' || value[i] == '\r')
            return false;
    return true;
}

// "ll-CC" in either case: what an earlier version kept of any text it was given.
bool language_shape(const std::string& text) {
    return text.size() == 5 && two_letters(text.c_str()) && text[2] == '-' &&
           two_letters(text.c_str() + 3);
}

} // namespace

std::string system_language() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        // "de_DE.UTF-8@euro" -> "de-DE"
        if (!locale_shape(value, std::strlen(value)))
            break; // the first variable that is set decides, as for the C library
        std::string language(value, 2);
        std::string country(value + 3, 2);
        for (auto& c : language)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : country)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return language + "-" + country;
    }
    return "en-US";
}

std::string get_app_language() {
    const std::string system = system_language();
    if (get_use_system_language())
        return system;
    const nlohmann::json stored_value = store().get_json(keys::language);
    if (stored_value.is_null())
        return app_language_for(system);
    const std::string stored = stored_value.is_string() ? stored_value.get<std::string>() : "";
    if (is_app_language(stored))
        return stored;
    // Only the listed codes are kept. A code of the shape an earlier version took ("de-AT",
    // "de-de") keeps the translation of its language; anything else gives way to the system's.
    const std::string kept = app_language_for(language_shape(stored) ? stored : system);
    OMBI_LOG_WARNING("settings",
                     "The stored language (%zu bytes) is none of the program's: %s is stored\n",
                     stored.size(), kept.c_str());
    set_string(keys::language, kept);
    return kept;
}

void set_app_language(const std::string& language) {
    set_string(keys::language, language);
}

bool get_lock_notifications_enabled() {
    return get_bool(keys::lock_notifications_enabled, true);
}
void set_lock_notifications_enabled(bool value) {
    set_bool(keys::lock_notifications_enabled, value);
}
bool get_low_battery_notifications_enabled() {
    return get_bool(keys::low_battery_notifications_enabled, true);
}
void set_low_battery_notifications_enabled(bool value) {
    set_bool(keys::low_battery_notifications_enabled, value);
}
bool get_migration_shown() {
    return get_bool(keys::migration_shown, false);
}
void set_migration_shown(bool value) {
    set_bool(keys::migration_shown, value);
}
bool get_notifications_enabled() {
    return get_bool(keys::notifications_enabled, true);
}
void set_notifications_enabled(bool value) {
    set_bool(keys::notifications_enabled, value);
}
bool get_onboarding_shown() {
    return get_bool(keys::onboarding_shown, false);
}
void set_onboarding_shown(bool value) {
    set_bool(keys::onboarding_shown, value);
}
std::vector<std::string> get_seen_coach_marks() {
    return store().get_string_list(keys::seen_coach_marks, {});
}
void set_seen_coach_marks(const std::vector<std::string>& marks) {
    store().set_string_list(keys::seen_coach_marks, marks);
}
bool get_use_system_language() {
    return get_bool(keys::use_system_language, true);
}
void set_use_system_language(bool value) {
    set_bool(keys::use_system_language, value);
}

void apply_settings_json(const nlohmann::json& json) {
    store().apply_json(json);
}

bool get_settings_loaded_from_backup() {
    return store().loaded_from_backup();
}

void set_settings_loaded_from_backup(bool value) {
    if (!value)
        store().clear_loaded_from_backup();
}

} // namespace ombi::app_config
