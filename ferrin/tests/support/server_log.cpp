/*
 * Flattens received requests into comparable text, such as "GET /a range=bytes=0-9"; a header the
 * request lacked is left out of its line, not shown empty.
 */
#include "support/server_log.h"

namespace ferrin_testing {

std::string server_log(const ombi::testing::loopback_http_server& server) {
    std::string out;
    for (const auto& r : server.received()) {
        out += r.method + " " + r.target;
        for (const char* name : {"range", "user-agent", "connection"})
            if (const auto value = r.header(name))
                out += std::string(" ") + name + "=" + *value;
        out += "\n";
    }
    return out;
}

} // namespace ferrin_testing
