/*
 * Picks the name of a hardware backend and records where it came from, for log lines. The
 * process's choice looks at the environment first and passes what it read to the plain choice
 * function.
 */
#include "backend_source.h"

#include <cstdlib>
#include <exception>

#include "ombi/platform/deployment_config.h"

namespace ombi::platform {

backend_source choose_backend_source(const char* env_name, const char* env_value, const char* key,
                                     const std::string* file_value) {
    if (env_value != nullptr && *env_value != '\0')
        return {env_name, env_value};
    // An empty variable counts as unset, but an empty value in the file is still taken as the
    // choice.
    if (file_value != nullptr)
        return {"deployment file key " + std::string(key), *file_value};
    return {"default", "sim"};
}

std::optional<backend_source> process_backend_source(const char* env_name, const char* key,
                                                     std::string& error) {
    const char* env_value = std::getenv(env_name);
    if (env_value != nullptr && *env_value != '\0')
        return choose_backend_source(env_name, env_value, key, nullptr);
    try {
        const auto& config = deployment_config::instance();
        if (!config.has(key))
            return choose_backend_source(env_name, nullptr, key, nullptr);
        // The pointer passed on is to this local; its text is copied into the result.
        const std::string file_value = config.get_string(key, "");
        return choose_backend_source(env_name, nullptr, key, &file_value);
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

} // namespace ombi::platform
