// The local API pipe's frame reader over arbitrary bytes. The frames it hands out must not
// depend on how the bytes were cut into reads, each must re-encode to exactly the bytes it
// was read from, and a reader that refused a frame must stay refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <ombi/fuzzing/scratch_dir.h>
#include <ombi/util/frame.h>

namespace {

using ombi::util::frame_reader;
using ombi::util::Message;

struct outcome {
    std::vector<Message> frames;
    bool failed = false;
    bool in_frame = false;
};

// Feeds the bytes in pieces of the given sizes, cycling through them.
outcome read_in_pieces(const std::uint8_t* data, std::size_t size,
                       const std::vector<std::size_t>& pieces) {
    outcome out;
    frame_reader reader;
    const auto deliver = [&](const Message& m) { out.frames.push_back(m); };
    std::size_t pos = 0;
    std::size_t turn = 0;
    try {
        while (pos < size) {
            const std::size_t n = std::min(pieces[turn++ % pieces.size()], size - pos);
            reader.feed(data + pos, n, deliver);
            pos += n;
        }
        // An empty read changes nothing.
        reader.feed(data + pos, 0, deliver);
    } catch (const ombi::util::frame_error&) {
        out.failed = true;
        OMBI_FUZZ_CHECK(reader.failed(), "a refused frame leaves the reader usable");
        bool refused_again = false;
        try {
            reader.feed(data, size, deliver);
        } catch (const ombi::util::frame_error&) {
            refused_again = true;
        }
        OMBI_FUZZ_CHECK(refused_again, "a failed reader accepted more bytes");
    }
    out.in_frame = reader.in_frame();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const outcome whole = read_in_pieces(data, size, {size == 0 ? 1 : size});
    const outcome bytewise = read_in_pieces(data, size, {1});
    const outcome ragged = read_in_pieces(data, size, {3, 1, 7, 2, 5});

    for (const outcome* other : {&bytewise, &ragged}) {
        OMBI_FUZZ_CHECK(other->failed == whole.failed, "failure depends on the read sizes");
        OMBI_FUZZ_CHECK(other->frames == whole.frames, "frames depend on the read sizes");
        if (!whole.failed)
            OMBI_FUZZ_CHECK(other->in_frame == whole.in_frame,
                            "partial frame state depends on the read sizes");
    }

    // The delivered frames are exactly the leading bytes of the input.
    std::vector<std::uint8_t> encoded;
    for (const Message& m : whole.frames) {
        OMBI_FUZZ_CHECK(m.startMarker == Message::START_MARKER, "frame with a wrong marker");
        const auto bytes = ombi::util::encode_frame(m);
        encoded.insert(encoded.end(), bytes.begin(), bytes.end());
        (void)ombi::util::describe_invalid_frame(m);
    }
    OMBI_FUZZ_CHECK(encoded.size() <= size, "frames longer than the input");
    OMBI_FUZZ_CHECK(std::equal(encoded.begin(), encoded.end(), data),
                    "frames do not re-encode to the input");
    if (!whole.failed && !whole.in_frame)
        OMBI_FUZZ_CHECK(encoded.size() == size, "bytes lost between frames");
    return 0;
}
