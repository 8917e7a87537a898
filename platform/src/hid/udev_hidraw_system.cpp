/*
 * Reads the machine's hidraw nodes through libudev, and watches for nodes that come and go and for
 * the system waking from sleep. A caller gets the object from the factory at the end, lists or
 * monitors devices as plain records, then opens a node and questions the kernel about it by
 * descriptor. Records are copies of strings, so no udev object leaves a method. The udev context
 * and its monitor share one lock and the system bus has another, so work on one does not hold up
 * the other.
 */
#include "ombi/platform/hid_hidraw.h"

#if defined(OMBI_HAVE_LIBUDEV)

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

#include "../system_libraries.h"
#include "hid_log.h"

namespace ombi::platform::hid {

namespace {

// The sysfs attributes the backend reads, of USB devices mostly; read when a record is made,
// since a record outlives the udev object it came from.
const char* const wanted_attributes[] = {"product", "manufacturer", "bcdDevice", "idVendor",
                                         "idProduct"};

// Copies what libudev holds for dev into strings of our own; a null string from the library
// becomes an empty one. The caller keeps its reference to dev and must hold it until this returns.
udev_record record_of(udev_device* dev) {
    udev_record r;
    auto text = [](const char* s) { return s == nullptr ? std::string() : std::string(s); };
    r.syspath = text(libudev().udev_device_get_syspath(dev));
    r.subsystem = text(libudev().udev_device_get_subsystem(dev));
    r.devtype = text(libudev().udev_device_get_devtype(dev));
    r.devnode = text(libudev().udev_device_get_devnode(dev));
    for (udev_list_entry* entry = libudev().udev_device_get_properties_list_entry(dev);
         entry != nullptr; entry = libudev().udev_list_entry_get_next(entry)) {
        r.properties[text(libudev().udev_list_entry_get_name(entry))] =
            text(libudev().udev_list_entry_get_value(entry));
    }
    // An attribute the device lacks gets no entry, so a lookup can tell "not there" from "empty".
    // libudev looks at this one device and not at its parents, which is why ancestors() makes a
    // record of each parent.
    for (const char* name : wanted_attributes)
        if (const char* value = libudev().udev_device_get_sysattr_value(dev, name))
            r.attributes[name] = value;
    return r;
}

// libudev contexts are not thread-safe, so the methods that use udev_ or monitor_ hold mutex_
// throughout. Those that work on a path or a descriptor touch no member and take no lock.
class udev_hidraw_system final : public hidraw_system {
public:
    udev_hidraw_system() : udev_(libudev().udev_new()) {}
    // The monitor was made from the context, so it goes first. Both stop methods take their own
    // lock and do nothing when there is nothing to stop.
    ~udev_hidraw_system() override {
        stop_monitor();
        stop_resume_watch();
        if (udev_ != nullptr)
            libudev().udev_unref(udev_);
    }

    bool list_hidraw(std::vector<udev_record>& out, std::string& why) override {
        std::lock_guard<std::mutex> lock(mutex_);
        out.clear();
        if (udev_ == nullptr) {
            why = "udev_new failed";
            return false;
        }
        udev_enumerate* e = libudev().udev_enumerate_new(udev_);
        if (e == nullptr) {
            why = "udev_enumerate_new failed";
            return false;
        }
        int rc = libudev().udev_enumerate_add_match_subsystem(e, "hidraw");
        if (rc >= 0)
            rc = libudev().udev_enumerate_scan_devices(e);
        if (rc < 0) {
            libudev().udev_enumerate_unref(e);
            // libudev returns a negated errno value, hence the minus sign; errno itself is not
            // consulted.
            why = std::string("udev enumeration of hidraw failed: ") + std::strerror(-rc);
            return false;
        }
        for (udev_list_entry* entry = libudev().udev_enumerate_get_list_entry(e); entry != nullptr;
             entry = libudev().udev_list_entry_get_next(entry)) {
            // A node that went between the scan and here is simply not listed.
            if (udev_device* dev = libudev().udev_device_new_from_syspath(
                    udev_, libudev().udev_list_entry_get_name(entry))) {
                out.push_back(record_of(dev));
                libudev().udev_device_unref(dev);
            }
        }
        libudev().udev_enumerate_unref(e);
        return true;
    }

