// The local API's JSON envelope codec over arbitrary client text, with a router whose routes
// type the payloads. An accepted envelope must be valid, must encode again, and must come
// back unchanged from its own encoding.
#include <cstddef>
#include <cstdint>
#include <string>

#include <ombi/fuzzing/scratch_dir.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/message_protocol.h>

#include "fuzz_router.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ombi::router::fuzzing::ensure_router();
    static const auto codec = ombi::router::message_protocol::create("json");

    const std::string text(reinterpret_cast<const char*>(data), size);
    ombi::protocol::Message envelope;
    if (!codec->parse(text, envelope))
        return 0;
    OMBI_FUZZ_CHECK(!envelope.path().empty(), "accepted an envelope without a path");

    const std::string encoded = codec->serialize(envelope);
    OMBI_FUZZ_CHECK(!encoded.empty(), "an accepted envelope does not encode");
    ombi::protocol::Message again;
    OMBI_FUZZ_CHECK(codec->parse(encoded, again), "its own encoding is refused: " + encoded);
    OMBI_FUZZ_CHECK(ombi::router::fuzzing::same_envelope(envelope, again),
                    "the envelope changed through its encoding: " + encoded);
    return 0;
}
