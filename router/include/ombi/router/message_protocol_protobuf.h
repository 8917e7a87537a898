/*
 * Declares the binary envelope codec behind the message_protocol interface; it supplies the
 * parsing and serializing and reports itself as binary, not JSON.
 */
#pragma once

#include <ombi/router/message_protocol.h>

namespace ombi::router {

class message_protocol_protobuf final : public message_protocol {
public:
    bool parse(const std::string& encoded, ombi::protocol::Message& envelope) const override;
    std::string serialize(const ombi::protocol::Message& envelope) const override;
    bool is_json() const override { return false; }
    bool is_binary() const override { return true; }
};

} // namespace ombi::router
