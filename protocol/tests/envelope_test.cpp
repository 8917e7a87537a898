/*
 * Pins down how the message envelope looks on the wire and in JSON. Small helpers turn a message
 * into JSON, read it back, or pass it through binary; the tests build messages, send them through
 * those helpers and compare fields, text or exact bytes. The first tests cover envelope fields,
 * result codes and enums. The later ones put a packed device record in the payload, compare it
 * with golden files, and check what happens when the payload type is wrong, never constructed in
 * C++ or unknown.
 */
#include "ombi/protocol/devices.pb.h"
#include "ombi/protocol/message.pb.h"
#include "ombi/testing/golden.h"

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

namespace pb = google::protobuf;
using ombi::protocol::Message;
using ombi::protocol::Result;
using ombi::protocol::devices::Device;
using ombi::testing::expect_matches_golden;

// PackFrom puts this prefix before the record's full name, and the tests that build a payload by
// hand must do the same.
const char kTypeUrlPrefix[] = "type.googleapis.com/";

// The whitespace option puts a space after each colon, and searches such as "\"code\": 7" depend
// on it. Fields without presence that hold their default value are left out of the text. A failed
// conversion is recorded as a test failure, but the function still returns whatever text it has.
std::string to_json(const pb::Message& message) {
    std::string out;
    pb::util::JsonPrintOptions options;
    options.add_whitespace = true;
    auto status = pb::util::MessageToJsonString(message, &out, options);
    EXPECT_TRUE(status.ok()) << status.ToString();
    return out;
}

// T cannot be deduced from the argument, so callers name it, as in from_json<Message>(json). A
// parse error fails the test without stopping it, so use JsonStringToMessage directly where an
// error is the expected outcome.
template <typename T>
T from_json(const std::string& json) {
    T message;
    auto status = pb::util::JsonStringToMessage(json, &message);
    EXPECT_TRUE(status.ok()) << status.ToString() << "\n" << json;
    return message;
}

template <typename T>
T reparsed(const T& message) {
    T copy;
    EXPECT_TRUE(copy.ParseFromString(message.SerializeAsString()));
    return copy;
}

// The bytes are a std::string built with an explicit length where needed, because wire data may
// contain NUL: "\x2a\x00" without its length 2 would shrink to one byte.
struct WireRow {
    const char* what;
    std::function<Message()> build;
    std::string bytes;
};

TEST(EnvelopeWire, SerializesToTheExpectedBytes) {
    // Each tag byte is the field number times 8 plus the wire type. For the path, 0x1a is 3 * 8 +
    // 2, a length-delimited field 3, followed by length 7 and the seven characters of "/routes".
    const WireRow rows[] = {
        {"all defaults", [] { return Message(); }, ""},
        {"GET /routes: tag, verb, tag, length, path",
         [] {
             Message m;
             m.set_verb(Message::GET);
             m.set_path("/routes");
             return m;
         },
         std::string("\x10\x01\x1a\x07/routes", 11)},
        {"a negative result code is a ten-byte varint",
         [] {
             Message m;
             // CONFLICT is -14: the first varint byte 0xf2 carries the low seven bits 0x72, which
             // is 128 - 14. Sign extension to 64 bits makes the varint ten bytes, so the result
             // body is 11 bytes (0x0b) with its tag.
             m.mutable_result()->set_code(Result::CONFLICT);
             return m;
         },
         std::string("\x2a\x0b\x08\xf2\xff\xff\xff\xff\xff\xff\xff\xff\x01", 13)},
        {"an empty result is present but has no body",
         [] {
             Message m;
             // Calling the mutable accessor is enough to create the submessage, even though
             // nothing is set in it.
             m.mutable_result();
             return m;
         },
         std::string("\x2a\x00", 2)},
    };
    for (const WireRow& row : rows) {
        SCOPED_TRACE(row.what);
        Message message = row.build();
        // Both directions are checked against the literal bytes, so an encoder and a decoder that
        // are wrong in the same way cannot hide each other.
        EXPECT_EQ(message.SerializeAsString(), row.bytes);
        Message parsed;
        ASSERT_TRUE(parsed.ParseFromString(row.bytes));
        EXPECT_TRUE(pb::util::MessageDifferencer::Equals(parsed, message));
    }
}

