/*
 * Fills one shared Configuration message through chained calls, each appending a new key_value
 * entry with its key and typed value; a key named twice leaves two entries, since no earlier one
 * is looked up.
 */
#include "configuration_entries.h"

#include <ombi/protocol/application.pb.h>

namespace ombi::ui_endpoint {

configuration_entries::configuration_entries()
    : record_(std::make_shared<ombi::protocol::application::Configuration>()) {}

configuration_entries& configuration_entries::with(const char* key, bool value) {
    auto* entry = record_->add_key_value();
    entry->set_key(key);
    entry->set_bool_value(value);
    return *this;
}

configuration_entries& configuration_entries::with(const char* key, const std::string& value) {
    auto* entry = record_->add_key_value();
    entry->set_key(key);
    entry->set_string_value(value);
    return *this;
}

} // namespace ombi::ui_endpoint
