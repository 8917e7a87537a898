// The JSON codec walks descriptors and reflection itself instead of going through the protobuf
// library's JSON functions. Here the library is the reference: every message type of the
// schema, filled in many ways, must print byte for byte as the library prints it, and read
// back exactly as the library reads it, with the same verdict on texts it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/generated_message_reflection.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include <ombi/protocol/devices.pb.h>
#include <ombi/protocol/message.pb.h>

#include "json_printer.h"
#include "json_reader.h"

// Builds sample messages of each type in the schema through reflection and uses them to hold the
// codec to the protobuf library. Types come from the descriptor tables below; a seeded generator
// fills them, and the results are kept bare and packed in envelopes. The printer test compares
// text with text. The reader test parses the library's text to a tree, changes some copies, and
// compares the messages both sides read from it. Where the codec returns false the sample is only
// counted, so each test also checks how often that happens.
extern "C" const void* const ombi_protocol_schema_tables[23];

namespace ombi::router::testing {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Reflection;

// Every file of the schema, as the schema library registers them at start-up.
std::vector<const google::protobuf::FileDescriptor*> schema_files() {
    std::vector<const google::protobuf::FileDescriptor*> files;
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    for (const void* entry : ombi_protocol_schema_tables) {
        // The tables are declared as untyped pointers, so this cast relies on each entry really
        // being a DescriptorTable. Only its file name is used; the descriptor itself comes from
        // the pool.
        const auto* table = static_cast<const google::protobuf::internal::DescriptorTable*>(entry);
        const auto* file = pool->FindFileByName(table->filename);
        // EXPECT_NE does not stop the function, so the null check below is still needed. A file
        // that is not found fails the test and is left out of the list.
        EXPECT_NE(file, nullptr) << table->filename;
        if (file)
            files.push_back(file);
    }
    return files;
}

// Every message type of the schema, nested types included, map entries left out.
std::vector<const Descriptor*> schema_message_types() {
    std::vector<const Descriptor*> out;
    // The lambda calls itself to reach types nested at any depth, which is why it needs a named
    // std::function captured by reference.
    std::function<void(const Descriptor*)> add = [&](const Descriptor* type) {
        // Protobuf generates a nested entry type for each map field. Such types are reached
        // through the map field that owns them, so they are not samples in their own right.
        if (type->options().map_entry())
            return;
        out.push_back(type);
        for (int i = 0; i < type->nested_type_count(); ++i)
            add(type->nested_type(i));
    };
    for (const auto* file : schema_files())
        for (int i = 0; i < file->message_type_count(); ++i)
            add(file->message_type(i));
    return out;
}

// The modes differ in how many entries a repeated field gets and in which values are drawn:
// defaults sets nothing, every adds one entry, several adds two to four, and extremes adds one
// entry with limit values.
enum class fill_mode { defaults, every, several, extremes };

// These texts become part of the sample names, and the reader test searches the names for
// "extremes", so changing that text changes which samples it counts as plain.
const char* mode_name(fill_mode mode) {
    switch (mode) {
    case fill_mode::defaults: return "defaults";
    case fill_mode::every: return "every field set";
    case fill_mode::several: return "several entries";
    case fill_mode::extremes: return "extremes";
    }
    return "?";
}

// Encodes one code point by its size. For 0xe9 the second branch gives 0xc0 | 3 = 0xc3 and 0x80 |
// 0x29 = 0xa9. Surrogates and values above 0x10ffff are not checked here; the caller has to keep
// them out.
void append_utf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: 0x65e5 becomes 0xe6 0x97 0xa5.
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        // Four bytes carry 3, 6, 6 and 6 bits: 0x1f642 becomes 0xf0 0x9f 0x99 0x82.
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

// Draws values from one seeded random stream, so the same mode and seed repeat the same message.
// Each draw moves the stream on: an extra draw anywhere changes the values that follow it.
class generator {
public:
    generator(fill_mode mode, std::uint64_t seed) : mode_(mode), rng_(seed) {}

