// The rtnetlink adapter source in a network namespace of the test's own (iproute2 makes it and
// its adapters), and the reading of the kernel's dump answers, malformed ones included.
#include "netlink_messages.h"

#include <ombi/platform/network_adapters.h>
#include <ombi/testing/eventually.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using ombi::platform::adapter_addresses;
using ombi::platform::adapter_event;
using ombi::platform::netlink_adapter_events;

// Runs a command of the test's own making; its standard output and whether it succeeded.
std::pair<bool, std::string> netns_run(const std::string& command) {
    // Standard error joins the output, so a failed command's own message reaches the caller. The
    // pointer closes the pipe if an append throws.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
    if (!pipe)
        return {false, "popen failed"};
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        out.append(buffer, n);
    // The pipe is released first because the deleter would close it a second time, and it would
    // discard the exit status needed here.
    const int status = ::pclose(pipe.release());
    return {status == 0, out};
}

// The adapters of the namespace as iproute2 lists them, in the source's form.
std::vector<adapter_addresses> netns_listing(const std::string& ns) {
    // A failed listing comes back empty rather than ending the test, so a caller that polls simply
    // compares again.
    const auto [ok, text] = netns_run("ip -n " + ns + " -j addr show");
    std::vector<adapter_addresses> out;
    if (!ok)
        return out;
    for (const auto& link : nlohmann::json::parse(text)) {
        adapter_addresses a;
        a.name = link.at("ifname").get<std::string>();
        a.index = link.at("ifindex").get<unsigned>();
        const auto flags = link.at("flags");
        a.up = std::find(flags.begin(), flags.end(), "UP") != flags.end();
        // The kernel's "running" is an operational state of up, or unknown (a loopback); ip
        // leaves the flag itself out of its list.
        const std::string state = link.value("operstate", "");
        // A link that is not up never counts as running, whatever its operstate says.
        a.running = a.up && (state == "UP" || state == "UNKNOWN");
        for (const auto& address : link.value("addr_info", nlohmann::json::array()))
            a.addresses.push_back(address.at("local").get<std::string>() + "/" +
                                  std::to_string(address.at("prefixlen").get<int>()));
        std::sort(a.addresses.begin(), a.addresses.end());
        out.push_back(std::move(a));
    }
    std::sort(out.begin(), out.end(), [](const adapter_addresses& x, const adapter_addresses& y) {
        return x.index < y.index;
    });
    return out;
}

std::string netns_describe(const std::vector<adapter_addresses>& list) {
    std::string out;
    for (const auto& a : list) {
        out += std::to_string(a.index) + " " + a.name + (a.up ? " up" : " down") +
               (a.running ? " running" : "");
        for (const auto& address : a.addresses)
            out += " " + address;
        out += "\n";
    }
    return out;
}