    // Walks from the record's device up to the root, nearest parent first and without the device
    // itself. An empty chain can mean no parent, no udev context, or a device that has gone since
    // the record was made.
    std::vector<udev_record> ancestors(const udev_record& record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<udev_record> chain;
        if (udev_ == nullptr)
            return chain;
        udev_device* dev = libudev().udev_device_new_from_syspath(udev_, record.syspath.c_str());
        if (dev == nullptr)
            return chain;
        // Parents belong to their child; only the child is unreferenced.
        for (udev_device* p = libudev().udev_device_get_parent(dev); p != nullptr;
             p = libudev().udev_device_get_parent(p))
            chain.push_back(record_of(p));
        libudev().udev_device_unref(dev);
        return chain;
    }

    bool read_file(const std::string& path, std::size_t limit, bytes& out,
                   std::string& why) override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            why = path + ": " + std::strerror(errno);
            return false;
        }
        // One byte more than the limit is asked for, so the caller can see that a file was too
        // long: with a limit of 4096, a file of 5000 bytes gives 4097 and one of exactly 4096
        // gives 4096. Both return true.
        out.assign(limit + 1, 0);
        std::size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // The message is built before close(), which may change errno.
                why = path + ": " + std::strerror(errno);
                ::close(fd);
                return false;
            }
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        out.resize(got);
        return true;
    }

    // The caller owns the descriptor and closes it. Failure gives -1 with errno set; being
    // non-blocking, a read with no report waiting fails with EAGAIN.
    int open_node(const std::string& devnode) override {
        return ::open(devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }

    bool raw_info(int fd, hidraw_node_info& out) override {
        hidraw_devinfo info{};
        if (::ioctl(fd, HIDIOCGRAWINFO, &info) < 0)
            return false;
        out.bus_type = info.bustype;
        // The kernel declares both ids as signed 16-bit numbers. The cast restores the upper half
        // of the range: 0xC000 arrives as -16384 and leaves as 0xC000.
        out.vendor_id = static_cast<std::uint16_t>(info.vendor);
        out.product_id = static_cast<std::uint16_t>(info.product);
        return true;
    }

    bool report_descriptor(int fd, bytes& out) override {
        int size = 0;
        if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0)
            return false;
        // The buffer in the kernel's struct has room for exactly this maximum. Setting errno here
        // gives the caller a reason in the same place as a failed ioctl does.
        if (size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) {
            errno = EINVAL;
            return false;
        }
        hidraw_report_descriptor descriptor{};
        // The kernel reads this field to learn how many bytes to copy, so it must be set before
        // the second ioctl.
        descriptor.size = static_cast<std::uint32_t>(size);
        if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0)
            return false;
        out.assign(descriptor.value, descriptor.value + size);
        return true;
    }

    // Returns a descriptor to poll, the same one again if the monitor already runs. It belongs to
    // the monitor: the caller must not close it, and it ends with stop_monitor().
    int start_monitor(std::string& why) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (monitor_ != nullptr)
            return libudev().udev_monitor_get_fd(monitor_);
        if (udev_ == nullptr) {
            why = "udev_new failed";
            return -1;
        }
        // The "udev" source delivers an event after the daemon has applied its rules, so the
        // node's permissions and properties are in place; "kernel" events would come before that.
        monitor_ = libudev().udev_monitor_new_from_netlink(udev_, "udev");
        if (monitor_ == nullptr) {
            why = "cannot open udev's netlink monitor";
            return -1;
        }
        // The filter goes in before receiving is enabled, so events of other subsystems do not
        // reach the queue. The null devtype matches whatever the device has.
        if (libudev().udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) <
                0 ||
            libudev().udev_monitor_enable_receiving(monitor_) < 0) {
            libudev().udev_monitor_unref(monitor_);
            monitor_ = nullptr;
            why = "cannot start udev's netlink monitor";
            return -1;
        }
        const int fd = libudev().udev_monitor_get_fd(monitor_);
        // receive_changes() takes what is there and must never block.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return fd;
    }

    std::vector<udev_change> receive_changes() override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<udev_change> changes;
        if (monitor_ == nullptr)
            return changes;
        // Empties the queue: on the non-blocking socket the call returns null once nothing is
        // left. Each device received carries a reference that has to be dropped.
        while (udev_device* dev = libudev().udev_monitor_receive_device(monitor_)) {
            udev_change change;
            const char* action = libudev().udev_device_get_action(dev);
            const std::string what = action == nullptr ? "" : action;
            // An event with no action, or one such as "change" or "bind", is passed on as other
            // and not dropped.
            change.what = what == "add"      ? udev_change::action::add
                          : what == "remove" ? udev_change::action::remove
                                             : udev_change::action::other;
            change.record = record_of(dev);
            libudev().udev_device_unref(dev);
            changes.push_back(std::move(change));
        }
        return changes;
    }

    void stop_monitor() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (monitor_ != nullptr)
            libudev().udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }

