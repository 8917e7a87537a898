// What a SET of "/configuration" takes is what the program keeps: a value its next read would
// rewrite, or with which its next start could not serve, is refused, and the old value stays.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <ombi/platform/kit/async_io.h>
#include <ombi/platform/message_window.h>
#include <ombi/platform/named_event.h>
#include <ombi/platform/named_mutex.h>
#include <ombi/platform/runtime_names.h>
#include <ombi/settings/app_languages.h>
#include <ombi/testing/local_socket.h>
#include <ombi/util/app_config.h>
#include <ombi/util/client_text.h>

#include "support/configuration_fixture.h"

namespace ombi::configuration::testing {
namespace {

using ombi::protocol::Result;
using ombi::protocol::application::Configuration;
using ombi::protocol::settings::KeyValue;

class ConfigurationRefusal : public configuration_fixture {
protected:
    // A SET of the one entry `key` filled by `fill`.
    ombi::router::request_ptr set_entry(const std::string& key,
                                        const std::function<void(KeyValue&)>& fill) {
        Configuration c;
        KeyValue* entry = c.add_key_value();
        entry->set_key(key);
        fill(*entry);
        return set_configuration(c);
    }
};

// A socket bound in `folder` by name and left there: listening when `listen` (served by
// another program than the API), else closed at once (left by a program that died).
void refusal_plant_socket(const std::filesystem::path& folder, const std::string& name, bool listen,
                          int& kept) {
    const ombi::testing::local_socket_address address(folder / name);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::bind(fd, address.get(), address.size()), 0) << name;
    if (listen) {
        ASSERT_EQ(::listen(fd, 1), 0);
        kept = fd;
    } else {
        ::close(fd);
    }
}

// The API's pipe name is taken at the next start, in the runtime folder beside what the
// program keeps there under names of its own. A name the start could not bind (something is
// there already), or one that takes a name of the program's (whose part would then fail), is
// refused; the start binds every name that is taken, and the program's own parts still start
// beside it.
TEST_F(ConfigurationRefusal, AnAgentServerTheNextStartCouldNotServeIsRefused) {
    start();
    const std::filesystem::path runtime = root_->runtime();
    namespace names = ombi::platform::runtime_names;
    int listening = -1;
    refusal_plant_socket(runtime, "another-server", true, listening);
    int unused = -1;
    refusal_plant_socket(runtime, "dead-server", false, unused);
    std::ofstream(runtime / "a-file") << "x";
    std::filesystem::create_directory(runtime / "a-folder");
    // The API's own socket, now serving, and a link to it: only the socket itself is the API's.
    const auto api = ombi::platform::local_stream_server::for_pipe("api-serving");
    std::filesystem::create_symlink(runtime / "api-serving", runtime / "link-to-api");
    std::filesystem::create_symlink(runtime / "nowhere", runtime / "dangling-link");

    struct pipe_row {
        std::string name;
        std::string said; // the reply's text; empty when taken
    };
    const std::string own = "agentServer refused: the program uses the name ";
    const std::string other = "agentServer refused: something other than the API's socket is at ";
    const std::string main_window = ombi::app_config::main_window_name();
    const pipe_row rows[] = {
        {std::string(names::named_mutex_folder),
         own + "ombi-named-mutex in the runtime folder itself"},
        {main_window, own + main_window + " in the runtime folder itself"},
        {"\\\\.\\pipe\\" + main_window, own + main_window + " in the runtime folder itself"},
        {std::string(names::result_window_prefix) + "4711",
         own + "ombiquen-window-4711 in the runtime folder itself"},
        {std::string(names::updater_stop_event),
         own + std::string(names::updater_stop_event) + " in the runtime folder itself"},
        {"another-server", other + "another-server in the runtime folder"},
        {"dead-server", other + "dead-server in the runtime folder"},
        {"a-file", other + "a-file in the runtime folder"},
        {"a-folder", other + "a-folder in the runtime folder"},
        {"link-to-api", other + "link-to-api in the runtime folder"},
        {"dangling-link", other + "dangling-link in the runtime folder"},
        {"api-serving", ""},
        {"\\\\.\\pipe\\api-serving", ""},
        {"nothing-there", ""},
        // Names close to the program's are no names of its own.
        {"ombi-named-mutex2", ""},
        {"OmbiQuenMainWindow-2", ""},
        {"ombiquen-window", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        store().set_string("agentServer", "ombrisk_wemb_agent-before");
        const std::size_t logged = log_->count("SET /configuration refused: " + row.said + "\n");
        const auto reply =
            set_entry("agentServer", [&](KeyValue& kv) { kv.set_string_value(row.name); });
        ASSERT_TRUE(reply);
        if (!row.said.empty()) {
            EXPECT_EQ(reply->result_code(), Result::INVALID_ARG);
            EXPECT_EQ(reply->result_what(), row.said);
            EXPECT_EQ(stored("agentServer"), "\"ombrisk_wemb_agent-before\"");
            EXPECT_EQ(log_->count("SET /configuration refused: " + row.said + "\n"), logged + 1);
            continue;
        }
        EXPECT_EQ(reply->result_code(), Result::SUCCESS) << reply->result_what();
        EXPECT_EQ(stored("agentServer"), nlohmann::json(row.name).dump());
    }
    ::close(listening);
}

// What the next start does with a name that is taken: the API binds it (after this program's
// own server let it go), and the single-instance lock and the window's socket are made beside
// it. Each name here was answered SUCCESS once, and broke one of those.
TEST_F(ConfigurationRefusal, EveryAgentServerTakenIsOneTheNextStartServes) {
    start();
    namespace names = ombi::platform::runtime_names;
    const std::string candidates[] = {
        std::string(names::named_mutex_folder),
        ombi::app_config::main_window_name(),
        std::string(names::result_window_prefix) + "1",
        std::string(names::updater_stop_event),
        "ombrisk_wemb_agent-next",
    };
    // What the program made in the runtime folder by the time a client can reach it.
    const ombi::platform::named_mutex instance_lock("instance-test");
    ASSERT_TRUE(instance_lock.valid()) << instance_lock.error();
    for (const auto& name : candidates) {
        SCOPED_TRACE(name);
        const auto reply =
            set_entry("agentServer", [&](KeyValue& kv) { kv.set_string_value(name); });
        ASSERT_TRUE(reply);
        if (reply->result_code() != Result::SUCCESS)
            continue;
        // The next start: the API binds the name, then the window makes its socket.
        std::unique_ptr<ombi::platform::local_stream_server> api;
        try {
            api =
                ombi::platform::local_stream_server::for_pipe(ombi::app_config::get_agent_server());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the next start's API cannot listen: " << e.what();
            continue;
        }
        std::string why;
        const auto window =
            ombi::platform::message_window::create(ombi::app_config::main_window_name(), &why);
        EXPECT_TRUE(window) << "the next start's window has no socket: " << why;
        const ombi::platform::named_mutex lock_again("instance-test");
        EXPECT_TRUE(lock_again.valid()) << lock_again.error();
        // And what an update makes there: its result window and the updaters' stop event.
        const auto result_window = ombi::platform::message_window::create(
            std::string(names::result_window_prefix) + "1", &why);
        EXPECT_TRUE(result_window) << "an update's result window has no socket: " << why;
        const ombi::platform::named_event stop(names::updater_stop_event);
        EXPECT_TRUE(stop.valid()) << "the updaters' stop event cannot be made: " << stop.error();
    }
}

// The language a SET takes is one of the program's, as the setting stores it; each such one is
// read back as it was written, and any other is refused with the old value kept. The read
// itself keeps exactly those (a value stored by hand is replaced at the read).
TEST_F(ConfigurationRefusal, ALanguageIsTakenExactlyWhenTheReadKeepsIt) {
    start();
    std::vector<std::string> candidates = {"de",      "DE-de",       "de-de", "de-AT", "en-GB",
                                           "pt",      "zh",          "xx-YY", "fr_FR", "de-DE ",
                                           "de-DE\n", "en-US.UTF-8", "../en"};
    for (const std::string_view listed : ombi::app_config::app_languages)
        candidates.emplace_back(listed);
    const std::string refused_text =
        "language refused: it is none of the program's languages (da-DK, de-DE, el-GR, en-US, "
        "es-ES, fi-FI, fr-FR, it-IT, ja-JP, ko-KR, nl-NL, no-NO, pl-PL, pt-BR, pt-PT, ru-RU, "
        "sv-SE, zh-CN, zh-TW)";
    for (const auto& language : candidates) {
        SCOPED_TRACE(language);
        // Kept by the read?
        store().set_bool("use_system_language", false);
        store().set_string("language", language);
        const bool kept = get_configuration().language().value() == language;
        EXPECT_EQ(kept, ombi::app_config::is_app_language(language));
        // Taken by a SET, as an entry and as the record's field?
        for (const bool as_entry : {true, false}) {
            SCOPED_TRACE(as_entry ? "entry" : "field");
            store().set_string("language", "sv-SE");
            Configuration c;
            if (as_entry) {
                KeyValue* entry = c.add_key_value();
                entry->set_key("language");
                entry->set_string_value(language);
            } else {
                c.mutable_language()->set_value(language);
                c.mutable_use_system_language()->set_value(false);
            }
            const auto reply = set_configuration(c);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->result_code() == Result::SUCCESS, kept) << reply->result_what();
            if (kept) {
                EXPECT_EQ(get_configuration().language().value(), language);
            } else {
                EXPECT_EQ(reply->result_code(), Result::INVALID_ARG);
                EXPECT_EQ(reply->result_what(), ombi::util::echo_of(refused_text));
                EXPECT_EQ(stored("language"), "\"sv-SE\"");
                EXPECT_EQ(stored("use_system_language"), "false");
            }
        }
    }
}

// The brand a SET takes is one the read keeps: a text the brand check refuses would be thrown
// away by the next read, which asks the brand service again. Refused as an entry, with the old
// brand kept and still read; the record's own brand field is the read's answer, never written.
TEST_F(ConfigurationRefusal, ABrandIsTakenExactlyWhenTheReadKeepsIt) {
    start();
    const std::string limit(256, 'b');
    struct brand_row {
        const char* what;
        std::string brand;
        std::string said; // after "brand refused: "; empty when taken
        // A proto3 text that is not UTF-8 is refused by the message's parse, before the endpoint.
        bool parses = true;
    };
    const brand_row rows[] = {
        {"empty", "", "it is empty"},
        {"a byte past the limit", limit + "b", "it has more than the 256 bytes a brand may have"},
        {"3000 bytes", std::string(3000, 'b'), "it has more than the 256 bytes a brand may have"},
        {"not UTF-8", "Acm\xe9", "it is not UTF-8", false},
        {"a cut sequence", "Acme \xce", "it is not UTF-8", false},
        {"two lines", "Acme\nEvil", "it holds a control character"},
        {"a carriage return", "Acme\r", "it holds a control character"},
        {"a tab", "Ac\tme", "it holds a control character"},
        {"a NUL", std::string("Ac\0me", 5), "it holds a control character"},
        {"a DEL", "Acme\x7f", "it holds a control character"},
        {"at the limit", limit, ""},
        {"a name", "Acme", ""},
        {"spaces and UTF-8", " Ombrisk \xce\xa9mega ", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        store().set_string("brand", stored_brand);
        const auto reply =
            set_entry("brand", [&](KeyValue& kv) { kv.set_string_value(row.brand); });
        ASSERT_TRUE(reply);
        if (row.said.empty()) {
            EXPECT_EQ(reply->result_code(), Result::SUCCESS) << reply->result_what();
            EXPECT_EQ(get_configuration().brand().value(), row.brand);
        } else {
            EXPECT_EQ(reply->result_code(), Result::INVALID_ARG);
            EXPECT_EQ(reply->result_what(), row.parses ? "brand refused: " + row.said : "");
            EXPECT_EQ(get_configuration().brand().value(), stored_brand);
        }
        // The record's field: taken (as it parses), and changes nothing.
        store().set_string("brand", stored_brand);
        Configuration c;
        c.mutable_brand()->set_value(row.brand);
        const auto field_reply = set_configuration(c);
        ASSERT_TRUE(field_reply);
        EXPECT_EQ(field_reply->result_code(), row.parses ? Result::SUCCESS : Result::INVALID_ARG)
            << field_reply->result_what();
        EXPECT_EQ(get_configuration().brand().value(), stored_brand);
    }
}

// An entry under one of the program's keys holds what its reader takes, or the reader would
// use its default in its place; an interval is one the window's timer keeps; an app id is not
// empty (the window makes a new one at its next start). Refused with the whole record, the old
// values kept.
TEST_F(ConfigurationRefusal, AnEntryItsReaderWouldNotKeepIsRefused) {
    using F = std::function<void(KeyValue&)>;
    struct entry_row {
        const char* key;
        F fill;
        std::string said; // after "<key> refused: "; empty when taken
    };
    const F text = [](KeyValue& kv) { kv.set_string_value("text"); };
    const F flag = [](KeyValue& kv) { kv.set_bool_value(false); };
    const F number = [](KeyValue& kv) { kv.set_int_value(5); };
    const F fraction = [](KeyValue& kv) { kv.set_double_value(5.0); };
    const auto count = [](std::int64_t value) {
        return F([value](KeyValue& kv) { kv.set_int_value(value); });
    };
    const std::string range = "it takes 1 to 2147483647 milliseconds";
    const entry_row rows[] = {
        {"autostart", text, "it takes true or false"},
        {"autostart", number, "it takes true or false"},
        {"autostart", flag, ""},
        {"use_system_language", text, "it takes true or false"},
        {"notifications_enabled", fraction, "it takes true or false"},
        {"low_battery_notifications_enabled", number, "it takes true or false"},
        {"lock_notifications_enabled", text, "it takes true or false"},
        {"onboarding_shown", number, "it takes true or false"},
        {"migration_shown", text, "it takes true or false"},
        {"app_auto_update_enabled", text, "it takes true or false"},
        {"app_update_first_run_sent", number, "it takes true or false"},
        {"check_api_client_signature", text, "it takes true or false"},
        {"app_auto_update_check_interval", fraction, "it takes a whole number"},
        {"app_auto_update_check_interval", text, "it takes a whole number"},
        {"app_auto_update_check_interval", count(0), range},
        {"app_auto_update_check_interval", count(-1), range},
        {"app_auto_update_check_interval", count(2147483648), range},
        {"app_auto_update_check_interval", count(1), ""},
        {"app_auto_update_check_interval", count(2147483647), ""},
        {"app_auto_update_initial_check_interval", count(-600000), range},
        {"app_auto_update_initial_check_interval", count(600000), ""},
        {"app_uid", flag, "it takes a text"},
        {"app_uid", [](KeyValue& kv) { kv.set_string_value(""); }, "it is empty"},
        {"app_uid", text, ""},
        {"app_auto_update_reminder_version", number, "it takes a text"},
        {"brand", flag, "it takes a text"},
        {"corvelHost", number, "it takes a text"},
        {"analytics", flag, "it takes a text"},
        {"crash_reporting", number, "it takes a text"},
        {"language", flag, "it takes a text"},
        {"known_device_unitids", text, "a list is set by the record's own field"},
        {"seen_coach_marks", text, "a list is set by the record's own field"},
        // No setting of the program's: stored as it comes.
        {"not_a_setting", number, ""},
    };
    start();
    std::size_t announced = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        store().reset();
        store().set_string("brand", stored_brand);
        store().set_bool("migration_shown", false);
        store().set_string(row.key, "before");
        Configuration c;
        // An entry the store would take, before the one refused.
        KeyValue* first = c.add_key_value();
        first->set_key(std::string(row.key) == "migration_shown" ? "onboarding_shown"
                                                                 : "migration_shown");
        first->set_bool_value(true);
        KeyValue* entry = c.add_key_value();
        entry->set_key(row.key);
        row.fill(*entry);
        const auto reply = set_configuration(c);
        ASSERT_TRUE(reply);
        if (row.said.empty()) {
            EXPECT_EQ(reply->result_code(), Result::SUCCESS) << reply->result_what();
            EXPECT_NE(stored(row.key), "\"before\"");
            ASSERT_TRUE(wait_for_broadcasts(++announced));
            continue;
        }
        const std::string said = std::string(row.key) + " refused: " + row.said;
        EXPECT_EQ(reply->result_code(), Result::INVALID_ARG);
        EXPECT_EQ(reply->result_what(), said);
        EXPECT_EQ(stored(row.key), "\"before\"");
        EXPECT_EQ(stored(std::string(row.key) == "migration_shown" ? "onboarding_shown"
                                                                   : "migration_shown"),
                  std::string(row.key) == "migration_shown" ? "null" : "false")
            << "an entry before it was written";
        EXPECT_EQ(broadcasts().size(), announced);
    }
}

} // namespace
} // namespace ombi::configuration::testing
