#pragma once

#include <ombi/protocol/integrations.pb.h>
#include <ombi/router/request.h>

namespace ombi::api {

inline constexpr const char* ACTIVATE_PATH = "/api/v1/integration/activate";
inline constexpr const char* DEACTIVATE_PATH = "/api/v1/integration/deactivate";

// A successful SET of an activation whose record names an integration by guid, an instance
// and a kind: the record the server keeps to deactivate when the client goes.
bool is_qualifying_activation(ombi::router::request& completed,
                              ombi::protocol::integrations::InstanceInfo& info);

// SET DEACTIVATE_PATH with the record, through the router, without completion.
void send_deactivation(const ombi::protocol::integrations::InstanceInfo& info);

} // namespace ombi::api
