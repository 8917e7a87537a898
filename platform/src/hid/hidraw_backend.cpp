/*
 * Finds, opens and watches HID devices through Linux hidraw nodes, reached by way of a
 * hidraw_system. Each top-level collection of a report descriptor becomes an interface of its own,
 * with a path built from the device's stable sysfs location and the collection's number. Opening a
 * path lists the nodes again, matches the location and wraps a new descriptor in a device that
 * does polled reads and writes. The first subscription starts a watch thread, which turns node
 * changes into arrival and removal events and hands them to the dispatcher; what each node carried
 * is remembered, because a removal names only the node.
 */
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "event_dispatcher.h"
#include "hid_log.h"
#include "hid_stable_id.h"
#include "ombi/platform/hid_descriptor.h"
#include "ombi/platform/hid_hidraw.h"

namespace ombi::platform::hid {

namespace {

result fail(status code, int system_error, std::string text) {
    return result{code, system_error, std::move(text)};
}

// Only a number that maps to "device not connected" gives not_connected, which readers and writers
// take as the loss of the device. ENODEV does so; EACCES gives failed.
result from_errno(int e, const std::string& what) {
    const int number = system_error_from_errno(e);
    const status code =
        number == ERROR_DEVICE_NOT_CONNECTED ? status::not_connected : status::failed;
    return fail(code, number, what + ": " + std::strerror(e));
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Numbers start at 1: index 0 gives "#col01". open() takes the one off again.
std::string collection_suffix(std::size_t index) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "#col%02zu", index + 1);
    return buffer;
}

// A missing key and an empty value look the same to the caller.
std::string value_of(const std::map<std::string, std::string>& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

std::string trim(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    return text.substr(start);
}

} // namespace

namespace detail {

// The HID device's sysfs path below /sys, without the kernel's ".NNNN" instance suffix, lower
// case: what stays when the same device is plugged into the same port again.
std::string stable_hid_id(const std::string& hid_syspath, const std::string& uniq) {
    // For example "/sys/devices/x/1-2:1.0/0003:1234:ABCD.0001" becomes
    // "hidraw:/devices/x/1-2:1.0/0003:1234:abcd".
    std::string id = hid_syspath;
    if (id.compare(0, 4, "/sys") == 0)
        id.erase(0, 4);
    const std::size_t dot = id.rfind('.');
    const std::size_t slash = id.rfind('/');
    // The dot must lie in the last path component. Otherwise the one in a USB interface name such
    // as "1-2:1.0" would be taken for the start of the suffix and the rest of the path cut off.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        const std::string suffix = id.substr(dot + 1);
        const bool instance =
            !suffix.empty() && std::all_of(suffix.begin(), suffix.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) != 0;
            });
        if (instance)
            id.erase(dot);
    }
    id = lower(id);
    // A virtual device has no port in its path to tell it from another of the same ids, so its
    // unique id is added; without one the path stands alone.
    if (id.find("/virtual/") != std::string::npos && !uniq.empty())
        id += "@" + lower(uniq);
    return "hidraw:" + id;
}

} // namespace detail

using detail::stable_hid_id;

