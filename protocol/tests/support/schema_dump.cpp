/*
 * Turns the descriptors of linked protobuf files into plain text and counts their types. A caller
 * gets a descriptor by name from the generated pool, then passes it to the dump or the counters.
 * The dump writes the file's header lines, its top-level enums and then its messages, recursing
 * into nested types. Everything is visited by descriptor index, so declaration order shapes the
 * text and moving a declaration changes it.
 */
#include "support/schema_dump.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <sstream>

namespace ombi::protocol::testing {

namespace pb = google::protobuf;

const std::vector<std::string>& schema_files() {
    static const std::vector<std::string> files = {
        "ombi/protocol/devices.proto",
        "ombi/protocol/corvel.proto",
        "ombi/protocol/crash_reporting.proto",
        "ombi/protocol/util.proto",
        "ombi/protocol/updates.proto",
        "ombi/protocol/application.proto",
        "ombi/protocol/integrations.proto",
        "ombi/protocol/message.proto",
        "ombi/protocol/api.proto",
        "ombi/protocol/devices_support.proto",
        "ombi/protocol/profiles_v2.proto",
        "ombi/protocol/onboard_profiles.proto",
        "ombi/protocol/settings.proto",
        "ombi/protocol/mouse.proto",
        "ombi/protocol/microphone.proto",
        "ombi/protocol/audio.proto",
        "ombi/protocol/firmware_lighting.proto",
        "ombi/protocol/lighting_support.proto",
        "ombi/protocol/applications.proto",
        "ombi/protocol/community.proto",
        "ombi/protocol/macros.proto",
        "ombi/protocol/input_tracker.proto",
        "ombi/protocol/media.proto",
    };
    return files;
}

const pb::FileDescriptor* find_schema_file(const std::string& name) {
    return pb::DescriptorPool::generated_pool()->FindFileByName(name);
}

namespace {

// Messages and enums give their full name, so pointing a field at another type shows in the dump;
// scalars give the schema keyword, such as int32.
std::string type_of(const pb::FieldDescriptor& field) {
    switch (field.type()) {
    case pb::FieldDescriptor::TYPE_MESSAGE:
    case pb::FieldDescriptor::TYPE_GROUP: return field.message_type()->full_name();
    case pb::FieldDescriptor::TYPE_ENUM: return field.enum_type()->full_name();
    default: return field.type_name();
    }
}

void dump_enum(std::ostream& out, const pb::EnumDescriptor& e) {
    out << "  enum " << e.full_name() << "\n";
    for (int i = 0; i < e.value_count(); ++i) {
        out << "    " << e.value(i)->name() << " = " << e.value(i)->number() << "\n";
    }
}

void dump_field(std::ostream& out, const pb::FieldDescriptor& f) {
    out << "    " << f.number() << " " << f.name() << " ";
    // A map field is also a repeated field of a synthesized entry message, so this test must come
    // before is_repeated. For example, map<string, int32> counts = 3 gives "3 counts map<string,
    // int32> json=counts".
    if (f.is_map()) {
        out << "map<" << type_of(*f.message_type()->map_key()) << ", "
            << type_of(*f.message_type()->map_value()) << ">";
    } else {
        out << (f.is_repeated() ? "repeated " : "") << type_of(f);
    }
    out << " json=" << f.json_name();
    // Null for the synthetic oneof that protobuf makes for a proto3 optional field, so only oneofs
    // written in the schema are named.
    if (const pb::OneofDescriptor* oneof = f.real_containing_oneof()) {
        out << " oneof=" << oneof->name();
    }
    if (f.options().deprecated())
        out << " deprecated";
    out << "\n";
}

void dump_message(std::ostream& out, const pb::Descriptor& m) {
    if (m.options().map_entry())
        return;
    out << "  message " << m.full_name() << "\n";
    for (int i = 0; i < m.field_count(); ++i)
        dump_field(out, *m.field(i));
    // Nested types keep the same indentation as top-level ones; their full names show where they
    // belong.
    for (int i = 0; i < m.enum_type_count(); ++i)
        dump_enum(out, *m.enum_type(i));
    for (int i = 0; i < m.nested_type_count(); ++i)
        dump_message(out, *m.nested_type(i));
}

// Counts the message itself plus its descendants: one with a nested message and a map field gives
// 1 + 1 + 0 = 2.
int count_nested(const pb::Descriptor& m) {
    if (m.options().map_entry())
        return 0;
    int n = 1;
    for (int i = 0; i < m.nested_type_count(); ++i)
        n += count_nested(*m.nested_type(i));
    return n;
}

// Needs no map entry test, since synthesized entries declare no enums.
int count_nested_enums(const pb::Descriptor& m) {
    int n = m.enum_type_count();
    for (int i = 0; i < m.nested_type_count(); ++i)
        n += count_nested_enums(*m.nested_type(i));
    return n;
}

} // namespace

std::string dump_file(const pb::FileDescriptor& file) {
    std::ostringstream out;
    out << "file " << file.name() << "\n";
    out << "  syntax " << pb::FileDescriptor::SyntaxName(file.syntax()) << "\n";
    out << "  package " << file.package() << "\n";
    // Lists direct imports only, not what those files import in turn.
    for (int i = 0; i < file.dependency_count(); ++i) {
        out << "  import " << file.dependency(i)->name() << "\n";
    }
    for (int i = 0; i < file.enum_type_count(); ++i)
        dump_enum(out, *file.enum_type(i));
    for (int i = 0; i < file.message_type_count(); ++i)
        dump_message(out, *file.message_type(i));
    return out.str();
}

int count_messages(const pb::FileDescriptor& file) {
    int n = 0;
    for (int i = 0; i < file.message_type_count(); ++i)
        n += count_nested(*file.message_type(i));
    return n;
}

int count_enums(const pb::FileDescriptor& file) {
    int n = file.enum_type_count();
    for (int i = 0; i < file.message_type_count(); ++i)
        n += count_nested_enums(*file.message_type(i));
    return n;
}

} // namespace ombi::protocol::testing
