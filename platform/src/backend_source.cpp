#include "backend_source.h"

#include "ombi/platform/deployment_config.h"

namespace ombi::platform {

backend_source choose_backend_source(const char* env_name, const char* env_value, const char* key,
                                     const std::string* file_value) {
    if (env_value != nullptr && *env_value != '\0')
        return {env_name, env_value};
    if (file_value != nullptr)
        return {"deployment file key " + std::string(key), *file_value};
    return {"default", "sim"};
}

std::optional<std::string> deployment_backend_value(const char* key) {
    const auto& config = deployment_config::instance();
    if (!config.has(key))
        return std::nullopt;
    return config.get_string(key, "");
}

} // namespace ombi::platform