namespace {

// A hidraw node's syspath is that of its HID device and "/hidraw/hidrawN"; for a removal,
// whose parents can no longer be asked.
std::string hid_syspath_from_node(const std::string& node_syspath) {
    const std::size_t at = node_syspath.rfind("/hidraw/");
    return at == std::string::npos ? std::string() : node_syspath.substr(0, at);
}

// "0003:00001234:0000ABCD" gives bus 3, vendor 0x1234 and product 0xABCD. An id above 16 bits is
// refused, not cut down, and the outputs are left untouched on failure.
bool parse_hid_id(const std::string& text, std::uint32_t& bus, std::uint16_t& vendor,
                  std::uint16_t& product) {
    unsigned b = 0, v = 0, p = 0;
    if (std::sscanf(text.c_str(), "%x:%x:%x", &b, &v, &p) != 3 || v > 0xFFFF || p > 0xFFFF)
        return false;
    bus = b;
    vendor = static_cast<std::uint16_t>(v);
    product = static_cast<std::uint16_t>(p);
    return true;
}

// What a node's records say about it, before any collection.
struct node_identity {
    std::string devnode;
    std::string node_syspath;
    // Still has the instance suffix: the descriptor file is read below it, and appearance_of
    // hashes it.
    std::string hid_syspath;
    std::string parent_id; // stable HID device id
    std::uint32_t bus_type = 0;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    // Stays 0 for a device without a USB parent or with an unreadable bcdDevice.
    std::uint16_t version = 0;
    std::string product;
};

// Works from udev records alone, without opening the node. It fails, with the reason in why, when
// there is no HID parent or its HID_ID cannot be read; a missing version or product name is no
// failure.
std::optional<node_identity> identify(hidraw_system& system, const udev_record& node,
                                      std::string& why) {
    node_identity id;
    id.devnode = node.devnode;
    id.node_syspath = node.syspath;
    const udev_record* hid = nullptr;
    const udev_record* usb_device = nullptr;
    // The list must outlive the two pointers, which point into it. Parents come nearest first, so
    // the first match of each kind is the one closest to the node.
    const std::vector<udev_record> parents = system.ancestors(node);
    for (const auto& parent : parents) {
        if (hid == nullptr && parent.subsystem == "hid")
            hid = &parent;
        if (usb_device == nullptr && parent.subsystem == "usb" && parent.devtype == "usb_device")
            usb_device = &parent;
    }
    if (hid == nullptr) {
        why = "no HID device above " + node.syspath;
        return std::nullopt;
    }
    id.hid_syspath = hid->syspath;
    if (!parse_hid_id(value_of(hid->properties, "HID_ID"), id.bus_type, id.vendor_id,
                      id.product_id)) {
        why =
            "unreadable HID_ID \"" + value_of(hid->properties, "HID_ID") + "\" of " + hid->syspath;
        return std::nullopt;
    }
    id.parent_id = stable_hid_id(hid->syspath, value_of(hid->properties, "HID_UNIQ"));
    if (usb_device != nullptr) {
        unsigned bcd = 0;
        // The attribute is hexadecimal text: "0110" gives 0x0110.
        if (std::sscanf(value_of(usb_device->attributes, "bcdDevice").c_str(), "%x", &bcd) == 1 &&
            bcd <= 0xFFFF)
            id.version = static_cast<std::uint16_t>(bcd);
        id.product = trim(value_of(usb_device->attributes, "product"));
    }
    // Taken when there is no USB parent, or when its product text is empty or blank.
    if (id.product.empty())
        id.product = trim(value_of(hid->properties, "HID_NAME"));
    return id;
}

// The HID device's sysfs path keeps the kernel's ".NNNN" suffix, which is new for every device
// the kernel makes: a replugged receiver gets another one on the same port. A hash of it (FNV-1a,
// never 0) tells the appearances of one path apart.
std::uint64_t appearance_of(const std::string& hid_syspath) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : hid_syspath) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h == 0 ? 1 : h;
}

// Gives one entry per collection, in descriptor order. The position decides the path, so
// enumerate(), open() and the events agree on a path only because they all number through here.
std::vector<interface_info> interfaces_of(const node_identity& id,
                                          const descriptor_layout& layout) {
    std::vector<interface_info> list;
    // All collections of a node share one value, as they appear and go together.
    const std::uint64_t instance = appearance_of(id.hid_syspath);
    for (std::size_t i = 0; i < layout.collections.size(); ++i) {
        const collection_layout& c = layout.collections[i];
        interface_info info;
        info.path = id.parent_id + collection_suffix(i);
        info.parent_id = id.parent_id;
        info.instance = instance;
        info.vendor_id = id.vendor_id;
        info.product_id = id.product_id;
        info.version = id.version;
        info.product = id.product;
        info.bus_type = static_cast<std::uint16_t>(id.bus_type);
        info.usage_page = c.usage_page;
        info.usage = c.usage;
        info.input_report_length = c.input_report_length;
        info.output_report_length = c.output_report_length;
        info.feature_report_length = c.feature_report_length;
        info.output_report_ids = c.output_report_ids;
        info.input_report_ids = c.input_report_ids;
        info.input_capabilities = c.input_capabilities;
        info.output_capabilities = c.output_capabilities;
        list.push_back(std::move(info));
    }
    return list;
}

