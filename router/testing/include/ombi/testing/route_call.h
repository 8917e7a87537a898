#pragma once
// Tests that reach an endpoint the way a client does: one envelope through the router's
// front door, then the reply its completion hands back.

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <google/protobuf/any.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/router.h>

namespace ombi::testing {

// The reply to `verb` on `path` (with `payload` packed when given), or nullptr when none came
// within `timeout`: the caller says what it waited for.
inline router::request_ptr call_route(protocol::Message::Verb verb, const std::string& path,
                                      const google::protobuf::Message* payload = nullptr,
                                      std::chrono::seconds timeout = std::chrono::seconds(20)) {
    protocol::Message envelope;
    envelope.set_verb(verb);
    envelope.set_path(path);
    if (payload)
        envelope.mutable_payload()->PackFrom(*payload);
    auto done = std::make_shared<std::promise<router::request_ptr>>();
    router::router::instance()->send_message(
        envelope, [done](const router::request_ptr& r) { done->set_value(r); });
    auto reply = done->get_future();
    if (reply.wait_for(timeout) != std::future_status::ready)
        return nullptr;
    return reply.get();
}

} // namespace ombi::testing
