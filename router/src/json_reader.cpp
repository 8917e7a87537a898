/*
 * Fills a protobuf message from a parsed JSON tree by walking descriptors and setting fields
 * through reflection. Control starts in read_message and enters object, which looks up each
 * member's field; member then splits maps and arrays from single values, and value converts one
 * node, calling object again for a nested message. A false from a helper is passed straight up, so
 * the first refused node ends the whole read. The message should start out empty, since a oneof
 * that is already set makes object refuse. Calls share just the cache of field names per type,
 * which a mutex guards.
 */
#include "json_reader.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

#include "json_text.h"

namespace ombi::router::json {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using nlohmann::json;

// The fields of a type by both of the names a sender may use.
class field_names {
public:
    // A field foo_bar is entered as "fooBar" and as "foo_bar", both leading to the same
    // descriptor. emplace does not replace an existing key, so a field whose two names are equal
    // gets one entry, and on a clash between fields the earlier insertion wins.
    explicit field_names(const Descriptor* type) {
        for (int i = 0; i < type->field_count(); ++i) {
            const FieldDescriptor* field = type->field(i);
            by_name_.emplace(field->json_name(), field);
            by_name_.emplace(field->name(), field);
        }
    }
    // Null means the type has no such field, which object turns into a refusal.
    const FieldDescriptor* find(const std::string& name) const {
        const auto it = by_name_.find(name);
        return it == by_name_.end() ? nullptr : it->second;
    }

private:
    // The keys are views of strings owned by the descriptors, so the table must not outlive the
    // pool they belong to.
    std::unordered_map<std::string_view, const FieldDescriptor*> by_name_;
};

// Builds the table for a type on first use and keeps it. The reference stays usable after the lock
// is released because entries are not erased, the table sits on the heap where a rehash of the
// cache does not move it, and it is not changed once built. Descriptors passed here have to live
// as long as the cache.
const field_names& names_of(const Descriptor* type) {
    static std::mutex mutex;
    static std::unordered_map<const Descriptor*, std::unique_ptr<field_names>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    // The first lookup of a type inserts a null pointer. Building the table under the same lock
    // keeps two threads from both filling it.
    auto& entry = cache[type];
    if (!entry)
        entry = std::make_unique<field_names>(type);
    return *entry;
}

// A decimal integer as the printer writes it: no sign but a leading minus, no leading zeros.
template <typename T>
bool decimal(const std::string& text, T& out) {
    // `out` is written only on success. The digits are gathered as an unsigned 64-bit magnitude
    // for each T, and the sign and the range of T are applied at the end.
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) {
        if (!std::numeric_limits<T>::is_signed)
            return false;
        i = 1;
    }
    // The first test refuses both an empty string and a lone "-"; the second refuses "007" but
    // lets "0" through.
    if (i == text.size() || (text[i] == '0' && text.size() > i + 1))
        return false;
    if (negative && text[i] == '0')
        return false; // "-0"
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests for overflow before multiplying. With magnitude 1844674407370955161 a digit of 5
        // passes and gives the 64-bit maximum, while a digit of 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        const std::uint64_t limit =
            static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1; // |min|
        if (magnitude > limit)
            return false;
        // The minimum is taken from numeric_limits because its magnitude cannot be negated in the
        // signed type when T is 64 bits wide. For int32, 2147483648 gives the minimum, 2147483647
        // is negated as usual and 2147483649 has already been refused.
        out = magnitude == limit ? std::numeric_limits<T>::min()
                                 : static_cast<T>(-static_cast<std::int64_t>(magnitude));
        return true;
    }
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return false;
    out = static_cast<T>(magnitude);
    return true;
}