// A wakeup that is raised once and stays raised: the counter is not read back, so each poll on it,
// a later one included, returns at once.
class eventfd_wake {
public:
    eventfd_wake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(),
                                    "eventfd for the hidraw backend");
    }
    ~eventfd_wake() { ::close(fd_); }
    eventfd_wake(const eventfd_wake&) = delete;
    eventfd_wake& operator=(const eventfd_wake&) = delete;
    void raise() {
        const std::uint64_t one = 1;
        while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// One open collection on its own descriptor of the node: the kernel gives every open of a
// hidraw node all of its input reports, so each collection keeps those of its own ids.
class hidraw_device final : public device {
public:
    // Takes ownership of the descriptor, which close() closes. The clock is held by reference and
    // must outlive the device.
    hidraw_device(int fd, interface_info info, bool uses_report_ids, clock& time)
        : fd_(fd), info_(std::move(info)), uses_ids_(uses_report_ids), clock_(time) {
        struct stat st {};
        is_socket_ = ::fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode);
        // One byte more than the longest report, so that one just over the limit shows its excess
        // length and is not cut to fit.
        buffer_.resize(max_report_length + 1);
    }
    ~hidraw_device() override { close(); }

    const interface_info& info() const override { return info_; }

    // The call is counted in by enter() and out by leave(), so close() cannot take the descriptor
    // away while it is in use. A call after close() reports stopped, not failed.
    result read(bytes& report, const stop_event& stop) override {
        int fd = -1;
        if (!enter(fd))
            return fail(status::stopped, ERROR_OPERATION_ABORTED, "closed");
        const result outcome = read_open(fd, report, stop);
        leave();
        return outcome;
    }

    result write(const bytes& report, clock::duration timeout) override {
        // The size must be from 1 to the collection's output length. A shorter report goes out as
        // it is, without padding.
        if (report.empty() || report.size() > info_.output_report_length)
            return fail(status::failed, ERROR_INVALID_PARAMETER,
                        "a report of " + std::to_string(report.size()) +
                            " bytes does not fit the collection's " +
                            std::to_string(info_.output_report_length) + "-byte output reports");
        int fd = -1;
        if (!enter(fd))
            return fail(status::failed, ERROR_INVALID_HANDLE, "closed");
        const result outcome = write_open(fd, report, timeout);
        leave();
        return outcome;
    }

    // Turns false as soon as a read or write finds the device gone, though the descriptor is kept
    // until close().
    bool is_open() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return !closed_ && !gone_;
    }

    void close() override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (closed_)
            return;
        // The order matters: the flag keeps new calls out, the wakeup ends a poll in progress, and
        // only when the last call has left is the descriptor closed. Closing earlier would let its
        // number be reused by another open while a read still used it. The wait gives up the
        // mutex, which leave() needs.
        closed_ = true;
        closing_.raise();
        idle_.wait(lock, [&] { return in_flight_ == 0; });
        ::close(fd_);
        fd_ = -1;
    }

