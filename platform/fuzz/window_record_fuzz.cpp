// The message window's record reader over whatever a peer might send. It must refuse every
// record but a well-formed one without reading past its end, and what it accepts must encode
// back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <ombi/platform/message_window.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string why;
    const auto message = ombi::platform::parse_window_record(data, size, &why);
    if (!message) {
        if (why.empty())
            std::abort();
        return 0;
    }
    if (size != ombi::platform::window_record_size)
        std::abort();
    const auto again =
        ombi::platform::encode_window_record(message->id, message->wparam, message->lparam);
    if (again != std::vector<std::uint8_t>(data, data + size))
        std::abort();
    return 0;
}
