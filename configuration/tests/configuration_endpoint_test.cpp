// "/configuration" through a running router over a real settings store.
#include <functional>
#include <string>
#include <vector>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/util/message_differencer.h>
#include <nlohmann/json.hpp>

#include <ombi/protocol/devices.pb.h>
#include <ombi/settings/app_settings.h>
#include <ombi/testing/route_call.h>

#include "configuration_endpoint_impl.h"
#include "support/configuration_fixture.h"

namespace ombi::configuration::testing {
namespace {

using google::protobuf::util::MessageDifferencer;
using ombi::protocol::Message;
using ombi::protocol::Result;
using ombi::protocol::application::Configuration;
using ombi::protocol::settings::KeyValue;

// Turns a record into one line of text, so that a failed comparison prints both records readably.
// A wrapper that is set to false still prints its field name, while an unset one prints nothing,
// so the text keeps the two apart.
std::string configuration_text(const Configuration& c) {
    return c.ShortDebugString();
}

// Adds nothing to the fixture; it gives these tests their suite name. Each test calls start()
// before it touches store() or sends a request.
class ConfigurationEndpoint : public configuration_fixture {};

TEST_F(ConfigurationEndpoint, RegistersSetGetRemoveAndBroadcastInThatOrder) {
    start();
    // Each answer names the registration that served it; the queue lists its registrations
    // in the order they were made. The broadcast is a declaration of its type, no handler.
    const std::vector<std::uint32_t> tokens = endpoint_tokens();
    // Three handlers serve "/configuration" and two serve the path below it. The assertion also
    // guards the reads of tokens[0] to tokens[2] below, which would run past the end of a shorter
    // list.
    ASSERT_EQ(tokens.size(), 5u); // and SET, REMOVE of "/configuration/known_device_unitids"
    // The empty SET clears the lists and the empty REMOVE resets the settings. That does no harm
    // here, as only the registration tokens of the three replies are compared.
    const auto set = set_configuration(Configuration());
    const auto get = call(Message::GET, nullptr);
    const auto remove = remove_configuration(Configuration());
    ASSERT_TRUE(set && get && remove);
    EXPECT_EQ(set->registration_token(), tokens[0]);
    EXPECT_EQ(get->registration_token(), tokens[1]);
    EXPECT_EQ(remove->registration_token(), tokens[2]);

    // The payload types of the table, and the broadcast declared by this endpoint.
    const auto listing = call_routes();
    // One line of the route table. The payload is the full protobuf type name, or "" for GET,
    // which is listed without one.
    struct expected_route {
        const char* path;
        Message::Verb verb;
        const char* payload;
    };
    const char* const known = "/configuration/known_device_unitids";
    const expected_route expected[] = {
        {"/configuration", Message::SET, "ombi.protocol.application.Configuration"},
        {"/configuration", Message::GET, ""},
        {"/configuration", Message::REMOVE, "ombi.protocol.application.Configuration"},
        {"/configuration", Message::BROADCAST, "ombi.protocol.application.Configuration"},
        {known, Message::SET, "ombi.protocol.application.Configuration"},
        {known, Message::REMOVE, "ombi.protocol.application.Configuration"},
        {known, Message::BROADCAST, "ombi.protocol.application.Configuration"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(std::string(e.path) + " " + Message::Verb_Name(e.verb));
        // The loop runs on after a match, so a route registered twice gives 2 and fails just as a
        // missing one gives 0. Routes in the listing that the table does not name go unnoticed.
        int found = 0;
        for (const auto& route : listing.route()) {
            if (route.path() != e.path || route.verb() != e.verb)
                continue;
            ++found;
            EXPECT_EQ(route.payload(), e.payload);
        }
        EXPECT_EQ(found, 1);
    }
}

// Every row of the field map as GET reports it: first from the defaults, then from a stored
// value.
struct read_row {
    // A label for the failure trace; it looks nothing up. The settings key behind a field can have
    // another name, as "autostart" has for autolaunch.
    const char* field;
    std::function<void(ombi::settings&)> store_value; // null: the default
    // Gives the field as text, so that flags, texts, numbers and lists can share one type of
    // expected value.
    std::function<std::string(const Configuration&)> read;
    std::string expected;
};

// Has three results rather than two, so that a wrapper missing from the reply is not taken for
// false: flag(false, false) gives "absent", flag(true, false) gives "false".
std::string flag(bool present, bool value) {
    return !present ? "absent" : value ? "true" : "false";
}
// The quotes keep a present but empty text, shown as '', apart from a missing wrapper, shown as
// absent.
std::string text(bool present, const std::string& value) {
    return present ? "'" + value + "'" : "absent";
}
// Each entry is closed by ";", so the list a, b gives "[a;b;]", and a list holding one empty text
// gives "[;]" rather than the "[]" of an empty list.
std::string list_text(const google::protobuf::RepeatedPtrField<std::string>& list) {
    std::string out = "[";
    for (const auto& v : list)
        out += v + ";";
    return out + "]";
}

TEST_F(ConfigurationEndpoint, GetReportsEveryFieldOfTheFieldMap) {
// Pastes the field name into its has_ accessor and its getter. The value is read even when the
// wrapper is absent; protobuf then hands out a default instance, and flag() ignores its false.
#define CONFIG_FLAG(f) [](const Configuration& c) { return flag(c.has_##f(), c.f().value()); }
#define CONFIG_TEXT(f) [](const Configuration& c) { return text(c.has_##f(), c.f().value()); }
#define CONFIG_MS(f)                                                                               \
    [](const Configuration& c) { return c.has_##f() ? std::to_string(c.f().value()) : "absent"; }
    using S = ombi::settings;
    // A stored value has to differ from the field's default, or its row would pass even if the key
    // were never read: autolaunch defaults to true, so the row stores false. The
    // aurelin_advanced_controls_enabled row turns this round: it stores true and still expects
    // false, because that setting is not reported.
    const read_row rows[] = {
        {"autolaunch", nullptr, CONFIG_FLAG(autolaunch), "true"},
        {"autolaunch", [](S& s) { s.set_bool("autostart", false); }, CONFIG_FLAG(autolaunch),
         "false"},
        {"language", nullptr, CONFIG_TEXT(language), "'de-DE'"},
        {"language",
         [](S& s) {
             // While use_system_language is on, which is its default, GET reports the system's
             // language and not the stored one. Without this line the row would read 'de-DE'
             // instead of 'fr-FR'.
             s.set_bool("use_system_language", false);
             s.set_string("language", "fr-FR");
         },
         CONFIG_TEXT(language), "'fr-FR'"},
        {"onboarding_shown", nullptr, CONFIG_FLAG(onboarding_shown), "false"},
        {"onboarding_shown", [](S& s) { s.set_bool("onboarding_shown", true); },
         CONFIG_FLAG(onboarding_shown), "true"},
        {"migration_shown", nullptr, CONFIG_FLAG(migration_shown), "false"},
        {"migration_shown", [](S& s) { s.set_bool("migration_shown", true); },
         CONFIG_FLAG(migration_shown), "true"},
        {"seen_coach_marks", nullptr,
         [](const Configuration& c) { return list_text(c.seen_coach_marks()); }, "[]"},
        {"seen_coach_marks",
         [](S& s) {
             s.set_string_list("seen_coach_marks", {"a", "b"});
         },
         [](const Configuration& c) { return list_text(c.seen_coach_marks()); }, "[a;b;]"},
        {"aurelin_advanced_controls_enabled",
         [](S& s) { s.set_bool("aurelin_advanced_controls_enabled", true); },
         CONFIG_FLAG(aurelin_advanced_controls_enabled), "false"},
        {"brand", nullptr, CONFIG_TEXT(brand), "'Ombrisk Test'"},
        {"notifications_enabled", nullptr, CONFIG_FLAG(notifications_enabled), "true"},
        {"notifications_enabled", [](S& s) { s.set_bool("notifications_enabled", false); },
         CONFIG_FLAG(notifications_enabled), "false"},
        {"settings_loaded_from_backup", nullptr, CONFIG_FLAG(settings_loaded_from_backup), "false"},
        {"key_value", [](S& s) { s.set_string("anything", "x"); },
         [](const Configuration& c) { return std::to_string(c.key_value_size()); }, "0"},
        {"low_battery_notifications_enabled", nullptr,
         CONFIG_FLAG(low_battery_notifications_enabled), "true"},
        {"low_battery_notifications_enabled",
         [](S& s) { s.set_bool("low_battery_notifications_enabled", false); },
         CONFIG_FLAG(low_battery_notifications_enabled), "false"},
        {"lock_notifications_enabled", nullptr, CONFIG_FLAG(lock_notifications_enabled), "true"},
        {"lock_notifications_enabled",
         [](S& s) { s.set_bool("lock_notifications_enabled", false); },
         CONFIG_FLAG(lock_notifications_enabled), "false"},
        {"use_system_language", nullptr, CONFIG_FLAG(use_system_language), "true"},
        {"use_system_language", [](S& s) { s.set_bool("use_system_language", false); },
         CONFIG_FLAG(use_system_language), "false"},
        {"known_device_unitIds", nullptr,
         [](const Configuration& c) { return list_text(c.known_device_unitids()); }, "[]"},
        {"known_device_unitIds",
         [](S& s) {
             // The settings key is all lower case, unlike the spelling "known_device_unitIds" in
             // the row's label.
             s.set_string_list("known_device_unitids", {"1234", "99"});
         },
         [](const Configuration& c) { return list_text(c.known_device_unitids()); }, "[1234;99;]"},
        {"auto_update_enabled", nullptr, CONFIG_FLAG(auto_update_enabled), "true"},
        {"auto_update_enabled", [](S& s) { s.set_bool("app_auto_update_enabled", false); },
         CONFIG_FLAG(auto_update_enabled), "false"},
        {"first_run_update_sent", nullptr, CONFIG_FLAG(first_run_update_sent), "false"},
        {"first_run_update_sent", [](S& s) { s.set_bool("app_update_first_run_sent", true); },
         CONFIG_FLAG(first_run_update_sent), "true"},
        {"app_uid", nullptr, CONFIG_TEXT(app_uid), "''"},
        {"app_uid", [](S& s) { s.set_string("app_uid", "0123456789abcdef0123456789abcdef"); },
         CONFIG_TEXT(app_uid), "'0123456789abcdef0123456789abcdef'"},
        {"auto_update_check_interval", nullptr, CONFIG_MS(auto_update_check_interval), "604800000"},
        {"auto_update_check_interval",
         [](S& s) {
             // SET does not write the two interval keys, as the table of the next test shows, so
             // the value is put into the store directly as a JSON number.
             s.apply_json(nlohmann::json{{"app_auto_update_check_interval", 5000}});
         },
         CONFIG_MS(auto_update_check_interval), "5000"},
        {"auto_update_initial_check_interval", nullptr,
         CONFIG_MS(auto_update_initial_check_interval), "600000"},
        {"auto_update_initial_check_interval",
         [](S& s) {
             // Uses 7000 where the other interval uses 5000, so that a mix-up of the two keys
             // would show.
             s.apply_json(nlohmann::json{{"app_auto_update_initial_check_interval", 7000}});
         },
         CONFIG_MS(auto_update_initial_check_interval), "7000"},
        {"auto_update_reminder_version", nullptr, CONFIG_TEXT(auto_update_reminder_version), "''"},
        {"auto_update_reminder_version",
         [](S& s) { s.set_string("app_auto_update_reminder_version", "1.3.0"); },
         CONFIG_TEXT(auto_update_reminder_version), "'1.3.0'"},
    };
#undef CONFIG_FLAG
#undef CONFIG_TEXT
#undef CONFIG_MS
    // One running endpoint serves all rows, so a value put into the store must show in the next
    // GET without a restart.
    start();
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.field) + (row.store_value ? " (stored)" : " (default)"));
        // The reset keeps a row from seeing what an earlier one stored; a "(default)" row depends
        // on it. The brand is written again because its row expects the stored text.
        store().reset();
        store().set_string("brand", stored_brand);
        if (row.store_value)
            row.store_value(store());
        EXPECT_EQ(row.read(get_configuration()), row.expected);
    }
}

// Every row of the field map as SET applies it to a fresh store.
struct write_row {
    // A label for the failure trace. Several rows can concern one field, each with another
    // starting state or another value sent.
    const char* field;
    // Runs after the store was reset and before the SET, so it sets the state that the write
    // meets.
    std::function<void(ombi::settings&)> before; // may be null
    std::function<void(Configuration&)> fill;
    // The settings key to look at afterwards, which is not always the field's name:
    // auto_update_enabled is kept under "app_auto_update_enabled".
    const char* key;
    // Texts keep their JSON quotes, and a key that the store does not hold reads as null. A row
    // expecting "null" therefore says that the SET wrote nothing under that key.
    std::string expected; // the key's stored JSON afterwards
};

TEST_F(ConfigurationEndpoint, SetWritesEveryFieldOfTheFieldMap) {
    using C = Configuration;
    using S = ombi::settings;
    // The rows cover three outcomes. Most fields are stored as sent. An absent flag, or an empty
    // language, app_uid or reminder version, leaves the old value: "es-ES" stays when "" is sent.
    // The brand, the two intervals and aurelin_advanced_controls_enabled are not written whatever
    // the record holds, so brand stays "Ombrisk Test" although "Other" was sent.
    const write_row rows[] = {
        {"autolaunch", nullptr, [](C& c) { c.mutable_autolaunch()->set_value(false); }, "autostart",
         "false"},
        {"autolaunch absent", [](S& s) { s.set_bool("autostart", false); }, [](C&) {}, "autostart",
         "false"},
        {"autolaunch absent leaves it on", [](S& s) { s.set_bool("autostart", true); },
         [](C& c) { c.mutable_onboarding_shown()->set_value(true); }, "autostart", "true"},
        {"language", nullptr,
         [](C& c) {
             // A language is stored when use_system_language is false, as here, or absent, as in
             // the next row. The case where it is true has a test of its own below.
             c.mutable_language()->set_value("fr-FR");
             c.mutable_use_system_language()->set_value(false);
         },
         "language", "\"fr-FR\""},
        {"language without use_system_language", nullptr,
         [](C& c) { c.mutable_language()->set_value("it-IT"); }, "language", "\"it-IT\""},
        {"language empty", [](S& s) { s.set_string("language", "es-ES"); },
         [](C& c) { c.mutable_language()->set_value(""); }, "language", "\"es-ES\""},
        {"onboarding_shown", nullptr, [](C& c) { c.mutable_onboarding_shown()->set_value(true); },
         "onboarding_shown", "true"},
        {"migration_shown", nullptr, [](C& c) { c.mutable_migration_shown()->set_value(true); },
         "migration_shown", "true"},
        {"seen_coach_marks", nullptr,
         [](C& c) {
             c.add_seen_coach_marks("home");
             c.add_seen_coach_marks("settings");
         },
         "seen_coach_marks", R"(["home","settings"])"},
        {"aurelin_advanced_controls_enabled", nullptr,
         [](C& c) { c.mutable_aurelin_advanced_controls_enabled()->set_value(true); },
         "aurelin_advanced_controls_enabled", "null"},
        {"brand", nullptr, [](C& c) { c.mutable_brand()->set_value("Other"); }, "brand",
         "\"Ombrisk Test\""},
        {"notifications_enabled", nullptr,
         [](C& c) { c.mutable_notifications_enabled()->set_value(false); }, "notifications_enabled",
         "false"},
        {"low_battery_notifications_enabled", nullptr,
         [](C& c) { c.mutable_low_battery_notifications_enabled()->set_value(false); },
         "low_battery_notifications_enabled", "false"},
        {"lock_notifications_enabled", nullptr,
         [](C& c) { c.mutable_lock_notifications_enabled()->set_value(false); },
         "lock_notifications_enabled", "false"},
        {"use_system_language", nullptr,
         [](C& c) { c.mutable_use_system_language()->set_value(false); }, "use_system_language",
         "false"},
        {"known_device_unitIds", nullptr,
         [](C& c) {
             c.add_known_device_unitids("4660");
             c.add_known_device_unitids("17");
         },
         "known_device_unitids", R"(["4660","17"])"},
        {"auto_update_enabled", nullptr,
         [](C& c) { c.mutable_auto_update_enabled()->set_value(false); }, "app_auto_update_enabled",
         "false"},
        {"first_run_update_sent", nullptr,
         [](C& c) { c.mutable_first_run_update_sent()->set_value(true); },
         "app_update_first_run_sent", "true"},
        {"app_uid", nullptr, [](C& c) { c.mutable_app_uid()->set_value("00ff"); }, "app_uid",
         "\"00ff\""},
        {"app_uid empty", [](S& s) { s.set_string("app_uid", "00ff"); },
         [](C& c) { c.mutable_app_uid()->set_value(""); }, "app_uid", "\"00ff\""},
        {"auto_update_check_interval", nullptr,
         [](C& c) { c.mutable_auto_update_check_interval()->set_value(5); },
         "app_auto_update_check_interval", "null"},
        {"auto_update_initial_check_interval", nullptr,
         [](C& c) { c.mutable_auto_update_initial_check_interval()->set_value(5); },
         "app_auto_update_initial_check_interval", "null"},
        {"auto_update_reminder_version", nullptr,
         [](C& c) { c.mutable_auto_update_reminder_version()->set_value("1.3.0"); },
         "app_auto_update_reminder_version", "\"1.3.0\""},
        {"auto_update_reminder_version empty",
         [](S& s) { s.set_string("app_auto_update_reminder_version", "1.2.0"); },
         [](C& c) { c.mutable_auto_update_reminder_version()->set_value(""); },
         "app_auto_update_reminder_version", "\"1.2.0\""},
    };
    start();
    // Counts the SETs of all rows so far. The fixture's list of broadcasts is not emptied between
    // rows, so the number to wait for grows with it.
    std::size_t sent = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.field);
        store().reset();
        store().set_string("brand", stored_brand);
        if (row.before)
            row.before(store());
        // A new record for each row; a reused one would carry the fields of earlier rows into this
        // SET.
        Configuration c;
        row.fill(c);
        const auto reply = set_configuration(c);
        ASSERT_TRUE(reply);
        // Fields that SET does not write are passed over without an error: a record holding just a
        // brand still succeeds.
        EXPECT_EQ(reply->result_code(), Result::SUCCESS);
        EXPECT_EQ(stored(row.key), row.expected);
        ++sent;
        // Each write is announced with the record as it was sent.
        ASSERT_TRUE(wait_for_broadcasts(sent));
        Configuration announced;
        // Each row sends one SET and waits for its broadcast before the next row starts, so the
        // last broadcast belongs to this row.
        ASSERT_TRUE(broadcasts().back().payload().UnpackTo(&announced));
        // The comparison is with the record sent, not with the store: the brand row announces
        // "Other" although the stored brand did not change.
        EXPECT_EQ(configuration_text(announced), configuration_text(c));
    }
}

