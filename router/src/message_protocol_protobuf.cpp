/*
 * Reads and writes envelopes in protobuf's binary form; parsing also checks a payload against its
 * route's type.
 */
#include <ombi/router/message_protocol_protobuf.h>

#include <memory>

#include <google/protobuf/any.pb.h>

#include <ombi/protocol/message.pb.h>
#include <ombi/router/router.h>

namespace ombi::router {

bool message_protocol_protobuf::parse(const std::string& encoded,
                                      ombi::protocol::Message& envelope) const {
    if (!envelope.ParseFromString(encoded))
        return false;
    if (!envelope.has_payload())
        return true;
    router* r = router::instance();
    std::unique_ptr<google::protobuf::Message> payload =
        r ? r->find_payload_prototype(envelope.verb(), envelope.path()) : nullptr;
    // With no router instance or no payload type for the route, a message that carries a payload
    // fails here.
    if (!payload)
        return false;
    if (!envelope.payload().UnpackTo(payload.get()))
        return false;
    // Packing again writes the type URL afresh with the default prefix, whatever prefix the sender
    // used.
    envelope.mutable_payload()->PackFrom(*payload);
    return true;
}

std::string message_protocol_protobuf::serialize(const ombi::protocol::Message& envelope) const {
    std::string out;
    if (!envelope.SerializeToString(&out))
        return std::string();
    return out;
}

} // namespace ombi::router
