#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <ombi/platform/clock.h>
#include <ombi/util/non_copyable.h>
#include <ombi/util/singleton.h>

namespace google::protobuf {
class Message;
}
namespace ombi::protocol::settings {
class KeyValue;
}

namespace ombi {

// The process-wide store of the user's settings: one JSON object in memory, loaded from
// "settings.json" when the store is created and written back whole, through "settings.temp",
// keeping the previous file as "settings.backup", one flush delay after the first change
// that is not on disk yet. Any number of changes within that delay cost one write.
//
// Every operation may be called from any thread. Change operations throw
// std::invalid_argument "key is empty" for an empty key; no failure of loading or writing
// reaches a caller (they are logged on "settings" and reported to crash reporting). A write
// that fails keeps the changes and is tried again one flush delay later.
class settings : public util::singleton<settings>, private util::non_copyable {
public:
    struct options {
        // Defaults to ombi::app_config::settings_json_path().
        std::filesystem::path file;
        std::chrono::milliseconds flush_delay{1000};
        // Measures the flush delay; it must outlive the store.
        std::reference_wrapper<platform::clock> clock = platform::real_clock();
    };

    // No setting's text (a string value, or a string inside a list or object) is stored past
    // this many bytes, nor a key past max_key_bytes: such a change is refused with a line. The
    // file stays far below the size a store file may have (the reader refuses one past it).
    static constexpr std::size_t max_text_bytes = 64 * 1024;
    static constexpr std::size_t max_key_bytes = 1024;

    settings();
    explicit settings(options opts);
    ~settings() override;

    // As the process-wide store: the brand fetch (app_settings.h) may store into it while it is
    // installed, and is given up and waited for before it goes.
    void on_create() override;
    void on_destroy() override;

    bool get_bool(const std::string& key, bool default_value) const;
    std::int64_t get_int64(const std::string& key, std::int64_t default_value) const;
    // A stored object comes back as its compact JSON text.
    std::string get_string(const std::string& key, const std::string& default_value) const;
    // Throws the JSON library's type error when the stored value is no array of strings.
    std::vector<std::string> get_string_list(const std::string& key,
                                             const std::vector<std::string>& default_value) const;
    // A copy of the stored value; null when missing.
    nlohmann::json get_json(const std::string& key) const;
    protocol::settings::KeyValue
    get_key_value(const std::string& key, const protocol::settings::KeyValue& default_value) const;

    void set_bool(const std::string& key, bool value);
    void set_string(const std::string& key, const std::string& value);
    // No change and no write when the key already holds the same value. Throws
    // std::invalid_argument "invalid key value type" for a KeyValue without a value.
    void set_key_value(const protocol::settings::KeyValue& kv);
    void set_string_list(const std::string& key, const std::vector<std::string>& list);
    // Reads a message stored by set_message (a JSON object) or as its JSON text (a string) into
    // `message`, which keeps what it held (the default) when the key is missing, holds anything
    // else, or does not parse as that message (a member the message lacks counts as an error).
    // True when the stored value was read.
    bool get_message(const std::string& key, google::protobuf::Message& message) const;
    // Stores the message's JSON form (default-valued fields left out).
    void set_message(const std::string& key, const google::protobuf::Message& message);
    // Applies each member of an object as one set_key_value, in key order.
    void apply_json(const nlohmann::json& value);
    void remove(const std::string& key);
    void reset();

    bool loaded_from_backup() const;
    void clear_loaded_from_backup();

    const std::filesystem::path& file() const;

    class impl;

private:
    std::unique_ptr<impl> impl_;
};

} // namespace ombi