    // Sets fields through reflection and recurses through store() into submessages, with depth
    // counting the levels below the first message. It does not clear the message beforehand.
    void fill(google::protobuf::Message& message, int depth = 0) {
        if (mode_ == fill_mode::defaults)
            return;
        const Descriptor* type = message.GetDescriptor();
        const Reflection* r = message.GetReflection();
        // Setting one member of a oneof clears the others, so each oneof gets a single choice,
        // made when the loop meets its first member. Later members are then skipped.
        std::set<const google::protobuf::OneofDescriptor*> oneofs_done;
        for (int i = 0; i < type->field_count(); ++i) {
            const FieldDescriptor* field = type->field(i);
            if (const auto* oneof = field->containing_oneof()) {
                if (oneofs_done.count(oneof))
                    continue;
                oneofs_done.insert(oneof);
                // The chosen member replaces the loop's field and may come later in the type. A
                // oneof with one member has that member chosen, since pick(1) is 0.
                field = oneof->field(static_cast<int>(pick(oneof->field_count())));
            }
            // Ends the recursion for types that contain themselves. Messages at depths 0 to 2 get
            // submessages; at depth 3 only scalar fields are filled. Map fields count as message
            // fields here, so they stay empty at that depth too.
            if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && depth >= 3)
                continue;
            if (field->is_repeated()) {
                // pick(3) gives 0 to 2, hence two to four entries. A map field is repeated as
                // well, and each of its entries is filled as a small message with a key and a
                // value.
                const std::size_t count = mode_ == fill_mode::several ? 2 + pick(3) : 1;
                for (std::size_t n = 0; n < count; ++n)
                    add_value(message, r, field, depth);
            } else {
                set_value(message, r, field, depth);
            }
        }
    }

    // Outside extremes about half the strings are short plain ones; the rest are split between the
    // fixed list and random code points. It is public because samples() also draws a path from it.
    std::string text() {
        // Strings with control characters, quotes, slashes and multi-byte characters, which a JSON
        // printer must escape or pass through correctly. An entry cannot contain a NUL, as the
        // conversion from const char* stops there; code point 0 comes only from the random branch
        // below.
        static const char* const fixed[] = {
            "",
            "plain",
            "\x01\x1f\x7f",
            "<>&\"\\/'",
            "\b\f\n\r\t",
            "\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x99\x82",
            "\xc2\x80\xc2\x9f\xc2\xa0",
            "\xc2\xad\xd8\x80\xd8\x83\xdb\x9d\xdc\x8f",
            "\xe1\x9e\xb4\xe1\x9e\xb5\xe2\x80\x8b\xe2\x80\x8f\xe2\x80\xa8\xe2\x80\xae",
            "\xe2\x81\xa0\xe2\x81\xa4\xe2\x81\xaa\xe2\x81\xaf\xef\xbb\xbf\xef\xbf\xb9\xef\xbf\xbb",
            "\xf3\xa0\x80\x81\xf3\xa0\x80\xa0\xf3\xa0\x81\xbf\xf4\x8f\xbf\xbf",
            "\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf",
        };
        if (mode_ != fill_mode::extremes && pick(2) == 0)
            return "value " + std::to_string(pick(1000));
        if (pick(2) == 0)
            return fixed[pick(sizeof fixed / sizeof fixed[0])];
        // Code points drawn from every plane that is used.
        std::string out;
        const std::size_t n = 1 + pick(8);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t cp;
            // Each case covers one encoded length, from one to four bytes, so all lengths are
            // equally likely. A single draw over the whole range would give four-byte characters
            // nearly every time.
            switch (pick(4)) {
            case 0: cp = static_cast<std::uint32_t>(pick(0x80)); break;
            case 1: cp = static_cast<std::uint32_t>(0x80 + pick(0x800 - 0x80)); break;
            case 2: cp = static_cast<std::uint32_t>(0x800 + pick(0x10000 - 0x800)); break;
            default: cp = static_cast<std::uint32_t>(0x10000 + pick(0x110000 - 0x10000)); break;
            }
            // The three-byte range includes the surrogates, which are not valid in UTF-8, and a
            // proto3 string must be valid UTF-8. They become the replacement character.
            if (cp >= 0xd800 && cp <= 0xdfff)
                cp = 0xfffd;
            append_utf8(cp, out);
        }
        return out;
    }

