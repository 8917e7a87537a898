/*
 * Answers the router's analytics requests and passes them to the process-wide corvel_client, and
 * sends the client's global events back out as broadcasts. The constructor sets up logging, the
 * option flags and the storage folder; on_will_start then loads the saved settings, applies them
 * and starts the client, but only if the folder was made ready. The settings record is shared by
 * the handlers and guarded by lock_: those that change it lock exclusively, then save it and apply
 * it to the client. Broadcasting is static and stays outside that lock.
 */
#include "corvel_endpoint_impl.h"

#include "client_config.h"
#include "encryption_password.h"
#include "event_data.h"
#include "event_store.h"
#include "store_limits.h"

#include <ombi/corvel/client.h>
#include <ombi/corvel/global_events.h>
#include <ombi/corvel/log.h>
#include <ombi/platform/clock.h>
#include <ombi/platform/file_io.h>
#include <ombi/platform/kit/system_info.h>
#include <ombi/platform/wall_clock.h>
#include <ombi/protocol/corvel.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/router.h>
#include <ombi/settings/app_settings.h>
#include <ombi/settings/record_entries.h>
#include <ombi/settings/settings.h>
#include <ombi/util/app_config.h>
#include <ombi/util/client_text.h>
#include <ombi/util/logging.h>
#include <ombi/util/sha256.h>

#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace ombi::corvel {

namespace {

namespace pc = ombi::protocol::corvel;
using ombi::protocol::Result;

constexpr const char* endpoint_channel = "provider_corvel";
constexpr const char* endpoint_settings_key = "analytics";
// on_will_start compares saved settings with this text. Changing it makes every saved record count
// as outdated, which turns analytics off and clears the mark that the user was prompted.
constexpr const char* endpoint_settings_version = "2019.12";
constexpr const char* endpoint_broadcast_path = "/corvel/event/broadcasted";

// The client configuration document names categories by these texts and compares them exactly, so
// a changed spelling stops an event from matching its entry. The parameter is an int because a
// message can carry a number that has no enumerator; that gives "unknown".
const char* endpoint_category_text(int category) {
    switch (category) {
    case pc::Event::APP: return "app";
    case pc::Event::CONFIG: return "config";
    case pc::Event::DEVICE: return "device";
    case pc::Event::SETUP: return "setup";
    case pc::Event::UI: return "ui";
    case pc::Event::REPORT: return "report";
    default: return "unknown";
    }
}

// VERSION_ID of /etc/os-release, where the system keeps its version; empty when absent.
std::string endpoint_os_version() {
    std::string text;
    if (platform::read_private_file("/etc/os-release", text, 64 * 1024,
                                    platform::file_owner::anyone) != 0) {
        // /etc/os-release is commonly a link to /usr/lib/os-release.
        if (platform::read_private_file("/usr/lib/os-release", text, 64 * 1024,
                                        platform::file_owner::anyone) != 0)
            return {};
    }
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then lies past the end
        // and the loop stops.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Searching backwards from position 0 tests the beginning of the line only, so a key that
        // merely ends in VERSION_ID does not match.
        if (line.rfind("VERSION_ID=", 0) != 0)
            continue;
        // 11 is the length of "VERSION_ID=".
        std::string value = line.substr(11);
        // A pair of equal quotes is taken off: "22.04" in double quotes is seven characters, of
        // which the middle five remain. The size test keeps a lone quote from counting as both the
        // opening and the closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

// The zero point of the console's times. endpoint_configure_logging sets it before it installs the
// sinks that read it.
platform::clock::time_point& endpoint_console_base() {
    static platform::clock::time_point base;
    return base;
}

// The returned callback keeps the two pointers, not copies of the text, so both must point to
// strings that live as long as the callback, as literals do.
log_callback endpoint_console_sink(const char* word, const char* colour) {
    return [word, colour](const std::string& message) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            platform::real_clock().now() - endpoint_console_base())
                            .count();
        // The longest long long has 20 characters, which leaves the head well within 64 bytes.
        char head[64];
        std::snprintf(head, sizeof head, "             [ %8lld ] ", static_cast<long long>(ms));
        const std::string line = std::string(head) + colour + word + " - " + message + "\033[0m";
        // Written in one call so that lines from several threads do not mix within a line. No
        // newline is added, because the log messages bring their own; the colour reset lands after
        // it.
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    };
}