// Gives each test a fresh namespace holding a connected veth pair, ombi0 and ombi1. A test calls
// make_source first, then changes adapters with run and looks for the result with event_for. The
// source's callback fills events_ while the test polls it, so both go through mutex_.
class NetlinkNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's namespaces.
        ns_ = "ombi-nl-" + std::to_string(::getpid());
        (void)netns_run("ip netns del " + ns_); // one left by a run that was killed
        const auto [made, why] = netns_run("ip netns add " + ns_);
        if (!made)
            GTEST_SKIP() << "cannot make a network namespace (ip netns add needs iproute2 and "
                            "CAP_NET_ADMIN): "
                         << why;
        // Set before the steps below, because TearDown runs even when one of them fails and must
        // then delete the namespace. After a skip it stays false.
        made_ = true;
        // No IPv6 link-local addresses: they come a moment after a link goes up, and would race
        // with the comparison.
        for (const std::string step :
             {"ip netns exec " + ns_ +
                  " sh -c 'echo 1 > /proc/sys/net/ipv6/conf/default/addr_gen_mode'",
              "ip -n " + ns_ + " link add ombi0 type veth peer name ombi1",
              "ip -n " + ns_ + " addr add 10.77.0.1/24 dev ombi0",
              "ip -n " + ns_ + " addr add fd00:77::1/64 dev ombi0 nodad",
              "ip -n " + ns_ + " link set ombi0 up", "ip -n " + ns_ + " link set ombi1 up"}) {
            // The order of the steps matters: a new interface takes its IPv6 settings from the
            // default, so the mode is written before the pair is made. The nodad option spares the
            // IPv6 address the tentative state of duplicate address detection.
            const auto [ok, out] = netns_run(step);
            ASSERT_TRUE(ok) << step << ": " << out;
        }
    }
    void TearDown() override {
        // Members are destroyed in reverse order, so without this reset the source would outlive
        // mutex_ and events_, which its callback uses.
        source_.reset();
        if (made_)
            (void)netns_run("ip netns del " + ns_);
    }

    // The source is made on a thread inside the namespace; its sockets stay there.
    void make_source() {
        // The thread reports failure as text, so that the assertion runs on the test's own thread
        // and leaves make_source.
        std::string failure;
        std::thread inside([&] {
            const int fd = ::open(("/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
            // setns moves only the calling thread, so the rest of the process keeps its own
            // network. The thread ends after this work and needs no way back.
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
                // The reason is read from errno before close can change it.
                failure = std::string("cannot enter the namespace: ") + std::strerror(errno);
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            ::close(fd);
            source_ = std::make_unique<netlink_adapter_events>();
        });
        // After the join, failure and source_ can be read here without a lock.
        inside.join();
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_TRUE(source_->is_open());
        source_->subscribe([this](const adapter_event& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(e);
        });
    }
    std::vector<adapter_event> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        // A copy leaves the lock, so callers can walk it while further events arrive.
        return events_;
    }
    // The first event of that kind for that adapter, waiting for it.
    std::optional<adapter_event> event_for(adapter_event::kind what, const std::string& name,
                                           std::size_t from) {
        // The index from is the count of events taken before the change under test, so an earlier
        // event of the same kind and name does not match. events_ only grows, which keeps that
        // index good. The result is empty when the wait runs out.
        std::optional<adapter_event> found;
        ombi::testing::eventually([&] {
            const auto all = events();
            for (std::size_t i = from; i < all.size(); ++i)
                if (all[i].what == what && all[i].name == name) {
                    found = all[i];
                    return true;
                }
            return false;
        });
        return found;
    }
    std::string run(const std::string& step) {
        const auto [ok, out] = netns_run("ip -n " + ns_ + " " + step);
        // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
        EXPECT_TRUE(ok) << step << ": " << out;
        return out;
    }

    std::string ns_;
    bool made_ = false;
    std::unique_ptr<netlink_adapter_events> source_;
    std::mutex mutex_;
    std::vector<adapter_event> events_;
};

TEST_F(NetlinkNamespace, ReportsTheNamespacesAdaptersAndSeesTheirChanges) {
    make_source();
    // What the source read at once is what the namespace has: its loopback and the two ends.
    std::vector<adapter_addresses> listed;
    // The source and ip are read at different moments, and a link's state can still be settling
    // after setup, so both are read again until they agree. The last listing is kept for the
    // failure message.
    ASSERT_TRUE(ombi::testing::eventually([&] {
        listed = netns_listing(ns_);
        return source_->adapters() == listed;
    })) << "source:\n"
        << netns_describe(source_->adapters()) << "ip:\n"
        << netns_describe(listed);
    std::set<std::string> names;
    for (const auto& a : listed)
        names.insert(a.name);
    EXPECT_EQ(names, (std::set<std::string>{"lo", "ombi0", "ombi1"}));
    // This iterator points into listed, so it holds only until the final check below assigns
    // listed again.
    const auto ombi0 = std::find_if(listed.begin(), listed.end(),
                                    [](const adapter_addresses& a) { return a.name == "ombi0"; });
    ASSERT_NE(ombi0, listed.end());
    EXPECT_EQ(ombi0->addresses, (std::vector<std::string>{"10.77.0.1/24", "fd00:77::1/64"}));
    EXPECT_TRUE(ombi0->up);

    // An address added: one change of that adapter, with its addresses before and after.
    std::size_t seen = events().size();
    run("addr add 10.77.1.1/16 dev ombi0");
    auto added = event_for(adapter_event::kind::changed, "ombi0", seen);
    ASSERT_TRUE(added) << netns_describe(source_->adapters());
    EXPECT_EQ(added->before.addresses, ombi0->addresses);
    // The new address lands in the middle because the list is sorted as text: "10.77.0" is before
    // "10.77.1", and both are before "fd00".
    EXPECT_EQ(added->after.addresses,
              (std::vector<std::string>{"10.77.0.1/24", "10.77.1.1/16", "fd00:77::1/64"}));

    // A link taken down: its change, and its peer losing the carrier.
    seen = events().size();
    run("link set ombi1 down");
    auto down = event_for(adapter_event::kind::changed, "ombi1", seen);
    ASSERT_TRUE(down);
    EXPECT_TRUE(down->before.up);
    EXPECT_FALSE(down->after.up);
    // The search starts from the same mark as for ombi1, so the two events may come in either
    // order.
    auto peer = event_for(adapter_event::kind::changed, "ombi0", seen);
    ASSERT_TRUE(peer);
    EXPECT_TRUE(peer->before.running);
    EXPECT_FALSE(peer->after.running);
    // Losing the carrier clears only running; ombi0 was never taken down itself.
    EXPECT_TRUE(peer->after.up);

    // An adapter that comes and goes.
    seen = events().size();
    run("link add ombi2 type veth peer name ombi3");
    // One command makes both ends, and each must be reported as an adapter of its own.
    ASSERT_TRUE(event_for(adapter_event::kind::added, "ombi2", seen));
    ASSERT_TRUE(event_for(adapter_event::kind::added, "ombi3", seen));
    seen = events().size();
    // Deleting one end of a veth pair deletes the other too, hence the two deleted events.
    run("link del ombi2");
    auto gone = event_for(adapter_event::kind::deleted, "ombi2", seen);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->before.name, "ombi2");
    ASSERT_TRUE(event_for(adapter_event::kind::deleted, "ombi3", seen));

    // Compares whole lists again, to show that following single changes has not let the source
    // drift from the kernel's state.
    EXPECT_TRUE(ombi::testing::eventually([&] {
        listed = netns_listing(ns_);
        return source_->adapters() == listed;
    })) << "source:\n"
        << netns_describe(source_->adapters()) << "ip:\n"
        << netns_describe(listed);
}