// A repeated field has no presence in protobuf, so an empty list cannot be told from one that was
// not sent. A SET without key_value entries therefore replaces both lists, here with nothing,
// while an absent wrapper leaves its setting alone. A writer that wants to keep the lists has to
// send them along.
TEST_F(ConfigurationEndpoint, SetOfAnEmptyConfigurationClearsBothListsAndIsAnnounced) {
    start();
    store().set_string_list("seen_coach_marks", {"home"});
    store().set_string_list("known_device_unitids", {"1"});
    store().set_bool("onboarding_shown", true);
    const auto reply = set_configuration(Configuration());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_code(), Result::SUCCESS);
    EXPECT_EQ(stored("seen_coach_marks"), "[]");
    EXPECT_EQ(stored("known_device_unitids"), "[]");
    // Stays true because the absent wrapper means no change.
    EXPECT_EQ(stored("onboarding_shown"), "true");
    ASSERT_TRUE(wait_for_broadcasts(1));
    const Message b = broadcasts().front();
    EXPECT_EQ(b.verb(), Message::BROADCAST);
    EXPECT_EQ(b.path(), "/configuration");
    Configuration announced;
    ASSERT_TRUE(b.payload().UnpackTo(&announced));
    // Zero bytes means that no field is set: the announcement was not filled up with the values
    // now in the store.
    EXPECT_EQ(announced.ByteSizeLong(), 0u);
}

