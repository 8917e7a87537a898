#pragma once

#include <string>

namespace google::protobuf {
class Message;
} // namespace google::protobuf

namespace ombi::router {

// The JSON form of a message as the router's own log lines show it: defaults printed,
// indented, the values of passkey fields masked, cut to the router's log length. Empty when
// it cannot be printed. For other layers that log envelopes they hand to the router.
std::string masked_json_for_log(const google::protobuf::Message& message);

} // namespace ombi::router