// ---- the dump answers -----------------------------------------------------------------------

constexpr std::uint32_t dump_seq = 7;
// Both values are arbitrary: the builder writes them into each header, and the tests pass the same
// ones to read_dump_datagram.
constexpr std::uint32_t dump_port = 4242;

// Builds datagrams of rtnetlink messages.
struct dump_builder {
    std::vector<std::uint8_t> bytes;

    // Starts a message with its header and fixed part, and returns its offset for later
    // attributes. An offset stays good when the vector grows and moves its bytes; a pointer would
    // not.
    std::size_t begin(std::uint16_t type, const void* fixed, std::size_t size,
                      std::uint32_t seq = dump_seq, std::uint16_t flags = NLM_F_MULTI) {
        const std::size_t at = bytes.size();
        nlmsghdr h{};
        h.nlmsg_type = type;
        h.nlmsg_flags = flags;
        h.nlmsg_seq = seq;
        h.nlmsg_pid = dump_port;
        bytes.resize(at + NLMSG_HDRLEN);
        std::memcpy(bytes.data() + at, &h, sizeof h);
        append(fixed, size);
        finish(at);
        return at;
    }
    // Extends the message that starts at the given offset. It must be the last one begun, because
    // the data goes to the end of the buffer and finish counts everything from the offset to
    // there.
    void attribute(std::size_t at, std::uint16_t type, const void* data, std::size_t size) {
        rtattr a{};
        a.rta_type = type;
        // The attribute's length leaves out the padding that append adds. The name "lo" with its
        // terminator is 3 bytes, so rta_len is 4 + 3 = 7 while 8 bytes are used.
        a.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        append(&a, sizeof a);
        append(data, size);
        finish(at);
    }
    void append(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
        // Pads with zeros to a multiple of four, so the next attribute or message starts aligned.
        bytes.resize(NLMSG_ALIGN(bytes.size()));
    }
    void finish(std::size_t at) {
        // The length is the first field of nlmsghdr, so it is written at the message's start. It
        // is renewed after each addition: a link named "lo" has 16 + 16 = 32 bytes at first and 40
        // with its name.
        const auto length = static_cast<std::uint32_t>(bytes.size() - at);
        std::memcpy(bytes.data() + at, &length, sizeof length);
    }
    void link(int index, const std::string& name, unsigned flags) {
        ifinfomsg info{};
        info.ifi_index = index;
        info.ifi_flags = flags;
        const auto at = begin(RTM_NEWLINK, &info, sizeof info);
        // The added byte is the terminating zero, which the name attribute carries.
        attribute(at, IFLA_IFNAME, name.c_str(), name.size() + 1);
    }
    void address(unsigned index, int family, const void* address, std::size_t size,
                 std::uint8_t prefix) {
        ifaddrmsg info{};
        info.ifa_family = static_cast<std::uint8_t>(family);
        info.ifa_prefixlen = prefix;
        info.ifa_index = index;
        const auto at = begin(RTM_NEWADDR, &info, sizeof info);
        attribute(at, IFA_ADDRESS, address, size);
    }
    void done() {
        int zero = 0;
        begin(NLMSG_DONE, &zero, sizeof zero);
    }
};