#if defined(OMBI_HAVE_SDBUS)
    // Returns a descriptor to poll, which belongs to the bus connection; a second call returns
    // that of the open one. When it becomes readable, take_resume() has to be called to handle the
    // messages.
    int start_resume_watch(std::string& why) override {
        if (const std::string& error = libsystemd().error; !error.empty()) {
            why = error;
            return -1;
        }
        std::lock_guard<std::mutex> lock(bus_mutex_);
        if (bus_ != nullptr)
            return libsystemd().sd_bus_get_fd(bus_);
        int rc = libsystemd().sd_bus_open_system(&bus_);
        // With no slot asked for, the match lives as long as the connection. The handler is given
        // this object's address, so the destructor must close the bus before the members go.
        if (rc >= 0)
            rc = libsystemd().sd_bus_match_signal(
                bus_, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                "org.freedesktop.login1.Manager", "PrepareForSleep", &udev_hidraw_system::on_sleep,
                this);
        if (rc < 0) {
            why = std::string("no logind on the system bus: ") + std::strerror(-rc);
            // Either step may have failed: after a failed match the connection is open and must be
            // closed, after a failed open there may be none.
            if (bus_ != nullptr)
                libsystemd().sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
            return -1;
        }
        return libsystemd().sd_bus_get_fd(bus_);
    }

    // Runs on_sleep() from within sd_bus_process(), on this thread and with bus_mutex_ held; that
    // is why resumed_ is a plain bool and the handler must not lock. Several wakes in one batch
    // count as one. An error from the bus ends the loop just as an empty queue does.
    bool take_resume() override {
        std::lock_guard<std::mutex> lock(bus_mutex_);
        if (bus_ == nullptr)
            return false;
        resumed_ = false;
        // Every message waiting is handled; the signal handler notes a wake.
        while (libsystemd().sd_bus_process(bus_, nullptr) > 0) {
        }
        return resumed_;
    }

    void stop_resume_watch() override {
        std::lock_guard<std::mutex> lock(bus_mutex_);
        if (bus_ != nullptr)
            libsystemd().sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }

private:
    // logind sends true before sleep and false after waking, so zero is the wake. A D-Bus boolean
    // is read into an int, since the library writes that many bytes. Returning 0 lets other
    // handlers see the message too.
    static int on_sleep(sd_bus_message* message, void* self, sd_bus_error*) {
        int going_to_sleep = 0;
        if (libsystemd().sd_bus_message_read(message, "b", &going_to_sleep) < 0) {
            OMBI_HID_LOG(kit::LOG_LEVEL_WARNING, "a PrepareForSleep signal without its flag");
            return 0;
        }
        if (going_to_sleep == 0)
            static_cast<udev_hidraw_system*>(self)->resumed_ = true;
        return 0;
    }

    std::mutex bus_mutex_;
    sd_bus* bus_ = nullptr;
    bool resumed_ = false;
#else
    // A caller handles this like a bus that cannot be reached: no descriptor and a reason.
    int start_resume_watch(std::string& why) override {
        why = "built without libsystemd, so logind's PrepareForSleep is not watched";
        return -1;
    }
    bool take_resume() override {
        return false;
    }
    void stop_resume_watch() override {}

private:
#endif

    std::mutex mutex_;
    udev* udev_;
    udev_monitor* monitor_ = nullptr;
};

} // namespace

// Null means the library could not be loaded. A udev context that could not be created still gives
// an object, whose list_hidraw() and start_monitor() then fail with a reason.
std::shared_ptr<hidraw_system> make_udev_hidraw_system() {
    if (const std::string& error = libudev().error; !error.empty()) {
        OMBI_HID_LOG(kit::LOG_LEVEL_ERROR, "the hidraw HID backend cannot start: %s",
                     error.c_str());
        return nullptr;
    }
    return std::make_shared<udev_hidraw_system>();
}

} // namespace ombi::platform::hid

#else

namespace ombi::platform::hid {

// Null here as well, so callers need one check for a build without libudev and for a failed load.
std::shared_ptr<hidraw_system> make_udev_hidraw_system() {
    return nullptr;
}

} // namespace ombi::platform::hid

#endif
