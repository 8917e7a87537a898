// The crash-report kit's check of a pending envelope's header line, over any bytes a file in
// the pending folder might hold. It must refuse with a reason or accept only a header whose
// DSN names the configured service.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace crash = ombi::platform::crash_kit;
    static const crash::dsn configured =
        *crash::parse_dsn("http://00112233445566778899aabbccddeeff@127.0.0.1:9/42");
    const std::string_view envelope(reinterpret_cast<const char*>(data), size);
    const std::string why = crash::detail::envelope_refusal(envelope, configured);
    if (!why.empty())
        return 0;
    // Accepted: a header line that is a JSON object naming the configured service.
    const auto line_end = envelope.find('\n');
    if (line_end == std::string_view::npos)
        std::abort();
    const auto header = nlohmann::json::parse(envelope.substr(0, line_end), nullptr, false);
    if (!header.is_object() || !header.contains("dsn") || !header["dsn"].is_string())
        std::abort();
    const auto named = crash::parse_dsn(header["dsn"].get<std::string>());
    if (!named || named->envelope_url() != configured.envelope_url() ||
        named->public_key != configured.public_key)
        std::abort();
    return 0;
}
