// The reading of an rtnetlink dump answer over any bytes. It must never read past the datagram,
// must say why it refuses one, and whatever it keeps must be an adapter the kernel could name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <net/if.h>

#include "../src/netlink_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace nl = ombi::platform::netlink;
    nl::adapter_map into;
    std::string why;
    // The seeds are answers to sequence number 1 on port 0.
    const auto status = nl::read_dump_datagram(data, size, 1, 0, into, &why);
    if (status == nl::dump_status::failed && why.empty())
        std::abort();
    for (const auto& [index, a] : into) {
        if (index == 0 || a.index != index || a.name.size() >= IF_NAMESIZE)
            std::abort();
        for (const auto& address : a.addresses)
            if (address.find('/') == std::string::npos)
                std::abort();
    }
    if (nl::diff_adapters(into, into).size() != 0 ||
        nl::diff_adapters({}, into).size() != into.size())
        std::abort();
    return 0;
}
