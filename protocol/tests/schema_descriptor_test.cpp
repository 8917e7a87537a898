// This binary names no generated type on purpose: everything it checks must
// be in the generated pool only because linking the schema library registers
// every file.
#include "ombi/testing/golden.h"
#include "support/schema_dump.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

namespace {

namespace pb = google::protobuf;
using ombi::protocol::testing::count_enums;
using ombi::protocol::testing::count_messages;
using ombi::protocol::testing::dump_file;
using ombi::protocol::testing::find_schema_file;
using ombi::protocol::testing::schema_files;
using ombi::testing::expect_matches_golden;

// Expected shape of one schema file. The file member is only the stem, which p() turns into the
// registered path; imports are full paths.
struct FileShape {
    const char* file;
    const char* package;
    std::vector<std::string> imports;
    int messages;
    int enums;
};

// Turns a stem into the name under which the file is registered, for example "settings" into
// "ombi/protocol/settings.proto".
std::string p(const char* stem) {
    return std::string("ombi/protocol/") + stem + ".proto";
}

// The table is built on the first call and then shared by reference, so callers must not expect a
// copy of their own. A new schema file needs a row here, and a new import, message or enum needs
// its row changed.
const std::vector<FileShape>& shapes() {
    static const std::vector<FileShape> rows = {
        {"message", "ombi.protocol", {"google/protobuf/any.proto"}, 5, 2},
        {"util", "ombi.protocol.util", {}, 15, 1},
        {"settings", "ombi.protocol.settings", {}, 3, 2},
        {"api", "ombi.protocol.api", {}, 1, 0},
        {"application", "ombi.protocol.application", {p("settings"), p("util")}, 1, 0},
        {"devices",
         "ombi.protocol.devices",
         {"google/protobuf/wrappers.proto", p("audio"), p("firmware_lighting"),
          p("lighting_support"), p("microphone"), p("mouse"), p("util")},
         109,
         32},
        {"corvel", "ombi.protocol.corvel", {"ombi/protocol/settings.proto"}, 20, 2},
        {"updates", "ombi.protocol.updates", {}, 4, 1},
        {"crash_reporting",
         "ombi.protocol.crash_reporting",
         {"ombi/protocol/settings.proto"},
         3,
         1},
        {"devices_support", "ombi.protocol.devices_support", {p("devices")}, 8, 1},
        {"profiles_v2",
         "ombi.protocol.profiles_v2",
         {p("community"), p("macros"), p("applications"), p("mouse"), p("devices")},
         24,
         1},
        {"onboard_profiles",
         "ombi.protocol.onboard_profiles",
         {p("mouse"), p("macros"), p("firmware_lighting"), p("util")},
         6,
         2},
        {"integrations", "ombi.protocol.integrations", {p("applications"), p("util")}, 45, 5},
        {"applications", "ombi.protocol.applications", {p("util")}, 14, 1},
        {"lighting_support", "ombi.protocol.lighting_support", {p("util")}, 13, 8},
        {"firmware_lighting",
         "ombi.protocol.firmware_lighting",
         {p("util"), p("lighting_support")},
         28,
         5},
        {"mouse", "ombi.protocol.mouse", {p("util"), p("firmware_lighting")}, 24, 2},
        {"audio", "ombi.protocol.audio", {}, 23, 19},
        {"microphone", "ombi.protocol.microphone", {}, 24, 5},
        {"macros",
         "ombi.protocol.macros",
         {p("devices"), p("media"), p("input_tracker"), p("util")},
         35,
         18},
        {"input_tracker", "ombi.protocol.input_tracker", {}, 7, 1},
        {"media", "ombi.protocol.media", {}, 0, 1},
        {"community", "ombi.protocol.community", {}, 17, 4},
    };
    return rows;
}

TEST(SchemaFiles, EveryFileHasItsPackageImportsAndTypeCounts) {
    // Looking up each row finds files that are in the table but not registered; comparing the
    // sizes finds the opposite case, a schema file without a row. The test stops here on a
    // mismatch.
    ASSERT_EQ(shapes().size(), schema_files().size());
    for (const FileShape& row : shapes()) {
        SCOPED_TRACE(row.file);
        const pb::FileDescriptor* file = find_schema_file(p(row.file));
        ASSERT_NE(file, nullptr) << "not registered";
        EXPECT_EQ(file->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
        EXPECT_EQ(file->package(), row.package);
        // Imports are collected in the order the file declares them, and vector equality respects
        // order, so reordering import lines fails this check as well.
        std::vector<std::string> imports;
        for (int i = 0; i < file->dependency_count(); ++i)
            imports.push_back(file->dependency(i)->name());
        EXPECT_EQ(imports, row.imports);
        EXPECT_EQ(count_messages(*file), row.messages);
        EXPECT_EQ(count_enums(*file), row.enums);
        EXPECT_EQ(file->service_count(), 0);
        EXPECT_EQ(file->extension_count(), 0);
    }
}

// Walks every message of the schema: each must have a prototype in the
// generated factory (so a payload can be parsed and printed by type URL), and
// the schema's conventions must hold everywhere.
class SchemaWalk : public ::testing::Test {
protected:
    // Counts the message, checks it and its fields, then its nested enums, and finally calls
    // itself for each nested message. Apart from the null guard, a failed check does not end the
    // walk, so one run reports every offender by its full name.
    void walk(const pb::Descriptor& m) {
        ++messages_;
        // The generated factory returns null for a descriptor it has no compiled class for.
        const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(&m);
        EXPECT_NE(prototype, nullptr) << m.full_name();
        // EXPECT_NE does not leave the function, so the pointer has to be tested again before it
        // is used.
        if (prototype != nullptr) {
            EXPECT_EQ(prototype->GetDescriptor(), &m) << m.full_name();
        }
        for (int i = 0; i < m.field_count(); ++i) {
            const pb::FieldDescriptor& f = *m.field(i);
            // An explicit JSON name would override the lower camel case derived from the field
            // name.
            EXPECT_FALSE(f.has_json_name()) << f.full_name() << " has its own JSON name";
            // With the optional keyword banned, a scalar shows that it was set by other means,
            // such as a wrapper message or a oneof.
            EXPECT_FALSE(f.has_optional_keyword()) << f.full_name();
            // Deprecated fields are collected rather than rejected, so the test can compare the
            // whole list at the end.
            if (f.options().deprecated())
                deprecated_.push_back(f.full_name());
        }
        EXPECT_EQ(m.extension_range_count(), 0) << m.full_name();
        EXPECT_EQ(m.reserved_range_count(), 0) << m.full_name();
        for (int i = 0; i < m.enum_type_count(); ++i)
            check_enum(*m.enum_type(i));
        for (int i = 0; i < m.nested_type_count(); ++i)
            walk(*m.nested_type(i));
    }

    // The assertion leaves only this function, which protects value(0) from an empty enum while
    // the caller goes on with the next type. Requiring zero first matters because an unset proto3
    // enum field reads as zero.
    static void check_enum(const pb::EnumDescriptor& e) {
        ASSERT_GT(e.value_count(), 0) << e.full_name();
        EXPECT_EQ(e.value(0)->number(), 0) << e.full_name() << " must start with its zero value";
        EXPECT_FALSE(e.options().allow_alias()) << e.full_name();
    }

    // Both members build up over the whole walk. The framework creates a new fixture for each
    // test, so they start out empty.
    int messages_ = 0;
    std::vector<std::string> deprecated_;
};

TEST_F(SchemaWalk, EveryMessageHasAPrototypeAndFollowsTheConventions) {
    for (const std::string& name : schema_files()) {
        const pb::FileDescriptor* file = find_schema_file(name);
        ASSERT_NE(file, nullptr) << name;
        // Only enums declared directly in the file are visited here; those inside messages are
        // reached by walk().
        for (int i = 0; i < file->enum_type_count(); ++i)
            check_enum(*file->enum_type(i));
        for (int i = 0; i < file->message_type_count(); ++i)
            walk(*file->message_type(i));
    }
    // Guards against a walk that passes because it visited almost nothing. The message counts in
    // shapes() add up to 429, so the limit leaves some room for removals.
    EXPECT_GT(messages_, 400);
    // The comparison is exact: deprecating another field, or dropping the mark from this one,
    // fails until the list is updated.
    EXPECT_EQ(deprecated_, std::vector<std::string>{
                               "ombi.protocol.devices.Device.Info.battery_discharge_level"});
}

TEST(SchemaFiles, TypesResolveByFullName) {
    // Lookup needs the exact full name, including a leading underscore or a lower-case message
    // name, and messages and enums have separate lookup functions.
    const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
    for (const char* name :
         {"ombi.protocol.Message", "ombi.protocol.devices.Device.Info",
          "ombi.protocol.devices._Resources", "ombi.protocol.macros.Macro",
          "ombi.protocol.api.websocket_server", "ombi.protocol.community.Entity"}) {
        EXPECT_NE(pool->FindMessageTypeByName(name), nullptr) << name;
    }
    EXPECT_NE(pool->FindEnumTypeByName("ombi.protocol.media.Usage"), nullptr);
}

// Any change of a field number, type, label, name or enum value fails here.
TEST(SchemaGolden, DescriptorsMatchTheCommittedDump) {
    // All files go into a single text in the order schema_files() returns them, so a change in
    // that order alters the dump even when no descriptor has changed.
    std::string dump;
    for (const std::string& name : schema_files()) {
        const pb::FileDescriptor* file = find_schema_file(name);
        // Stops at a missing file, since dump_file needs a descriptor to dereference and a partial
        // dump would only add a confusing golden mismatch.
        ASSERT_NE(file, nullptr) << name;
        dump += dump_file(*file);
    }
    expect_matches_golden("schema_descriptors.txt", dump);
}

} // namespace
