/*
 * Prints a protobuf message as indented JSON by walking it through reflection, following the
 * layout of the protobuf library's own printer. The walk starts at top and goes through the fields
 * of an object to single values, which lead back into objects, maps or packed Any messages. Text
 * is appended to one shared string as the walk proceeds, and two counters remember whether it is
 * inside an Any or a map value. Where the walk cannot reproduce the layout it returns false, and
 * each caller passes that up at once, so the string then holds a truncated text that must not be
 * used.
 */
#include "json_printer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/strutil.h>

#include "json_text.h"

namespace ombi::router::json {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// The library's printer gives up at 64 levels; well below that the walk stays ours.
constexpr int MAX_PRINT_DEPTH = 32;

class printer {
public:
    explicit printer(std::string& out) : out_(out) {}

    // A well-known type is refused as the root, because its JSON form is not a plain object of its
    // fields. The closing newline is written on success only.
    bool top(const Message& message) {
        if (well_known(message.GetDescriptor()) != kind::none)
            return false;
        if (!object(message, 0))
            return false;
        out_.push_back('\n');
        return true;
    }

private:
    enum class kind { none, any, wrapper, other };

    // Sorts types by the file that defines them; the prefix compared is 16 characters long.
    // Int32Value from wrappers.proto is a wrapper, whereas Timestamp or Struct falls into `other`,
    // which value() refuses because each has a special JSON form not written here.
    static kind well_known(const Descriptor* type) {
        const std::string& file = type->file()->name();
        if (file.compare(0, 16, "google/protobuf/") != 0)
            return kind::none;
        if (type->well_known_type() == Descriptor::WELLKNOWNTYPE_ANY)
            return kind::any;
        if (file == "google/protobuf/wrappers.proto")
            return kind::wrapper;
        return kind::other;
    }

    void indent(int level) { out_.append(static_cast<std::size_t>(level), ' '); }

    // `first` belongs to the caller and spans all members of one object, so the comma comes out
    // right even when the members are written by several loops or follow an "@type".
    void member_name(const std::string& name, int level, bool& first) {
        if (!first)
            out_.push_back(',');
        first = false;
        out_.push_back('\n');
        indent(level);
        out_.push_back('"');
        out_.append(name);
        out_.append("\": ");
    }

    // The fields of a message between braces, every field that is not an unset message or
    // oneof member printed, in declaration order.
    bool object(const Message& message, int level) {
        out_.push_back('{');
        bool first = true;
        if (!members(message, level, first))
            return false;
        // `first` is still true when no member was written, which gives "{}" on one line.
        close(level, first, '}');
        return true;
    }

    // Writes members without the braces, so that any() can add the fields of a packed message to
    // an object it has already opened.
    bool members(const Message& message, int level, bool& first) {
        // A singular message field adds one level and a repeated or map one adds two, for the
        // bracket and the element. From a root at 0, sixteen nested repeated fields reach 32 and
        // still print; a seventeenth is refused.
        if (level > MAX_PRINT_DEPTH)
            return false;
        const Descriptor* type = message.GetDescriptor();
        const Reflection* reflection = message.GetReflection();
        for (int i = 0, n = type->field_count(); i < n; ++i) {
            const FieldDescriptor* field = type->field(i);
            const bool is_message = field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
            // Left for the second pass below, which prints only the member that is set.
            if (field->containing_oneof() != nullptr && !is_message)
                continue;
            // An unset singular message is omitted, while an unset scalar outside a oneof is
            // printed with its default value.
            if (!field->is_repeated() && is_message && !reflection->HasField(message, field))
                continue;
            member_name(field->json_name(), level + 1, first);
            if (!field_value(message, reflection, field, level + 1))
                return false;
        }
        // The library lays out the message fields and every field outside a oneof first and
        // adds the other members of oneofs after them, in the order of their numbers.
        const int oneofs = type->oneof_decl_count();
        if (oneofs == 0)
            return true;
        const FieldDescriptor* chosen[16];
        int count = 0;
        for (int i = 0; i < oneofs; ++i) {
            const FieldDescriptor* field =
                reflection->GetOneofFieldDescriptor(message, type->oneof_decl(i));
            // Message members were already printed by the first loop; taking them here would print
            // them twice.
            if (!field || field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE)
                continue;
            // The array has a fixed size, so a seventeenth set member makes the print fail instead
            // of overrunning it.
            if (count == 16)
                return false;
            int at = count++;
            // Insertion sort by field number: set members numbered 7, 3 and 5 become 7, then 3 7,
            // then 3 5 7.
            for (; at > 0 && chosen[at - 1]->number() > field->number(); --at)
                chosen[at] = chosen[at - 1];
            chosen[at] = field;
        }
        for (int i = 0; i < count; ++i) {
            member_name(chosen[i]->json_name(), level + 1, first);
            if (!field_value(message, reflection, chosen[i], level + 1))
                return false;
        }
        return true;
    }

