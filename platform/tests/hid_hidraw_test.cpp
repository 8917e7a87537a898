/*
 * Drives the hidraw backend against a fake system whose nodes the tests add, remove and make fail.
 * A test adds nodes from descriptors, then enumerates, opens or subscribes through the backend and
 * checks what comes out. For an opened node the fake also hands over the device's end of the
 * connection, a socket on which a test sends input reports and receives written ones. The last
 * test runs the same backend on the real udev of the machine, so it can only check what holds for
 * whatever devices are there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "hid_test_descriptors.h"
#include "ombi/platform/hid.h"
#include "ombi/platform/hid_hidraw.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/log_capture.h"

// What only the hidraw backend does: its paths and parents from the udev records, the nodes it
// passes over, the kernel's unnumbered reports, the steps an open fails at.

namespace {

using namespace ombi::platform::hid;
using ombi::testing::eventually;
using test::bytes;

// Each test gets a fresh fake system and backend, so nodes and injected failures do not carry over
// from one test to the next.
class HidrawBackend : public ::testing::Test {
protected:
    HidrawBackend()
        : system_(std::make_shared<fake_hidraw_system>()), backend_(make_hidraw_backend(system_)) {}

    // Plugs in one device and returns the name of its node, which the failure switches, device_end
    // and the log messages go by. The port becomes part of the expected paths: for USB it is the
    // port number, for Bluetooth the device address.
    std::string add(const std::string& port, std::uint16_t pid, bytes descriptor,
                    std::uint32_t bus = BUS_TYPE_USB) {
        fake_hidraw_system::node_spec spec;
        spec.port = port;
        spec.bus_type = bus;
        spec.vendor_id = 0x7A50;
        spec.product_id = pid;
        spec.version = 0x0123;
        spec.product = "Device " + port;
        spec.descriptor = std::move(descriptor);
        return system_->add_node(spec);
    }

    std::vector<interface_info> listed() {
        enumeration list = backend_->enumerate();
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed listing is
        // recorded here and the test goes on with what was returned.
        EXPECT_TRUE(list.outcome.ok()) << list.outcome.text;
        return list.interfaces;
    }

    // The device end of the only open of a node.
    int device_end(const std::string& node) {
        // Call this after the open, since the ends belong to opens of the node. Without one it
        // gives -1, on which a later send fails, instead of calling back() on an empty vector.
        const auto ends = system_->device_ends(node);
        EXPECT_EQ(ends.size(), 1u);
        return ends.empty() ? -1 : ends.back();
    }

    // Declared before backend_ because members are initialised in this order and the backend is
    // made from it.
    std::shared_ptr<fake_hidraw_system> system_;
    std::shared_ptr<backend> backend_;
};

TEST_F(HidrawBackend, PathsAndParentsComeFromTheHidDeviceWithoutItsInstanceNumber) {
    add("1-2", 0x5A01, test::receiver_descriptor());
    add("aa:bb:cc:dd:ee:01", 0x6B23, test::vendor_collection(0xFF43, 0x0202, 0x11, 19),
        BUS_TYPE_BLUETOOTH);
    add("aa:bb:cc:dd:ee:02", 0x6B23, test::vendor_collection(0xFF43, 0x0202, 0x11, 19),
        BUS_TYPE_BLUETOOTH);
    const std::string usb =
        "hidraw:/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.2/0003:7a50:5a01";
    // Ends in the middle of the address: the rows below add the last digit, 1 or 2. The two
    // devices share vendor and product id, so the address alone keeps their paths apart.
    const std::string ble = "hidraw:/devices/virtual/misc/uhid/0005:7a50:6b23@aa:bb:cc:dd:ee:0";
    // The parent is the path without its "#col" part, so both collections of the USB receiver name
    // the same one. The Bluetooth rows expect version 0 although add() gives each node 0x0123.
    const struct {
        std::string path;
        std::string parent;
        std::uint16_t bus_type;
        std::uint16_t version;
        std::string product;
    } want[] = {
        {usb + "#col01", usb, BUS_TYPE_USB, 0x0123, "Device 1-2"},
        {usb + "#col02", usb, BUS_TYPE_USB, 0x0123, "Device 1-2"},
        {ble + "1#col01", ble + "1", BUS_TYPE_BLUETOOTH, 0, "Device aa:bb:cc:dd:ee:01"},
        {ble + "2#col01", ble + "2", BUS_TYPE_BLUETOOTH, 0, "Device aa:bb:cc:dd:ee:02"},
    };
    const auto list = listed();
    ASSERT_EQ(list.size(), std::size(want));
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(want[i].path);
        EXPECT_EQ(list[i].path, want[i].path);
        EXPECT_EQ(list[i].parent_id, want[i].parent);
        EXPECT_EQ(list[i].bus_type, want[i].bus_type);
        EXPECT_EQ(list[i].version, want[i].version);
        EXPECT_EQ(list[i].product, want[i].product);
    }
}

TEST_F(HidrawBackend, NodesThatCannotBeDescribedAreLeftOutWithAReason) {
    ombi::testing::log_capture log;
    // The collection is never closed. The node is added first, so the test also shows that a
    // skipped node does not end the listing.
    const std::string bad = add("1-3", 0x5A06, {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01});
    add("1-2", 0x5A01, test::receiver_descriptor());
    const auto list = listed();
    // Both entries come from the good node, whose descriptor has two collections.
    ASSERT_EQ(list.size(), 2u) << "the good node is still listed";
    EXPECT_EQ(list[0].product_id, 0x5A01);
    EXPECT_EQ(log.count("skipping " + bad +
                        ": its report descriptor: report descriptor ends inside a collection\n"),
              1);

    // When the listing itself fails, the caller must get an error and not a success with no
    // devices, which would look like everything had been unplugged.
    system_->fail_listing(true);
    const enumeration failed = backend_->enumerate();
    EXPECT_FALSE(failed.outcome.ok());
    EXPECT_TRUE(failed.interfaces.empty());
}

TEST_F(HidrawBackend, OpenSaysWhichStepFailed) {
    const std::string node = add("1-2", 0x5A01, test::receiver_descriptor());
    const std::string bad = add("1-3", 0x5A06, {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01});
    const std::string base = "hidraw:/devices/pci0000:00/0000:00:14.0/usb1/";
    const std::string good_path = base + "1-2/1-2:1.2/0003:7a50:5a01#col01";
    // Each row names the step that must be reported. The first two need no injected failure: one
    // asks for a third collection where the receiver has two, the other opens the node with the
    // malformed descriptor. The two ioctl rows fail at the same step but differ in their errno:
    // ENODEV means the device is gone and gives not_connected, while ENOTTY is a plain failure.
    const struct {
        const char* name;
        std::string path;
        int open_errno;
        int ioctl_errno;
        status code;
        int system_error;
        open_step step;
    } cases[] = {
        {"a collection the node does not have", base + "1-2/1-2:1.2/0003:7a50:5a01#col03", 0, 0,
         status::not_found, ERROR_FILE_NOT_FOUND, open_step::parse_descriptor},
        {"a malformed descriptor", base + "1-3/1-3:1.2/0003:7a50:5a06#col01", 0, 0, status::refused,
         ERROR_INVALID_PARAMETER, open_step::parse_descriptor},
        {"the identity ioctls fail", good_path, 0, ENOTTY, status::failed, ERROR_GEN_FAILURE,
         open_step::read_attributes},
        {"the node went as it was asked", good_path, 0, ENODEV, status::not_connected,
         ERROR_DEVICE_NOT_CONNECTED, open_step::read_attributes},
        {"the node is busy", good_path, EBUSY, 0, status::failed, ERROR_BUSY, open_step::open_node},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both switches are set for each row, also to 0, which clears what the row before has
        // left. They act on the good node only.
        system_->fail_open(node, c.open_errno);
        system_->fail_ioctls(node, c.ioctl_errno);
        const open_result opened = backend_->open(c.path);
        EXPECT_EQ(opened.outcome.code, c.code);
        EXPECT_EQ(opened.outcome.system_error, c.system_error);
        EXPECT_EQ(opened.failed_at, c.step);
        EXPECT_FALSE(opened.opened);
    }
    // With the failures cleared the same path opens, so the errors above came from the injected
    // errno values and not from a wrong path.
    system_->fail_open(node, 0);
    system_->fail_ioctls(node, 0);
    EXPECT_TRUE(backend_->open(good_path).outcome.ok());
    (void)bad;
}

TEST_F(HidrawBackend, UnnumberedReportsGetAZeroIdByteOnReadAndKeepItOnWrite) {
    const std::string node = add("1-2", 0x6A1C, test::keyboard_descriptor());
    const auto list = listed();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].input_report_ids, std::vector<std::uint8_t>{0});
    open_result opened = backend_->open(list[0].path);
    ASSERT_TRUE(opened.outcome.ok()) << opened.outcome.text;
    const int end = device_end(node);
    const bytes keys = {0x02, 0x00};
    // Two bytes without an id, as the kernel delivers an unnumbered report. It is sent before the
    // read because nothing sets the stop event, and the read would otherwise have nothing to end
    // it.
    ASSERT_EQ(::send(end, keys.data(), keys.size(), 0), 2);
    stop_event stop;
    bytes got;
    ASSERT_TRUE(opened.opened->read(got, stop).ok());
    EXPECT_EQ(got, (bytes{0x00, 0x02, 0x00}));

    // The kernel drops the zero of an unnumbered report itself; it is passed on as given.
    ASSERT_TRUE(opened.opened->write({0x00, 0x01}, std::chrono::seconds(1)).ok());
    // The buffer is larger than the report, so a byte added on the way would show in the count
    // that recv returns.
    bytes out(8);
    ASSERT_EQ(::recv(end, out.data(), out.size(), 0), 2);
    out.resize(2);
    EXPECT_EQ(out, (bytes{0x00, 0x01}));

    // The declared input length is 3 with the id byte, so two data bytes fit; these three would
    // make 4.
    const bytes too_long = {0x01, 0x02, 0x03};
    ASSERT_EQ(::send(end, too_long.data(), too_long.size(), 0), 3);
    EXPECT_EQ(opened.opened->read(got, stop).code, status::refused);
}

TEST_F(HidrawBackend, ReportsOfUndeclaredIdsReachNoCollection) {
    const std::string node = add("1-2", 0x5A01, test::receiver_descriptor());
    const auto list = listed();
    open_result opened = backend_->open(list[0].path);
    ASSERT_TRUE(opened.outcome.ok());
    const int end = device_end(node);
    // Has the length of a valid short report, so the id 0x20 is the only reason to pass it over.
    // It is sent first: the read must skip it and return the good report behind it.
    const bytes stray = {0x20, 1, 2, 3, 4, 5, 6};
    const bytes good = {0x10, 0xFF, 0x81, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(::send(end, stray.data(), stray.size(), 0), 7);
    ASSERT_EQ(::send(end, good.data(), good.size(), 0), 7);
    stop_event stop;
    bytes got;
    ASSERT_TRUE(opened.opened->read(got, stop).ok());
    EXPECT_EQ(got, good);
}

TEST_F(HidrawBackend, ANodeThatArrivesUnreadableIsNeitherAnnouncedNorRemoved) {
    ombi::testing::log_capture log;
    std::mutex mutex;
    std::vector<event> seen;
    // The events are collected under the mutex, as the callback may run on another thread than the
    // test.
    const std::uint64_t id = backend_->subscribe([&](const event& e) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(e);
    });
    ASSERT_NE(id, 0u);
    const auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    };
    const std::string bad = add("1-3", 0x5A06, {0xC0});
    const std::string good = add("1-2", 0x5A01, test::receiver_descriptor());
    // Both are read before they go (a node gone before it was read is gone from udev too).
    ASSERT_TRUE(eventually([&] { return count() == 2; }));
    // Two events so far, one for each collection of the good node. The unreadable node has added
    // none and must add none when it goes, so the total stops at four.
    system_->remove_node(bad);
    system_->remove_node(good);
    ASSERT_TRUE(eventually([&] { return count() == 4; }));
    // One message for the arrival of the node; its removal must not log it again.
    EXPECT_EQ(log.count("skipping " + bad +
                        ": its report descriptor: end of a collection that was not begun (at "
                        "byte 0)\n"),
              1);
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& e : seen)
        EXPECT_EQ(e.info.product_id, 0x5A01);
    EXPECT_EQ(seen[0].what, event::kind::arrival);
    EXPECT_EQ(seen[3].what, event::kind::removal);
    backend_->unsubscribe(id);
}

} // namespace

namespace {

// The machine's own udev system under the same backend: whatever nodes this machine has (CI
// has none), listing them works, and watching starts and stops cleanly without a system bus.
TEST(HidrawOnThisMachine, ListsAndWatchesThroughUdev) {
    if (!hidraw_available())
        GTEST_SKIP() << "built without libudev";
    auto machine = make_backend(backend_kind::hidraw);
    ASSERT_NE(machine, nullptr);
    const enumeration list = machine->enumerate();
    EXPECT_TRUE(list.outcome.ok()) << list.outcome.text;
    for (const auto& info : list.interfaces) {
        SCOPED_TRACE(info.path);
        // rfind with position 0 only matches at the start, so this tests for the prefix.
        EXPECT_EQ(info.path.rfind("hidraw:/devices/", 0), 0u);
        EXPECT_EQ(info.path.compare(0, info.parent_id.size(), info.parent_id), 0);
    }
    const std::uint64_t id = machine->subscribe([](const event&) {});
    // Zero means that the subscription could not be made, which is allowed here because the
    // machine may offer nothing to watch.
    if (id != 0)
        machine->unsubscribe(id);
    // Destroys the backend inside the test body, after the subscription has ended, so trouble in
    // shutting down shows up in this test.
    machine.reset();
}

} // namespace
