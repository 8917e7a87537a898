/*
 * Turns an analytics event into JSON and back. Writing starts from the event's own fields and
 * merges its data over them; reading takes the known string members out again and gathers the rest
 * into the data text. The stored form wraps that object together with the batch properties, where
 * the consent bit is kept in step with the class's own field.
 */
#include "event_data.h"

#include <optional>

namespace ombi::corvel {

namespace {

// A number outside the three kinds gives a JSON null, which apply_event_object skips because it is
// not a string, so the kind then stays as it was in the target event.
nlohmann::json event_kind_text(std::int32_t kind) {
    switch (kind) {
    case analytic_event::KIND_ANALYTIC: return "analytic";
    case analytic_event::KIND_DEBUG: return "debug";
    case analytic_event::KIND_UNKNOWN: return "unknown";
    default: return nullptr;
    }
}

} // namespace

nlohmann::json to_event_object(const analytic_event& event) {
    nlohmann::json object = {{"typ", event_kind_text(event.kind)},
                             {"cat", event.category},
                             {"id", event.id},
                             {"ts", event.timestamp}};
    // The merge comes last, so data wins over the fields: with id "a" and data {"id":"b","n":1}
    // the object has id "b" and n 1. A null member in the data removes the key of that name.
    nlohmann::json patch = nlohmann::json::parse(event.data, nullptr, false);
    if (!patch.is_discarded())
        object.merge_patch(patch);
    return object;
}

void apply_event_object(analytic_event& event, const nlohmann::json& object) {
    if (!object.is_object())
        return;
    // The event's own keys are gathered into its data once, not parsed and written again for
    // each key.
    std::optional<nlohmann::json> data;
    for (const auto& [name, value] : object.items()) {
        // This member is used up here whatever its type, so it never reaches the data; a string
        // other than the two known ones gives the unknown kind.
        if (name == "typ") {
            if (value.is_string()) {
                const auto& text = value.get_ref<const std::string&>();
                event.kind = text == "analytic" ? analytic_event::KIND_ANALYTIC
                             : text == "debug"  ? analytic_event::KIND_DEBUG
                                                : analytic_event::KIND_UNKNOWN;
            }
            continue;
        }
        // A "cat", "id" or "ts" that is not a string falls through and is kept in the data like a
        // foreign member.
        if (value.is_string()) {
            if (name == "cat") {
                event.category = value.get<std::string>();
                continue;
            }
            if (name == "id") {
                event.id = value.get<std::string>();
                continue;
            }
            if (name == "ts") {
                event.timestamp = value.get<std::string>();
                continue;
            }
        }
        // Members already in the data stay unless the object has the same name. Text that does not
        // parse, or parses to something other than an object, is dropped for an empty object.
        if (!data) {
            data = nlohmann::json::parse(event.data, nullptr, false);
            if (!data->is_object())
                data = nlohmann::json::object();
        }
        (*data)[name] = value;
    }
    // Without foreign members the data text is left byte for byte as it was.
    if (data)
        event.data = data->dump();
}

namespace aggregator {

analytic_event_data::analytic_event_data(analytic_event event, bool consent)
    : event_(std::move(event)), consent_(consent) {}

void analytic_event_data::set_properties(nlohmann::json properties) {
    properties_ = std::move(properties);
    // Written after the move, so a "consent" in the given properties is always overwritten.
    properties_["consent"] = consent_;
}

nlohmann::json analytic_event_data::to_stored_form() const {
    nlohmann::json stored = {{"evt", to_event_object(event_)}};
    if (properties_.is_object())
        stored["batch"] = properties_;
    return stored;
}

analytic_event_data analytic_event_data::from_stored_form(const nlohmann::json& stored) {
    analytic_event_data out;
    if (auto batch = stored.find("batch"); batch != stored.end())
        out.properties_ = *batch;
    if (auto evt = stored.find("evt"); evt != stored.end())
        apply_event_object(out.event_, *evt);
    if (out.properties_.is_object()) {
        auto consent = out.properties_.find("consent");
        // A missing or non-boolean bit counts as no consent.
        out.consent_ =
            consent != out.properties_.end() && consent->is_boolean() && consent->get<bool>();
    }
    // Turns null properties into an object, so a record read without "batch" is written back with
    // one.
    out.properties_["consent"] = out.consent_;
    return out;
}

} // namespace aggregator
} // namespace ombi::corvel
