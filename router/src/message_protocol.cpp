/*
 * Picks the wire format by name and holds the envelope check that the JSON format applies both
 * when parsing and when serializing.
 */
#include <ombi/router/message_protocol.h>

#include <ombi/protocol/message.pb.h>
#include <ombi/router/message_protocol_json.h>
#include <ombi/router/message_protocol_protobuf.h>

namespace ombi::router {

message_protocol::message_protocol()
    : verbs_{{1, "GET"},       {2, "SET"},         {3, "BROADCAST"}, {4, "REMOVE"},
             {5, "SUBSCRIBE"}, {6, "UNSUBSCRIBE"}, {7, "OPTIONS"}} {}

std::shared_ptr<message_protocol> message_protocol::create(const std::string& name) {
    if (name == "protobuf")
        return std::make_shared<message_protocol_protobuf>();
    // Any name but the exact "protobuf" gets JSON, an empty or misspelt one included.
    return std::make_shared<message_protocol_json>();
}

bool message_protocol::is_valid(const ombi::protocol::Message& envelope) const {
    return verbs_.count(envelope.verb()) != 0 && !envelope.path().empty();
}

} // namespace ombi::router
