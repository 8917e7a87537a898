#pragma once

#include <string>

#include "ombi/testing/loopback_http_server.h"

namespace ferrin_testing {

// The server's request log as one line per request: method, target with query, then the
// "range", "user-agent" and "connection" headers that were sent.
std::string server_log(const ombi::testing::loopback_http_server& server);

} // namespace ferrin_testing