private:
    // Gives 0 to n - 1 and uses one draw. n must not be 0, as the remainder would be undefined.
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

    template <typename T>
    T integer() {
        if (mode_ == fill_mode::extremes) {
            // For unsigned types min() equals 0 and -1 converts to the maximum, so those two
            // limits are drawn twice as often as 1.
            const T choices[] = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(0),
                                 T(1), static_cast<T>(-1)};
            return choices[pick(5)];
        }
        // Gives 0 to 99999, so negative integers come only from extremes.
        return static_cast<T>(rng_() % 100000);
    }

    template <typename T>
    T floating() {
        if (mode_ == fill_mode::extremes) {
            // For floating types min() is the smallest positive normal value and lowest() the most
            // negative one, so both are listed. Some entries are rounded for float: 123456789.125
            // becomes 123456792.
            const T choices[] = {std::numeric_limits<T>::max(),
                                 std::numeric_limits<T>::lowest(),
                                 std::numeric_limits<T>::min(),
                                 std::numeric_limits<T>::denorm_min(),
                                 std::numeric_limits<T>::epsilon(),
                                 std::numeric_limits<T>::quiet_NaN(),
                                 std::numeric_limits<T>::infinity(),
                                 -std::numeric_limits<T>::infinity(),
                                 T(-0.0),
                                 T(0.1),
                                 T(1e21),
                                 T(123456789.125)};
            return choices[pick(sizeof choices / sizeof choices[0])];
        }
        std::uniform_real_distribution<double> d(-1000, 1000);
        return static_cast<T>(d(rng_));
    }

    // Any byte value may appear, valid UTF-8 or not. Lengths run from 0 to 7, or to 39 in
    // extremes, which covers all three base64 padding cases.
    std::string bytes() {
        std::string out;
        const std::size_t n = pick(mode_ == fill_mode::extremes ? 40 : 8);
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(static_cast<char>(rng_()));
        return out;
    }

    int enum_number(const FieldDescriptor* field) {
        const auto* type = field->enum_type();
        if (mode_ == fill_mode::extremes && pick(3) == 0)
            return 1000 + static_cast<int>(pick(1000)); // a number the schema does not name
        // Picks by position and then asks for the number, because enum numbers may have gaps or be
        // negative.
        return type->value(static_cast<int>(pick(type->value_count())))->number();
    }