// One kind of value that a key_value entry can carry.
struct key_value_row {
    const char* what;
    // Sets the value alone; the test has already given the entry its key.
    std::function<void(KeyValue&)> fill;
    std::string expected; // the stored JSON of "kv_key"
};

TEST_F(ConfigurationEndpoint, SetWithKeyValueEntriesChangesOnlyThoseKeys) {
    // The last row leaves the entry without a value. Such an entry writes nothing, so the key
    // reads as null, and the SET still succeeds.
    const key_value_row rows[] = {
        {"bool", [](KeyValue& kv) { kv.set_bool_value(true); }, "true"},
        {"double", [](KeyValue& kv) { kv.set_double_value(2.5); }, "2.5"},
        {"int", [](KeyValue& kv) { kv.set_int_value(-42); }, "-42"},
        {"string", [](KeyValue& kv) { kv.set_string_value("text"); }, "\"text\""},
        {"no value", [](KeyValue&) {}, "null"},
    };
    start();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        store().reset();
        // Both lists are filled beforehand because the record below sends none. If the typed
        // fields were applied after all, both would end up as [].
        store().set_string_list("seen_coach_marks", {"home"});
        store().set_string_list("known_device_unitids", {"1"});
        Configuration c;
        // Typed fields beside the entries are not applied.
        c.mutable_onboarding_shown()->set_value(true);
        c.mutable_autolaunch()->set_value(false);
        KeyValue* kv = c.add_key_value();
        kv->set_key("kv_key");
        row.fill(*kv);
        const auto reply = set_configuration(c);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result_code(), Result::SUCCESS);
        EXPECT_EQ(stored("kv_key"), row.expected);
        // Would be "true" if the typed field beside the entry had been applied; null shows that
        // the key was not written at all.
        EXPECT_EQ(stored("onboarding_shown"), "null");
        EXPECT_EQ(stored("autostart"), "null");
        EXPECT_EQ(stored("seen_coach_marks"), R"(["home"])");
        EXPECT_EQ(stored("known_device_unitids"), R"(["1"])");
    }
}

