#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombi/platform/clock.h"

// The HID interfaces of the machine, as the device library needs them: what is present, opening
// one top-level collection, reading its input reports until told to stop, writing output
// reports with a time-out, and being told of arrivals, removals and resume from sleep.
//
// One "interface" here is one top-level collection, the unit the device library opens and
// joins with its siblings. A Linux hidraw node that carries several top-level collections (a
// receiver's short and long report collections) appears as one interface per collection, each
// with its own path; the siblings share `parent_id`.
//
// Two backends stand behind this one interface: "hidraw" (the kernel's hidraw nodes, found and
// watched through udev) and "sim" (the simulator's devices, see hid_sim.h). The process uses one,
// chosen once at start-up (process_backend()).
//
// Report lengths count the report id byte, which is always the first byte of a report here:
// a collection without report ids reads and writes reports whose first byte is 0. A read report
// is exactly input_report_length bytes (shorter ones are zero-padded), so the layer above sees
// one report size per collection, whatever the backend.

namespace ombi::platform::hid {

using bytes = std::vector<std::uint8_t>;

// System error numbers as the device library tests them. Where the library names a number
// (a device that went away), the backends report that number; other failures carry a number
// from system_error_from_errno() and the errno text in `text`.
constexpr int ERROR_SUCCESS = 0;
constexpr int ERROR_FILE_NOT_FOUND = 2;
constexpr int ERROR_ACCESS_DENIED = 5;
constexpr int ERROR_INVALID_HANDLE = 6;
constexpr int ERROR_GEN_FAILURE = 31;
constexpr int ERROR_INVALID_PARAMETER = 87;
constexpr int ERROR_BUSY = 170;
constexpr int ERROR_OPERATION_ABORTED = 995;
constexpr int ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr int ERROR_TIMEOUT = 1460;

// ENODEV, ENXIO, EIO, EPIPE and ESHUTDOWN (the node or its link is gone) give
// ERROR_DEVICE_NOT_CONNECTED; ENOENT ERROR_FILE_NOT_FOUND; EACCES and EPERM ERROR_ACCESS_DENIED;
// EBADF ERROR_INVALID_HANDLE; EINVAL ERROR_INVALID_PARAMETER; EBUSY ERROR_BUSY; ETIMEDOUT
// ERROR_TIMEOUT; anything else ERROR_GEN_FAILURE.
int system_error_from_errno(int errno_value);

enum class status {
    ok,
    stopped,       // read: the stop event was set
    timed_out,     // write: not taken within the time-out (system error 0)
    not_connected, // the device is gone (ERROR_DEVICE_NOT_CONNECTED)
    not_found,     // open: no such interface present
    refused,       // bad input: a malformed descriptor or report, a report of the wrong size
    failed,        // any other failure; system_error says which
};

struct result {
    status code = status::ok;
    int system_error = ERROR_SUCCESS;
    std::string text; // why, for the log; empty on success

    bool ok() const { return code == status::ok; }
    static result success() { return {}; }
};

// Transport numbers of HIDIOCGRAWINFO (linux/input.h BUS_*).
constexpr std::uint16_t BUS_TYPE_USB = 0x03;
constexpr std::uint16_t BUS_TYPE_BLUETOOTH = 0x05;
constexpr std::uint16_t BUS_TYPE_VIRTUAL = 0x06;

struct interface_info {
    // Stable across unplug and replug into the same port (never /dev/hidrawN alone, which the
    // kernel hands out anew), unique among the present interfaces, lower case. Opaque to the
    // caller: compare, log, and pass back to open().
    std::string path;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint16_t version = 0;
    std::string product; // product string, UTF-8; may be empty
    std::uint16_t bus_type = 0;

    // Of the top-level collection.
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    // Longest report of each kind, report id byte included; 0 when the collection has none.
    std::uint16_t input_report_length = 0;
    std::uint16_t output_report_length = 0;
    std::uint16_t feature_report_length = 0;
    // Report ids this collection takes in output reports, ascending; {0} when it uses no ids.
    std::vector<std::uint8_t> output_report_ids;
    // Report ids of its input reports, ascending; {0} when it uses no ids.
    std::vector<std::uint8_t> input_report_ids;
    // Capabilities of each direction: one per data (non-constant) main item, or per usage of
    // a main item that lists several usages one by one. The device library accepts a
    // collection only with exactly one of each.
    std::uint16_t input_capabilities = 0;
    std::uint16_t output_capabilities = 0;

    // The device the collection belongs to, shared by the sibling collections of one physical
    // device (the key under which they are joined), lower case; stable like `path`.
    std::string parent_id;

    // Which appearance of `path` this is: another value each time the interface appears (a
    // replug into the same port keeps the path but not this), the same in every enumeration,
    // open and removal of one appearance; 0 where unknown. An event that reaches a listener
    // late, after the interface went and came back, tells by it that it is about the earlier
    // appearance. Not compared by operator==, which compares what the interface is.
    std::uint64_t instance = 0;

    bool operator==(const interface_info& other) const;
    bool operator!=(const interface_info& other) const { return !(*this == other); }
};

// What read() waits on besides the device: a level that stays set until reset(). Set it from
// any thread to make a read in progress (and every later one) return status::stopped.
class stop_event {
public:
    stop_event();
    ~stop_event();
    stop_event(const stop_event&) = delete;
    stop_event& operator=(const stop_event&) = delete;