void endpoint_configure_logging(bool console) {
    if (console) {
        endpoint_console_base() = platform::real_clock().now();
        set_error_log_callback(endpoint_console_sink("error  ", "\033[31;1m"));
        set_warning_log_callback(endpoint_console_sink("warning", "\033[93m"));
        set_info_log_callback(endpoint_console_sink("info   ", "\033[32m"));
        set_debug_log_callback(endpoint_console_sink("debug  ", "\033[34m"));
        return;
    }
    // The message goes in as an argument to "%s" and not as the format itself, so a percent sign
    // in it is printed as it stands.
    set_error_log_callback(
        [](const std::string& m) { OMBI_LOG_ERROR(endpoint_channel, "SDK: %s", m.c_str()); });
    set_warning_log_callback(
        [](const std::string& m) { OMBI_LOG_WARNING(endpoint_channel, "SDK: %s", m.c_str()); });
    set_info_log_callback(
        [](const std::string& m) { OMBI_LOG_INFO(endpoint_channel, "SDK: %s", m.c_str()); });
    set_debug_log_callback(
        [](const std::string& m) { OMBI_LOG_DEBUG(endpoint_channel, "SDK: %s", m.c_str()); });
}

// Each member's value as compact JSON, a string with its quotes.
void endpoint_fill_map(const nlohmann::json& object,
                       google::protobuf::Map<std::string, std::string>& out) {
    // Anything but an object adds nothing, so callers can pass a JSON member without checking its
    // type first. From {"id":"a","n":3} the map gets id with the value "a", quotes included, and n
    // with the value 3.
    if (!object.is_object())
        return;
    for (const auto& [key, value] : object.items())
        out[key] = value.dump();
}

} // namespace

// Logging is configured before the client is first asked for, since creating the client already
// logs. A storage folder that cannot be prepared does not throw: the endpoint still registers and
// answers, and on_will_start leaves the client unstarted.
corvel_endpoint_impl::corvel_endpoint_impl(endpoint_options options)
    : endpoint_base("corvel"), settings_(std::make_unique<pc::Settings>()), options_(options) {
    OMBI_LOG_DEBUG(endpoint_channel, "Creating analytics client instance. \n");
    endpoint_configure_logging(options_[1] != 0);
    OMBI_LOG_DEBUG(endpoint_channel, "Configuring analytics client instance. \n");
    auto& client = corvel_client::instance();
    // The password is left out only when both options are set; either one alone still loads it.
    if (!(options_[0] && options_[3])) {
        encryption::corvel_encryption_password password(true);
        auto bytes = password.get_password();
        std::string text(bytes.begin(), bytes.end());
        // Freeing a container does not clear its memory, so the bytes are overwritten here. The
        // text made from them is moved into the setter, which spares a further copy.
        platform::secure_wipe(bytes.data(), bytes.size());
        client.set_option_flag(option_flag::password, std::move(text));
    }
    // The hash gives 64 hexadecimal digits whatever characters the user name holds, so it can
    // serve as a folder name as well as an id. The same name gives the same hash, so the next
    // start finds the same folder again.
    const std::string user_id =
        ombi::util::sha256_hex(platform::system_info::instance().user_name());
    const auto folder = app_config::analytics_storage_folder();
    const auto storage_root = app_config::analytics_storage_root();
    // Passed as text, which the core parses again in start(). If the built-in text did not parse,
    // this is the text of a JSON null, and the document then allows no event without consent.
    client.set_option_flag(option_flag::default_client_config,
                           client_config::default_client_config().dump());
    // The explicit std::string matters: a bare literal would select the bool overload, because a
    // pointer converts to bool before a user-defined conversion is considered.
    client.set_option_flag(option_flag::group, std::string("qzt"));
    client.set_option_flag(option_flag::app_id, client_config::application_id_text(false));
    client.set_option_flag(option_flag::app_version, app_config::app_version());
    client.set_option_flag(option_flag::user_id, user_id);
    // The cast selects the overload; a plain int would fit the two unsigned ones and the bool one
    // equally well and not compile.
    client.set_option_flag(option_flag::os_bit, std::uint16_t(64));
    client.set_option_flag(option_flag::os_name, client_config::os_name_text());
    client.set_option_flag(option_flag::os_version, endpoint_os_version());
    client.set_option_flag(option_flag::ingester_url, app_config::get_corvel_host());
    // The core appends this subfolder to the root folder set next. That is the same folder
    // configure_storage_folder holds below, so the core's start finds it held already and does not
    // hold it again.
    client.set_option_flag(option_flag::storage_subfolder, user_id);
    client.set_option_flag(option_flag::storage_root_folder, folder.string());
    // lexically_relative works on the text of the paths and does not touch the disk: from root
    // "/a" and folder "/a/b/c" it gives "b/c". The analytics folder is therefore expected to lie
    // below the storage root.
    storage_ready_ = configure_storage_folder(storage_root, folder.lexically_relative(storage_root),
                                              user_id, options_[2] != 0);
}

