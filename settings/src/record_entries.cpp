/*
 * Turns keyed entries into bool writes on a protobuf message, through its descriptor and
 * reflection. A first pass resolves each key to a field and collects the writes; a second applies
 * them and has nothing left to refuse.
 */
#include <ombi/settings/record_entries.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/repeated_ptr_field.h>

#include <ombi/protocol/settings.pb.h>

namespace ombi::record_entries {

std::string apply_bools(
    const google::protobuf::RepeatedPtrField<ombi::protocol::settings::KeyValue>& entries,
    google::protobuf::Message& target, std::initializer_list<const char*> writable) {
    using google::protobuf::FieldDescriptor;
    using ombi::protocol::settings::KeyValue;
    const auto* descriptor = target.GetDescriptor();
    std::vector<std::pair<const FieldDescriptor*, bool>> writes;
    writes.reserve(static_cast<std::size_t>(entries.size()));
    // All are checked before any is written: a refused record changes nothing.
    for (const KeyValue& entry : entries) {
        const FieldDescriptor* field = nullptr;
        // Ends at the first match by either name, so a field auto_start is also found as
        // autoStart.
        for (int i = 0; i < descriptor->field_count() && !field; ++i) {
            const FieldDescriptor* candidate = descriptor->field(i);
            if (candidate->name() == entry.key() || candidate->json_name() == entry.key())
                field = candidate;
        }
        // The list is compared with the field's own name, even when the entry used the JSON name.
        // Unknown and unlisted fields get the same refusal.
        const bool named = field && std::any_of(writable.begin(), writable.end(),
                                                [&](const char* name) {
                                                    return field->name() == name;
                                                });
        if (!named)
            return entry.key() + ": no field of " + descriptor->name() + " written by key";
        // SetBool demands a singular bool field: protobuf treats another kind as a fatal error.
        if (field->cpp_type() != FieldDescriptor::CPPTYPE_BOOL || field->is_repeated())
            return entry.key() + ": not a bool field";
        if (entry.value_case() != KeyValue::kBoolValue)
            return entry.key() + ": the entry holds no bool_value";
        // A key sent twice is kept twice and the later entry wins: true, then false, leaves false.
        writes.emplace_back(field, entry.bool_value());
    }
    const auto* reflection = target.GetReflection();
    for (const auto& [field, value] : writes)
        reflection->SetBool(&target, field, value);
    return std::string();
}

} // namespace ombi::record_entries
