/*
 * Plays the part of udev and the kernel with a tree of hidraw nodes held in memory. Adding a node
 * builds the udev records and parents that a real device would have; opening it makes a socket
 * pair, one end for the caller and the other kept as the device's side. Additions and removals are
 * queued as changes once a monitor has been started, with an eventfd made readable to announce
 * them, and resume signals work the same way. One mutex guards the whole tree, and its condition
 * variable lets a caller wait until a node has been opened.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "ombi/platform/hid_hidraw.h"

namespace ombi::platform::hid {

namespace {

// Keeps the low 16 bits, so the result has exactly four digits: 0x12 gives "0012".
std::string hex4(unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04X", value & 0xFFFFu);
    return buffer;
}

// Adds one to an eventfd, which makes it readable. Only an interrupted write is repeated; a full
// counter fails with EAGAIN but is readable anyway.
void raise(int fd) {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// One read takes the whole counter back to zero, however many raises went before. With a
// nonblocking descriptor an empty counter ends the loop with EAGAIN instead of waiting.
void drain(int fd) {
    std::uint64_t value = 0;
    while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

} // namespace

struct fake_hidraw_system::tree {
    struct node {
        node_spec spec;
        std::vector<udev_record> chain; // nearest parent first, hidraw node excluded
        udev_record record;
        std::vector<int> device_ends;
        // Counts attempts, including those that open_errno makes fail.
        std::size_t opens = 0;
        // 0 lets opens through; another value is the errno that each open reports. ioctl_errno
        // works alike for raw_info and report_descriptor.
        int open_errno = 0;
        int ioctl_errno = 0;
    };

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, node> nodes;    // devnode -> node
    std::map<int, std::string> host_ends; // host fd -> devnode
    std::deque<udev_change> changes;
    // Counts up without reusing numbers, so a node added again gets a new devnode, as well as a
    // new instance suffix in its syspath.
    unsigned next_minor = 0;
    unsigned next_instance = 1;
    bool listing_fails = false;
    int monitor_fd = -1;
    int resume_fd = -1;
    int resumes = 0;

    // Call with the mutex held. Before a monitor has been started the change is dropped; whoever
    // starts one later finds the present nodes by listing them.
    void queue_change(udev_change change) {
        if (monitor_fd < 0)
            return;
        changes.push_back(std::move(change));
        raise(monitor_fd);
    }
};

fake_hidraw_system::fake_hidraw_system() : tree_(std::make_unique<tree>()) {}

fake_hidraw_system::~fake_hidraw_system() {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    for (auto& entry : tree_->nodes)
        for (int fd : entry.second.device_ends)
            if (fd >= 0)
                ::close(fd);
    // The host ends belong to the backend's devices, which close them.
    if (tree_->monitor_fd >= 0)
        ::close(tree_->monitor_fd);
    if (tree_->resume_fd >= 0)
        ::close(tree_->resume_fd);
}

// With bus 3, vendor 0x1234, product 0xABCD and instance 1 the HID device is named
// "0003:1234:ABCD.0001" and its HID_ID is "0003:00001234:0000ABCD". Adding the same spec again
// changes only the instance suffix and the node number.
std::string fake_hidraw_system::add_node(const node_spec& spec) {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    tree::node n;
    n.spec = spec;
    const std::string devnode = "/dev/hidraw" + std::to_string(tree_->next_minor++);
    const unsigned instance = tree_->next_instance++;
    const std::string hid_name = hex4(spec.bus_type) + ":" + hex4(spec.vendor_id) + ":" +
                                 hex4(spec.product_id) + "." + hex4(instance);

    udev_record hid;
    hid.subsystem = "hid";
    hid.properties["HID_ID"] =
        hex4(spec.bus_type) + ":0000" + hex4(spec.vendor_id) + ":0000" + hex4(spec.product_id);
    hid.properties["HID_NAME"] = spec.product;
    if (spec.bus_type == BUS_TYPE_USB) {
        udev_record usb_device;
        usb_device.syspath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + spec.port;
        usb_device.subsystem = "usb";
        usb_device.devtype = "usb_device";
        usb_device.attributes["idVendor"] = hex4(spec.vendor_id);
        usb_device.attributes["idProduct"] = hex4(spec.product_id);
        usb_device.attributes["bcdDevice"] = hex4(spec.version);
        usb_device.attributes["product"] = spec.product;
        udev_record usb_interface;
        usb_interface.syspath =
            usb_device.syspath + "/" + spec.port + ":1." + std::to_string(spec.interface_number);
        usb_interface.subsystem = "usb";
        usb_interface.devtype = "usb_interface";
        hid.syspath = usb_interface.syspath + "/" + hid_name;
        hid.properties["HID_PHYS"] =
            "usb-0000:00:14.0-" + spec.port + "/input" + std::to_string(spec.interface_number);
        // The HID device must come first: read_file takes the front of the chain as the directory
        // that holds the report descriptor.
        n.chain = {hid, usb_interface, usb_device};
    } else {
        // Made in software, as a Bluetooth LE link is: no port, the peer's address instead.
        udev_record uhid;
        uhid.syspath = "/sys/devices/virtual/misc/uhid";
        uhid.subsystem = "misc";
        hid.syspath = uhid.syspath + "/" + hid_name;
        hid.properties["HID_UNIQ"] = spec.port;
        n.chain = {hid, uhid};
    }
    // Dropping the five characters of "/dev/" leaves "hidraw0" as the last part of the path.
    n.record.syspath = hid.syspath + "/hidraw/" + devnode.substr(5);
    n.record.subsystem = "hidraw";
    n.record.devnode = devnode;
    // The record is copied into the change before the node is moved into the map. The mutex is
    // held throughout, so whoever receives the change already finds the node listed.
    tree_->queue_change(udev_change{udev_change::action::add, n.record});
    tree_->nodes.emplace(devnode, std::move(n));
    tree_->changed.notify_all();
    return devnode;
}

void fake_hidraw_system::remove_node(const std::string& devnode) {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    auto it = tree_->nodes.find(devnode);
    if (it == tree_->nodes.end())
        return;
    // As the kernel does: readers of the node see it hang up, its ends stay until closed.
    for (int& fd : it->second.device_ends)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    // Queued before the erase, which destroys the record that is copied here.
    tree_->queue_change(udev_change{udev_change::action::remove, it->second.record});
    tree_->nodes.erase(it);
    tree_->changed.notify_all();
}

// One descriptor for each successful open, in order of opening. They stay owned by the tree, which
// closes them on removal or destruction; an unknown node gives an empty list.
std::vector<int> fake_hidraw_system::device_ends(const std::string& devnode) const {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    auto it = tree_->nodes.find(devnode);
    return it == tree_->nodes.end() ? std::vector<int>() : it->second.device_ends;
}

// Waits up to ten seconds and returns false when they run out. The node need not exist yet, as
// add_node wakes the wait too, and failed opens count towards the number.
bool fake_hidraw_system::wait_for_opens(const std::string& devnode, std::size_t count) const {
    std::unique_lock<std::mutex> lock(tree_->mutex);
    return tree_->changed.wait_for(lock, std::chrono::seconds(10), [&] {
        auto it = tree_->nodes.find(devnode);
        return it != tree_->nodes.end() && it->second.opens >= count;
    });
}

// Without a resume watch the signal is lost, not kept for a later one.
void fake_hidraw_system::signal_resume() {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    if (tree_->resume_fd < 0)
        return;
    ++tree_->resumes;
    raise(tree_->resume_fd);
}

void fake_hidraw_system::fail_listing(bool fail) {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    tree_->listing_fails = fail;
}

// The error stays in force for each later open until set back to 0; an unknown node is ignored.
void fake_hidraw_system::fail_open(const std::string& devnode, int errno_value) {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    auto it = tree_->nodes.find(devnode);
    if (it != tree_->nodes.end())
        it->second.open_errno = errno_value;
}

void fake_hidraw_system::fail_ioctls(const std::string& devnode, int errno_value) {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    auto it = tree_->nodes.find(devnode);
    if (it != tree_->nodes.end())
        it->second.ioctl_errno = errno_value;
}

std::string fake_hidraw_system::syspath_of(const std::string& devnode) const {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    auto it = tree_->nodes.find(devnode);
    return it == tree_->nodes.end() ? std::string() : it->second.record.syspath;
}

// The order is that of the map's string keys, so "/dev/hidraw10" comes before "/dev/hidraw2".
bool fake_hidraw_system::list_hidraw(std::vector<udev_record>& out, std::string& why) {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    if (tree_->listing_fails) {
        why = "udev enumeration failed";
        return false;
    }
    out.clear();
    for (const auto& entry : tree_->nodes)
        out.push_back(entry.second.record);
    return true;
}

// Looks the node up by syspath. Once it has been removed there are no parents to give, and the
// list is empty.
std::vector<udev_record> fake_hidraw_system::ancestors(const udev_record& record) {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    for (const auto& entry : tree_->nodes)
        if (entry.second.record.syspath == record.syspath)
            return entry.second.chain;
    return {};
}

// The only file served is "report_descriptor" directly below a node's HID device.
bool fake_hidraw_system::read_file(const std::string& path, std::size_t limit, bytes& out,
                                   std::string& why) {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    for (const auto& entry : tree_->nodes) {
        if (entry.second.chain.front().syspath + "/report_descriptor" == path) {
            const bytes& d = entry.second.spec.descriptor;
            // Up to one byte more than the limit is returned, so the caller can tell a file that
            // is too long from one that just fits: with a limit of 100, a 150-byte descriptor
            // gives 101 bytes.
            out.assign(d.begin(),
                       d.begin() + static_cast<std::ptrdiff_t>(std::min(d.size(), limit + 1)));
            return true;
        }
    }
    why = path + ": no such file";
    return false;
}

int fake_hidraw_system::open_node(const std::string& devnode) {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    auto it = tree_->nodes.find(devnode);
    if (it == tree_->nodes.end()) {
        errno = ENOENT;
        return -1;
    }
    // Counted and announced before the errors below, so wait_for_opens also sees an attempt that
    // is made to fail.
    ++it->second.opens;
    tree_->changed.notify_all();
    if (it->second.open_errno != 0) {
        errno = it->second.open_errno;
        return -1;
    }
    int pair[2];
    // Datagram order and boundaries, as a hidraw node keeps them: one report per read.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        return -1;
    // The first end goes to the caller, who must close it; the second stays here. The descriptor
    // is mapped to its node because raw_info and report_descriptor are given nothing else.
    it->second.device_ends.push_back(pair[1]);
    tree_->host_ends[pair[0]] = devnode;
    return pair[0];
}

// ENODEV answers both a descriptor that open_node did not hand out and one whose node has since
// been removed. That check comes before the ioctl error set for the node.
bool fake_hidraw_system::raw_info(int fd, hidraw_node_info& out) {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    auto host = tree_->host_ends.find(fd);
    auto it = host == tree_->host_ends.end() ? tree_->nodes.end() : tree_->nodes.find(host->second);
    if (it == tree_->nodes.end()) {
        errno = ENODEV;
        return false;
    }
    if (it->second.ioctl_errno != 0) {
        errno = it->second.ioctl_errno;
        return false;
    }
    out.bus_type = it->second.spec.bus_type;
    out.vendor_id = it->second.spec.vendor_id;
    out.product_id = it->second.spec.product_id;
    return true;
}

bool fake_hidraw_system::report_descriptor(int fd, bytes& out) {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    auto host = tree_->host_ends.find(fd);
    auto it = host == tree_->host_ends.end() ? tree_->nodes.end() : tree_->nodes.find(host->second);
    if (it == tree_->nodes.end()) {
        errno = ENODEV;
        return false;
    }
    if (it->second.ioctl_errno != 0) {
        errno = it->second.ioctl_errno;
        return false;
    }
    out = it->second.spec.descriptor;
    return true;
}

// The eventfd is made once and kept until destruction, so a repeated start returns the same
// descriptor.
int fake_hidraw_system::start_monitor(std::string& why) {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    if (tree_->monitor_fd < 0)
        tree_->monitor_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (tree_->monitor_fd < 0)
        why = "eventfd failed";
    return tree_->monitor_fd;
}

// Many changes may lie behind one wakeup, so all of them are handed over at once. Draining and
// emptying happen under one lock: a change queued afterwards raises the descriptor again and is
// not missed.
std::vector<udev_change> fake_hidraw_system::receive_changes() {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    if (tree_->monitor_fd >= 0)
        drain(tree_->monitor_fd);
    std::vector<udev_change> out(tree_->changes.begin(), tree_->changes.end());
    tree_->changes.clear();
    return out;
}

// Changes not yet received are dropped; the eventfd stays open for the next start.
void fake_hidraw_system::stop_monitor() {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    tree_->changes.clear();
}

int fake_hidraw_system::start_resume_watch(std::string& why) {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    if (tree_->resume_fd < 0)
        tree_->resume_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (tree_->resume_fd < 0)
        why = "eventfd failed";
    return tree_->resume_fd;
}

// Several resumes since the last call count as one: two signals give true once, then false.
bool fake_hidraw_system::take_resume() {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    if (tree_->resume_fd >= 0)
        drain(tree_->resume_fd);
    const bool any = tree_->resumes > 0;
    tree_->resumes = 0;
    return any;
}

// Nothing to undo here, as the destructor closes the eventfd.
void fake_hidraw_system::stop_resume_watch() {}

} // namespace ombi::platform::hid