private:
    // Each true result must be matched by one leave(), or close() waits forever.
    bool enter(int& fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_)
            return false;
        ++in_flight_;
        fd = fd_;
        return true;
    }
    void leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Notified with the mutex held, so close() cannot go on, and the device cannot be
        // destroyed, until the notification is done.
        if (--in_flight_ == 0)
            idle_.notify_all();
    }
    bool closing() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }
    // Records that the device is gone and passes the result through, so callers can return it
    // directly.
    result lost(result why) {
        std::lock_guard<std::mutex> lock(mutex_);
        gone_ = true;
        return why;
    }

    // Loops until there is a report of this collection, a stop, a close or an error. After each
    // wait the loop starts over, so stop and close are looked at again before the node is read.
    result read_open(int fd, bytes& report, const stop_event& stop) {
        bool polled = false;
        while (true) {
            // The stop goes first, as it must win over a stream of reports.
            if (stop.is_set())
                return fail(status::stopped, ERROR_OPERATION_ABORTED, "stopped");
            if (closing())
                return fail(status::stopped, ERROR_OPERATION_ABORTED, "closed");
            // A device answering one request at a time has nothing waiting when asked, and a
            // read first would only fail with EAGAIN before the poll: a system call for nothing
            // on every report. One that streams has reports queued, and then a poll first is
            // the call for nothing. So read first only while reports were found waiting, and
            // now and then try it again, in case the device has started streaming.
            if (!backlog_ && !polled) {
                if (!wait_readable(fd, stop))
                    return from_errno(errno, "poll of " + info_.path);
                polled = true;
                continue;
            }
            const ssize_t n = ::read(fd, buffer_.data(), buffer_.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN) {
                    // Nothing was waiting, so the guess is dropped. The next eight reports are
                    // read after a poll; the eighth takes the count to 0 and sets the guess again,
                    // so the read after it goes without a poll.
                    backlog_ = false;
                    reads_until_probe_ = reads_between_probes;
                    if (!wait_readable(fd, stop))
                        return from_errno(errno, "poll of " + info_.path);
                    polled = true;
                    continue;
                }
                result why = from_errno(errno, "read of " + info_.path);
                // Other errors leave the device open, and a later read may be tried.
                return why.code == status::not_connected ? lost(std::move(why)) : why;
            }
            if (n == 0) // the node hung up: its device is gone
                return lost(fail(status::not_connected, ERROR_DEVICE_NOT_CONNECTED,
                                 info_.path + " hung up"));
            // Each report from the node counts here, also one that is skipped below as a
            // sibling's, as the guess is about the node's queue and not about this collection.
            if (!polled)
                backlog_ = true;
            else if (--reads_until_probe_ <= 0)
                backlog_ = true;
            const std::size_t size = static_cast<std::size_t>(n);
            if (uses_ids_) {
                // The search needs the collection's ids in ascending order. The first byte of a
                // numbered report is its id.
                if (!std::binary_search(info_.input_report_ids.begin(),
                                        info_.input_report_ids.end(), buffer_[0]))
                    continue; // a sibling collection's report, or one nobody declared
                // The long report has already been taken from the queue, so the next read goes on
                // with the one after it.
                if (size > info_.input_report_length)
                    return refuse(size);
                report.assign(buffer_.begin(), buffer_.begin() + n);
            } else {
                // Unnumbered reports come without an id byte; ours start with 0.
                if (size + 1 > info_.input_report_length)
                    return refuse(size + 1);
                // With 9-byte input reports, 8 bytes from the node become a 0 and those 8 bytes.
                // The check above counts the added byte.
                report.assign(1, 0);
                report.insert(report.end(), buffer_.begin(), buffer_.begin() + n);
            }
            // Callers always get the full length: 5 bytes of a 20-byte report are followed by 15
            // zeros.
            report.resize(info_.input_report_length, 0);
            return result::success();
        }
    }

    // Until the node, the stop or the close has something; false (errno set) when poll fails.
    bool wait_readable(int fd, const stop_event& stop) {
        pollfd fds[3] = {
            {stop.native_handle(), POLLIN, 0}, {closing_.fd(), POLLIN, 0}, {fd, POLLIN, 0}};
        // There is no time limit. An interrupted poll counts as a wakeup, which does no harm: the
        // caller checks the stop and close again, and a read that finds nothing comes back here.
        return ::poll(fds, 3, -1) >= 0 || errno == EINTR;
    }

    result refuse(std::size_t size) {
        OMBI_HID_LOG(kit::LOG_LEVEL_WARNING,
                     "%s: refused an input report of %zu bytes; the collection's input reports "
                     "are %u bytes",
                     info_.path.c_str(), size, static_cast<unsigned>(info_.input_report_length));
        return fail(status::refused, ERROR_INVALID_PARAMETER,
                    "input report of " + std::to_string(size) + " bytes is too long");
    }

    result write_open(int fd, const bytes& report, clock::duration timeout) {
        // Fixed once, so retries do not extend the time allowed.
        const clock::time_point deadline = clock_.deadline_after(timeout);
        while (true) {
            // A socket (the fake node of tests) would raise SIGPIPE once its peer is gone.
            const ssize_t n = is_socket_ ? ::send(fd, report.data(), report.size(), MSG_NOSIGNAL)
                                         : ::write(fd, report.data(), report.size());
            if (n == static_cast<ssize_t>(report.size()))
                return result::success();
            // The rest is not sent on its own: the node would take it as another report.
            if (n >= 0)
                return fail(status::failed, ERROR_GEN_FAILURE,
                            "short write of " + std::to_string(n) + " of " +
                                std::to_string(report.size()) + " bytes to " + info_.path);
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN) {
                result why = from_errno(errno, "write to " + info_.path);
                return why.code == status::not_connected ? lost(std::move(why)) : why;
            }
            // The node's queue is full: wait for room, in slices, so a manual clock's time
            // is seen soon after it is stepped.
            const clock::time_point now = clock_.now();
            // Looked at only after an attempt has found the queue full, so even a timeout of zero
            // gets one try.
            if (now >= deadline)
                return fail(status::timed_out, ERROR_SUCCESS,
                            info_.path + " did not take the report in time");
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            // Between 1 and 20 ms: 50 ms left gives 20, 5 ms gives 5. A remainder under a
            // millisecond rounds down to 0 and is raised to 1, as a poll of 0 would return at once
            // and keep the loop spinning.
            const int slice =
                static_cast<int>(std::min<long long>(std::max<long long>(left, 1), 20));
            pollfd fds[2] = {{fd, POLLOUT, 0}, {closing_.fd(), POLLIN, 0}};
            if (::poll(fds, 2, slice) < 0 && errno != EINTR)
                return from_errno(errno, "poll of " + info_.path);
            // Returning lets leave() run, which close() is waiting for.
            if ((fds[1].revents & POLLIN) != 0)
                return fail(status::failed, ERROR_OPERATION_ABORTED, "closed while writing");
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    // Calls between enter() and leave(), guarded by the mutex as are the two flags below.
    int in_flight_ = 0;
    bool closed_ = false;
    bool gone_ = false;
    int fd_;
    bool is_socket_ = false;
    eventfd_wake closing_;
    interface_info info_;
    // When set, the first byte of a report selects the collection; otherwise the node's reports
    // carry no id and none are filtered out.
    const bool uses_ids_;
    clock& clock_;
    bytes buffer_; // one reader at a time
    // The reader's guess whether reports are queued (see read_open); the reader's own.
    static constexpr int reads_between_probes = 8;
    // Starts as true, so the first read tries the node before any poll.
    bool backlog_ = true;
    int reads_until_probe_ = reads_between_probes;
};

