/*
 * Registers routes on an endpoint that it holds weakly and notes each verb and path, so that
 * unregister_routes() can give them back; with the endpoint gone, nothing is registered and the
 * notes are just cleared.
 */
#include <ombi/router/route_registrar.h>

namespace ombi::router {

void route_registrar::register_route(std::int32_t verb, const std::string& path,
                                     handler_function handler, payload_prototype prototype) {
    if (auto endpoint = endpoint_.lock()) {
        endpoint->register_route(verb, path, std::move(handler), std::move(prototype));
        registered_[verb].insert(path);
    }
}

void route_registrar::unregister_routes() {
    if (auto endpoint = endpoint_.lock()) {
        for (const auto& [verb, paths] : registered_)
            for (const auto& path : paths)
                endpoint->unregister_route(verb, path);
    }
    registered_.clear();
}

} // namespace ombi::router