    // An empty container is closed right after its opening bracket; otherwise the bracket goes on
    // its own line, at the indentation of the line that opened it.
    void close(int level, bool empty, char bracket) {
        if (!empty) {
            out_.push_back('\n');
            indent(level);
        }
        out_.push_back(bracket);
    }

    bool field_value(const Message& message, const Reflection* reflection,
                     const FieldDescriptor* field, int level) {
        // Tested first because a map field also counts as repeated and would otherwise come out as
        // an array of key and value entries.
        if (field->is_map())
            return map(message, reflection, field, level);
        if (field->is_repeated()) {
            const int count = reflection->FieldSize(message, field);
            out_.push_back('[');
            for (int i = 0; i < count; ++i) {
                if (i > 0)
                    out_.push_back(',');
                out_.push_back('\n');
                indent(level + 1);
                if (!value(message, reflection, field, i, level + 1))
                    return false;
            }
            close(level, count == 0, ']');
            return true;
        }
        // Index -1 tells value() to use the singular getters.
        return value(message, reflection, field, -1, level);
    }

    bool map(const Message& message, const Reflection* reflection, const FieldDescriptor* field,
             int level) {
        const int count = reflection->FieldSize(message, field);
        // Inside an Any the library prints entries in the order of the packed bytes, which
        // decoding them into a map does not keep; reflection hands out the values of a map
        // as copies, and a map inside such a copy has its own order too.
        if (count > 1 && (any_depth_ > 0 || map_value_depth_ > 0))
            return false;
        const Descriptor* entry = field->message_type();
        const FieldDescriptor* key = entry->map_key();
        const FieldDescriptor* val = entry->map_value();
        out_.push_back('{');
        bool first = true;
        for (int i = 0; i < count; ++i) {
            // Reflection presents a map as a repeated field of entry messages, each with its key
            // and its value as fields.
            const Message& item = reflection->GetRepeatedMessage(message, field, i);
            const Reflection* item_reflection = item.GetReflection();
            if (!first)
                out_.push_back(',');
            first = false;
            out_.push_back('\n');
            indent(level + 1);
            if (!map_key(item, item_reflection, key))
                return false;
            out_.append(": ");
            // While this is above zero, a map nested anywhere in the value may have one entry at
            // most. The result is kept in `ok` so that the counter goes down again on failure too.
            ++map_value_depth_;
            const bool ok = value(item, item_reflection, val, -1, level + 1);
            --map_value_depth_;
            if (!ok)
                return false;
        }
        close(level, first, '}');
        return true;
    }

    // JSON object names must be strings, so numeric and boolean keys are quoted: 7 becomes "7".
    // The remaining kinds are not allowed as protobuf map keys.
    bool map_key(const Message& item, const Reflection* r, const FieldDescriptor* key) {
        switch (key->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING: {
            const std::string& text = r->GetStringReference(item, key, &scratch_);
            return quoted(text);
        }
        case FieldDescriptor::CPPTYPE_BOOL:
            out_.append(r->GetBool(item, key) ? "\"true\"" : "\"false\"");
            return true;
        case FieldDescriptor::CPPTYPE_INT32:
            return quoted_number(std::to_string(r->GetInt32(item, key)));
        case FieldDescriptor::CPPTYPE_UINT32:
            return quoted_number(std::to_string(r->GetUInt32(item, key)));
        case FieldDescriptor::CPPTYPE_INT64:
            return quoted_number(std::to_string(r->GetInt64(item, key)));
        case FieldDescriptor::CPPTYPE_UINT64:
            return quoted_number(std::to_string(r->GetUInt64(item, key)));
        default: return false;
        }
    }