class hidraw_backend final : public backend {
public:
    hidraw_backend(std::shared_ptr<hidraw_system> system, clock& time)
        : system_(std::move(system)), clock_(time) {}

    // The watch thread uses the members, so it must be joined before they are destroyed.
    ~hidraw_backend() override { stop_monitor(); }

    std::string_view name() const override { return "hidraw"; }

    // A node that cannot be described is logged and left out; only a failed listing makes the
    // whole result a failure.
    enumeration enumerate() override {
        enumeration list;
        std::vector<udev_record> nodes;
        std::string why;
        if (!system_->list_hidraw(nodes, why)) {
            OMBI_HID_LOG(kit::LOG_LEVEL_ERROR, "cannot list the hidraw nodes: %s", why.c_str());
            list.outcome = fail(status::failed, ERROR_GEN_FAILURE, why);
            return list;
        }
        for (const auto& node : nodes) {
            std::vector<interface_info> found = describe(node);
            // Also refreshes what a later removal of this node will announce.
            remember(node.syspath, found);
            list.interfaces.insert(list.interfaces.end(), found.begin(), found.end());
        }
        // The nodes come in the system's order; sorting makes the result depend on the paths
        // alone.
        std::sort(list.interfaces.begin(), list.interfaces.end(),
                  [](const interface_info& a, const interface_info& b) { return a.path < b.path; });
        return list;
    }