    void set();
    void reset();
    bool is_set() const;
    // A descriptor that polls readable while set (an eventfd); for backends.
    int native_handle() const { return fd_; }

private:
    int fd_ = -1;
    // Mirrors the descriptor, so that a reader with reports waiting can look without a
    // system call.
    std::atomic<bool> set_{false};
};

// One open top-level collection.
//
// One thread reads at a time; writes may come from other threads meanwhile. close() may come
// from any thread, also from inside the reader's handling of a report: it makes a read in
// progress return status::stopped and waits for a write in progress to return. Destruction
// closes.
class device {
public:
    virtual ~device() = default;
    device(const device&) = delete;
    device& operator=(const device&) = delete;

    // As read at open.
    virtual const interface_info& info() const = 0;

    // Waits for the next input report of this collection, for `stop`, or for the device to go.
    // On status::ok `report` holds input_report_length bytes, the report id first. A report
    // longer than the collection's input length is refused (status::refused, logged); reading
    // may go on after it. status::not_connected is final: the device is gone.
    [[nodiscard]] virtual result read(bytes& report, const stop_event& stop) = 0;

    // Writes one output report: `report[0]` is the report id (0 for a collection without ids),
    // the length is the caller's (the backend neither pads nor cuts). Waits at most `timeout`
    // on the backend's clock for the device to take it: status::timed_out then, and nothing of
    // the report was written.
    [[nodiscard]] virtual result write(const bytes& report, clock::duration timeout) = 0;

    // False once closed or once the device is known to be gone.
    virtual bool is_open() const = 0;
    virtual void close() = 0;

protected:
    device() = default;
};

struct event {
    enum class kind {
        arrival, // `info` is complete
        removal, // `info.path` and `info.parent_id` are set, the rest as far as known
        resume,  // the machine woke from sleep; `info` is empty
    };
    kind what = kind::arrival;
    interface_info info;
};

using listener = std::function<void(const event&)>;

struct enumeration {
    result outcome;
    std::vector<interface_info> interfaces;
};

// Where an open failed, so that the device library can tell which of its errors it is.
enum class open_step {
    none,             // it did not fail
    open_node,        // the interface or its node could not be opened (not_found, or errno)
    read_attributes,  // vendor and product id could not be read
    read_descriptor,  // the report descriptor could not be read
    parse_descriptor, // the descriptor is malformed, or no longer has this collection
};

struct open_result {
    result outcome;
    open_step failed_at = open_step::none;
    std::unique_ptr<device> opened; // set exactly when outcome.ok()
};

class backend {
public:
    virtual ~backend() = default;
    backend(const backend&) = delete;
    backend& operator=(const backend&) = delete;

    // "hidraw" or "sim".
    virtual std::string_view name() const = 0;

    // Every HID interface present now, in a stable order (by path). Interfaces whose identity
    // cannot be read (no permission on the node, a malformed descriptor) are left out with a
    // log line; the outcome fails only when the machine's device list itself cannot be read.
    [[nodiscard]] virtual enumeration enumerate() = 0;

    // Opens the interface with this path for reading and writing. The info of the opened
    // device is read afresh. status::not_found when no such interface is present.
    [[nodiscard]] virtual open_result open(const std::string& path) = 0;

    // Arrival, removal and resume events, on the backend's own event thread, in the order they
    // happened; every listener sees every event after it was added. Monitoring starts with the
    // first listener. An arrival may come for an interface already listed by enumerate() if
    // it arrived while the listener was being added; a removal may come for a path never
    // announced. Returns an id for unsubscribe(); 0 when monitoring could not start (logged).
    [[nodiscard]] virtual std::uint64_t subscribe(listener on_event) = 0;
    // After it returns the listener is not called again and may be destroyed; it waits for a
    // call in progress, except when made from inside a listener.
    virtual void unsubscribe(std::uint64_t id) = 0;

protected:
    backend() = default;
};

// Choosing the backend.

enum class backend_kind { hidraw, sim };

// The environment variable, and the deployment file key, that name the backend; the
// environment wins. Without either the program uses the simulator.
constexpr const char* backend_env = "OMBI_HID_BACKEND";
constexpr const char* backend_key = "hardware.hid_backend";

std::optional<backend_kind> parse_backend_kind(std::string_view name);
std::string_view backend_kind_name(backend_kind kind);

struct backend_choice {
    std::optional<backend_kind> kind; // empty when the name given is not a backend
    std::string origin;               // "OMBI_HID_BACKEND", the deployment file, or "default"
    std::string text;                 // the name as given
};
// `env_value` is the environment variable's value (null when unset); `file_value` the
// deployment file's (null when the key is missing).
backend_choice choose_backend(const char* env_value, const std::string* file_value);

// True when this build has the hidraw backend (it needs libudev at build time).
bool hidraw_available();

// A new backend of that kind; null (logged) for hidraw in a build without it. The clock times
// write time-outs.
std::shared_ptr<backend> make_backend(backend_kind kind, clock& time = real_clock());

// The process's backend: chosen and made at the first call, from $OMBI_HID_BACKEND or the
// deployment file; the same object for every later call. Null when the choice names no
// backend or the chosen one is not in this build; the reason is logged once.
std::shared_ptr<backend> process_backend();

} // namespace ombi::platform::hid
