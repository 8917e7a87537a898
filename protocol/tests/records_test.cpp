// Wire-level behaviour of the shared records that their readers rely on:
// presence of wrappers, tagged members, oneofs, signs and packing.
#include "ombi/protocol/application.pb.h"
#include "ombi/protocol/community.pb.h"
#include "ombi/protocol/corvel.pb.h"
#include "ombi/protocol/devices.pb.h"
#include "ombi/protocol/firmware_lighting.pb.h"
#include "ombi/protocol/integrations.pb.h"
#include "ombi/protocol/lighting_support.pb.h"
#include "ombi/protocol/settings.pb.h"
#include "ombi/protocol/updates.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

namespace pb = google::protobuf;
namespace devices = ombi::protocol::devices;

// The builder returns a pointer to the protobuf base class, so records of unrelated types can
// share one table and one loop.
struct RecordWireRow {
    const char* what;
    std::function<std::unique_ptr<pb::Message>()> build;
    std::string bytes;
};

// T is named by the caller and F is deduced from the lambda, which can therefore take auto&. The
// lambda is captured by copy because the returned function is called long after make has returned.
// Every call creates a new T, fills it and hands ownership to the caller as a base pointer.
template <typename T, typename F>
std::function<std::unique_ptr<pb::Message>()> make(F fill) {
    return [fill] {
        auto message = std::make_unique<T>();
        fill(*message);
        return std::unique_ptr<pb::Message>(std::move(message));
    };
}

TEST(RecordWire, SerializesToTheExpectedBytes) {
    // Literals carry explicit lengths because several contain NUL bytes. In the first row 0x42 is
    // 8 * 8 + 2, a length-delimited field 8, and the 00 after it is the length of the wrapper's
    // body: false is the default and is not written inside, yet the wrapper itself still shows
    // that a value was set.
    const RecordWireRow rows[] = {
        {"a wrapper holding false is present: field 8 with an empty body",
         make<ombi::protocol::application::Configuration>(
             [](auto& m) { m.mutable_notifications_enabled()->set_value(false); }),
         std::string("\x42\x00", 2)},
        {"a device with only id and pid carries fields 1 and 2",
         make<devices::Device::Info>([](auto& m) {
             // The expected literal is split around "d1" because d is a hex digit and would run
             // into the \x02 escape before it. The pid 0x40 is below 128, so it fits in one varint
             // byte after tag 0x10.
             m.set_id("d1");
             m.set_pid(0x40);
         }),
         std::string("\x0a\x02"
                     "d1"
                     "\x10\x40",
                     6)},
        {"a tagged analytics event carries its type and the one member",
         make<ombi::protocol::corvel::BroadcastedEvent>([](auto& m) {
             // The type and the member are set separately; neither call sets the other. On the
             // wire they are 08 02 for the type and 1a 00 for an empty member in field 3.
             m.set_event_type(ombi::protocol::corvel::BroadcastedEvent::BATCH_EVENTS_SUBMITTED);
             m.mutable_batch_events_submitted();
         }),
         std::string("\x08\x02\x1a\x00", 4)},
        {"a download in progress carries result and percentage only",
         make<ombi::protocol::updates::DownloadResult>([](auto& m) {
             // Field 3 holds result 5 and field 4 holds 0x28, which is 40. Fields left at their
             // defaults add no bytes.
             m.set_result(ombi::protocol::updates::DownloadResult::DownloadInProgress);
             m.set_download_percentage(40);
         }),
         std::string("\x18\x05\x20\x28", 4)},
        {"a negative setting is a signed 64-bit varint",
         make<ombi::protocol::settings::KeyValue>([](auto& m) { m.set_int_value(-5); }),
         std::string("\x30\xfb\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11)},
        {"a wrapped platform holding 0 is present",
         make<devices::HostInfo::Platform::Settings>(
             [](auto& m) { m.mutable_auto_platform()->set_value(0); }),
         std::string("\x1a\x00", 2)},
        {"a platform setting without a platform is empty",
         make<devices::HostInfo::Platform::Settings>([](auto&) {}), ""},
        {"repeated enums are packed", make<devices::HostInfo::Platform::Descriptor>([](auto& m) {
             // Packing puts both values under one tag: field 2, length 2, then 1 for WINDOWS and 9
             // for TIZEN. Unpacked, the tag would be repeated as 10 01 10 09.
             m.add_type(devices::HostInfo::WINDOWS);
             m.add_type(devices::HostInfo::TIZEN);
         }),
         std::string("\x12\x02\x01\x09", 4)},
        {"the combined zone is the value 5632",
         make<ombi::protocol::firmware_lighting::Zone>([](auto& m) {
             // 5632 is 44 * 128, so its low seven bits are zero: the varint is 0x80, with only the
             // continuation bit set, followed by 0x2c, which is 44.
             m.set_zone_type(ombi::protocol::lighting_support::Zone::ZONE_COMBINED);
         }),
         std::string("\x08\x80\x2c", 3)},
    };
    for (const RecordWireRow& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<pb::Message> message = row.build();
        EXPECT_EQ(message->SerializeAsString(), row.bytes);
        // New() makes an empty message of the same concrete type as the row's, which the loop
        // knows only through the base class.
        std::unique_ptr<pb::Message> parsed(message->New());
        ASSERT_TRUE(parsed->ParseFromString(row.bytes));
        // Serializing the parsed message again shows that no field was lost or changed, without
        // needing typed accessors.
        EXPECT_EQ(parsed->SerializeAsString(), row.bytes);
    }
}

TEST(RecordWire, NegativeSettingKeepsItsSign) {
    ombi::protocol::settings::KeyValue value;
    value.set_key("app_auto_update_check_interval");
    value.set_int_value(-86400000);
    ombi::protocol::settings::KeyValue parsed;
    ASSERT_TRUE(parsed.ParseFromString(value.SerializeAsString()));
    // The value sits in a oneof, so the case is checked as well as the number: int_value() on
    // another case would just return 0.
    EXPECT_EQ(parsed.value_case(), ombi::protocol::settings::KeyValue::kIntValue);
    EXPECT_EQ(parsed.int_value(), -86400000);
}

// Setting a second member of a oneof drops the first, also after a round trip.
TEST(RecordOneofs, TheLastMemberSetWins) {
    // Members are named by strings and reached through reflection, so one loop can serve unrelated
    // record types. The prototypes are the static default instances; the table does not own them.
    const struct {
        const pb::Message* prototype;
        const char* first;
        const char* second;
    } rows[] = {
        {&ombi::protocol::integrations::InstanceInfo::default_instance(), "integration_guid",
         "integration_identifier"},
        {&ombi::protocol::firmware_lighting::Effect::default_instance(), "fixed_params",
         "kitt_params"},
        {&ombi::protocol::community::Blob::default_instance(), "url", "data_uri"},
        {&ombi::protocol::settings::KeyValue::default_instance(), "bool_value", "string_value"},
    };
    for (const auto& row : rows) {
        const pb::Descriptor* type = row.prototype->GetDescriptor();
        SCOPED_TRACE(type->full_name());
        const pb::FieldDescriptor* first = type->FindFieldByName(row.first);
        const pb::FieldDescriptor* second = type->FindFieldByName(row.second);
        // FindFieldByName returns null for a name the record does not have, so a renamed field
        // stops the test here instead of being dereferenced below.
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        std::unique_ptr<pb::Message> message(row.prototype->New());
        const pb::Reflection* reflection = message->GetReflection();
        // Handles message, bool and string members, the kinds used in the rows. Any other kind
        // would fall through to SetString, which aborts on a type mismatch, so a row with a new
        // kind needs its own branch. For a message member, creating it empty is enough to select
        // it.
        auto set = [&](const pb::FieldDescriptor* field) {
            if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
                reflection->MutableMessage(message.get(), field);
            } else if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_BOOL) {
                reflection->SetBool(message.get(), field, true);
            } else {
                reflection->SetString(message.get(), field, "x");
            }
        };
        set(first);
        set(second);
        std::unique_ptr<pb::Message> parsed(row.prototype->New());
        ASSERT_TRUE(parsed->ParseFromString(message->SerializeAsString()));
        // For a oneof member HasField tells whether it is the selected one, so a member holding
        // its default value would still count as present.
        EXPECT_FALSE(parsed->GetReflection()->HasField(*parsed, first));
        EXPECT_TRUE(parsed->GetReflection()->HasField(*parsed, second));
    }
}

