#pragma once

#include <string>
#include <vector>

namespace google::protobuf {
class Descriptor;
class FileDescriptor;
} // namespace google::protobuf

namespace ombi::protocol::testing {

// Every schema file, in the order in which they register at start-up.
const std::vector<std::string>& schema_files();

// Looks a schema file up in the generated pool; null when it is not linked.
const google::protobuf::FileDescriptor* find_schema_file(const std::string& name);

// A stable text form of one file's descriptors: package, imports, every
// message (nested ones after their parent) with its fields, and every enum
// with its values. Map entry types are folded into their map fields.
std::string dump_file(const google::protobuf::FileDescriptor& file);

// Message types of a file, nested ones included and map entries left out.
int count_messages(const google::protobuf::FileDescriptor& file);
// Enums of a file, nested ones included.
int count_enums(const google::protobuf::FileDescriptor& file);

} // namespace ombi::protocol::testing