// Relies on the names add, r, m and field where it is used. The value is written in both branches
// but only one is evaluated, so a store takes its random draws once.
#define OMBI_SET_OR_ADD(Kind, value)                                                               \
    (add ? r->Add##Kind(&m, field, value) : r->Set##Kind(&m, field, value))

    // add must match field->is_repeated(): reflection aborts the program when a singular setter is
    // used on a repeated field, or the other way round.
    void store(google::protobuf::Message& m, const Reflection* r, const FieldDescriptor* field,
               int depth, bool add) {
        switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32: OMBI_SET_OR_ADD(Int32, integer<std::int32_t>()); break;
        case FieldDescriptor::CPPTYPE_INT64: OMBI_SET_OR_ADD(Int64, integer<std::int64_t>()); break;
        case FieldDescriptor::CPPTYPE_UINT32:
            OMBI_SET_OR_ADD(UInt32, integer<std::uint32_t>());
            break;
        case FieldDescriptor::CPPTYPE_UINT64:
            OMBI_SET_OR_ADD(UInt64, integer<std::uint64_t>());
            break;
        case FieldDescriptor::CPPTYPE_FLOAT: OMBI_SET_OR_ADD(Float, floating<float>()); break;
        case FieldDescriptor::CPPTYPE_DOUBLE: OMBI_SET_OR_ADD(Double, floating<double>()); break;
        case FieldDescriptor::CPPTYPE_BOOL: OMBI_SET_OR_ADD(Bool, pick(2) == 1); break;
        // EnumValue takes a plain int, so a number without a name in the schema can be stored too.
        case FieldDescriptor::CPPTYPE_ENUM: OMBI_SET_OR_ADD(EnumValue, enum_number(field)); break;
        // string and bytes fields share this C++ type, so the declared type decides between them.
        // Arbitrary bytes in a string field could break its UTF-8 rule.
        case FieldDescriptor::CPPTYPE_STRING:
            OMBI_SET_OR_ADD(String,
                            field->type() == FieldDescriptor::TYPE_BYTES ? bytes() : text());
            break;
        case FieldDescriptor::CPPTYPE_MESSAGE: {
            // The parent message owns the submessage. Asking for it already marks the field as
            // present, even if fill() then sets nothing in it.
            google::protobuf::Message* sub =
                add ? r->AddMessage(&m, field) : r->MutableMessage(&m, field);
            fill(*sub, depth + 1);
            break;
        }
        }
    }
#undef OMBI_SET_OR_ADD

    void set_value(google::protobuf::Message& m, const Reflection* r, const FieldDescriptor* field,
                   int depth) {
        store(m, r, field, depth, false);
    }
    void add_value(google::protobuf::Message& m, const Reflection* r, const FieldDescriptor* field,
                   int depth) {
        store(m, r, field, depth, true);
    }

    fill_mode mode_;
    // Shared by all draws, so a text() call after fill() continues the stream where filling
    // stopped.
    std::mt19937_64 rng_;
};

// Gives the library's text, or "(refused)" when it will not print the message. That marker cannot
// be mistaken for JSON, so if the codec prints such a message the comparison fails.
std::string reference_print(const google::protobuf::Message& message) {
    google::protobuf::util::JsonPrintOptions options;
    options.add_whitespace = true;
    // Prints fields that hold their default value as well, so a message with nothing set still
    // gives the tests members to compare.
    options.always_print_primitive_fields = true;
    options.always_print_enums_as_ints = false;
    options.preserve_proto_field_names = false;
    std::string text;
    if (!google::protobuf::util::MessageToJsonString(message, &text, options).ok())
        return "(refused)";
    return text;
}

struct sample {
    std::string name;
    std::unique_ptr<google::protobuf::Message> message;
};

// Each type filled in every mode with a few seeds, on its own, in an envelope and in an
// envelope inside an envelope.
std::vector<sample> samples() {
    // A type gets 1 + 3 * 4 = 13 fills with three samples each, 39 in total, all held in memory at
    // once. The seeds are fixed, so both tests work on the same samples.
    std::vector<sample> out;
    const fill_mode modes[] = {fill_mode::defaults, fill_mode::every, fill_mode::several,
                               fill_mode::extremes};
    auto* factory = google::protobuf::MessageFactory::generated_factory();
    for (const Descriptor* type : schema_message_types()) {
        for (fill_mode mode : modes) {
            // fill() does nothing in defaults mode, so further seeds would repeat the same empty
            // message.
            const int seeds = mode == fill_mode::defaults ? 1 : 4;
            for (int seed = 0; seed < seeds; ++seed) {
                const std::string name =
                    type->full_name() + " / " + mode_name(mode) + " / seed " + std::to_string(seed);
                // The factory's prototype is shared and read-only; New() gives an empty message of
                // that type which the caller owns.
                std::unique_ptr<google::protobuf::Message> value(
                    factory->GetPrototype(type)->New());
                // The seeds are 17, 7936, 15855 and 23774, apart from the 1 to 4 used for the
                // envelope, so the two do not draw the same stream.
                generator g(mode, static_cast<std::uint64_t>(seed) * 7919 + 17);
                {
                    // Filled through reflection, a map is held as a list until something
                    // asks for the map; a copy holds it as the program's own code does.
                    std::unique_ptr<google::protobuf::Message> filled(value->New());
                    g.fill(*filled);
                    value->CopyFrom(*filled);
                }

                auto envelope = std::make_unique<ombi::protocol::Message>();
                generator(mode, static_cast<std::uint64_t>(seed) + 1).fill(*envelope);
                // Replaces whatever fill() put in the payload and keeps the envelope's other
                // fields. PackFrom stores serialized bytes, so the envelope must be complete
                // before it is packed into the outer one.
                envelope->mutable_payload()->PackFrom(*value);
                auto outer = std::make_unique<ombi::protocol::Message>();
                outer->set_verb(ombi::protocol::Message::BROADCAST);
                outer->set_path(g.text());
                outer->mutable_payload()->PackFrom(*envelope);

                // The pointers are moved out only here, after both packing steps have read from
                // them.
                out.push_back({name, std::move(value)});
                out.push_back({name + " / in an envelope", std::move(envelope)});
                out.push_back({name + " / in an envelope in an envelope", std::move(outer)});
            }
        }
    }
    return out;
}

