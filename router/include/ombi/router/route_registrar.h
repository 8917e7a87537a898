#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <ombi/router/endpoint_base.h>

namespace ombi::router {

// For objects that add routes to an endpoint on its behalf and must be able to take
// exactly those routes away again.
class route_registrar {
public:
    explicit route_registrar(std::weak_ptr<endpoint_base> endpoint = {})
        : endpoint_(std::move(endpoint)) {}
    virtual ~route_registrar() = default;

    virtual void register_routes() {}
    virtual void unregister_routes();

protected:
    void set_endpoint(std::weak_ptr<endpoint_base> endpoint) { endpoint_ = std::move(endpoint); }
    // Registers through the endpoint and remembers the verb and path.
    void register_route(std::int32_t verb, const std::string& path, handler_function handler,
                        payload_prototype prototype = nullptr);

private:
    std::weak_ptr<endpoint_base> endpoint_;
    std::map<std::int32_t, std::set<std::string>> registered_;
};

} // namespace ombi::router
