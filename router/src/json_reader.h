#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace google::protobuf {
class Message;
} // namespace google::protobuf

namespace ombi::router::json {

// Reads a parsed JSON object into a message through reflection, giving exactly what the
// protobuf library's JSON parser gives for the same tree written out compactly, with unknown
// members refused and enum names matched exactly (or, with `upper_case_enums`, tried again
// in upper case when they match no value).
//
// It takes only what it is sure the library takes the same way: members named by their
// lowerCamelCase or schema names, numbers within range as JSON numbers (64-bit integers also
// as decimal strings), "NaN" and the infinities for floating point, enum names, standard
// base64, arrays, maps and wrappers. Anything else (and every error) makes it return false,
// leaving `message` partly filled: the caller clears it and asks the library, which then
// decides, and words any error, as it always has.
//
// Members named `skip` are passed over. The tree must be no deeper than MAX_JSON_DEPTH.
bool read_message(const nlohmann::json& object, google::protobuf::Message& message,
                  bool upper_case_enums, const char* skip = nullptr);

} // namespace ombi::router::json