// Names that look like typos are the names peers send; JSON must keep them.
TEST(RecordJson, OddNamesArePrintedAsPeersExpect) {
    // These messages are printed without the whitespace option, so the expected fragments have no
    // space after the colon.
    const struct {
        const char* what;
        std::function<std::unique_ptr<pb::Message>()> build;
        const char* expected;
    } rows[] = {
        {"capital I of unitIds", make<ombi::protocol::application::Configuration>([](auto& m) {
             m.add_known_device_unitids("a1");
         }),
         "\"knownDeviceUnitIds\":[\"a1\"]"},
        {"CamelCase update results", make<ombi::protocol::updates::DownloadResult>([](auto& m) {
             // Enum values are printed under their declared names with no case conversion, unlike
             // field names.
             m.set_result(ombi::protocol::updates::DownloadResult::PayloadAlreadyExists);
         }),
         "\"result\":\"PayloadAlreadyExists\""},
        {"persistantly with an a",
         make<devices::TestKeyInfo>([](auto& m) { m.set_is_persistantly_divertable(true); }),
         "\"isPersistantlyDivertable\":true"},
        {"digit kept in a layout name", make<devices::Device::Interface::Data>([](auto& m) {
             m.set_keyboard_layout(devices::Keyboard::INTERNATIONAL_2);
         }),
         "\"keyboardLayout\":\"INTERNATIONAL_2\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<pb::Message> message = row.build();
        std::string json;
        ASSERT_TRUE(pb::util::MessageToJsonString(*message, &json).ok());
        EXPECT_NE(json.find(row.expected), std::string::npos) << json;
        std::unique_ptr<pb::Message> back(message->New());
        ASSERT_TRUE(pb::util::JsonStringToMessage(json, back.get()).ok());
        // Comparing bytes after the JSON round trip shows that the parser accepts the odd spelling
        // too, and puts the value back in the same field.
        EXPECT_EQ(back->SerializeAsString(), message->SerializeAsString());
    }
}

} // namespace