// A JSON integer (as nlohmann holds it) within the range of T.
template <typename T>
bool integer(const json& node, T& out) {
    // nlohmann also answers true to is_number_integer for unsigned values, so this test must come
    // first: read as int64, a value above the signed maximum would come out wrong. Floating-point
    // nodes, even 1.0, match neither branch and are refused.
    if (node.is_number_unsigned()) {
        const auto v = node.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return false;
        out = static_cast<T>(v);
        return true;
    }
    if (node.is_number_integer()) {
        const auto v = node.get<std::int64_t>();
        if (v < 0 && !std::numeric_limits<T>::is_signed)
            return false;
        // The bounds are compared as int64 only for signed T. For uint64 the maximum would turn
        // into -1 in that cast, so unsigned types are compared as uint64 below, where v is known
        // not to be negative.
        if (std::numeric_limits<T>::is_signed &&
            (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
             v > static_cast<std::int64_t>(std::numeric_limits<T>::max())))
            return false;
        if (!std::numeric_limits<T>::is_signed &&
            static_cast<std::uint64_t>(v) >
                static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return false;
        out = static_cast<T>(v);
        return true;
    }
    return false;
}

// Used for the 64-bit fields, which the protobuf JSON mapping prints as strings because many JSON
// readers hold numbers as doubles, exact only up to 2^53.
template <typename T>
bool integer_or_decimal(const json& node, T& out) {
    if (node.is_string())
        return decimal(node.get_ref<const std::string&>(), out);
    return integer(node, out);
}

// Integer nodes count as numbers here and are converted to double. Of the strings only the three
// special names are taken, so "1.5" is refused.
bool floating(const json& node, double& out) {
    if (node.is_number()) {
        out = node.get<double>();
        // nlohmann writes a number too large for a double as null, which the library would
        // take for an absent value.
        return std::isfinite(out);
    }
    if (!node.is_string())
        return false;
    const std::string& text = node.get_ref<const std::string&>();
    if (text == "NaN")
        out = std::numeric_limits<double>::quiet_NaN();
    else if (text == "Infinity")
        out = std::numeric_limits<double>::infinity();
    else if (text == "-Infinity")
        out = -std::numeric_limits<double>::infinity();
    else
        return false;
    return true;
}

bool is_wrapper(const Descriptor* type) {
    return type->file()->name() == "google/protobuf/wrappers.proto";
}

// The prefix is 16 characters long, and a shorter file name simply compares unequal.
// wrappers.proto matches as well, so is_wrapper has to be asked first.
bool is_well_known(const Descriptor* type) {
    return type->file()->name().compare(0, 16, "google/protobuf/") == 0;
}

// Holds no state but the enum option; the message being filled is passed down through the calls,
// along with its reflection where needed.
class reader {
public:
    explicit reader(bool upper_case_enums) : upper_case_enums_(upper_case_enums) {}

    // `skip` may be null, and is compared before the name lookup, so the skipped member need not
    // be a field of the type.
    bool object(const json& node, Message& message, const char* skip) {
        if (!node.is_object())
            return false;
        const Descriptor* type = message.GetDescriptor();
        const Reflection* reflection = message.GetReflection();
        const field_names& names = names_of(type);
        // A field named twice (by both of its names) is left to the library.
        const int count = type->field_count();
        if (count > 256)
            return false;
        // One bit per field index, 4 words of 64 bits, hence the limit of 256 fields above. Index
        // 70 is bit 6 of word 1.
        std::uint64_t seen[4] = {};
        for (auto it = node.begin(); it != node.end(); ++it) {
            const std::string& key = it.key();
            if (skip && key == skip)
                continue;
            const FieldDescriptor* field = names.find(key);
            if (!field)
                return false;
            const int index = field->index();
            if (seen[index / 64] & (std::uint64_t(1) << (index % 64)))
                return false;
            seen[index / 64] |= std::uint64_t(1) << (index % 64);
            // Refuses a second member of the same oneof, since setting it would silently clear the
            // first. This must run before the member is stored, or the field would collide with
            // itself.
            if (const auto* oneof = field->containing_oneof())
                if (reflection->HasOneof(message, oneof))
                    return false;
            if (!member(it.value(), message, reflection, field))
                return false;
        }
        return true;
    }

private:
    bool member(const json& node, Message& message, const Reflection* reflection,
                const FieldDescriptor* field) {
        if (node.is_null())
            return false;
        // Map fields also count as repeated in the descriptor, so they must be picked out first;
        // otherwise their JSON object would fail the array test.
        if (field->is_map())
            return map(node, message, reflection, field);
        if (field->is_repeated()) {
            if (!node.is_array())
                return false;
            for (const json& element : node)
                if (element.is_null() || !value(element, message, reflection, field, true))
                    return false;
            return true;
        }
        return value(node, message, reflection, field, false);
    }

    // Reflection shows a map as a repeated field of entry messages, so each JSON member becomes an
    // added entry whose key and value are set like ordinary fields.
    bool map(const json& node, Message& message, const Reflection* reflection,
             const FieldDescriptor* field) {
        if (!node.is_object())
            return false;
        const Descriptor* entry_type = field->message_type();
        const FieldDescriptor* key_field = entry_type->map_key();
        const FieldDescriptor* value_field = entry_type->map_value();
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (it.value().is_null())
                return false;
            Message* entry = reflection->AddMessage(&message, field);
            const Reflection* entry_reflection = entry->GetReflection();
            if (!map_key(it.key(), *entry, entry_reflection, key_field) ||
                !value(it.value(), *entry, entry_reflection, value_field, false))
                return false;
        }
        return true;
    }

    // JSON keys are strings, so even 32-bit integer keys go through decimal. As it takes a single
    // spelling per number, refusing "01" and "-0", two different JSON keys cannot end up as the
    // same map key.
    static bool map_key(const std::string& key, Message& entry, const Reflection* r,
                        const FieldDescriptor* field) {
        switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING: r->SetString(&entry, field, key); return true;
        case FieldDescriptor::CPPTYPE_BOOL:
            if (key != "true" && key != "false")
                return false;
            r->SetBool(&entry, field, key == "true");
            return true;
        case FieldDescriptor::CPPTYPE_INT32: {
            std::int32_t v;
            if (!decimal(key, v))
                return false;
            r->SetInt32(&entry, field, v);
            return true;
        }
        case FieldDescriptor::CPPTYPE_UINT32: {
            std::uint32_t v;
            if (!decimal(key, v))
                return false;
            r->SetUInt32(&entry, field, v);
            return true;
        }
        case FieldDescriptor::CPPTYPE_INT64: {
            std::int64_t v;
            if (!decimal(key, v))
                return false;
            r->SetInt64(&entry, field, v);
            return true;
        }
        case FieldDescriptor::CPPTYPE_UINT64: {
            std::uint64_t v;
            if (!decimal(key, v))
                return false;
            r->SetUInt64(&entry, field, v);
            return true;
        }
        // Protobuf allows no floating-point, enum or message keys.
        default: return false;
        }
    }