// The client is shared by the whole process, so this ends it for all its users, not only for this
// endpoint.
corvel_endpoint_impl::~corvel_endpoint_impl() {
    OMBI_LOG_DEBUG(endpoint_channel, "Destroying analytics client instance. \n");
    corvel_client::destroy();
}

// Returns true only if the shared store could be opened and this user's folder below it is held. A
// failed purge is logged but does not change the result: the old files stay and the client can
// still run.
bool corvel_endpoint_impl::configure_storage_folder(const std::filesystem::path& root,
                                                    const std::filesystem::path& below,
                                                    const std::string& user_subfolder, bool purge) {
    // The store is walked to from the program-data folder without following a link, and made
    // private where it is missing or open to others; nothing is made through a link or in
    // another user's folder.
    platform::open_folder store;
    if (const int err = platform::open_program_folder(root, below, true, store)) {
        OMBI_LOG_ERROR(endpoint_channel, "Could not create storage folder for Corvel Client: %s\n",
                       platform::program_folder_refusal(root / below, err).c_str());
        return false;
    }
    // The purge comes before the hold below; the other way round, the folder held would be the one
    // just removed.
    if (purge) {
        // Only this user's part: the store is shared by the machine's users. It is removed
        // relative to the store held open, each folder inside opened without following a link
        // in turn: a link swapped in at either name, or planted inside, is removed, never
        // followed.
        const int err = platform::remove_folder_tree_in(store, user_subfolder);
        // ENOENT means there was no folder to purge, as on a user's first run, and is not an
        // error.
        if (err != 0 && err != ENOENT)
            OMBI_LOG_ERROR(endpoint_channel,
                           "Could not purge the existing storage folder for Corvel Client. "
                           "Boost error message: %s.\n",
                           std::strerror(err));
    }
    // This user's folder is held from here on: the client's files are reached from it.
    if (const int err = aggregator::hold_store_folder(root, below / user_subfolder, true)) {
        OMBI_LOG_ERROR(endpoint_channel,
                       "Could not create storage folder for Corvel Client. Boost error "
                       "message: %s.\n",
                       std::strerror(err));
        return false;
    }
    return true;
}