TEST_F(ConfigurationEndpoint, SetAppliesSeveralEntriesInOrder) {
    start();
    Configuration c;
    // Two entries for one key: they are applied in the order of the record, so "second" overwrites
    // "first". Checking all entries and writing them in another order would break this.
    for (const char* value : {"first", "second"}) {
        KeyValue* kv = c.add_key_value();
        kv->set_key("same");
        kv->set_string_value(value);
    }
    // An entry with another key after the repeated one is still applied.
    KeyValue* other = c.add_key_value();
    other->set_key("other");
    other->set_bool_value(false);
    ASSERT_TRUE(set_configuration(c));
    EXPECT_EQ(stored("same"), "\"second\"");
    EXPECT_EQ(stored("other"), "false");
}

// The known unit ids change by their own entries: an added id joins the stored list once, at
// its end, a removed one leaves it, and nothing else of the record is read, so that a writer
// needs no copy of the list (or of the record) read earlier.
TEST_F(ConfigurationEndpoint, KnownUnitIdsChangeByTheirOwnEntries) {
    struct known_row {
        const char* what;
        Message::Verb verb;
        std::vector<std::string> ids;
        std::string before; // stored JSON, "" for none
        // The stored JSON after the call; "null" means that the key is still missing.
        std::string after;
    };
    // Adding 1, 2, 2 to ["1"] finds 1 already there, appends the first 2 and then finds it for the
    // second, giving ["1","2"]. A stored value that is no list counts as empty, so adding 7
    // replaces it. Removing from a missing list leaves it missing; no empty list is created.
    const known_row rows[] = {
        {"added to none", Message::SET, {"4660"}, "", R"(["4660"])"},
        {"added at the end", Message::SET, {"2", "3"}, R"(["1"])", R"(["1","2","3"])"},
        {"added once", Message::SET, {"1", "2", "2"}, R"(["1"])", R"(["1","2"])"},
        {"over another value", Message::SET, {"7"}, R"("not a list")", R"(["7"])"},
        {"removed", Message::REMOVE, {"2"}, R"(["1","2","3"])", R"(["1","3"])"},
        // A list written whole (or by hand) may hold an id twice: none of it stays.
        {"removed with its copy", Message::REMOVE, {"2"}, R"(["1","2","2"])", R"(["1"])"},
        {"removed, copies apart", Message::REMOVE, {"2"}, R"(["2","1","2","3"])", R"(["1","3"])"},
        {"removed, not there", Message::REMOVE, {"9"}, R"(["1"])", R"(["1"])"},
        {"removed from none", Message::REMOVE, {"9"}, "", "null"},
    };
    start();
    std::size_t announced = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears just the key under test; the two neighbouring settings are set anew for each row
        // further down.
        store().remove("known_device_unitids");
        // An empty text stands for no stored value. It is also no valid JSON, so it must not reach
        // the parser.
        if (!row.before.empty()) {
            // The parsed type picks the setter, as the store has one for lists and one for texts.
            // This lets a row start from a text where a list belongs.
            const auto before = nlohmann::json::parse(row.before);
            if (before.is_array())
                store().set_string_list("known_device_unitids", before);
            else
                store().set_string("known_device_unitids", before);
        }
        // Two neighbours that a write of the whole record would change: the record has no coach
        // marks, which would clear that list, and it carries notifications_enabled as true.
        store().set_string_list("seen_coach_marks", {"home"});
        store().set_bool("notifications_enabled", false);
        Configuration c;
        for (const auto& id : row.ids)
            c.add_known_device_unitids(id);
        // Typed fields beside the ids are not applied.
        c.mutable_notifications_enabled()->set_value(true);
        const auto reply =
            ombi::testing::call_route(row.verb, "/configuration/known_device_unitids", &c);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result_code(), Result::SUCCESS) << reply->result_what();
        EXPECT_EQ(stored("known_device_unitids"), row.after);
        EXPECT_EQ(stored("seen_coach_marks"), R"(["home"])");
        EXPECT_EQ(stored("notifications_enabled"), "false");
        // Announced on its own path as it came.
        ASSERT_TRUE(wait_for_broadcasts(++announced));
        // Every row adds one announcement, also those that leave the list as it was, such as
        // removing 9 from ["1"]. The last broadcast is therefore this row's.
        const Message b = broadcasts().back();
        EXPECT_EQ(b.path(), "/configuration/known_device_unitids");
        Configuration said;
        ASSERT_TRUE(b.payload().UnpackTo(&said));
        // The whole record comes back, including the repeated id of the row that sends 1, 2, 2 and
        // the notifications_enabled that the handler did not apply.
        EXPECT_TRUE(MessageDifferencer::Equals(said, c));
    }
    // A payload of another type changes nothing.
    store().set_string_list("known_device_unitids", {"1"});
    // Even with no field set it is packed under its own type name, and that name is what gets it
    // refused.
    ombi::protocol::devices::Device_Info other;
    const auto refused =
        ombi::testing::call_route(Message::SET, "/configuration/known_device_unitids", &other);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->result_code(), Result::INVALID_ARG);
    EXPECT_EQ(stored("known_device_unitids"), R"(["1"])");
}

