/*
 * Exposes the internal masked JSON printer of messages through a public router header.
 */
#include <ombi/router/log_text.h>

#include "log_support.h"

namespace ombi::router {

std::string masked_json_for_log(const google::protobuf::Message& message) {
    return log_support::masked_json(message);
}

} // namespace ombi::router