TEST(json_codec_equality, schema_walk_finds_every_file) {
    const auto types = schema_message_types();
    // A lower bound leaves room for the schema to grow but still catches a walk that finds little
    // or nothing.
    EXPECT_GT(types.size(), 100u);
    std::set<std::string> files;
    for (const auto* type : types)
        files.insert(type->file()->name());
    // A file may declare only enums, and then no type points back to it. Only files with a message
    // type are therefore expected in the set.
    std::size_t files_with_messages = 0;
    for (const auto* file : schema_files())
        files_with_messages += file->message_type_count() > 0;
    EXPECT_EQ(files.size(), files_with_messages);
    EXPECT_EQ(schema_files().size(), 23u);
    EXPECT_TRUE(files.count("ombi/protocol/message.proto"));
}

TEST(json_codec_equality, printer_writes_what_the_library_writes) {
    int compared = 0, left_to_library = 0, failures = 0;
    std::map<std::string, int> fallback_types;
    for (const auto& s : samples()) {
        std::string ours;
        // False means the codec leaves this message to the library. That is no failure by itself,
        // but the ratio below limits how often it may happen.
        if (!json::print_message(*s.message, ours)) {
            ++left_to_library;
            ++fallback_types[s.message->GetDescriptor()->full_name()];
            continue;
        }
        ++compared;
        const std::string reference = reference_print(*s.message);
        // The counter goes up only on a mismatch, because && skips it otherwise. The first five
        // are shown in full and the rest appear only in the total.
        if (ours != reference && ++failures <= 5)
            ADD_FAILURE() << s.name << "\nours:\n" << ours << "\nlibrary:\n" << reference;
    }
    EXPECT_EQ(failures, 0);
    // The fast path is the common one.
    EXPECT_GT(compared, 8 * left_to_library) << left_to_library << " left to the library";
    std::cout << compared << " compared, " << left_to_library << " left to the library\n";
}

// Serializes with map entries in sorted order, so equal messages give equal bytes whatever order
// their maps iterate in. Comparing bytes also tells -0.0 from 0.0 and lets a NaN match itself.
std::string canonical_bytes(const google::protobuf::Message& message) {
    std::string out;
    {
        // The coded stream hands back its unused buffer space when destroyed, so the block has to
        // close before out is complete.
        google::protobuf::io::StringOutputStream stream(&out);
        google::protobuf::io::CodedOutputStream coded(&stream);
        coded.SetSerializationDeterministic(true);
        message.SerializeToCodedStream(&coded);
    }
    return out;
}