    // Also used for 64-bit values, which protobuf's JSON mapping writes as strings: a reader that
    // keeps numbers as doubles would turn 9007199254740993 into 9007199254740992. It returns true
    // so that callers can return its result directly.
    bool quoted_number(const std::string& digits) {
        out_.push_back('"');
        out_.append(digits);
        out_.push_back('"');
        return true;
    }

    bool quoted(const std::string& text) {
        out_.push_back('"');
        if (!append_escaped(text, out_))
            return false;
        out_.push_back('"');
        return true;
    }

    // JSON has no literals for NaN and the infinities, so they become strings. `single` matters
    // for the shortest text: 0.1f widened to double would print as 0.10000000149011612, but goes
    // back to float here and prints as 0.1.
    void floating(double v, bool single) {
        if (std::isnan(v)) {
            out_.append("\"NaN\"");
        } else if (std::isinf(v)) {
            out_.append(v > 0 ? "\"Infinity\"" : "\"-Infinity\"");
        } else {
            out_.append(single ? google::protobuf::SimpleFtoa(static_cast<float>(v))
                               : google::protobuf::SimpleDtoa(v));
        }
    }

    // One value of a field: element `index` of a repeated field, or the singular value.
#define OMBI_FIELD_GET(getter)                                                                     \
    (index < 0 ? reflection->Get##getter(message, field)                                           \
               : reflection->GetRepeated##getter(message, field, index))

    // A negative `index` reads the singular field. `level` is that of the line the value starts
    // on, and matters only to values that span several lines.
    bool value(const Message& message, const Reflection* reflection, const FieldDescriptor* field,
               int index, int level) {
        char digits[32];
        switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            // snprintf runs while the arguments are evaluated, so the buffer is filled before
            // append reads it. The longest result, -2147483648, takes 11 characters and fits
            // easily.
            out_.append(digits, static_cast<std::size_t>(std::snprintf(digits, sizeof digits, "%d",
                                                                       OMBI_FIELD_GET(Int32))));
            return true;
        case FieldDescriptor::CPPTYPE_UINT32:
            out_.append(digits, static_cast<std::size_t>(std::snprintf(digits, sizeof digits, "%u",
                                                                       OMBI_FIELD_GET(UInt32))));
            return true;
        case FieldDescriptor::CPPTYPE_INT64:
            return quoted_number(std::to_string(OMBI_FIELD_GET(Int64)));
        case FieldDescriptor::CPPTYPE_UINT64:
            return quoted_number(std::to_string(OMBI_FIELD_GET(UInt64)));
        case FieldDescriptor::CPPTYPE_BOOL:
            out_.append(OMBI_FIELD_GET(Bool) ? "true" : "false");
            return true;
        case FieldDescriptor::CPPTYPE_FLOAT: floating(OMBI_FIELD_GET(Float), true); return true;
        case FieldDescriptor::CPPTYPE_DOUBLE: floating(OMBI_FIELD_GET(Double), false); return true;
        case FieldDescriptor::CPPTYPE_ENUM: {
            // Read as a number, not as a descriptor, so that a value the enum does not define is
            // kept and printed as a bare number.
            const int number = OMBI_FIELD_GET(EnumValue);
            const auto* named = field->enum_type()->FindValueByNumber(number);
            if (named) {
                out_.push_back('"');
                out_.append(named->name());
                out_.push_back('"');
            } else {
                out_.append(std::to_string(number));
            }
            return true;
        }
        case FieldDescriptor::CPPTYPE_STRING: {
            // The reference may point into scratch_, which the next string read can overwrite; the
            // text is therefore appended before anything else is read.
            const std::string& text =
                index < 0
                    ? reflection->GetStringReference(message, field, &scratch_)
                    : reflection->GetRepeatedStringReference(message, field, index, &scratch_);
            // Bytes and text share one C++ type, and only the declared type tells them apart;
            // bytes are written as base64.
            if (field->type() == FieldDescriptor::TYPE_BYTES) {
                out_.push_back('"');
                append_base64(text, out_);
                out_.push_back('"');
                return true;
            }
            return quoted(text);
        }
        case FieldDescriptor::CPPTYPE_MESSAGE: {
            const Message& sub = index < 0 ? reflection->GetMessage(message, field)
                                           : reflection->GetRepeatedMessage(message, field, index);
            switch (well_known(field->message_type())) {
            // The level is passed on unchanged, since the opening brace stays on the line of the
            // member name or array element.
            case kind::none: return object(sub, level);
            case kind::any: return any(sub, level);
            case kind::wrapper: {
                // A wrapper keeps its content in field 1 and is printed as that bare value: an
                // Int32Value of 5 gives 5, not an object.
                const FieldDescriptor* inner = sub.GetDescriptor()->FindFieldByNumber(1);
                return inner && value(sub, sub.GetReflection(), inner, -1, level);
            }
            case kind::other: return false;
            }
            return false;
        }
        }
        return false;
    }
#undef OMBI_FIELD_GET

