#pragma once

#include <google/protobuf/util/message_differencer.h>

#include <ombi/protocol/message.pb.h>

namespace ombi::router::fuzzing {

// Starts, on first use, a process-wide router with one endpoint whose routes carry payload
// types of every kind the schema uses (enums, oneofs, maps, wrappers, bytes, nested and
// repeated messages), plus a route without a payload type. It lives until the process ends.
void ensure_router();

// Equality of envelopes that compares packed payloads by their content.
inline bool same_envelope(const ombi::protocol::Message& a, const ombi::protocol::Message& b) {
    return google::protobuf::util::MessageDifferencer::Equals(a, b);
}

} // namespace ombi::router::fuzzing
