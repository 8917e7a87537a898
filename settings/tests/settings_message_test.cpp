/*
 * Checks how a store turns JSON into protobuf messages and back. A table of stored values is
 * written to the settings file, with a new store reading it for each row, and a last step sends a
 * message through set_message and get_message within one store.
 */
#include <nlohmann/json.hpp>

#include <ombi/protocol/corvel.pb.h>

#include "settings_fixture.h"

namespace {

class SettingsMessage : public SettingsTest {};

TEST_F(SettingsMessage, GetMessageReadsObjectsAndTextsAndKeepsTheDefaultOtherwise) {
    struct row {
        const char* name;
        nlohmann::json stored; // null: the key is left out
        bool read;
        const char* version;
    };
    // A value may be an object or a string holding JSON text. A failed read must leave the message
    // as it was: the row with "extra" has a valid versionNumber "y", yet "default" has to remain.
    const row rows[] = {
        {"missing", nullptr, false, "default"},
        {"object", nlohmann::json{{"enabled", true}, {"versionNumber", "2019.12"}}, true,
         "2019.12"},
        {"text", R"({"versionNumber":"x","config":{"testing":{"jobName":"j"}}})", true, "x"},
        {"a number", 5, false, "default"},
        {"a member it lacks", nlohmann::json{{"versionNumber", "y"}, {"extra", 1}}, false,
         "default"},
        {"text that is no JSON", "{", false, "default"},
        {"a member of the wrong type", nlohmann::json{{"enabled", nlohmann::json::array({1})}},
         false, "default"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        nlohmann::json file = nlohmann::json::object();
        if (!r.stored.is_null())
            file["analytics"] = r.stored;
        put(settings_file(), file.dump());
        auto store = make_store();
        ombi::protocol::corvel::Settings message;
        // Set beforehand so that a message cleared or half filled by a failed read shows up.
        message.set_version_number("default");
        EXPECT_EQ(store->get_message("analytics", message), r.read);
        EXPECT_EQ(message.version_number(), r.version);
    }
    // What set_message stores comes back whole.
    auto store = make_store();
    ombi::protocol::corvel::Settings written;
    written.set_enabled(true);
    written.mutable_config()->mutable_testing()->set_job_name("nightly");
    // The file still holds the last row's unusable value under this key, which the new message
    // replaces.
    store->set_message("analytics", written);
    ombi::protocol::corvel::Settings back;
    ASSERT_TRUE(store->get_message("analytics", back));
    EXPECT_TRUE(back.enabled());
    EXPECT_EQ(back.config().testing().job_name(), "nightly");
}

} // namespace