// The empty message given with each SET path has the type that its handler unpacks, so the two
// have to change together. The handlers capture this endpoint and must not be called after it is
// gone.
void corvel_endpoint_impl::on_register() {
    register_set(
        "/corvel/config", [this](const request_ptr& r) { return on_set_config(r); },
        std::make_shared<pc::Config>());
    register_set(
        "/corvel/event", [this](const request_ptr& r) { return on_set_event(r); },
        std::make_shared<pc::Event>());
    register_set(
        "/corvel/status", [this](const request_ptr& r) { return on_set_status(r); },
        std::make_shared<pc::Status>());
    register_get("/corvel/config", [this](const request_ptr& r) { return on_get_config(r); });
    register_get("/corvel/info", [this](const request_ptr& r) { return on_get_info(r); });
    register_get("/corvel/settings", [this](const request_ptr& r) { return on_get_settings(r); });
    register_get("/corvel/status", [this](const request_ptr& r) { return on_get_status(r); });
    register_get("/corvel/telemetry", [this](const request_ptr& r) { return on_get_telemetry(r); });
    register_broadcast(endpoint_broadcast_path, std::make_shared<pc::BroadcastedEvent>());
}

// Called with lock_ held exclusively. Without a settings store nothing is saved, and the changed
// settings hold for this run only.
void corvel_endpoint_impl::store_settings() {
    if (auto* store = ombi::settings::instance())
        store->set_message(endpoint_settings_key, *settings_);
}

// The order counts: the settings are applied before the client starts, so it starts with the
// user's choice in force, and the callback is set before it too, so that events raised during the
// start are broadcast.
void corvel_endpoint_impl::on_will_start() {
    std::unique_lock<platform::kit::spin_rw_lock> lock(lock_);
    try {
        if (options_[0]) {
            settings_->set_enabled(false);
        } else {
            pc::Settings stored;
            // Filled in before the lookup: without a settings store the record keeps this version
            // and is not taken for an outdated one below.
            stored.set_version_number(endpoint_settings_version);
            if (auto* store = ombi::settings::instance())
                store->get_message(endpoint_settings_key, stored);
            *settings_ = stored;
        }
        // Settings of another version are not trusted as consent: analytics goes off until the
        // user has been asked again. The other fields, the configuration among them, are kept, and
        // the result is saved at once.
        if (settings_->version_number() != endpoint_settings_version) {
            settings_->set_enabled(false);
            settings_->set_needs_updating(true);
            settings_->set_user_prompted(false);
            settings_->set_version_number(endpoint_settings_version);
            store_settings();
        }
        auto& client = corvel_client::instance();
        client.apply_settings(*settings_);
        OMBI_LOG_INFO(endpoint_channel, "Starting analytics client. \n");
        client.set_global_events_callback(&corvel_endpoint_impl::broadcast_global_event);
        // By now the settings are applied and the callback is set, so the handlers go on
        // answering. Without a start the core has no aggregator, and an asynchronous event that
        // passes the consent check is logged as not added.
        if (!storage_ready_) {
            OMBI_LOG_ERROR(endpoint_channel,
                           "The analytics store cannot be used: events are not kept.\n");
            return;
        }
        client.start();
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR(endpoint_channel, "Starting analytics failed: %s\n", e.what());
    }
}

// The callback is cleared last, so answers that are still handled while the uploads stop are
// broadcast too.
void corvel_endpoint_impl::on_will_stop() {
    std::unique_lock<platform::kit::spin_rw_lock> lock(lock_);
    OMBI_LOG_INFO(endpoint_channel, "Stopping analytics client. \n");
    auto& client = corvel_client::instance();
    client.stop();
    client.clear_global_events_callback();
}