    // Takes a path from enumerate() or an event: the part before "#col" is matched against the
    // nodes present now, the number picks the collection. On failure failed_at says which step
    // went wrong.
    open_result open(const std::string& path) override {
        open_result opened;
        const std::size_t hash = path.rfind("#col");
        const std::string parent = hash == std::string::npos ? std::string() : path.substr(0, hash);
        unsigned number = 0;
        char tail = 0;
        // The trailing %c catches anything after the number: "#col01x" and "#col012" convert two
        // fields and are refused, as is "#col00". The empty check must come first, because without
        // "#col" there is no valid offset to scan from.
        if (parent.empty() || std::sscanf(path.c_str() + hash, "#col%2u%c", &number, &tail) != 1 ||
            number == 0) {
            opened.outcome = fail(status::not_found, ERROR_FILE_NOT_FOUND,
                                  "\"" + path + "\" is not a hidraw interface path");
            opened.failed_at = open_step::open_node;
            return opened;
        }
        std::vector<udev_record> nodes;
        std::string why;
        // Listed anew for each open, because a replugged device keeps its path but may have
        // another devnode.
        if (!system_->list_hidraw(nodes, why)) {
            opened.outcome = fail(status::failed, ERROR_GEN_FAILURE, why);
            opened.failed_at = open_step::open_node;
            return opened;
        }
        std::optional<node_identity> id;
        for (const auto& node : nodes) {
            std::string ignored;
            auto candidate = identify(*system_, node, ignored);
            // A node that cannot be identified is passed over, so one bad node does not keep
            // another from being opened.
            if (candidate && candidate->parent_id == parent) {
                id = std::move(candidate);
                break;
            }
        }
        if (!id) {
            opened.outcome =
                fail(status::not_found, ERROR_FILE_NOT_FOUND, "no hidraw interface " + path);
            opened.failed_at = open_step::open_node;
            return opened;
        }
        const int fd = system_->open_node(id->devnode);
        if (fd < 0) {
            opened.outcome = from_errno(errno, "open of " + id->devnode);
            opened.failed_at = open_step::open_node;
            OMBI_HID_LOG(kit::LOG_LEVEL_WARNING, "%s", opened.outcome.text.c_str());
            return opened;
        }
        // Until a hidraw_device takes it over, the descriptor belongs to this function, so each
        // failure from here on must leave this way. The result is built before the call, so
        // closing cannot disturb the errno it was made from.
        auto give_up = [&](open_step step, result why) {
            ::close(fd);
            OMBI_HID_LOG(kit::LOG_LEVEL_WARNING, "%s: %s", path.c_str(), why.text.c_str());
            opened.outcome = std::move(why);
            opened.failed_at = step;
            return std::move(opened);
        };
        hidraw_node_info raw;
        if (!system_->raw_info(fd, raw))
            return give_up(open_step::read_attributes,
                           from_errno(errno, "HIDIOCGRAWINFO on " + id->devnode));
        // Asked of the open node and not read from sysfs as in describe(), so the layout belongs
        // to the very device that was opened.
        bytes descriptor;
        if (!system_->report_descriptor(fd, descriptor))
            return give_up(open_step::read_descriptor,
                           from_errno(errno, "HIDIOCGRDESC on " + id->devnode));
        const descriptor_parse parsed = parse_report_descriptor(descriptor);
        if (!parsed.ok)
            return give_up(open_step::parse_descriptor,
                           fail(status::refused, ERROR_INVALID_PARAMETER,
                                "report descriptor of " + id->devnode + ": " + parsed.error));
        // With two collections, "#col03" ends here. Together with the check for 0 above, this
        // keeps the index below in range.
        if (number > parsed.layout.collections.size())
            return give_up(open_step::parse_descriptor,
                           fail(status::not_found, ERROR_FILE_NOT_FOUND,
                                id->devnode + " has no collection " + std::to_string(number)));
        // The node's own answer about its ids wins over the udev record's.
        id->bus_type = raw.bus_type;
        id->vendor_id = raw.vendor_id;
        id->product_id = raw.product_id;
        interface_info info = interfaces_of(*id, parsed.layout)[number - 1];
        // Ownership of the descriptor passes to the device here.
        opened.opened = std::make_unique<hidraw_device>(fd, std::move(info),
                                                        parsed.layout.uses_report_ids, clock_);
        return opened;
    }