// The pipe's name is taken at the next start; one that can name no pipe would leave that start
// without its API, and so with nothing to set it back through. Such a name is refused with the
// whole record, and the value before it stays.
TEST_F(ConfigurationEndpoint, AnAgentServerThatNamesNoPipeIsRefusedAndTheOldOneKept) {
    // A value for agentServer that must be refused, with the exact text the caller gets.
    struct pipe_row {
        const char* what;
        std::function<void(KeyValue&)> fill;
        std::string said; // the reply's text
    };
    const pipe_row rows[] = {
        {"a slash", [](KeyValue& kv) { kv.set_string_value("a/b"); },
         "agentServer refused: invalid pipe name: a/b"},
        {"a way up", [](KeyValue& kv) { kv.set_string_value("../../run/x"); },
         "agentServer refused: invalid pipe name: ../../run/x"},
        {"the folder above", [](KeyValue& kv) { kv.set_string_value("\\\\.\\pipe\\.."); },
         "agentServer refused: invalid pipe name: .."},
        {"a line break", [](KeyValue& kv) { kv.set_string_value("agent\nforged"); },
         "agentServer refused: invalid pipe name: agent\\x0aforged"},
        {"nothing", [](KeyValue& kv) { kv.set_string_value(""); },
         "agentServer refused: invalid pipe name: "},
        {"no text", [](KeyValue& kv) { kv.set_bool_value(true); },
         "agentServer refused: it takes a text"},
    };
    start();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The value that has to survive the refusal, written for each row so that no row depends
        // on the one before it.
        store().set_string("agentServer", "ombrisk_wemb_agent-before");
        store().set_bool("notifications_enabled", true);
        const std::size_t announced = broadcasts().size();
        Configuration c;
        // A valid change stands ahead of the bad entry on purpose. A handler that checked each
        // entry just before writing it would have stored false here before it reached agentServer,
        // so the whole record has to be checked first.
        KeyValue* first = c.add_key_value();
        first->set_key("notifications_enabled");
        first->set_bool_value(false);
        KeyValue* pipe = c.add_key_value();
        pipe->set_key("agentServer");
        row.fill(*pipe);
        const auto reply = set_configuration(c);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result_code(), Result::INVALID_ARG);
        EXPECT_EQ(reply->result_what(), row.said);
        EXPECT_EQ(stored("agentServer"), "\"ombrisk_wemb_agent-before\"");
        EXPECT_EQ(stored("notifications_enabled"), "true") << "an entry before it was written";
        // The texts of the rows differ, so each must be found in the log exactly once, although
        // the log collects the refusals of all rows.
        EXPECT_EQ(log_->count("SET /configuration refused: " + row.said + "\n"), 1);
        EXPECT_EQ(broadcasts().size(), announced);
    }
    // A name the start can serve is stored and announced; one with no value changes nothing.
    Configuration good;
    KeyValue* pipe = good.add_key_value();
    pipe->set_key("agentServer");
    pipe->set_string_value("\\\\.\\pipe\\ombrisk_wemb_agent-other");
    // A second entry for the same key but without a value: it is neither refused nor does it undo
    // the name set by the entry before it.
    good.add_key_value()->set_key("agentServer");
    const auto reply = set_configuration(good);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_code(), Result::SUCCESS) << reply->result_what();
    EXPECT_EQ(stored("agentServer"), R"("\\\\.\\pipe\\ombrisk_wemb_agent-other")");
    // The first announcement of this test, since the refused records sent none.
    EXPECT_TRUE(wait_for_broadcasts(1));
}

