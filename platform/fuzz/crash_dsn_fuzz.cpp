// The crash-report kit's DSN parser over any text a configuration might hold. It must refuse
// with a reason or accept a DSN whose parts are clean enough to build the service's URL from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <ombi/platform/crash_kit.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    const auto parsed = ombi::platform::crash_kit::parse_dsn(text, &why);
    if (!parsed) {
        if (why.empty())
            std::abort();
        return 0;
    }
    if (parsed->public_key.size() != 32 || parsed->project_id.empty() || parsed->host.empty())
        std::abort();
    const std::string url = parsed->envelope_url();
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= ' ' || c == '@' || c == '?' || c == '#')
            std::abort(); // nothing of the input may change what the URL addresses
    if (url.rfind(parsed->scheme + "://", 0) != 0)
        std::abort();
    return 0;
}