// Values that a sender may put where the schema expects something else, or in a form the
// library reads differently from the obvious one.
const std::vector<nlohmann::json>& odd_values() {
    // Built once on first use; the returned reference stays valid for later calls.
    static const std::vector<nlohmann::json> values = [] {
        // Numbers sit on and just past the limits of the 32-bit, 64-bit and float types, both as
        // JSON numbers and as strings. The base64 texts vary padding and alphabet: "-_8=" is the
        // URL-safe spelling of "+/8=". Enum names come in several cases to exercise the upper-case
        // option.
        std::vector<nlohmann::json> v = {nullptr,
                                         true,
                                         false,
                                         0,
                                         -1,
                                         1.5,
                                         1e-50,
                                         1e39,
                                         3.5e38,
                                         -3.5e38,
                                         3.4028234663852886e38,
                                         1e300,
                                         4294967295u,
                                         4294967296u,
                                         2147483647,
                                         2147483648u,
                                         -2147483648LL,
                                         -2147483649LL,
                                         std::numeric_limits<std::int64_t>::max(),
                                         std::numeric_limits<std::int64_t>::min(),
                                         std::numeric_limits<std::uint64_t>::max(),
                                         1.0,
                                         -0.0,
                                         1e2,
                                         "1",
                                         "-1",
                                         "-0",
                                         "01",
                                         "1.0",
                                         " 1",
                                         "1e2",
                                         "18446744073709551616",
                                         "-9223372036854775809",
                                         "9223372036854775807",
                                         "NaN",
                                         "nan",
                                         "Infinity",
                                         "-Infinity",
                                         "inf",
                                         "",
                                         "AQ==",
                                         "AQ",
                                         "AQ=",
                                         "-_8=",
                                         "+/8=",
                                         "AB==",
                                         "AQID",
                                         "A===",
                                         "get",
                                         "Get",
                                         "gEt",
                                         "GET",
                                         "set",
                                         "invalid_state",
                                         "INVALID_STATE",
                                         "SUCCESS",
                                         "success",
                                         "true",
                                         "\xc3\xa9",
                                         nlohmann::json::object(),
                                         nlohmann::json::array(),
                                         nlohmann::json::array({nullptr}),
                                         nlohmann::json::array({1}),
                                         nlohmann::json::array({"a"}),
                                         nlohmann::json::object({{"a", 1}}),
                                         nlohmann::json::object({{"value", 1}})};
        return v;
    }();
    return values;
}

// Despite the name, values receives every node, containers included, with children before their
// parent and the root last. The pointers lead into the tree, and replacing a node destroys those
// below it, so they serve for one change only.
void leaves(nlohmann::json& node, std::vector<nlohmann::json*>& values,
            std::vector<nlohmann::json*>& objects) {
    if (node.is_object()) {
        objects.push_back(&node);
        for (auto& [key, member] : node.items())
            leaves(member, values, objects);
    } else if (node.is_array()) {
        for (auto& element : node)
            leaves(element, values, objects);
    }
    values.push_back(&node);
}

