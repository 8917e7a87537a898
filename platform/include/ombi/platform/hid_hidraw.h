#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ombi/platform/clock.h"
#include "ombi/platform/hid.h"

// The "hidraw" HID backend and the seam under it. Everything the backend asks of the machine
// (the udev records of hidraw nodes and their parents, the udev monitor, opening a node and
// its two identity ioctls, the report descriptor in sysfs, sleep and wake) goes through
// hidraw_system, so that the backend runs unchanged over a fake record tree whose device nodes are
// socketpairs (fake_hidraw_system).
//
// Paths: "hidraw:" and the sysfs path of the node's HID device (below /sys) without the
// kernel's instance suffix (".000c", new on every plug), lower case, then "#col" and the
// collection's number (01, 02...) among the node's top-level collections: stable across replug
// into the same port. A HID device made in software (a Bluetooth LE link through uhid) has no
// port in its path; its unique id ("HID_UNIQ", the peer's address) is added after "@". The
// parent id is that same text without "#col..": the collections of one node share it, and one
// node is one USB interface or one Bluetooth link.

namespace ombi::platform::hid {

// One udev device record, as much of it as the backend reads.
struct udev_record {
    std::string syspath;                           // "/sys/devices/..."
    std::string subsystem;                         // "hidraw", "hid", "usb", ...
    std::string devtype;                           // "usb_device", "usb_interface", or empty
    std::string devnode;                           // "/dev/hidraw3" for a hidraw node, else empty
    std::map<std::string, std::string> properties; // HID_ID, HID_NAME, HID_PHYS, ...
    std::map<std::string, std::string> attributes; // sysfs attributes: product, bcdDevice, ...
};

struct udev_change {
    enum class action { add, remove, other };
    action what = action::other;
    udev_record record;
};

// HIDIOCGRAWINFO.
struct hidraw_node_info {
    std::uint32_t bus_type = 0;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
};

class hidraw_system {
public:
    virtual ~hidraw_system() = default;

    // The records of every present hidraw node. False (with why) when udev cannot be asked.
    [[nodiscard]] virtual bool list_hidraw(std::vector<udev_record>& out, std::string& why) = 0;
    // The parents of a record, nearest first, up to the top of the tree.
    virtual std::vector<udev_record> ancestors(const udev_record& record) = 0;

    // A sysfs file's bytes, at most `limit` + 1 of them (so that an oversized one shows);
    // the HID device's "report_descriptor", readable without access to the node.
    [[nodiscard]] virtual bool read_file(const std::string& path, std::size_t limit, bytes& out,
                                         std::string& why) = 0;

    // Opens a device node O_RDWR | O_NONBLOCK | O_CLOEXEC; -1 with errno set.
    virtual int open_node(const std::string& devnode) = 0;
    // The identity ioctls of an open node; false with errno set.
    [[nodiscard]] virtual bool raw_info(int fd, hidraw_node_info& out) = 0;
    [[nodiscard]] virtual bool report_descriptor(int fd, bytes& out) = 0;

    // The udev monitor of the hidraw subsystem: a descriptor that polls readable when changes
    // are waiting (-1 with why when it cannot start), and the changes waiting now.
    virtual int start_monitor(std::string& why) = 0;
    virtual std::vector<udev_change> receive_changes() = 0;
    virtual void stop_monitor() = 0;

    // Wake from sleep: a descriptor that polls readable when a resume may be waiting, -1 when
    // this machine cannot tell (no logind); then take_resume() says whether one came.
    virtual int start_resume_watch(std::string& why) = 0;
    virtual bool take_resume() = 0;
    virtual void stop_resume_watch() = 0;
};

// The machine's own: libudev, the ioctls, logind's PrepareForSleep signal where the build and
// the machine have it. Null in a build without libudev.
std::shared_ptr<hidraw_system> make_udev_hidraw_system();

// The hidraw backend over a given system.
std::shared_ptr<backend> make_hidraw_backend(std::shared_ptr<hidraw_system> system,
                                             clock& time = real_clock());

// A record tree in memory whose device nodes are socketpairs, for tests and benchmarks without
// hardware. add_node() builds the usual chain (USB device, USB interface, HID device, hidraw
// node); the test holds the device end of each node's socketpair. Thread-safe.
class fake_hidraw_system : public hidraw_system {
public:
    struct node_spec {
        std::string port = "1-2"; // USB port path, part of the record paths
        int interface_number = 2; // USB interface
        std::uint32_t bus_type = BUS_TYPE_USB;
        std::uint16_t vendor_id = 0;
        std::uint16_t product_id = 0;
        std::uint16_t version = 0; // bcdDevice
        std::string product;       // USB product string
        bytes descriptor;          // report descriptor
    };

    fake_hidraw_system();
    ~fake_hidraw_system() override;

    // Adds a node (an "add" change for monitors); returns its devnode ("/dev/hidraw<n>", n new
    // for every add, as the kernel does). Each open_node() of it makes a fresh socketpair.
    std::string add_node(const node_spec& spec);
    // Removes it: its open socketpairs are shut down (reads then see the hang-up) and a
    // "remove" change is queued for monitors.
    void remove_node(const std::string& devnode);
    // The device ends of the node's open socketpairs, oldest first (-1 entries once closed).
    // Write an input report to one to make the host read it; read one to see what it wrote.
    std::vector<int> device_ends(const std::string& devnode) const;
    // Waits (real time, generously) until the node has been opened `count` times in all.
    bool wait_for_opens(const std::string& devnode, std::size_t count) const;
    // Queues a resume (logind said PrepareForSleep(false)).
    void signal_resume();

    // Faults: list_hidraw fails; open_node of a node fails with this errno; the identity
    // ioctls fail with it.
    void fail_listing(bool fail);
    void fail_open(const std::string& devnode, int errno_value);
    void fail_ioctls(const std::string& devnode, int errno_value);
    // The record's syspath for a devnode (the HID device is its parent).
    std::string syspath_of(const std::string& devnode) const;

    [[nodiscard]] bool list_hidraw(std::vector<udev_record>& out, std::string& why) override;
    std::vector<udev_record> ancestors(const udev_record& record) override;
    [[nodiscard]] bool read_file(const std::string& path, std::size_t limit, bytes& out,
                                 std::string& why) override;
    int open_node(const std::string& devnode) override;
    [[nodiscard]] bool raw_info(int fd, hidraw_node_info& out) override;
    [[nodiscard]] bool report_descriptor(int fd, bytes& out) override;
    int start_monitor(std::string& why) override;
    std::vector<udev_change> receive_changes() override;
    void stop_monitor() override;
    int start_resume_watch(std::string& why) override;
    bool take_resume() override;
    void stop_resume_watch() override;

private:
    struct tree;
    std::unique_ptr<tree> tree_;
};

} // namespace ombi::platform::hid
