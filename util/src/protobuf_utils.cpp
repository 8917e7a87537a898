/*
 * Turns protobuf messages into JSON, as text or as a parsed nlohmann value. The parsed form is
 * made by printing the message to text first, so both share the same print options and failure
 * handling.
 */
#include <ombi/util/protobuf_utils.h>

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include <ombi/util/logging.h>

namespace ombi::util::protobuf {

std::string to_string(const google::protobuf::Message& message, bool always_print_primitive_fields,
                      bool add_whitespace) {
    google::protobuf::util::JsonPrintOptions options;
    options.add_whitespace = add_whitespace;
    options.always_print_primitive_fields = always_print_primitive_fields;
    options.always_print_enums_as_ints = false;
    // Field names come out in lowerCamelCase: user_name is printed as userName.
    options.preserve_proto_field_names = false;
    std::string text;
    try {
        const auto status = google::protobuf::util::MessageToJsonString(message, &text, options);
        if (!status.ok()) {
            // The copy gives the %s below a terminated string, whatever type message() returns.
            const std::string what(status.message());
            OMBI_LOG_WARNING(
                "util", "Couldn't parse proto to json string: Error code: %d Error message: %s\n",
                static_cast<int>(status.code()), what.c_str());
            return {};
        }
    } catch (const std::exception&) {
        return {};
    }
    return text;
}

nlohmann::json to_json(const google::protobuf::Message& message,
                       bool always_print_primitive_fields) {
    const std::string text = to_string(message, always_print_primitive_fields, false);
    // Empty text means the conversion failed, and parsing it would throw; the caller gets a JSON
    // null instead.
    if (text.empty())
        return nullptr;
    return nlohmann::json::parse(text);
}

} // namespace ombi::util::protobuf