// Reads one well-formed dump first, then a table of datagrams that are damaged, refused,
// interrupted or incomplete, each with the status and the exact error text expected.
TEST(NetlinkDump, ReadsLinksAndAddressesAndRefusesMalformedDatagrams) {
    const std::uint8_t v4[4] = {192, 168, 7, 2}, peer[4] = {192, 168, 7, 1};
    const std::uint8_t v6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    dump_builder good;
    good.link(1, "lo", IFF_UP | IFF_RUNNING | IFF_LOOPBACK);
    good.link(3, "wlan0", IFF_UP);
    good.address(3, AF_INET6, v6, sizeof v6, 64);
    {
        // A point-to-point link: its own address, and the peer's beside it.
        ifaddrmsg info{};
        info.ifa_family = AF_INET;
        info.ifa_prefixlen = 24;
        info.ifa_index = 3;
        const auto at = good.begin(RTM_NEWADDR, &info, sizeof info);
        good.attribute(at, IFA_ADDRESS, peer, sizeof peer);
        good.attribute(at, IFA_LOCAL, v4, sizeof v4);
    }
    good.address(9, AF_INET, v4, sizeof v4, 8); // of a link not read: dropped
    good.done();
    ombi::platform::netlink::adapter_map read;
    ASSERT_EQ(ombi::platform::netlink::read_dump_datagram(good.bytes.data(), good.bytes.size(),
                                                          dump_seq, dump_port, read, nullptr),
              ombi::platform::netlink::dump_status::done);
    // The keys are the interface indexes 1 and 3; the address for index 9 must not create an
    // entry.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].name, "lo");
    EXPECT_TRUE(read[1].running);
    EXPECT_EQ(read[3].name, "wlan0");
    EXPECT_TRUE(read[3].up);
    EXPECT_FALSE(read[3].running);
    // The IPv6 address came first in the datagram, so this also checks that the reader sorts the
    // addresses.
    EXPECT_EQ(read[3].addresses, (std::vector<std::string>{"192.168.7.2/24", "fe80::1/64"}));

    struct dump_row {
        const char* what;
        std::vector<std::uint8_t> bytes;
        ombi::platform::netlink::dump_status expected;
        const char* error;
    };
    std::vector<dump_row> rows;
    {
        dump_builder b;
        b.link(2, "eth0", 0);
        // The link message is 16 + 16 + 12 = 44 bytes and its header still says so, but only 40
        // remain.
        b.bytes.resize(b.bytes.size() - 4); // the last message runs past the datagram
        rows.push_back({"cut short", b.bytes, ombi::platform::netlink::dump_status::failed,
                        "a datagram that ends inside a message"});
    }
    {
        dump_builder b;
        std::uint8_t half[4] = {};
        // The header's length is consistent, 16 + 4 = 20 bytes, so the datagram itself is whole
        // and only the fixed part is too small.
        b.begin(RTM_NEWLINK, half, sizeof half); // shorter than ifinfomsg
        rows.push_back({"short link", b.bytes, ombi::platform::netlink::dump_status::failed,
                        "a link message shorter than its header"});
    }
    {
        dump_builder b;
        b.link(0, "x", 0);
        rows.push_back({"no index", b.bytes, ombi::platform::netlink::dump_status::failed,
                        "a link message without an interface index"});
    }
    {
        dump_builder b;
        b.link(2, "eth0", 0);
        // Link 2 is in the same datagram, so the address is not just dropped as one of an unknown
        // link; its width has to fit its family.
        b.address(2, AF_INET, v6, sizeof v6, 24); // an IPv4 address of 16 bytes
        rows.push_back({"wrong width", b.bytes, ombi::platform::netlink::dump_status::failed,
                        "an address message without its address"});
    }
    {
        dump_builder b;
        ifinfomsg info{};
        info.ifi_index = 2;
        const auto at = b.begin(RTM_NEWLINK, &info, sizeof info);
        rtattr a{};
        a.rta_type = IFLA_IFNAME;
        // Written by hand because attribute() would compute a true length. The message has 4 bytes
        // left for an attribute that claims 200; the reader passes over it and still reaches the
        // end message.
        a.rta_len = 200; // past the message
        b.append(&a, sizeof a);
        b.finish(at);
        b.done();
        rows.push_back({"attribute past its message", b.bytes,
                        ombi::platform::netlink::dump_status::done, ""});
    }
    {
        dump_builder b;
        ifinfomsg info{};
        info.ifi_index = 2;
        const auto at = b.begin(RTM_NEWLINK, &info, sizeof info);
        // Forty characters exceed IF_NAMESIZE, and no zero is appended. The status is more because
        // the datagram has no end message; the loop below checks that the stored name stays short.
        const std::string long_name(40, 'n'); // no terminator within the name's room
        b.attribute(at, IFLA_IFNAME, long_name.data(), long_name.size());
        rows.push_back(
            {"unterminated name", b.bytes, ombi::platform::netlink::dump_status::more, ""});
    }
    {
        dump_builder b;
        nlmsgerr e{};
        // The kernel reports errors as negative errno values, which the reader turns into the
        // system's text.
        e.error = -EPERM;
        b.begin(NLMSG_ERROR, &e, sizeof e);
        rows.push_back({"refused", b.bytes, ombi::platform::netlink::dump_status::failed,
                        "the kernel refused the dump: Operation not permitted"});
    }
    // INT_MIN cannot be negated within an int, zero is no error at all, and 7 has the wrong sign.
    // None of them may be looked up as an errno.
    for (const int odd : {INT_MIN, 0, 7}) {
        dump_builder b;
        nlmsgerr e{};
        e.error = odd; // not a negative errno
        b.begin(NLMSG_ERROR, &e, sizeof e);
        rows.push_back({"refused without a reason", b.bytes,
                        ombi::platform::netlink::dump_status::failed,
                        "the kernel refused the dump: no reason"});
    }
    {
        dump_builder b;
        ifinfomsg info{};
        info.ifi_index = 2;
        // The kernel sets this flag when the data changed while it was being dumped, so what was
        // read may be inconsistent and the dump has to be asked for again.
        b.begin(RTM_NEWLINK, &info, sizeof info, dump_seq, NLM_F_MULTI | NLM_F_DUMP_INTR);
        rows.push_back({"interrupted", b.bytes, ombi::platform::netlink::dump_status::retry, ""});
    }
    {
        dump_builder b;
        b.link(2, "eth0", 0);
        // Byte 8 is the first of nlmsg_seq, after four bytes of length and two each of type and
        // flags. The message stays well-formed but answers another request.
        b.bytes[8] ^= 0xFF; // another sequence number: skipped
        rows.push_back({"other sequence", b.bytes, ombi::platform::netlink::dump_status::more, ""});
    }
    // Nothing to read is no error: the dump just has not ended yet.
    rows.push_back({"empty", {}, ombi::platform::netlink::dump_status::more, ""});
    rows.push_back({"three bytes",
                    {1, 2, 3},
                    ombi::platform::netlink::dump_status::failed,
                    "a datagram that ends inside a message"});
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh map and error for each row, so nothing carries over from the one before.
        ombi::platform::netlink::adapter_map into;
        std::string error;
        EXPECT_EQ(ombi::platform::netlink::read_dump_datagram(r.bytes.data(), r.bytes.size(),
                                                              dump_seq, dump_port, into, &error),
                  r.expected);
        // Also checks that the error stays empty for each status other than failed.
        EXPECT_EQ(error, r.error);
        // IF_NAMESIZE counts the terminator, so a name may have at most 15 characters. This holds
        // for failed rows too, whatever they left in the map.
        for (const auto& [index, a] : into)
            EXPECT_LT(a.name.size(), static_cast<std::size_t>(IF_NAMESIZE));
    }
}