// Turns a JSON name back to the usual schema form, so "lastSeen" becomes "last_seen". A name
// without capitals comes back unchanged.
std::string snake_case(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') {
            out.push_back('_');
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A copy of the tree with one change: a value replaced by an odd one, a member renamed to
// its schema name, or named twice.
nlohmann::json mutated(const nlohmann::json& tree, std::mt19937_64& rng) {
    nlohmann::json copy = tree;
    std::vector<nlohmann::json*> values, objects;
    leaves(copy, values, objects);
    // Choices 0 and 1 replace a value, 2 renames a member and 3 names it twice. A tree without
    // objects can only have a value replaced.
    const auto choice = rng() % 4;
    if (choice < 2 || objects.empty()) {
        nlohmann::json* target = values[rng() % values.size()];
        // The root is left as it is, so the result may equal the original tree although the caller
        // labels it changed.
        if (target == &copy)
            return copy;
        *target = odd_values()[rng() % odd_values().size()];
        return copy;
    }
    nlohmann::json& object = *objects[rng() % objects.size()];
    if (object.empty())
        return copy;
    auto it = object.begin();
    std::advance(it, static_cast<long>(rng() % object.size()));
    // Key and value are copied because erase() below invalidates the iterator and destroys the
    // member.
    const std::string key = it.key();
    const nlohmann::json value = it.value();
    // With {"lastSeen": 5}, choice 2 gives {"last_seen": 5} and choice 3 keeps both names for the
    // same field. If the key has no capitals, the object ends up as it was.
    if (choice == 2)
        object.erase(key);
    object[snake_case(key)] = value;
    return copy;
}

TEST(json_codec_equality, reader_reads_what_the_library_reads) {
    int read_by_us = 0, left_to_library = 0, failures = 0;
    // Plain records as the codec prints them, outside an envelope, with nothing changed.
    int plain = 0, plain_read_by_us = 0;
    // A fixed seed makes the changes repeatable. The stream runs on across samples, so adding a
    // type shifts the changes made to the samples after it.
    std::mt19937_64 rng(20261215);
    auto compare = [&](const std::string& name, const nlohmann::json& tree,
                       const google::protobuf::Message& type, bool upper_case_enums) {
        std::unique_ptr<google::protobuf::Message> ours(type.New());
        // Decided from the sample's name: "T / several entries / seed 2" is plain, while names
        // mentioning an envelope, a change or extremes are not.
        const bool is_plain =
            name.find(" / ") != std::string::npos && name.find("envelope") == std::string::npos &&
            name.find("changed") == std::string::npos && name.find("extremes") == std::string::npos;
        plain += is_plain;
        // When the codec declines a tree, the library's verdict is not looked at. When it accepts,
        // the library must accept too and give the same message.
        if (!json::read_message(tree, *ours, upper_case_enums)) {
            ++left_to_library;
            return;
        }
        ++read_by_us;
        plain_read_by_us += is_plain;
        std::unique_ptr<google::protobuf::Message> theirs(type.New());
        google::protobuf::util::JsonParseOptions options;
        options.ignore_unknown_fields = false;
        // Both readers must get the same setting, or their results could differ for lower-case
        // enum names alone.
        options.case_insensitive_enum_parsing = upper_case_enums;
        // The library reads the dumped tree rather than the original text, so both sides start
        // from the same, possibly changed, input.
        const std::string text = tree.dump();
        const auto status =
            google::protobuf::util::JsonStringToMessage(text, theirs.get(), options);
        if ((!status.ok() || canonical_bytes(*ours) != canonical_bytes(*theirs)) && ++failures <= 5)
            ADD_FAILURE() << name << (upper_case_enums ? " (upper-case enums)" : "") << "\n"
                          << text << "\nlibrary: " << status.ToString() << "\nours:\n"
                          << ours->DebugString() << "\nlibrary:\n"
                          << theirs->DebugString();
    };
    for (const auto& s : samples()) {
        const std::string text = reference_print(*s.message);
        // The library cannot print some samples, such as an Any whose type URL is arbitrary text
        // from the generator. They leave nothing to read back.
        if (text == "(refused)")
            continue;
        const nlohmann::json tree = nlohmann::json::parse(text);
        // Each sample gives eight comparisons: for both enum settings, one of the tree as printed
        // and three of freshly changed copies.
        for (bool upper : {false, true}) {
            compare(s.name, tree, *s.message, upper);
            for (int i = 0; i < 3; ++i)
                compare(s.name + " / changed", mutated(tree, rng), *s.message, upper);
        }
    }
    EXPECT_EQ(failures, 0);
    // The walk is the common path.
    EXPECT_EQ(plain_read_by_us, plain);
    // Declined trees cause no mismatch, so this floor catches a reader that declines nearly
    // everything.
    EXPECT_GT(read_by_us, 10000);
    std::cout << read_by_us << " read by the walk, " << left_to_library << " left to the library\n";
}

} // namespace
} // namespace ombi::router::testing