// Three different languages keep the cases apart: es-ES is stored before, fr-FR is sent, and GET
// reports the system's. The flag in the same record decides about the language, so the outcome is
// the flag stored and es-ES left in place.
TEST_F(ConfigurationEndpoint, ALanguageBesideTheSystemLanguageIsNotStored) {
    start();
    store().set_string("language", "es-ES");
    Configuration c;
    c.mutable_language()->set_value("fr-FR");
    c.mutable_use_system_language()->set_value(true);
    ASSERT_TRUE(set_configuration(c));
    EXPECT_EQ(stored("use_system_language"), "true");
    EXPECT_EQ(stored("language"), "\"es-ES\"");
    // Neither the stored nor the sent language: with the flag on, GET gives the system's.
    EXPECT_EQ(get_configuration().language().value(), system_language);
    // The announcement carries what was sent, not what a read gives now.
    ASSERT_TRUE(wait_for_broadcasts(1));
    Configuration announced;
    ASSERT_TRUE(broadcasts().front().payload().UnpackTo(&announced));
    EXPECT_EQ(announced.language().value(), "fr-FR");
}

TEST_F(ConfigurationEndpoint, APayloadOfAnotherTypeOrNoneChangesNothingAndIsNotAnnounced) {
    start();
    store().set_string_list("seen_coach_marks", {"home"});
    ombi::protocol::devices::Device_Info other;
    other.set_id("x");
    // The null pointer stands for a SET that carries no payload at all.
    const google::protobuf::Message* payloads[] = {&other, nullptr};
    for (const auto* payload : payloads) {
        SCOPED_TRACE(payload ? "another type" : "no payload");
        const auto reply = call(Message::SET, payload);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result_code(), Result::INVALID_ARG);
        // The reply gives just the code; the reason goes to the log. A refused agentServer
        // differs, as its reply carries the text as well.
        EXPECT_EQ(reply->result_what(), "");
        // A failed unpack must not pass for an empty record, because an empty record would clear
        // this list.
        EXPECT_EQ(stored("seen_coach_marks"), R"(["home"])");
    }
    // The log entry names the type that arrived by its type URL, or says "none" when there was no
    // payload. The nested protobuf message Device.Info is the C++ class Device_Info.
    EXPECT_EQ(log_->count("SET /configuration refused: the payload is no "
                          "ombi.protocol.application.Configuration "
                          "(type.googleapis.com/ombi.protocol.devices.Device.Info)\n"),
              1);
    EXPECT_EQ(log_->count("SET /configuration refused: the payload is no "
                          "ombi.protocol.application.Configuration (none)\n"),
              1);
    // A good write after them is the first and only announcement.
    Configuration good;
    good.mutable_onboarding_shown()->set_value(true);
    ASSERT_TRUE(set_configuration(good));
    ASSERT_TRUE(wait_for_broadcasts(1));
    // One copy serves both the count and the record, so the two checks look at the same state.
    const auto seen = broadcasts();
    ASSERT_EQ(seen.size(), 1u);
    Configuration announced;
    ASSERT_TRUE(seen.front().payload().UnpackTo(&announced));
    EXPECT_TRUE(MessageDifferencer::Equals(announced, good));
}