TEST(NetlinkDump, DiffGivesOneEventPerAdapterThatDiffers) {
    ombi::platform::netlink::adapter_map before, after;
    before[1] = {"lo", 1, true, true, {"127.0.0.1/8"}};
    before[2] = {"eth0", 2, true, true, {"10.0.0.2/24"}};
    before[3] = {"wlan0", 3, true, false, {}};
    after[1] = before[1];
    // Only the running flag differs from before, which is enough for a changed event.
    after[2] = {"eth0", 2, true, false, {"10.0.0.2/24"}};
    after[4] = {"usb0", 4, false, false, {}};
    // Adapters are matched by index: 3 is gone, 4 is new, 2 differs, and 1 is equal and gives no
    // event. The events come as deleted, added, changed, not in index order.
    const auto events = ombi::platform::netlink::diff_adapters(before, after);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].what, adapter_event::kind::deleted);
    EXPECT_EQ(events[0].name, "wlan0");
    EXPECT_EQ(events[0].before, before[3]);
    EXPECT_EQ(events[1].what, adapter_event::kind::added);
    EXPECT_EQ(events[1].after, after[4]);
    EXPECT_EQ(events[2].what, adapter_event::kind::changed);
    EXPECT_EQ(events[2].name, "eth0");
    EXPECT_TRUE(events[2].before.running);
    EXPECT_FALSE(events[2].after.running);
    EXPECT_TRUE(ombi::platform::netlink::diff_adapters(after, after).empty());
}

} // namespace