    std::uint64_t subscribe(listener on_event) override {
        // Held across check and start, so two first subscribers cannot start two watch threads.
        // The watch then runs until the backend is destroyed, even with no subscribers left.
        std::lock_guard<std::mutex> lock(monitor_mutex_);
        if (!monitor_.joinable() && !start_monitor())
            return 0;
        return events_.add(std::move(on_event));
    }

    void unsubscribe(std::uint64_t id) override { events_.remove(id); }

private:
    // The collections of one node, from its records and its sysfs descriptor; empty (logged)
    // when they cannot be read.
    std::vector<interface_info> describe(const udev_record& node) {
        std::string why;
        auto id = identify(*system_, node, why);
        if (!id) {
            OMBI_HID_LOG(kit::LOG_LEVEL_WARNING, "skipping %s: %s", node.devnode.c_str(),
                         why.c_str());
            return {};
        }
        bytes descriptor;
        // The sysfs file gives the descriptor without opening the node, so a node that may not be
        // opened can still be listed.
        if (!system_->read_file(id->hid_syspath + "/report_descriptor", max_descriptor_size,
                                descriptor, why)) {
            OMBI_HID_LOG(kit::LOG_LEVEL_WARNING, "skipping %s: %s", node.devnode.c_str(),
                         why.c_str());
            return {};
        }
        const descriptor_parse parsed = parse_report_descriptor(descriptor);
        if (!parsed.ok) {
            OMBI_HID_LOG(kit::LOG_LEVEL_WARNING, "skipping %s: its report descriptor: %s",
                         node.devnode.c_str(), parsed.error.c_str());
            return {};
        }
        return interfaces_of(*id, parsed.layout);
    }

    void remember(const std::string& node_syspath, const std::vector<interface_info>& found) {
        std::lock_guard<std::mutex> lock(known_mutex_);
        // An empty result drops the older entry, so a removal does not announce collections that
        // are no longer known to be there.
        if (found.empty())
            known_.erase(node_syspath);
        else
            known_[node_syspath] = found;
    }

    // Call with monitor_mutex_ held.
    bool start_monitor() {
        std::string why;
        // Watching starts before the listing below: a node added in between is then in the
        // listing, among the changes, or in both. The other way round it could be missed.
        monitor_fd_ = system_->start_monitor(why);
        if (monitor_fd_ < 0) {
            OMBI_HID_LOG(kit::LOG_LEVEL_ERROR, "cannot watch hidraw nodes: %s", why.c_str());
            return false;
        }
        resume_fd_ = system_->start_resume_watch(why);
        // Not fatal: arrivals and removals are still watched, and watch() leaves the resume
        // descriptor out.
        if (resume_fd_ < 0)
            OMBI_HID_LOG(kit::LOG_LEVEL_INFO, "no resume events: %s", why.c_str());
        // Removals name only the node; what it carried is known from this listing on.
        (void)enumerate();
        stopping_ = false;
        monitor_ = std::thread([this] { watch(); });
        return true;
    }

    void stop_monitor() {
        std::lock_guard<std::mutex> lock(monitor_mutex_);
        if (!monitor_.joinable())
            return;
        // Set before the wakeup, so that the woken thread sees it. The system's watches are
        // stopped only after the join, when watch() no longer uses their descriptors.
        stopping_ = true;
        stop_.raise();
        monitor_.join();
        system_->stop_monitor();
        if (resume_fd_ >= 0)
            system_->stop_resume_watch();
    }

