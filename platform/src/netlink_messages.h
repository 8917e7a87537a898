#pragma once

#include <ombi/platform/network_adapters.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The rtnetlink answers the adapter source reads: the datagrams of a dump of links or of
// addresses, checked length by length, and the comparison of two readings.

namespace ombi::platform::netlink {

using adapter_map = std::map<unsigned, adapter_addresses>;

enum class dump_status {
    more,   // the datagram was read; the dump goes on
    done,   // the dump's last message was read
    failed, // the kernel refused the dump, or a message was malformed (see `error`)
    retry,  // the tables changed while they were dumped: dump again
};

// Reads one datagram of a dump's answer into `into`: links add adapters, addresses are added to
// their adapter (an address of an adapter not read is dropped). Messages of another sequence
// number or port are skipped.
dump_status read_dump_datagram(const std::uint8_t* data, std::size_t size, std::uint32_t seq,
                               std::uint32_t port, adapter_map& into, std::string* error);

// One event per adapter that differs: the deleted first, then the added, then the changed,
// each in index order.
std::vector<adapter_event> diff_adapters(const adapter_map& before, const adapter_map& after);

} // namespace ombi::platform::netlink
