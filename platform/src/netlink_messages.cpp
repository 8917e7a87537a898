/*
 * Walks the rtnetlink messages of a dump datagram into a map of adapters keyed by interface index,
 * and turns two such maps into a list of events. read_dump_datagram picks out the messages of the
 * dump asked for and hands links and addresses to their own readers, which share one attribute
 * walk. A link makes the map entry that an address later looks up, so links have to be read before
 * addresses. Nothing is kept here between calls: what is gathered lives in the caller's map.
 */
#include "netlink_messages.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace ombi::platform::netlink {

namespace {

void netlink_fail(std::string* error, const std::string& why) {
    if (error)
        *error = why;
}

// The attributes after a fixed header of `fixed` bytes, each checked against what is left.
template <typename Visit>
bool netlink_attributes(const nlmsghdr* h, std::size_t fixed, Visit&& visit) {
    const std::size_t start = NLMSG_SPACE(fixed);
    if (h->nlmsg_len < start)
        return h->nlmsg_len >= NLMSG_LENGTH(fixed); // no attributes at all
    // Signed because RTA_NEXT takes off the padded length, which can go below zero after a last
    // attribute without padding; RTA_OK then ends the walk.
    auto left = static_cast<int>(h->nlmsg_len - start);
    for (auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(h) + start);
         RTA_OK(a, left); a = RTA_NEXT(a, left))
        visit(a->rta_type, static_cast<const std::uint8_t*>(RTA_DATA(a)),
              static_cast<std::size_t>(RTA_PAYLOAD(a)));
    return true;
}

bool netlink_read_link(const nlmsghdr* h, adapter_map& into, std::string* error) {
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
        netlink_fail(error, "a link message shorter than its header");
        return false;
    }
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
    // Tested before the cast to unsigned, which would turn -1 into the key 4294967295.
    if (info->ifi_index <= 0) {
        netlink_fail(error, "a link message without an interface index");
        return false;
    }
    adapter_addresses a;
    a.index = static_cast<unsigned>(info->ifi_index);
    a.up = (info->ifi_flags & IFF_UP) != 0;
    a.running = (info->ifi_flags & IFF_RUNNING) != 0;
    netlink_attributes(
        h, sizeof(ifinfomsg), [&](unsigned short type, const std::uint8_t* data, std::size_t size) {
            if (type != IFLA_IFNAME)
                return;
            // The name ends at its terminator or at the attribute's end.
            const auto* end = static_cast<const std::uint8_t*>(
                std::memchr(data, 0, std::min<std::size_t>(size, IF_NAMESIZE)));
            // Five bytes holding "eth0" and its terminator give 4; twenty bytes without a
            // terminator give 15, the longest name IF_NAMESIZE leaves room for.
            const std::size_t length = end ? static_cast<std::size_t>(end - data)
                                           : std::min<std::size_t>(size, IF_NAMESIZE - 1);
            a.name.assign(reinterpret_cast<const char*>(data), length);
        });
    // Replaces the whole entry, so a second message for the same index also drops the addresses
    // gathered under it.
    into[a.index] = std::move(a);
    return true;
}

