#include "configuration_endpoint_impl.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/any.pb.h>
#include <nlohmann/json.hpp>

#include <ombi/configuration/configuration_endpoint.h>
#include <ombi/platform/file_io.h>
#include <ombi/platform/kit/async_io.h>
#include <ombi/platform/runtime_names.h>
#include <ombi/protocol/application.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/router.h>
#include <ombi/settings/app_languages.h>
#include <ombi/settings/app_settings.h>
#include <ombi/settings/settings.h>
#include <ombi/util/app_config.h>
#include <ombi/util/client_text.h>
#include <ombi/util/logging.h>

namespace ombi::configuration {

namespace {

namespace cfg = ombi::app_config;
using ombi::protocol::Message;
using ombi::protocol::Result;
using ombi::protocol::application::Configuration;
using ombi::protocol::settings::KeyValue;

constexpr const char* configuration_path = "/configuration";
constexpr const char* known_unit_ids_path = "/configuration/known_device_unitids";
constexpr const char* configuration_channel = "api";

ombi::settings& configuration_store() {
    ombi::settings* s = ombi::settings::instance();
    if (!s)
        throw std::logic_error("the settings store does not exist");
    return *s;
}

std::vector<std::string> as_list(const google::protobuf::RepeatedPtrField<std::string>& field) {
    return {field.begin(), field.end()};
}

// A list setting that holds something else (a key_value write or a hand-edited file can put
// any value under its key) reads as empty, so that one bad value does not fail every read;
// the next write of the list replaces it.
void fill_list(google::protobuf::RepeatedPtrField<std::string>* field, const char* key,
               std::vector<std::string> (*read)()) {
    std::vector<std::string> values;
    try {
        values = read();
    } catch (const nlohmann::json::exception& e) {
        OMBI_LOG_WARNING(configuration_channel,
                         "The setting %s holds no list of texts (%s); it reads as empty\n", key,
                         e.what());
    }
    for (const auto& v : values)
        field->Add()->assign(v);
}

// One entry as the one-member document the store's JSON apply takes; null when the entry
// holds no value.
nlohmann::json entry_document(const KeyValue& entry) {
    nlohmann::json value;
    switch (entry.value_case()) {
    case KeyValue::kBoolValue: value = entry.bool_value(); break;
    case KeyValue::kDoubleValue: value = entry.double_value(); break;
    case KeyValue::kIntValue: value = entry.int_value(); break;
    case KeyValue::kStringValue: value = entry.string_value(); break;
    case KeyValue::VALUE_NOT_SET: return nullptr;
    }
    nlohmann::json document = nlohmann::json::object();
    document[entry.key()] = std::move(value);
    return document;
}

// Why the API's pipe may not take the name `value`, or empty text when it may. The name is
// taken at the next start only, and a name that start could not serve would leave it without
// its API, so with no way left to set it back: it is checked now, as the start checks it. Its
// socket lies in the runtime folder beside what the program and its updater keep there under
// names of their own, which it must not take; and a name under which something else exists
// there (other than the API's own socket) would make the start's bind fail.
std::string pipe_name_refusal(const std::string& value) {
    std::filesystem::path socket;
    try {
        socket = ombi::platform::socket_path_for_pipe(value);
    } catch (const std::exception& e) {
        return e.what();
    }
    const std::string name = socket.filename().string();
    if (name == ombi::app_config::main_window_name() ||
        ombi::platform::runtime_names::is_reserved(name))
        return "the program uses the name " + name + " in the runtime folder itself";
    // Looked at in the folder as it was opened (the one held, for the user's temporary folder),
    // without following a link at the name.
    ombi::platform::open_folder folder;
    if (const int err = ombi::platform::open_root_folder(socket.parent_path(), false, folder))
        return "the runtime folder cannot be opened: " + std::string(std::strerror(err));
    struct stat found {};
    if (::fstatat(folder.fd(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        if (err == ENOENT)
            return {};
        return "cannot look at " + name + " in the runtime folder: " + std::strerror(err);
    }
    if (S_ISSOCK(found.st_mode) &&
        ombi::platform::local_stream_server::listens_at(found.st_dev, found.st_ino))
        return {};
    return "something other than the API's socket is at " + name + " in the runtime folder";
}

// What a key's entry must hold to be read back as it was written: a reader of a flag, a count
// or a text takes a value of another kind for its default, and a list has no form an entry can
// carry (it reads as empty).
enum class entry_kind { flag, count, text, list };

struct key_rule {
    const char* key;
    entry_kind kind;
};

// The keys of "settings.json" (setting_keys.h). A key not listed is no setting of the program's
// and is stored as it comes. "analytics" and "crash_reporting" hold their endpoints' records,
// which a text can carry as JSON.
constexpr key_rule key_rules[] = {
    {cfg::keys::agent_server, entry_kind::text},
    {cfg::keys::analytics, entry_kind::text},
    {cfg::keys::app_auto_update_check_interval, entry_kind::count},
    {cfg::keys::app_auto_update_enabled, entry_kind::flag},
    {cfg::keys::app_auto_update_initial_check_interval, entry_kind::count},
    {cfg::keys::app_auto_update_reminder_version, entry_kind::text},
    {cfg::keys::app_uid, entry_kind::text},
    {cfg::keys::app_update_first_run_sent, entry_kind::flag},
    {cfg::keys::autostart, entry_kind::flag},
    {cfg::keys::brand, entry_kind::text},
    {cfg::keys::check_api_client_signature, entry_kind::flag},
    {cfg::keys::corvel_host, entry_kind::text},
    {cfg::keys::crash_reporting, entry_kind::text},
    {cfg::keys::known_device_unitids, entry_kind::list},
    {cfg::keys::language, entry_kind::text},
    {cfg::keys::lock_notifications_enabled, entry_kind::flag},
    {cfg::keys::low_battery_notifications_enabled, entry_kind::flag},
    {cfg::keys::migration_shown, entry_kind::flag},
    {cfg::keys::notifications_enabled, entry_kind::flag},
    {cfg::keys::onboarding_shown, entry_kind::flag},
    {cfg::keys::seen_coach_marks, entry_kind::list},
    {cfg::keys::use_system_language, entry_kind::flag},
};

// The window's timers count 32-bit milliseconds, and one of no interval would fire on every
// pass of its event loop: an interval outside this range is clamped or schedules no check.
constexpr std::int64_t longest_check_interval_ms = INT32_MAX;

const key_rule* rule_of(const std::string& key) {
    for (const key_rule& rule : key_rules)
        if (key == rule.key)
            return &rule;
    return nullptr;
}

std::string language_refusal(const std::string& language) {
    if (cfg::is_app_language(language))
        return {};
    std::string listed;
    for (const std::string_view code : cfg::app_languages)
        listed += (listed.empty() ? "" : ", ") + std::string(code);
    return "it is none of the program's languages (" + listed + ")";
}

// Why a text `value` under `key` would not be kept, or empty text.
std::string text_refusal(const std::string& key, const std::string& value) {
    if (key == cfg::keys::agent_server)
        return pipe_name_refusal(value);
    if (key == cfg::keys::language)
        return language_refusal(value);
    // The read keeps only a brand by its check, and asks the service again for any other.
    if (key == cfg::keys::brand)
        return cfg::brand_refusal(value);
    // An empty id is none: the window makes a new one at its next start.
    if (key == cfg::keys::app_uid && value.empty())
        return "it is empty";
    return {};
}

// Why the store may not take `entry`, or empty text when it may. An entry without a value
// changes nothing and is not refused.
std::string entry_refusal(const KeyValue& entry) {
    const key_rule* rule = rule_of(entry.key());
    if (!rule || entry.value_case() == KeyValue::VALUE_NOT_SET)
        return {};
    switch (rule->kind) {
    case entry_kind::flag:
        if (entry.value_case() != KeyValue::kBoolValue)
            return "it takes true or false";
        return {};
    case entry_kind::count:
        if (entry.value_case() != KeyValue::kIntValue)
            return "it takes a whole number";
        if (entry.int_value() < 1 || entry.int_value() > longest_check_interval_ms)
            return "it takes 1 to " + std::to_string(longest_check_interval_ms) + " milliseconds";
        return {};
    case entry_kind::text:
        if (entry.value_case() != KeyValue::kStringValue)
            return "it takes a text";
        return text_refusal(entry.key(), entry.string_value());
    case entry_kind::list: return "a list is set by the record's own field";
    }
    return {};
}

// Why the typed fields of `m` (no entries) would not all be kept, with the key refused, or
// empty text. Only the fields write_configuration writes are looked at; an empty text writes
// nothing.
std::string record_refusal(const Configuration& m) {
    if (m.has_language() && !m.language().value().empty() && !m.use_system_language().value()) {
        const std::string why = language_refusal(m.language().value());
        if (!why.empty())
            return std::string(cfg::keys::language) + " refused: " + why;
    }
    return {};
}

} // namespace

configuration_endpoint_impl::configuration_endpoint_impl() : endpoint_base("configuration") {}

configuration_endpoint_impl::~configuration_endpoint_impl() = default;

void configuration_endpoint_impl::on_register() {
    const auto prototype = std::make_shared<Configuration>();
    register_set(
        configuration_path, [this](const request_ptr& r) { return on_set(r); }, prototype);
    register_get(configuration_path, [this](const request_ptr& r) { return on_get(r); });
    register_remove(
        configuration_path, [this](const request_ptr& r) { return on_remove(r); }, prototype);
    // Declared with its type: a declaration without one registers nothing, and the type
    // lets JSON clients read the announcements.
    register_broadcast(configuration_path, prototype);
    // The known unit ids by their own entries, so that a writer adds or takes out one without
    // a copy of the list read earlier, which would undo what another wrote in between.
    register_set(
        known_unit_ids_path, [this](const request_ptr& r) { return on_change_known(r, true); },
        prototype);
    register_remove(
        known_unit_ids_path, [this](const request_ptr& r) { return on_change_known(r, false); },
        prototype);
    register_broadcast(known_unit_ids_path, prototype);
}

Configuration configuration_endpoint_impl::read_configuration() {
    Configuration c;
    c.mutable_autolaunch()->set_value(cfg::get_autostart());
    c.mutable_language()->set_value(cfg::get_app_language());
    c.mutable_onboarding_shown()->set_value(cfg::get_onboarding_shown());
    c.mutable_migration_shown()->set_value(cfg::get_migration_shown());
    fill_list(c.mutable_seen_coach_marks(), cfg::keys::seen_coach_marks, cfg::get_seen_coach_marks);
    c.mutable_aurelin_advanced_controls_enabled()->set_value(false);
    c.mutable_brand()->set_value(cfg::get_brand());
    c.mutable_notifications_enabled()->set_value(cfg::get_notifications_enabled());
    c.mutable_settings_loaded_from_backup()->set_value(cfg::get_settings_loaded_from_backup());
    c.mutable_low_battery_notifications_enabled()->set_value(
        cfg::get_low_battery_notifications_enabled());
    c.mutable_lock_notifications_enabled()->set_value(cfg::get_lock_notifications_enabled());
    c.mutable_use_system_language()->set_value(cfg::get_use_system_language());
    fill_list(c.mutable_known_device_unitids(), cfg::keys::known_device_unitids,
              cfg::get_known_device_unitids);
    c.mutable_auto_update_enabled()->set_value(cfg::get_auto_update_enabled());
    c.mutable_first_run_update_sent()->set_value(cfg::get_app_update_first_run_sent());
    c.mutable_app_uid()->set_value(cfg::get_app_uid());
    c.mutable_auto_update_check_interval()->set_value(
        static_cast<std::uint64_t>(cfg::get_auto_update_check_interval().count()));
    c.mutable_auto_update_initial_check_interval()->set_value(
        static_cast<std::uint64_t>(cfg::get_auto_update_initial_check_interval().count()));
    c.mutable_auto_update_reminder_version()->set_value(cfg::get_auto_update_reminder_version());
    return c;
}

void configuration_endpoint_impl::write_configuration(const Configuration& m) {
    if (m.key_value_size() > 0) {
        for (const KeyValue& entry : m.key_value()) {
            const nlohmann::json document = entry_document(entry);
            if (!document.is_null())
                cfg::apply_settings_json(document);
        }
        return;
    }
    if (m.has_autolaunch())
        cfg::set_autostart(m.autolaunch().value());
    cfg::set_seen_coach_marks(as_list(m.seen_coach_marks()));
    if (m.has_onboarding_shown())
        cfg::set_onboarding_shown(m.onboarding_shown().value());
    if (m.has_migration_shown())
        cfg::set_migration_shown(m.migration_shown().value());
    if (m.has_notifications_enabled())
        cfg::set_notifications_enabled(m.notifications_enabled().value());
    if (m.has_settings_loaded_from_backup())
        cfg::set_settings_loaded_from_backup(m.settings_loaded_from_backup().value());
    if (m.has_low_battery_notifications_enabled())
        cfg::set_low_battery_notifications_enabled(m.low_battery_notifications_enabled().value());
    if (m.has_lock_notifications_enabled())
        cfg::set_lock_notifications_enabled(m.lock_notifications_enabled().value());
    if (m.has_use_system_language())
        cfg::set_use_system_language(m.use_system_language().value());
    // A language chosen while the system's is used would only be shadowed by it.
    if (m.has_language() && !m.language().value().empty() && !m.use_system_language().value())
        cfg::set_app_language(m.language().value());
    if (m.has_auto_update_enabled())
        cfg::set_auto_update_enabled(m.auto_update_enabled().value());
    if (m.has_auto_update_reminder_version() && !m.auto_update_reminder_version().value().empty())
        cfg::set_auto_update_reminder_version(m.auto_update_reminder_version().value());
    if (m.has_first_run_update_sent())
        cfg::set_app_update_first_run_sent(m.first_run_update_sent().value());
    // An empty id is none (the window would make a new one at its next start), as a record
    // read before the window made one carries it: it changes nothing, as the other texts.
    if (m.has_app_uid() && !m.app_uid().value().empty())
        cfg::set_app_uid(m.app_uid().value());
    cfg::set_known_device_unitids(as_list(m.known_device_unitids()));
}

std::string configuration_endpoint_impl::refusal(const Configuration& m) {
    if (m.key_value_size() == 0)
        return record_refusal(m);
    for (const KeyValue& entry : m.key_value()) {
        const std::string why = entry_refusal(entry);
        if (!why.empty())
            return entry.key() + " refused: " + why;
    }
    return {};
}

configuration_endpoint_impl::status configuration_endpoint_impl::on_set(const request_ptr& r) {
    Configuration message;
    if (!r->try_unpack_payload(message)) {
        // The type's name is what the client wrote.
        const std::string type = ombi::util::echo_of(r->message().payload().type_url());
        OMBI_LOG_WARNING(configuration_channel, "SET %s refused: the payload is no %s (%s)\n",
                         configuration_path, Configuration::descriptor()->full_name().c_str(),
                         type.empty() ? "none" : type.c_str());
        return r->complete_with_error(Result::INVALID_ARG, std::string());
    }
    // Nothing of the record is written when a part of it is refused: a client that sent
    // several entries (or fields) finds the store as it was.
    const std::string refused = refusal(message);
    if (!refused.empty()) {
        const std::string what = ombi::util::echo_of(refused);
        OMBI_LOG_WARNING(configuration_channel, "SET %s refused: %s\n", configuration_path,
                         what.c_str());
        return r->complete_with_error(Result::INVALID_ARG, what);
    }
    write_configuration(message);
    // The record as it came, so that every listener sees what the writer meant.
    ombi::router::broadcast(configuration_path, &message);
    return r->complete();
}

configuration_endpoint_impl::status
configuration_endpoint_impl::on_change_known(const request_ptr& r, bool add) {
    Configuration message;
    if (!r->try_unpack_payload(message)) {
        const std::string type = ombi::util::echo_of(r->message().payload().type_url());
        OMBI_LOG_WARNING(configuration_channel, "%s %s refused: the payload is no %s (%s)\n",
                         add ? "SET" : "REMOVE", known_unit_ids_path,
                         Configuration::descriptor()->full_name().c_str(),
                         type.empty() ? "none" : type.c_str());
        return r->complete_with_error(Result::INVALID_ARG, std::string());
    }
    Configuration stored;
    fill_list(stored.mutable_known_device_unitids(), cfg::keys::known_device_unitids,
              cfg::get_known_device_unitids);
    std::vector<std::string> ids = as_list(stored.known_device_unitids());
    bool changed = false;
    for (const std::string& id : message.known_device_unitids()) {
        const auto at = std::find(ids.begin(), ids.end(), id);
        if (add && at == ids.end()) {
            ids.push_back(id);
            changed = true;
        } else if (!add && at != ids.end()) {
            ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
            changed = true;
        }
    }
    if (changed)
        cfg::set_known_device_unitids(ids);
    ombi::router::broadcast(known_unit_ids_path, &message);
    return r->complete();
}

configuration_endpoint_impl::status configuration_endpoint_impl::on_get(const request_ptr& r) {
    return r->complete(read_configuration());
}

configuration_endpoint_impl::status configuration_endpoint_impl::on_remove(const request_ptr& r) {
    Configuration message;
    r->unpack_payload(message);
    if (message.key_value_size() == 0) {
        configuration_store().reset();
        return r->complete();
    }
    for (const KeyValue& entry : message.key_value())
        configuration_store().remove(entry.key());
    return r->complete();
}

std::unique_ptr<ombi::router::endpoint_base> make_endpoint() {
    return std::make_unique<configuration_endpoint_impl>();
}

} // namespace ombi::configuration