TEST_F(ConfigurationEndpoint, RemoveWithoutEntriesResetsEverySetting) {
    start();
    // A flag away from its default, a list, and a key that belongs to no typed field: the reset
    // must take all three.
    store().set_bool("autostart", false);
    store().set_string_list("known_device_unitids", {"1"});
    store().set_string("anything", "x");
    const auto reply = remove_configuration(Configuration());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_code(), Result::SUCCESS);
    // The brand was stored by the fixture and goes too; the reset makes no exception for it.
    for (const char* key : {"autostart", "known_device_unitids", "anything", "brand"})
        EXPECT_EQ(stored(key), "null") << key;
    // With its key gone, autolaunch reads as its default true again, not as the false stored
    // above.
    EXPECT_TRUE(get_configuration().autolaunch().value());
}

// The presence of a single key_value entry changes what REMOVE means: with one, the named keys go;
// with none, the whole store is reset.
TEST_F(ConfigurationEndpoint, RemoveWithEntriesRemovesOnlyThoseKeys) {
    start();
    store().set_bool("autostart", false);
    store().set_string("a", "1");
    store().set_string("b", "2");
    Configuration c;
    c.add_key_value()->set_key("a");
    KeyValue* with_value = c.add_key_value();
    with_value->set_key("autostart");
    with_value->set_bool_value(true); // values are ignored
    const auto reply = remove_configuration(c);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_code(), Result::SUCCESS);
    EXPECT_EQ(stored("a"), "null");
    // Null and not true: the value in the entry is not written in place of the old one.
    EXPECT_EQ(stored("autostart"), "null");
    EXPECT_EQ(stored("b"), "\"2\"");
    // The fixture's brand and the key "b" are still there, which shows that no full reset took
    // place.
    EXPECT_EQ(stored("brand"), "\"Ombrisk Test\"");
}