corvel_endpoint_impl::status corvel_endpoint_impl::on_set_event(const request_ptr& r) {
    std::unique_lock<platform::kit::spin_rw_lock> lock(lock_);
    pc::Event event;
    if (!r->try_unpack_payload(event))
        return r->complete_with_error(Result::INVALID_ARG, std::string());
    const char* category = endpoint_category_text(event.category());
    analytic_event record;
    try {
        record.kind = analytic_event::KIND_ANALYTIC;
        record.category = category;
        record.id = event.id();
        // The time is that of receipt here; the request's own message is not asked for one.
        record.timestamp = platform::real_wall_clock().iso8601_utc();
        record.data = event.data();
        record.synchronous = event.synchronous();
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR(endpoint_channel,
                       "Failed to add analytic event because JSON data is invalid. Category is "
                       "'%s'. Id is '%s'. \n",
                       category, event.id().c_str());
        return r->complete_with_error(Result::INVALID_ARG, e.what());
    }
    OMBI_LOG_DEBUG(endpoint_channel,
                   "Adding analytic event. Category is '%s'. Id is '%s'. Synchronous is %d. \n",
                   category, event.id().c_str(), event.synchronous() ? 1 : 0);
    // Past its size an event is refused for what it is; a store that holds its total, or events
    // that wait to be stored, refuse it for now.
    const event_admission taken = corvel_client::instance().add_event(std::move(record));
    // The switch has no default, so a compiler that checks enumerations can point out a code added
    // later.
    switch (taken.code) {
    case event_admission::ACCEPTED: return r->complete();
    case event_admission::TOO_LARGE: return r->complete_with_error(Result::INVALID_ARG, taken.why);
    case event_admission::STORE_FULL:
    case event_admission::BUSY: return r->complete_with_error(Result::NOT_READY, taken.why);
    }
    // Reached only with a code that none of the cases names.
    return r->complete_with_error(Result::FAULTED, taken.why);
}

// Takes two forms of request. With key and value entries, only the named fields change; without
// them, all three fields of the message are taken over, including those the sender left at their
// default.
corvel_endpoint_impl::status corvel_endpoint_impl::on_set_status(const request_ptr& r) {
    std::unique_lock<platform::kit::spin_rw_lock> lock(lock_);
    pc::Status s;
    if (!r->try_unpack_payload(s))
        return r->complete_with_error(Result::INVALID_ARG, std::string());
    if (s.key_value_size() > 0) {
        // Only the fields named change: what another writer set since this one read stays.
        pc::Status stored;
        // The entries are applied to a copy of the present values. With enabled true and
        // user_prompted false, a single entry that sets user_prompted to true leaves enabled true.
        stored.set_enabled(settings_->enabled());
        stored.set_needs_updating(settings_->needs_updating());
        stored.set_user_prompted(settings_->user_prompted());
        const std::string why = ombi::record_entries::apply_bools(
            s.key_value(), stored, {"enabled", "needs_updating", "user_prompted"});
        // An empty text means every entry was applied. On a refusal settings_ has not been touched
        // yet, so a request that is partly wrong changes nothing.
        if (!why.empty()) {
            const std::string what = ombi::util::echo_of(why);
            OMBI_LOG_WARNING(endpoint_channel, "SET /corvel/status refused: %s\n", what.c_str());
            return r->complete_with_error(Result::INVALID_ARG, what);
        }
        s = stored;
    }
    // A version number in the request is ignored; on_will_start alone decides that field.
    settings_->set_enabled(s.enabled());
    settings_->set_needs_updating(s.needs_updating());
    settings_->set_user_prompted(s.user_prompted());
    store_settings();
    corvel_client::instance().apply_settings(*settings_);
    return r->complete();
}

// Replaces the whole stored configuration, unlike the entries of on_set_status: a field the sender
// leaves out loses its earlier value.
corvel_endpoint_impl::status corvel_endpoint_impl::on_set_config(const request_ptr& r) {
    std::unique_lock<platform::kit::spin_rw_lock> lock(lock_);
    pc::Config config;
    if (!r->try_unpack_payload(config))
        return r->complete_with_error(Result::INVALID_ARG, std::string());
    // A value the stored files would grow with (an indentation of a billion spaces a level, a
    // job name of megabytes in the settings and in every job) is refused, and the old one stays.
    std::string why;
    // A value equal to its limit is accepted. If both are over, only the indentation is reported.
    // The checks come before settings_ is written, so a refusal leaves nothing to undo.
    if (config.testing().indent_json() > max_json_indent)
        why = "indentJson " + std::to_string(config.testing().indent_json()) + " is more than " +
              std::to_string(max_json_indent);
    else if (config.testing().job_name().size() > max_job_name_bytes)
        why = "jobName of " + std::to_string(config.testing().job_name().size()) +
              " bytes is longer than " + std::to_string(max_job_name_bytes);
    if (!why.empty()) {
        OMBI_LOG_WARNING(endpoint_channel, "SET /corvel/config refused: %s\n", why.c_str());
        return r->complete_with_error(Result::INVALID_ARG, why);
    }
    *settings_->mutable_config() = config;
    store_settings();
    corvel_client::instance().apply_settings(*settings_);
    return r->complete();
}