bool netlink_read_address(const nlmsghdr* h, adapter_map& into, std::string* error) {
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) {
        netlink_fail(error, "an address message shorter than its header");
        return false;
    }
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    const std::size_t width = info->ifa_family == AF_INET    ? 4
                              : info->ifa_family == AF_INET6 ? 16
                                                             : 0;
    if (width == 0)
        return true; // another family: not an IP address
    // IFA_LOCAL is the adapter's own address; IFA_ADDRESS is the peer's on a point-to-point
    // link, and the adapter's own where there is no IFA_LOCAL (IPv6).
    std::string local, address;
    netlink_attributes(h, sizeof(ifaddrmsg),
                       [&](unsigned short type, const std::uint8_t* data, std::size_t size) {
                           // inet_ntop takes no input length and reads as many bytes as the family
                           // needs, so an attribute of another size must not reach it.
                           if ((type != IFA_LOCAL && type != IFA_ADDRESS) || size != width)
                               return;
                           char text[INET6_ADDRSTRLEN] = {};
                           if (!::inet_ntop(info->ifa_family, data, text, sizeof text))
                               return;
                           (type == IFA_LOCAL ? local : address) = text;
                       });
    const std::string& own = local.empty() ? address : local;
    if (own.empty()) {
        netlink_fail(error, "an address message without its address");
        return false;
    }
    // Looked up with find, since operator[] would make an adapter that has an address but no name
    // or flags.
    auto it = into.find(info->ifa_index);
    if (it == into.end())
        return true; // its link went before the addresses were read
    auto& list = it->second.addresses;
    list.push_back(own + "/" + std::to_string(info->ifa_prefixlen));
    // Kept in text order, so the order in which the kernel lists the addresses does not show up as
    // a difference in diff_adapters.
    std::sort(list.begin(), list.end());
    return true;
}

} // namespace

// Messages go into the map as they are read, so a `failed` or `retry` status leaves the earlier
// ones in it.
dump_status read_dump_datagram(const std::uint8_t* data, std::size_t size, std::uint32_t seq,
                               std::uint32_t port, adapter_map& into, std::string* error) {
    // Signed: past a last message without its padding the count goes below zero and ends the
    // walk, where an unsigned one would wrap and walk on past the datagram.
    int left = static_cast<int>(std::min<std::size_t>(size, 0x7FFFFFFF));
    for (auto* h = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_seq != seq || h->nlmsg_pid != port)
            continue;
        // Comes after the sequence and port check, so another dump's message cannot force a retry,
        // and before the type, so a flagged NLMSG_DONE gives `retry` and not `done`.
        if (h->nlmsg_flags & NLM_F_DUMP_INTR)
            return dump_status::retry;
        switch (h->nlmsg_type) {
        case NLMSG_DONE: return dump_status::done;
        case NLMSG_ERROR: {
            // The kernel sends a negative errno; any other value has no name to give.
            int code = 0;
            if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                const int sent = static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
                // A sent -13 becomes 13. The lower bound also keeps the negation from overflowing
                // on the smallest int.
                code = sent < 0 && sent > -4096 ? -sent : 0;
            }
            netlink_fail(error, "the kernel refused the dump: " +
                                    std::string(code ? std::strerror(code) : "no reason"));
            return dump_status::failed;
        }
        case RTM_NEWLINK:
            if (!netlink_read_link(h, into, error))
                return dump_status::failed;
            break;
        case RTM_NEWADDR:
            if (!netlink_read_address(h, into, error))
                return dump_status::failed;
            break;
        default: break;
        }
    }
    // A 40-byte datagram with one 32-byte message leaves 8 bytes, too few for a header, and fails;
    // an empty datagram leaves 0 and gives `more`.
    if (left > 0) {
        netlink_fail(error, "a datagram that ends inside a message");
        return dump_status::failed;
    }
    return dump_status::more;
}

std::vector<adapter_event> diff_adapters(const adapter_map& before, const adapter_map& after) {
    std::vector<adapter_event> deleted, added, changed;
    for (const auto& [index, was] : before)
        if (!after.count(index))
            deleted.push_back({adapter_event::kind::deleted, was.name, was, {}});
    // Matching is by index, not name: a name that comes back under a new index gives a deletion
    // and an addition.
    for (const auto& [index, now] : after) {
        auto it = before.find(index);
        if (it == before.end())
            added.push_back({adapter_event::kind::added, now.name, {}, now});
        else if (it->second != now)
            changed.push_back({adapter_event::kind::changed, now.name, it->second, now});
    }
    deleted.insert(deleted.end(), added.begin(), added.end());
    deleted.insert(deleted.end(), changed.begin(), changed.end());
    return deleted;
}

} // namespace ombi::platform::netlink
