/*
 * Forwards the store's operations to impl, which holds the JSON document, its lock and the thread
 * that writes it to disk. Single values travel as a KeyValue through impl's set_key_value, which
 * drops a change that alters nothing; lists and messages go through set_json, which schedules a
 * write without comparing. Messages are converted to and from JSON here, outside the lock.
 */
#include <ombi/settings/settings.h>

#include "brand_fetch.h"
#include "settings_impl.h"

#include <ombi/util/app_config.h>
#include <ombi/util/client_text.h>
#include <ombi/util/logging.h>
#include <ombi/util/protobuf_utils.h>

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace ombi {

using protocol::settings::KeyValue;

namespace {

settings::options with_defaults(settings::options opts) {
    if (opts.file.empty())
        opts.file = app_config::settings_json_path();
    return opts;
}

} // namespace

settings::settings() : settings(options{}) {}

settings::settings(options opts) {
    // The path must be settled first: impl reads the file in its constructor and then starts its
    // flush thread.
    opts = with_defaults(std::move(opts));
    impl_ = std::make_unique<impl>(opts.file, opts.flush_delay, opts.clock.get());
}

// Defined where impl is a complete type, as unique_ptr needs. Destroying impl writes unsaved
// changes and joins the flush thread.
settings::~settings() = default;

void settings::on_create() {
    app_config::brand_fetch::open();
}

void settings::on_destroy() {
    // Waits for the fetch thread, which stores its answer through settings::instance() and so
    // needs the store alive.
    app_config::brand_fetch::close();
}

bool settings::get_bool(const std::string& key, bool default_value) const {
    return impl_->get_bool(key, default_value);
}

std::int64_t settings::get_int64(const std::string& key, std::int64_t default_value) const {
    return impl_->get_int64(key, default_value);
}

std::string settings::get_string(const std::string& key, const std::string& default_value) const {
    return impl_->get_string(key, default_value);
}

std::vector<std::string>
settings::get_string_list(const std::string& key,
                          const std::vector<std::string>& default_value) const {
    return impl_->get_string_list(key, default_value);
}

nlohmann::json settings::get_json(const std::string& key) const {
    return impl_->get_json(key);
}

KeyValue settings::get_key_value(const std::string& key, const KeyValue& default_value) const {
    return impl_->get_key_value(key, default_value);
}

void settings::set_bool(const std::string& key, bool value) {
    KeyValue kv;
    kv.set_key(key);
    kv.set_bool_value(value);
    impl_->set_key_value(kv);
}

void settings::set_string(const std::string& key, const std::string& value) {
    KeyValue kv;
    kv.set_key(key);
    kv.set_string_value(value);
    impl_->set_key_value(kv);
}

void settings::set_key_value(const KeyValue& kv) {
    impl_->set_key_value(kv);
}

void settings::set_string_list(const std::string& key, const std::vector<std::string>& list) {
    // Becomes a JSON array, the form get_string_list reads back.
    impl_->set_json(key, nlohmann::json(list));
}

bool settings::get_message(const std::string& key, google::protobuf::Message& message) const {
    // A copy, so the parse below holds no lock. A missing key gives null and ends in the false
    // branch.
    const nlohmann::json value = get_json(key);
    std::string text;
    if (value.is_object())
        text = value.dump();
    else if (value.is_string())
        text = value.get<std::string>();
    else
        return false;
    // Parsed into a fresh message of the same type, because a failed parse may leave it half
    // filled; the caller's message is replaced only after success.
    std::unique_ptr<google::protobuf::Message> parsed(message.New());
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = false;
    const auto status = google::protobuf::util::JsonStringToMessage(text, parsed.get(), options);
    if (!status.ok()) {
        OMBI_LOG_WARNING("settings", "The value of %s is no %s: %s\n",
                         ombi::util::echo_of(key).c_str(), message.GetTypeName().c_str(),
                         ombi::util::echo_of(status.ToString()).c_str());
        return false;
    }
    message.CopyFrom(*parsed);
    return true;
}

void settings::set_message(const std::string& key, const google::protobuf::Message& message) {
    // Checked before the conversion, so an empty key is reported even when the message could not
    // be converted.
    if (key.empty())
        throw std::invalid_argument("key is empty");
    // Converted before the store's lock is taken.
    nlohmann::json value = util::protobuf::to_json(message, false);
    if (!value.is_object())
        throw std::runtime_error("the message has no JSON form");
    impl_->set_json(key, std::move(value));
}

void settings::apply_json(const nlohmann::json& value) {
    // Each member takes the lock by itself, so other threads can see some members applied and
    // others not, and a throw at a later member leaves the earlier ones stored.
    impl_->apply_json(value);
}
void settings::remove(const std::string& key) {
    // Removing a missing key schedules no write.
    impl_->remove(key);
}
void settings::reset() {
    // Schedules a write even when the store is already empty, and leaves the loaded-from-backup
    // flag as it is.
    impl_->reset();
}
bool settings::loaded_from_backup() const {
    return impl_->loaded_from_backup();
}
void settings::clear_loaded_from_backup() {
    impl_->clear_loaded_from_backup();
}
const std::filesystem::path& settings::file() const {
    return impl_->file();
}

} // namespace ombi