corvel_endpoint_impl::status corvel_endpoint_impl::on_get_config(const request_ptr& r) {
    std::unique_lock<platform::kit::spin_rw_lock> lock(lock_);
    // Starts from a copy of the stored configuration and lays over it the values the client has in
    // force. Where a flag has no value the stored one remains, and settings_ itself does not
    // change.
    pc::Config config = settings_->has_config() ? settings_->config() : pc::Config();
    auto& client = corvel_client::instance();
    auto* testing = config.mutable_testing();
    bool b = false;
    std::int32_t n = 0;
    std::uint32_t u = 0;
    std::string text;
    if (client.get_option_flag(option_flag::archive_successful_requests, b))
        testing->set_archive_successful_requests(b);
    std::int32_t indent = 0;
    std::uint32_t indent_bits = 0;
    // Status flags are read as unsigned numbers while the indentation is signed, so the bits are
    // cast back: 4294967295 stands for -1.
    if (client.get_status_flag(status_flag::json_indent, indent_bits)) {
        indent = static_cast<std::int32_t>(indent_bits);
        testing->set_indent_json(indent);
    }
    if (client.get_option_flag(option_flag::delay_requests_msecs, n))
        testing->set_delay_requests_msecs(static_cast<std::uint32_t>(n));
    if (client.get_option_flag(option_flag::job_name, text))
        testing->set_job_name(text);
    // This creates the part if the configuration lacks it, so the answer carries an event request,
    // as it does a testing part, even when no flag has a value.
    auto* request = config.mutable_event_request();
    if (client.get_status_flag(status_flag::maximum_request_size_bytes, u))
        request->set_maximum_request_size_bytes(u);
    if (client.get_status_flag(status_flag::submission_interval_minutes, u))
        request->set_submission_interval_minutes(u);
    if (client.get_status_flag(status_flag::maximum_events_per_request, u))
        request->set_maximum_events_per_request(u);
    return r->complete(config);
}

namespace {

// Shared by the info and telemetry answers. A submessage is created only once a flag has given a
// value for it, so a receiver can tell "not known yet" from a time of zero.
pc::Telemetry endpoint_telemetry() {
    pc::Telemetry t;
    auto& client = corvel_client::instance();
    std::uint64_t n = 0;
    if (client.get_telemetry_flag(telemetry_flag::last_timer_reset, n))
        t.mutable_submission_interval()->set_last_timer_reset(n);
    if (client.get_telemetry_flag(telemetry_flag::next_timer_reset, n))
        t.mutable_submission_interval()->set_next_timer_reset(n);
    std::string text;
    if (client.get_telemetry_flag(telemetry_flag::finished_job, text)) {
        // Parsed into a separate message first: a failure part of the way would otherwise leave a
        // half-filled job in the answer. With the default options an unknown field also fails the
        // parse, and the job is then left out.
        pc::Telemetry::JobInformation job;
        if (google::protobuf::util::JsonStringToMessage(text, &job).ok())
            *t.mutable_finished_job() = job;
    }
    return t;
}

} // namespace

