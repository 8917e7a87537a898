// The protobuf JSON helpers of util live in a library that does not link protobuf itself,
// so their tests run here, beside their first user.
#include <gtest/gtest.h>

#include <google/protobuf/any.pb.h>
#include <nlohmann/json.hpp>

#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/platform/kit/logger_outputs.h>
#include <ombi/protocol/crash_reporting.pb.h>
#include <ombi/protocol/settings.pb.h>
#include <ombi/util/protobuf_utils.h>

namespace pb = ombi::util::protobuf;
namespace kit = ombi::platform::kit;

TEST(ProtobufJson, PrintOptions) {
    ombi::protocol::crash_reporting::Status status;
    status.set_enabled(true);
    ombi::protocol::settings::Error error;
    error.set_code(ombi::protocol::settings::Error::PERMISSIONS);
    ombi::protocol::settings::KeyValue kv;
    kv.set_key("k");
    // Protobuf's JSON mapping prints 64-bit integers as strings, so the row for kv expects "-3" in
    // quotes rather than a bare number.
    kv.set_int_value(-3);

    struct row {
        const google::protobuf::Message* message;
        bool all_fields;
        bool whitespace;
        const char* text;
    };
    // The same status is printed three ways. Without all_fields the unset fields are left out;
    // with it they appear with their default values, so versionNumber shows as "" and keyValue as
    // []. Names come out in lowerCamelCase, int_value as intValue.
    const row rows[] = {
        {&status, false, false, R"({"enabled":true})"},
        {&status, true, false,
         R"({"enabled":true,"userPrompted":false,"versionNumber":"","keyValue":[]})"},
        {&status, false, true, "{\n \"enabled\": true\n}\n"},
        {&error, false, false, R"({"code":"PERMISSIONS"})"},
        {&kv, false, false, R"({"key":"k","intValue":"-3"})"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(pb::to_string(*r.message, r.all_fields, r.whitespace), r.text) << r.text;

    EXPECT_EQ(pb::to_json(status, false), nlohmann::json::parse(R"({"enabled":true})"));
}

TEST(ProtobufJson, AMessageThatCannotBePrintedGivesEmptyTextAndAWarning) {
    kit::global_logger_mgr::reset();
    auto log = std::make_shared<kit::recording_logger>();
    kit::global_logger_mgr::create(5, 0, "t")->add_default_logger(log);
    // An Any prints as the message it wraps, so the printer must look up the type named in its
    // URL. No such type is registered, which makes the printing fail whatever the payload holds.
    google::protobuf::Any any;
    any.set_type_url("type.googleapis.com/no.such.Type");
    any.set_value(std::string("\x08\x01", 2));
    EXPECT_EQ(pb::to_string(any, false, false), "");
    EXPECT_TRUE(pb::to_json(any, false).is_null());
    ASSERT_FALSE(log->lines().empty());
    EXPECT_EQ(log->lines()[0].channel, "util");
    // rfind with position 0 tests for a prefix; what follows "Error code: " is left open.
    EXPECT_EQ(log->lines()[0].message.rfind("Couldn't parse proto to json string: Error code: ", 0),
              0u);
    kit::global_logger_mgr::reset();
}
