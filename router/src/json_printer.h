#pragma once

#include <string>

namespace google::protobuf {
class Message;
} // namespace google::protobuf

namespace ombi::router::json {

// Writes the JSON form of a message exactly as the protobuf library's printer does with the
// options of the local API (whitespace added, default values printed, enums by name, field
// names in lowerCamelCase), byte for byte, but by walking the descriptors and reflection
// directly: the library's printer encodes the message, decodes it again through a type
// resolver and rebuilds a tree of every default on each call.
//
// False when the message holds something this printer leaves to the library (well-known
// types other than Any and the wrappers, an Any whose type or bytes it cannot read, text
// that is not UTF-8, nesting beyond a few dozen levels, a map inside an Any with more than
// one entry, whose order the library takes from the bytes); `out` is then unspecified and the
// caller asks the library.
bool print_message(const google::protobuf::Message& message, std::string& out);

} // namespace ombi::router::json