    bool any(const Message& any, int level) {
        // Needed besides the check in members(), which an Any without packed bytes never reaches.
        if (level > MAX_PRINT_DEPTH)
            return false;
        const Descriptor* type = any.GetDescriptor();
        const FieldDescriptor* url_field = type->FindFieldByNumber(1);
        const FieldDescriptor* value_field = type->FindFieldByNumber(2);
        if (!url_field || !value_field)
            return false;
        const Reflection* reflection = any.GetReflection();
        // Two separate buffers, because both references are in use at the same time and would
        // overwrite each other in scratch_.
        std::string url_scratch, value_scratch;
        const std::string& url = reflection->GetStringReference(any, url_field, &url_scratch);
        const std::string& bytes = reflection->GetStringReference(any, value_field, &value_scratch);
        // Without a type URL there is nothing to decode the bytes with: an entirely empty Any
        // prints as "{}", one with bytes is refused.
        if (url.empty()) {
            if (!bytes.empty())
                return false;
            out_.append("{}");
            return true;
        }
        static constexpr char prefix[] = "type.googleapis.com/";
        // Leaves out the terminating zero: 21 - 1 = 20 characters.
        constexpr std::size_t prefix_length = sizeof prefix - 1;
        if (url.compare(0, prefix_length, prefix) != 0)
            return false;
        // The pool that defines the Any is asked first, then the pool of the types compiled into
        // the program.
        const Descriptor* packed =
            type->file()->pool()->FindMessageTypeByName(url.substr(prefix_length));
        if (!packed)
            packed = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
                url.substr(prefix_length));
        // A well-known type inside an Any has its JSON form under a "value" member, a layout that
        // is not written here.
        if (!packed || well_known(packed) != kind::none)
            return false;
        out_.push_back('{');
        bool first = true;
        // Clears `first`, so the packed fields that follow start with a comma.
        member_name("@type", level + 1, first);
        if (!quoted(url))
            return false;
        // The library prints nothing but the type of an Any whose bytes are empty.
        if (bytes.empty()) {
            close(level, false, '}');
            return true;
        }
        // This factory creates only types compiled into the program; a type known to another pool
        // alone yields null and is refused.
        const Message* prototype =
            google::protobuf::MessageFactory::generated_factory()->GetPrototype(packed);
        if (!prototype)
            return false;
        std::unique_ptr<Message> inner(prototype->New());
        if (!inner->ParseFromString(bytes))
            return false;
        // The fields of the packed message continue the object that holds "@type".
        ++any_depth_;
        // Same level as the Any, because the packed fields share its braces. The counter makes
        // map() refuse maps of several entries at any depth below.
        const bool ok = members(*inner, level, first);
        --any_depth_;
        if (!ok)
            return false;
        close(level, false, '}');
        return true;
    }

    // The caller's string, which has to outlive the printer.
    std::string& out_;
    std::string scratch_;
    // Counters, not flags: an Any can hold another one, and leaving the inner one must not end the
    // outer one's restriction. The same goes for map values.
    int any_depth_ = 0;
    int map_value_depth_ = 0;
};

} // namespace

// Earlier content of `out` is dropped even when printing fails, and the text is complete only if
// the result is true.
bool print_message(const Message& message, std::string& out) {
    out.clear();
    return printer(out).top(message);
}

} // namespace ombi::router::json