corvel_endpoint_impl::status corvel_endpoint_impl::on_get_info(const request_ptr& r) {
    std::shared_lock<platform::kit::spin_rw_lock> lock(lock_);
    auto& client = corvel_client::instance();
    pc::Info info;
    bool enabled = false;
    // This is the consent the client is working with, read from its flag and not from settings_.
    if (client.get_option_flag(option_flag::consent, enabled))
        info.set_enabled(enabled);
    std::string text;
    // Pairs a flag with the setter that receives its text, so a further text field needs only one
    // more row. The pointer's type also picks the right one of the setter's overloads.
    struct text_field {
        option_flag flag;
        void (pc::Info::*set)(const std::string&);
    };
    const text_field fields[] = {
        {option_flag::app_id, &pc::Info::set_app_id},
        {option_flag::app_version, &pc::Info::set_app_version},
        {option_flag::os_name, &pc::Info::set_os_name},
        {option_flag::os_version, &pc::Info::set_os_version},
        {option_flag::user_id, &pc::Info::set_user_id},
        {option_flag::host_id, &pc::Info::set_host_id},
        {option_flag::ingester_url, &pc::Info::set_server_address},
        {option_flag::storage_root_folder, &pc::Info::set_storage_path},
    };
    // The same string serves for every row; it is used only when the lookup succeeded, so a flag
    // without a value does not repeat the text of the row before.
    for (const auto& f : fields)
        if (client.get_option_flag(f.flag, text))
            (info.*f.set)(text);
    std::int32_t bits = 0;
    if (client.get_option_flag(option_flag::os_bit, bits))
        info.set_os_bit(static_cast<std::uint32_t>(bits));
    // This is the version the code expects, while on_get_status reports the one in settings_; the
    // two agree once on_will_start has passed its version check.
    info.set_version_number(endpoint_settings_version);
    *info.mutable_telemetry() = endpoint_telemetry();
    return r->complete(info);
}

corvel_endpoint_impl::status corvel_endpoint_impl::on_get_settings(const request_ptr& r) {
    std::shared_lock<platform::kit::spin_rw_lock> lock(lock_);
    return r->complete(*settings_);
}

corvel_endpoint_impl::status corvel_endpoint_impl::on_get_status(const request_ptr& r) {
    std::shared_lock<platform::kit::spin_rw_lock> lock(lock_);
    // Filled field by field from the settings, without key and value entries; those exist for
    // changes through on_set_status.
    pc::Status s;
    s.set_enabled(settings_->enabled());
    s.set_needs_updating(settings_->needs_updating());
    s.set_user_prompted(settings_->user_prompted());
    s.set_version_number(settings_->version_number());
    return r->complete(s);
}

corvel_endpoint_impl::status corvel_endpoint_impl::on_get_telemetry(const request_ptr& r) {
    std::shared_lock<platform::kit::spin_rw_lock> lock(lock_);
    return r->complete(endpoint_telemetry());
}