// Appends to a repeated field or sets a single one, using `add`, `reflection`, `message` and
// `field` from the surrounding scope. Only one branch runs, so an argument with std::move is
// consumed once.
#define OMBI_STORE(Kind, v)                                                                        \
    do {                                                                                           \
        if (add)                                                                                   \
            reflection->Add##Kind(&message, field, v);                                             \
        else                                                                                       \
            reflection->Set##Kind(&message, field, v);                                             \
    } while (0)

    // Converts one node by the field's C++ type. `add` is true for array elements; map values are
    // set on their own entry message, so they pass false.
    bool value(const json& node, Message& message, const Reflection* reflection,
               const FieldDescriptor* field, bool add) {
        switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32: {
            std::int32_t v;
            if (!integer(node, v))
                return false;
            OMBI_STORE(Int32, v);
            return true;
        }
        case FieldDescriptor::CPPTYPE_UINT32: {
            std::uint32_t v;
            if (!integer(node, v))
                return false;
            OMBI_STORE(UInt32, v);
            return true;
        }
        case FieldDescriptor::CPPTYPE_INT64: {
            std::int64_t v;
            if (!integer_or_decimal(node, v))
                return false;
            OMBI_STORE(Int64, v);
            return true;
        }
        case FieldDescriptor::CPPTYPE_UINT64: {
            std::uint64_t v;
            if (!integer_or_decimal(node, v))
                return false;
            OMBI_STORE(UInt64, v);
            return true;
        }
        case FieldDescriptor::CPPTYPE_DOUBLE: {
            double v;
            if (!floating(node, v))
                return false;
            OMBI_STORE(Double, v);
            return true;
        }
        // Read as a double first so that the range can be checked before narrowing: 1e39 is
        // refused, being above the float maximum of about 3.4e38. NaN and the infinities skip that
        // check and survive the cast.
        case FieldDescriptor::CPPTYPE_FLOAT: {
            double v;
            if (!floating(node, v))
                return false;
            // Out of a float's range the library has rules of its own.
            if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
                return false;
            OMBI_STORE(Float, static_cast<float>(v));
            return true;
        }
        case FieldDescriptor::CPPTYPE_BOOL:
            if (!node.is_boolean())
                return false;
            OMBI_STORE(Bool, node.get<bool>());
            return true;
        case FieldDescriptor::CPPTYPE_ENUM: {
            if (!node.is_string())
                return false;
            const EnumValueDescriptor* named =
                enum_value(field, node.get_ref<const std::string&>());
            if (!named)
                return false;
            OMBI_STORE(EnumValue, named->number());
            return true;
        }
        case FieldDescriptor::CPPTYPE_STRING: {
            if (!node.is_string())
                return false;
            const std::string& text = node.get_ref<const std::string&>();
            // Strings and bytes share a C++ type, so the declared type decides whether the text is
            // base64.
            if (field->type() == FieldDescriptor::TYPE_BYTES) {
                std::string bytes;
                if (!read_base64(text, bytes))
                    return false;
                OMBI_STORE(String, std::move(bytes));
            } else {
                OMBI_STORE(String, text);
            }
            return true;
        }
        case FieldDescriptor::CPPTYPE_MESSAGE: {
            const Descriptor* type = field->message_type();
            // Creating the submessage before reading it marks the field as present, so an empty
            // object still gives a set, empty message.
            Message* sub = add ? reflection->AddMessage(&message, field)
                               : reflection->MutableMessage(&message, field);
            if (is_wrapper(type)) {
                // A wrapper is written in JSON as its bare value, held in field 1: the number 5
                // for an Int32Value sets that field to 5.
                const FieldDescriptor* inner = type->FindFieldByNumber(1);
                return inner && !node.is_object() && !node.is_array() &&
                       value(node, *sub, sub->GetReflection(), inner, false);
            }
            if (is_well_known(type))
                return false;
            // `skip` applies to the outermost object alone, so a nested member of that name is
            // treated like the rest.
            return object(node, *sub, nullptr);
        }
        }
        return false;
    }
#undef OMBI_STORE

    // The exact name is tried first, so a value declared in lower case is still found with the
    // option on. Otherwise "active" is retried as "ACTIVE".
    const EnumValueDescriptor* enum_value(const FieldDescriptor* field, const std::string& name) {
        const auto* type = field->enum_type();
        if (const auto* named = type->FindValueByName(name))
            return named;
        if (!upper_case_enums_)
            return nullptr;
        std::string upper(name);
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return type->FindValueByName(upper);
    }

    bool upper_case_enums_;
};

} // namespace

bool read_message(const json& object, Message& message, bool upper_case_enums, const char* skip) {
    return reader(upper_case_enums).object(object, message, skip);
}

} // namespace ombi::router::json
