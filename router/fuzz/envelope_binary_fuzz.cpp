// The local API's binary envelope codec over arbitrary client bytes, with a router whose
// routes type the payloads. An accepted envelope must come back unchanged from its own
// encoding, and one that is valid for the JSON codec must pass through it as well.
#include <cstddef>
#include <cstdint>
#include <string>

#include <ombi/fuzzing/scratch_dir.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/message_protocol.h>
#include <ombi/router/router.h>

#include "fuzz_router.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ombi::router::fuzzing::ensure_router();
    static const auto binary = ombi::router::message_protocol::create("protobuf");
    static const auto json = ombi::router::message_protocol::create("json");

    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ombi::protocol::Message envelope;
    if (!binary->parse(bytes, envelope))
        return 0;

    const std::string encoded = binary->serialize(envelope);
    ombi::protocol::Message again;
    OMBI_FUZZ_CHECK(binary->parse(encoded, again), "its own encoding is refused");
    OMBI_FUZZ_CHECK(ombi::router::fuzzing::same_envelope(envelope, again),
                    "the envelope changed through its encoding");

    // Unknown fields have no JSON form; only what the schema knows crosses over, in the
    // envelope and in its payload alike.
    envelope.DiscardUnknownFields();
    if (envelope.has_payload()) {
        auto payload = ombi::router::router::instance()->find_payload_prototype(envelope.verb(),
                                                                                envelope.path());
        OMBI_FUZZ_CHECK(payload && envelope.payload().UnpackTo(payload.get()),
                        "an accepted payload is not of its route's type");
        payload->DiscardUnknownFields();
        envelope.mutable_payload()->PackFrom(*payload);
    }
    const std::string text = json->serialize(envelope);
    if (text.empty())
        return 0; // not a valid envelope (no verb or path): the JSON codec says so
    ombi::protocol::Message from_text;
    OMBI_FUZZ_CHECK(json->parse(text, from_text), "the JSON codec refuses its own text: " + text);
    OMBI_FUZZ_CHECK(ombi::router::fuzzing::same_envelope(envelope, from_text),
                    "the envelope changed through JSON: " + text);
    return 0;
}