    void watch() {
        while (!stopping_) {
            pollfd fds[3] = {
                {stop_.fd(), POLLIN, 0}, {monitor_fd_, POLLIN, 0}, {resume_fd_, POLLIN, 0}};
            // Without a resume watch the third entry is left out of the poll, and the count is
            // checked again before its result is used.
            const nfds_t count = resume_fd_ >= 0 ? 3 : 2;
            if (::poll(fds, count, -1) < 0) {
                if (errno == EINTR)
                    continue;
                OMBI_HID_LOG(kit::LOG_LEVEL_ERROR, "the hidraw watch stops: poll: %s",
                             std::strerror(errno));
                return;
            }
            // A stop wins over changes that became ready at the same time; those are not handled.
            if (stopping_)
                return;
            if ((fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0)
                for (const udev_change& change : system_->receive_changes())
                    handle(change);
            if (count == 3 && (fds[2].revents & (POLLIN | POLLERR | POLLHUP)) != 0 &&
                system_->take_resume()) {
                OMBI_HID_LOG(kit::LOG_LEVEL_INFO, "resumed from sleep");
                events_.post(event{event::kind::resume, {}});
            }
        }
    }

    // Runs on the watch thread. Listeners are not called here: the events are posted to the
    // dispatcher, one per collection, so a node with three collections gives three.
    void handle(const udev_change& change) {
        const std::string& syspath = change.record.syspath;
        if (change.what == udev_change::action::add) {
            std::vector<interface_info> found = describe(change.record);
            // Must come before the posts, which move the entries out of the list.
            remember(syspath, found);
            for (auto& info : found)
                events_.post(event{event::kind::arrival, std::move(info)});
            return;
        }
        // Other actions, such as a change of a node's properties, are ignored.
        if (change.what != udev_change::action::remove)
            return;
        std::vector<interface_info> gone;
        {
            std::lock_guard<std::mutex> lock(known_mutex_);
            auto it = known_.find(syspath);
            if (it != known_.end()) {
                // Moved out and erased, so a second removal of the same node announces nothing.
                // The events are posted after the lock has been released.
                gone = std::move(it->second);
                known_.erase(it);
            }
        }
        if (gone.empty()) {
            // Never read (it left before its descriptor could be); nothing of it was announced.
            OMBI_HID_LOG(kit::LOG_LEVEL_DEBUG, "removal of unknown hidraw node %s (%s)",
                         syspath.c_str(), hid_syspath_from_node(syspath).c_str());
            return;
        }
        for (auto& info : gone)
            events_.post(event{event::kind::removal, std::move(info)});
    }

    std::shared_ptr<hidraw_system> system_;
    clock& clock_;

    // Guards known_, which is written both by threads that call enumerate() and by the watch
    // thread.
    std::mutex known_mutex_;
    std::map<std::string, std::vector<interface_info>> known_; // node syspath -> collections

    // Serializes the starting and stopping of the watch thread; the thread itself does not take
    // it.
    std::mutex monitor_mutex_;
    std::thread monitor_;
    // Atomic because the watch thread reads it without a lock.
    std::atomic<bool> stopping_{false};
    eventfd_wake stop_;
    // Both descriptors are set before the watch thread starts and stay unchanged while it runs, so
    // it reads them without a lock. They belong to the system, which is told to stop and does any
    // closing.
    int monitor_fd_ = -1;
    int resume_fd_ = -1;
    // Last: destroyed first, so no listener runs while the rest goes.
    detail::event_dispatcher events_;
};

} // namespace

// A null system gives a null backend, so a failure to make the system can be passed straight
// through.
std::shared_ptr<backend> make_hidraw_backend(std::shared_ptr<hidraw_system> system, clock& time) {
    if (!system)
        return nullptr;
    return std::make_shared<hidraw_backend>(std::move(system), time);
}

} // namespace ombi::platform::hid
