#pragma once

#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/message_differencer.h>

#include <ombi/protocol/message.pb.h>

namespace ombi::router::fuzzing {

// Starts, on first use, a process-wide router with one endpoint whose routes carry payload
// types of every kind the schema uses (enums, oneofs, maps, wrappers, bytes, nested and
// repeated messages), plus a route without a payload type. It lives until the process ends.
void ensure_router();

// Equality of envelopes that compares packed payloads by their content; a NaN equals a NaN,
// since a double field may carry one and pass through the codecs unchanged.
inline bool same_envelope(const ombi::protocol::Message& a, const ombi::protocol::Message& b) {
    google::protobuf::util::DefaultFieldComparator comparator;
    comparator.set_treat_nan_as_equal(true);
    google::protobuf::util::MessageDifferencer differencer;
    differencer.set_field_comparator(&comparator);
    return differencer.Compare(a, b);
}

} // namespace ombi::router::fuzzing
