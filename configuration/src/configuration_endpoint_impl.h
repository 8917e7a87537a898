#pragma once

#include <string>

#include <ombi/router/endpoint_base.h>

namespace ombi::protocol::application {
class Configuration;
} // namespace ombi::protocol::application

namespace ombi::configuration {

// The route "/configuration" over the settings store. Its handlers run one at a time on the
// endpoint's queue; the store serializes its own access, so the endpoint needs no lock.
class configuration_endpoint_impl : public ombi::router::endpoint_base {
public:
    configuration_endpoint_impl();
    ~configuration_endpoint_impl() override;

    void on_register() override;

    // Every field the settings back, each wrapper present also for false or empty values;
    // key_value stays empty and aurelin_advanced_controls_enabled is false.
    static ombi::protocol::application::Configuration read_configuration();
    // With key_value entries only those keys change; otherwise the typed fields, in the order
    // of the field map.
    static void write_configuration(const ombi::protocol::application::Configuration& message);
    // Why a SET may not write `message` ("<key> refused: <reason>"), or empty text: a value the
    // program would rewrite at its next read, or with which its next start could not serve.
    static std::string refusal(const ombi::protocol::application::Configuration& message);

private:
    using request_ptr = ombi::router::request_ptr;
    using status = ombi::router::request::status;

    status on_set(const request_ptr& r);
    status on_get(const request_ptr& r);
    status on_remove(const request_ptr& r);
    // SET (`add`) or REMOVE "/configuration/known_device_unitids": the record's
    // known_device_unitids join the stored list (each once, at its end) or leave it; the rest
    // of the record is not read.
    status on_change_known(const request_ptr& r, bool add);
};

} // namespace ombi::configuration