// Turns one global event into one broadcast message. It runs on whatever thread delivers the event
// and must not take lock_: on_set_event holds that lock while the client may raise a rejection,
// and the thread could end up waiting for itself.
void corvel_endpoint_impl::broadcast_global_event(
    const std::shared_ptr<global_events::global_corvel_event>& e) {
    namespace ge = global_events;
    try {
        pc::BroadcastedEvent out;
        // Each cast gives null unless the event is of that type, and the next one is tried. A null
        // event or a type not listed here reaches the last branch and is not broadcast.
        if (auto added = std::dynamic_pointer_cast<ge::analytic_event_added>(e)) {
            OMBI_LOG_DEBUG(endpoint_channel, "global_corvel_event: analytic_event_added\n");
            out.set_event_type(pc::BroadcastedEvent::ANALYTIC_EVENT_ADDED);
            auto* a = out.mutable_analytic_event_added();
            a->set_group_id(added->group_id());
            a->set_event_id(added->event_id());
            a->set_saved(added->saved());
            a->set_added(added->added());
            a->set_message(added->message());
            // With exceptions off, text that is not JSON gives a value that is not an object; the
            // event is then broadcast without its data.
            const auto doc = nlohmann::json::parse(added->event_data(), nullptr, false);
            if (doc.is_object()) {
                auto* data = a->mutable_event_data();
                // An added event's data is looked up in two members, "batch" for the shared
                // properties and "evt" for the event. Otherwise, as with one rejected for lack of
                // consent, the document is the event itself and goes whole into the event map.
                if (added->added()) {
                    if (auto b = doc.find("batch"); b != doc.end())
                        endpoint_fill_map(*b, *data->mutable_batch());
                    if (auto v = doc.find("evt"); v != doc.end())
                        endpoint_fill_map(*v, *data->mutable_event());
                } else {
                    endpoint_fill_map(doc, *data->mutable_event());
                }
            }
        } else if (auto sub = std::dynamic_pointer_cast<ge::batch_events_submitted>(e)) {
            OMBI_LOG_DEBUG(endpoint_channel, "global_corvel_event: batch_events_submitted\n");
            out.set_event_type(pc::BroadcastedEvent::BATCH_EVENTS_SUBMITTED);
            auto* s = out.mutable_batch_events_submitted();
            s->set_job_id(sub->job_id());
            s->set_group_id(sub->group_id());
            for (const auto& id : sub->discarded_event_ids())
                s->add_discarded_event_ids(id);
            // The core fills this text only when the service answered bad_events. Anything that is
            // not an array leaves the list of errors empty, and the submission is still broadcast.
            const auto errors = nlohmann::json::parse(sub->errors(), nullptr, false);
            if (errors.is_array())
                for (const auto& element : errors) {
                    // Tested before add_errors, so an element of another type does not leave an
                    // empty entry in the message.
                    if (!element.is_object())
                        continue;
                    auto* d = s->add_errors();
                    // The type is checked first because get would throw on anything but a string,
                    // and the handler at the end would then drop the whole broadcast for one odd
                    // field.
                    if (auto it = element.find("details"); it != element.end() && it->is_string())
                        d->set_details(it->get<std::string>());
                    if (auto it = element.find("error"); it != element.end() && it->is_string())
                        d->set_error(it->get<std::string>());
                    if (auto it = element.find("event"); it != element.end())
                        endpoint_fill_map(*it, *d->mutable_event());
                }
        } else if (auto del = std::dynamic_pointer_cast<ge::batch_events_deleted>(e)) {
            OMBI_LOG_DEBUG(endpoint_channel, "global_corvel_event: batch_events_deleted\n");
            out.set_event_type(pc::BroadcastedEvent::BATCH_EVENTS_DELETED);
            auto* d = out.mutable_batch_events_deleted();
            d->set_job_id(del->job_id());
            d->set_group_id(del->group_id());
            // One deletion can have both outcomes, so failures and successes go into the same
            // message; only failures carry a reason.
            for (const auto& f : del->failures()) {
                auto* x = d->add_failures();
                x->set_event_id(f.event_id);
                x->set_file_path(f.file_path.string());
                x->set_reason(f.reason);
            }
            for (const auto& s : del->successes()) {
                auto* x = d->add_successes();
                x->set_event_id(s.event_id);
                x->set_file_path(s.file_path.string());
            }
        } else if (auto q = std::dynamic_pointer_cast<ge::batch_events_queued>(e)) {
            OMBI_LOG_DEBUG(endpoint_channel, "global_corvel_event: batch_events_queued\n");
            out.set_event_type(pc::BroadcastedEvent::BATCH_EVENTS_QUEUED);
            auto* x = out.mutable_batch_events_queued();
            x->set_job_id(q->job_id());
            x->set_group_id(q->group_id());
            for (const auto& id : q->event_ids())
                x->add_event_ids(id);
        } else {
            return;
        }
        // The four branches above meet here. The event type each has set tells the receiver which
        // of the submessages to read.
        ombi::router::broadcast(endpoint_broadcast_path, &out);
    } catch (const std::exception& ex) {
        // The exception ends here because the caller is whoever raised the event, such as
        // add_event or the handling of an upload's answer, and a failed broadcast must not undo
        // that work.
        OMBI_LOG_ERROR(endpoint_channel, "Cannot broadcast an analytics event: %s\n", ex.what());
    }
}

// Building the endpoint already has effects: it replaces the log callbacks, creates the client and
// prepares the storage folder. The client itself starts only in on_will_start.
std::unique_ptr<ombi::router::endpoint_base> make_endpoint(endpoint_options options) {
    return std::make_unique<corvel_endpoint_impl>(options);
}

} // namespace ombi::corvel
