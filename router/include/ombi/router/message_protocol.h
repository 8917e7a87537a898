#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace ombi::protocol {
class Message;
} // namespace ombi::protocol

namespace ombi::router {

// An encoding of envelopes on the local API ("json" or "protobuf"). An incoming payload is
// always typed by the route it is sent to, never by the type the sender names.
class message_protocol {
public:
    // The binary codec for exactly "protobuf", the JSON codec for every other name.
    static std::shared_ptr<message_protocol> create(const std::string& name);

    message_protocol();
    virtual ~message_protocol() = default;

    virtual bool parse(const std::string& encoded, ombi::protocol::Message& envelope) const = 0;
    // Empty on failure.
    virtual std::string serialize(const ombi::protocol::Message& envelope) const = 0;
    virtual bool is_json() const = 0;
    virtual bool is_binary() const = 0;

protected:
    // A declared verb (GET to OPTIONS) and a path.
    bool is_valid(const ombi::protocol::Message& envelope) const;

    const std::map<std::int32_t, std::string> verbs_;
};

using message_protocol_ptr = std::shared_ptr<message_protocol>;

} // namespace ombi::router