TEST(EnvelopeResult, CodesRoundTripThroughBinaryAndJson) {
    const struct {
        Result::Code code;
        const char* json_name;
    } rows[] = {
        {Result::CONFLICT, "CONFLICT"},         {Result::INVALID_ARG, "INVALID_ARG"},
        {Result::NO_SUCH_PATH, "NO_SUCH_PATH"}, {Result::FAULTED, "FAULTED"},
        {Result::SUCCESS, "SUCCESS"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json_name);
        Message message;
        message.set_path("/updates/check_now");
        message.mutable_result()->set_code(row.code);
        message.mutable_result()->set_what("why");

        EXPECT_EQ(reparsed(message).result().code(), row.code);

        std::string json = to_json(message);
        // A code equal to zero would be omitted from the JSON, so this search also requires every
        // listed code, SUCCESS included, to be non-zero.
        EXPECT_NE(json.find(std::string("\"code\": \"") + row.json_name + "\""), std::string::npos)
            << json;
        EXPECT_EQ(from_json<Message>(json).result().code(), row.code);
    }
}

// Enums are open: a number from a newer peer must survive and stay visible.
TEST(EnvelopeEnums, UndeclaredNumbersSurviveAndPrintAsNumbers) {
    // The accessors are stored as functions so that one loop can test fields of different enum
    // types; get returns int, since the values have no declared enumerator to compare with.
    const struct {
        const char* what;
        std::function<void(Message&)> set;
        std::function<int(const Message&)> get;
        int value;
        const char* json;
    } rows[] = {
        {"verb", [](Message& m) { m.set_verb(static_cast<Message::Verb>(42)); },
         [](const Message& m) { return static_cast<int>(m.verb()); }, 42, "\"verb\": 42"},
        {"negative result code",
         [](Message& m) { m.mutable_result()->set_code(static_cast<Result::Code>(-99)); },
         [](const Message& m) { return static_cast<int>(m.result().code()); }, -99,
         "\"code\": -99"},
        {"positive result code",
         [](Message& m) { m.mutable_result()->set_code(static_cast<Result::Code>(7)); },
         [](const Message& m) { return static_cast<int>(m.result().code()); }, 7, "\"code\": 7"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Message message;
        row.set(message);
        // The same number must come back from binary and from JSON, where a value without a name
        // is printed as a bare number.
        EXPECT_EQ(row.get(reparsed(message)), row.value);
        std::string json = to_json(message);
        EXPECT_NE(json.find(row.json), std::string::npos) << json;
        EXPECT_EQ(row.get(from_json<Message>(json)), row.value);
    }
}

TEST(EnvelopeEnums, JsonAcceptsVerbNamesAndRejectsUnknownNames) {
    EXPECT_EQ(from_json<Message>(R"({"verb": "BROADCAST"})").verb(), Message::BROADCAST);
    EXPECT_EQ(from_json<Message>(R"({"verb": "OPTIONS"})").verb(), Message::OPTIONS);
    Message message;
    // The parser is called directly because from_json would report the expected error as a
    // failure.
    EXPECT_FALSE(pb::util::JsonStringToMessage(R"({"verb": "PATCH"})", &message).ok());
}

TEST(EnvelopeJson, FieldNamesAreLowerCamelCase) {
    Message message;
    message.set_msg_id("42");
    message.set_origin("api");
    std::string json = to_json(message);
    // The id is a string field, so its digits stay quoted in JSON.
    EXPECT_NE(json.find("\"msgId\": \"42\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"origin\": \"api\""), std::string::npos) << json;
}

// Both device_arrival golden files are produced from these values, so changing one means updating
// both files. JSON shows the numbers in decimal: pid 0x5a07 appears as 23047.
Device::Info sample_device() {
    Device::Info info;
    info.set_id("dev00000001");
    info.set_pid(0x5a07);
    info.set_state(Device::ACTIVE);
    info.set_connection_type(Device::Interface::WIRELESS);
    info.set_device_type(Device::MOUSE);
    info.set_display_name("Wireless Mouse");
    info.set_receiver("rcv00000001");
    info.set_pairing_method(ombi::protocol::devices::Receiver::HALCYN);
    info.set_unit_id(0x1a2b3c4d);
    info.mutable_battery_status()->set_state_of_charge(85);
    info.mutable_battery_status()->set_charging_status(Device::BatteryStatus::DISCHARGING);
    auto* iface = info.add_active_interfaces();
    iface->set_type(Device::Interface::DEVIO);
    iface->set_keyboard_layout(ombi::protocol::devices::Keyboard::INTERNATIONAL_2);
    return info;
}

Message device_arrival() {
    Message message;
    message.set_msg_id("7");
    message.set_verb(Message::BROADCAST);
    message.set_path("/devices/arrival");
    // PackFrom stores the serialized record together with a type URL made from its full name;
    // readers choose the type to unpack from that URL.
    message.mutable_payload()->PackFrom(sample_device());
    return message;
}

TEST(EnvelopePayload, DeviceInfoIsPackedUnderItsFullName) {
    Message message = device_arrival();
    EXPECT_EQ(message.payload().type_url(),
              std::string(kTypeUrlPrefix) + "ombi.protocol.devices.Device.Info");
    expect_matches_golden("device_arrival.bin", message.SerializeAsString());
    expect_matches_golden("device_arrival.json", to_json(message));
}

TEST(EnvelopePayload, DeviceInfoRoundTripsThroughBinaryAndJson) {
    const Message original = device_arrival();
    // Both copies are made while the table is built, before any SCOPED_TRACE, so a conversion
    // failure there is reported without the row's name.
    const struct {
        const char* what;
        Message copy;
    } rows[] = {
        {"binary", reparsed(original)},
        {"json", from_json<Message>(to_json(original))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.copy.payload().type_url(), original.payload().type_url());
        Device::Info info;
        ASSERT_TRUE(row.copy.payload().UnpackTo(&info));
        EXPECT_TRUE(pb::util::MessageDifferencer::Equals(info, sample_device()));
        EXPECT_EQ(row.copy.path(), "/devices/arrival");
    }
}

TEST(EnvelopePayload, UnpackingIntoAnotherTypeFails) {
    Message message = device_arrival();
    Device::Info::Basic wrong;
    // UnpackTo compares the type name in the URL with the target's before parsing, so it fails
    // here even if the bytes would happen to parse as the other type.
    EXPECT_FALSE(message.payload().UnpackTo(&wrong));
    Result also_wrong;
    EXPECT_FALSE(message.payload().UnpackTo(&also_wrong));
}

// This binary never constructs a macro record; it is printable only because
// linking the schema registers every file.
TEST(EnvelopePayload, ARecordNoCodeConstructsStillPrintsWithItsFields) {
    Message message;
    message.set_verb(Message::SET);
    message.set_path("/macros/play");
    // The payload is written by hand, since there is no generated macro type here to pack. The
    // value literal is split before "Copy" because C is a hex digit and would otherwise be
    // absorbed into the \x04 escape. Its length is 2 + 4 + 2 + 4 = 12 bytes.
    message.mutable_payload()->set_type_url(std::string(kTypeUrlPrefix) +
                                            "ombi.protocol.macros.Macro");
    // type = KEYSTROKE (1); keystroke { code = 4 }; action_name = "Copy".
    message.mutable_payload()->set_value(std::string("\x08\x01\x12\x02\x08\x04\x72\x04"
                                                     "Copy",
                                                     12));

    std::string json = to_json(message);
    for (const char* expected :
         {"\"@type\": \"type.googleapis.com/ombi.protocol.macros.Macro\"",
          "\"type\": \"KEYSTROKE\"", "\"code\": 4", "\"actionName\": \"Copy\""}) {
        EXPECT_NE(json.find(expected), std::string::npos) << expected << " missing in\n" << json;
    }
    Message back = from_json<Message>(json);
    EXPECT_EQ(back.payload().type_url(), message.payload().type_url());
    // Byte equality holds because the handwritten fields are in ascending order 1, 2, 14, the
    // order in which the serializer writes them back.
    EXPECT_EQ(back.payload().value(), message.payload().value());
}

TEST(EnvelopePayload, APayloadOfAnUnknownTypeDoesNotPrint) {
    Message message;
    // Printing a payload needs the descriptor of its type to decode the value; with no such record
    // registered, the conversion returns an error.
    message.mutable_payload()->set_type_url(std::string(kTypeUrlPrefix) +
                                            "ombi.protocol.devices.NoSuchRecord");
    message.mutable_payload()->set_value("\x08\x01");
    std::string out;
    EXPECT_FALSE(pb::util::MessageToJsonString(message, &out).ok());
}

} // namespace
