#pragma once

#include <ombi/corvel/analytic_event.h>

#include <nlohmann/json.hpp>

// The JSON forms of an analytics event: the event object ("evt") that the ingest request sends
// for each event, and the stored form {"evt": ..., "batch": ...} that the event store writes.

namespace ombi::corvel {

// {"typ", "cat", "id", "ts"} with the event's data merged in as a JSON merge patch (a value
// that is not an object replaces the whole object; data that is not JSON adds nothing).
nlohmann::json to_event_object(const analytic_event& event);

// Reads an event object back into `event`: the four known members set their fields, any other
// member is added to `data`. A value that is not an object changes nothing.
void apply_event_object(analytic_event& event, const nlohmann::json& object);

namespace aggregator {

// An event with its batch properties and the consent under which it was taken.
class analytic_event_data {
public:
    analytic_event_data() = default;
    analytic_event_data(analytic_event event, bool consent);
    virtual ~analytic_event_data() = default;
    analytic_event_data(const analytic_event_data&) = default;
    analytic_event_data& operator=(const analytic_event_data&) = default;

    // Replaces the properties and writes the consent bit into them (a null document becomes
    // an object for it).
    void set_properties(nlohmann::json properties);

    const analytic_event& event() const { return event_; }
    const nlohmann::json& properties() const { return properties_; }
    bool consent() const { return consent_; }

    // The stored form: {"evt": event object} plus "batch" when the properties are an object.
    nlohmann::json to_stored_form() const;
    // From the stored form. Throws nlohmann::json::type_error when "batch" is neither an
    // object nor null.
    static analytic_event_data from_stored_form(const nlohmann::json& stored);

protected:
    analytic_event event_;
    nlohmann::json properties_;
    bool consent_ = false;
};

} // namespace aggregator
} // namespace ombi::corvel
