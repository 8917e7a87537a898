#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace google::protobuf {
class Message;
}

// The JSON mapping of protobuf messages: lowerCamelCase field names, enum values as names.
// Users link the protobuf library (through the schema library).

namespace ombi::util::protobuf {

// Empty text when the message cannot be printed (one log line on "util").
std::string to_string(const google::protobuf::Message& message, bool always_print_primitive_fields,
                      bool add_whitespace);

// to_string without whitespace, parsed back; null when the message cannot be printed.
nlohmann::json to_json(const google::protobuf::Message& message,
                       bool always_print_primitive_fields);

} // namespace ombi::util::protobuf
