/*
 * Renders protocol envelopes for the log, builds short refusals that echo a reply's header with a
 * result but no payload, and picks the codec or the verb name that goes with an envelope.
 */
#include <ombi/api/envelope_text.h>

#include <string>

#include <ombi/protocol/message.pb.h>
#include <ombi/router/log_text.h>
#include <ombi/router/message_protocol.h>

namespace ombi::api {

std::string envelope_for_log(const ombi::protocol::Message& envelope) {
    return cut_characters(ombi::router::masked_json_for_log(envelope),
                          MAX_LOGGED_ENVELOPE_CHARACTERS);
}

ombi::protocol::Message refusal_of(const ombi::protocol::Message& reply, int code,
                                   const std::string& what) {
    // The payload is left out, so the refusal stays small whatever the reply held. what is stored
    // as given: callers pass UTF-8.
    ombi::protocol::Message refused;
    refused.set_msg_id(valid_utf8(echo_of(reply.msg_id())));
    refused.set_verb(reply.verb());
    refused.set_path(valid_utf8(echo_of(reply.path())));
    refused.set_origin(reply.origin());
    refused.mutable_result()->set_code(static_cast<ombi::protocol::Result::Code>(code));
    refused.mutable_result()->set_what(what);
    return refused;
}

std::shared_ptr<ombi::router::message_protocol> codec_for(const std::string& protocol) {
    // Each codec is made once, on first use, which the language makes thread-safe for local
    // statics. Whatever is not "protobuf" gets JSON.
    static const auto binary = ombi::router::message_protocol::create("protobuf");
    static const auto json = ombi::router::message_protocol::create("json");
    return protocol == "protobuf" ? binary : json;
}

const char* verb_name(int verb) {
    switch (verb) {
    case 1: return "GET";
    case 2: return "SET";
    case 3: return "BROADCAST";
    case 4: return "REMOVE";
    case 5: return "SUBSCRIBE";
    case 6: return "UNSUBSCRIBE";
    case 7: return "OPTIONS";
    default: return "invalid";
    }
}

} // namespace ombi::api