TEST_F(ConfigurationEndpoint, RemoveWithAPayloadOfAnotherTypeFailsAndChangesNothing) {
    start();
    store().set_string("a", "1");
    ombi::protocol::devices::Device_Info other;
    // The payload has no entries that could be read. If it were taken for an empty Configuration,
    // the call would reset every setting, so it has to fail before anything is removed.
    const auto reply = call(Message::REMOVE, &other);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_code(), Result::INVALID_ARG);
    EXPECT_EQ(stored("a"), "\"1\"");
}

// Shows an absence without waiting for a timeout. The marker SET comes last and the handlers run
// one at a time, so once its broadcast has arrived, one from the earlier GET or REMOVE would have
// been counted as well.
TEST_F(ConfigurationEndpoint, NothingIsAnnouncedForGetOrRemove) {
    start();
    get_configuration();
    ASSERT_TRUE(remove_configuration(Configuration()));
    Configuration marker;
    marker.mutable_migration_shown()->set_value(true);
    ASSERT_TRUE(set_configuration(marker));
    ASSERT_TRUE(wait_for_broadcasts(1));
    EXPECT_EQ(broadcasts().size(), 1u);
}

TEST_F(ConfigurationEndpoint, AListSettingHoldingAnotherValueReadsAsEmpty) {
    start();
    for (const char* key : {"known_device_unitids", "seen_coach_marks"}) {
        SCOPED_TRACE(key);
        store().reset();
        store().set_string("brand", stored_brand);
        // As a hand-edited file can hold it: an entry of a list's key is refused.
        store().set_string(key, "not a list");
        // Uses the plain call to see the result code: one unreadable setting must not make the
        // whole GET fail.
        const auto reply = call(Message::GET, nullptr);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result_code(), Result::SUCCESS) << reply->result_what();
        Configuration read;
        ASSERT_TRUE(reply->try_unpack_payload(read));
        // Both lists are checked in each round: one key holds the text, the other is missing after
        // the reset, and both read as empty.
        EXPECT_EQ(read.known_device_unitids_size(), 0);
        EXPECT_EQ(read.seen_coach_marks_size(), 0);
        // The next write of the lists replaces the value.
        Configuration lists;
        // Both lists are sent, since a SET replaces both and would empty one that was left out.
        lists.add_known_device_unitids("1");
        lists.add_seen_coach_marks("home");
        ASSERT_TRUE(set_configuration(lists));
        EXPECT_EQ(get_configuration().known_device_unitids_size(), 1);
        EXPECT_EQ(get_configuration().seen_coach_marks_size(), 1);
    }
    // Exactly one GET meets the bad value of this key. The SET that follows replaces it, so the
    // later reads in the first round log nothing, and in the second round the key is missing after
    // the reset. The text in brackets is the JSON library's own error for a value of the wrong
    // type.
    EXPECT_EQ(
        log_->count("The setting known_device_unitids holds no list of texts ([json.exception."
                    "type_error.302] type must be array, but is string); it reads as empty\n"),
        1);
}

// A suite of its own for the store that starts from its backup file; the other tests call start()
// without that argument.
class ConfigurationFromBackup : public configuration_fixture {};

TEST_F(ConfigurationFromBackup, OnlyFalseClearsTheLoadedFromBackupFlag) {
    start(/*from_backup=*/true);
    ASSERT_TRUE(store().loaded_from_backup());
    EXPECT_TRUE(get_configuration().settings_loaded_from_backup().value());

    // A client that sends back what it read also sends true. This must not change the flag, and
    // neither must a record without the field.
    Configuration claim;
    claim.mutable_settings_loaded_from_backup()->set_value(true);
    ASSERT_TRUE(set_configuration(claim));
    EXPECT_TRUE(store().loaded_from_backup());

    Configuration absent;
    ASSERT_TRUE(set_configuration(absent));
    EXPECT_TRUE(store().loaded_from_backup());

    // An explicit false is the one value that takes effect: it clears the flag in the store, and
    // the next GET reports false too.
    Configuration acknowledge;
    acknowledge.mutable_settings_loaded_from_backup()->set_value(false);
    ASSERT_TRUE(set_configuration(acknowledge));
    EXPECT_FALSE(store().loaded_from_backup());
    EXPECT_FALSE(get_configuration().settings_loaded_from_backup().value());
}

} // namespace
} // namespace ombi::configuration::testing
