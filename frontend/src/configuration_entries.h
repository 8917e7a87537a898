#pragma once

#include <memory>
#include <string>

namespace ombi::protocol::application {
class Configuration;
} // namespace ombi::protocol::application

namespace ombi::ui_endpoint {

// A record that writes only the settings it names, each as a key_value entry under its key of
// "settings.json", as API clients write one setting: what else is stored stays as it is.
class configuration_entries {
public:
    configuration_entries();
    configuration_entries& with(const char* key, bool value);
    configuration_entries& with(const char* key, const std::string& value);
    // A literal would take the bool form.
    configuration_entries& with(const char* key, const char* value) = delete;
    std::shared_ptr<ombi::protocol::application::Configuration> record() const { return record_; }

private:
    std::shared_ptr<ombi::protocol::application::Configuration> record_;
};

} // namespace ombi::ui_endpoint
