/*
 * Reaches Bluetooth devices through the BlueZ daemon on the system D-Bus. One thread owns the bus
 * connection: calls from other threads queue a job and wake it through an eventfd, jobs send
 * asynchronous method calls, and replies and signals keep maps of the daemon's objects up to date
 * under mutex_. Queries are answered from those maps, while results and events are posted to cb_
 * instead of being called in place. The maps are emptied when the daemon leaves the bus and filled
 * again from its object list when it returns. Without sd-bus the factories return null.
 */
#include "bluez_backend.h"

#include <memory>

#include "ombi/platform/bluetooth.h"

#if defined(OMBI_HAVE_SDBUS)

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "../hid/hid_stable_id.h"
#include "../system_libraries.h"
#include "bt_log.h"
#include "callback_thread.h"

namespace ombi::platform::bt {

namespace {

constexpr const char* bluez_name = "org.bluez";
constexpr const char* adapter_iface = "org.bluez.Adapter1";
constexpr const char* device_iface = "org.bluez.Device1";
constexpr const char* service_iface = "org.bluez.GattService1";
constexpr const char* characteristic_iface = "org.bluez.GattCharacteristic1";
constexpr const char* descriptor_iface = "org.bluez.GattDescriptor1";
constexpr const char* properties_iface = "org.freedesktop.DBus.Properties";
constexpr const char* object_manager_iface = "org.freedesktop.DBus.ObjectManager";

// One property value as read off the bus: its D-Bus type and the contents of that type.
struct prop_value {
    // Tells which other field was filled: "b" flag; "y", "q" and "u" number; "n" signed_number;
    // "s" and "o" text; "as" and "ao" list; "ay" data. A value of another type is skipped and
    // leaves the fields at their defaults, so the type has to be checked before a field is used,
    // as get() does.
    std::string sig;
    bool flag = false;
    std::uint64_t number = 0;
    std::int64_t signed_number = 0;
    std::string text;
    std::vector<std::string> list;
    bytes data;
};
using prop_map = std::map<std::string, prop_value>;

// How reading a part of a message went. A part refused for what it holds (a text, list or value
// over its limit) has still been read to its end, so the rest of the message can be read; a
// broken one leaves the message unreadable from there on.
enum class parsed { ok, refused, broken };

// UUIDs are compared as plain text here, so both sides go through this first. The cast matters:
// std::tolower is undefined for a negative char.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The 128-bit text form, 8-4-4-4-12 hex digits.
bool is_uuid(const std::string& text) {
    // Only the full form passes. A short form such as "180f" fails on its length, and a dash
    // anywhere but at positions 8, 13, 18 and 23 fails as a hex digit.
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// The slash after the parent is what keeps siblings apart: "/a/dev_12" begins with "/a/dev_1" but
// is not under it. A path is not under itself.
bool under(const std::string& path, const std::string& parent) {
    return path.size() > parent.size() && path.compare(0, parent.size(), parent) == 0 &&
           path[parent.size()] == '/';
}

// Copes with a null error and with one that has no name, so callers can put the result straight
// into a message. An error named X with the message y reads "X: y". The message comes from another
// process, so it is cleaned and cut to 200 bytes before it reaches a log line or a result.
std::string error_text(const sd_bus_error* e) {
    std::string text = e && e->name ? e->name : "an unnamed error";
    if (e && e->message) {
        std::string message = valid_utf8(e->message);
        if (message.size() > 200)
            message.resize(200);
        text += ": " + message;
    }
    return text;
}

status error_status(const sd_bus_error* e) {
    // Names outside the table, the empty one included, become status::failed. That also covers the
    // errors call() makes itself when a message cannot be built or sent, while its "Disconnected"
    // error is in the table and becomes not_available.
    const std::string name = e && e->name ? e->name : "";
    static const std::map<std::string, status> known = {
        {"org.bluez.Error.NotConnected", status::not_connected},
        {"org.bluez.Error.NotPermitted", status::not_permitted},
        {"org.bluez.Error.NotAuthorized", status::not_permitted},
        {"org.bluez.Error.NotSupported", status::not_permitted},
        {"org.bluez.Error.InvalidArguments", status::refused},
        {"org.bluez.Error.InvalidValueLength", status::refused},
        {"org.freedesktop.DBus.Error.InvalidArgs", status::refused},
        {"org.bluez.Error.DoesNotExist", status::not_found},
        {"org.freedesktop.DBus.Error.UnknownObject", status::not_found},
        {"org.freedesktop.DBus.Error.UnknownMethod", status::not_found},
        {"org.freedesktop.DBus.Error.UnknownInterface", status::not_found},
        {"org.freedesktop.DBus.Error.ServiceUnknown", status::not_available},
        {"org.freedesktop.DBus.Error.NameHasNoOwner", status::not_available},
        {"org.freedesktop.DBus.Error.Disconnected", status::not_available},
    };
    auto found = known.find(name);
    return found == known.end() ? status::failed : found->second;
}

result not_available() {
    return result::failure(status::not_available, "backend not available");
}

// scanning differs from info.discovering: the latter is the daemon's word and may be true because
// of another program's discovery. filter holds the lower-case service UUIDs of our last
// start_scan(), and an empty one lets every device through.
struct adapter_rec {
    radio_info info;
    bool scanning = false; // discovery started by us
    std::vector<std::string> filter;
};

// What the daemon has said of a device so far. A change signal carries only the properties that
// changed, so the fields callers do not see are kept here too: address_type and device_class for
// link_of(), rssi for the next advertisement.
struct device_rec {
    device_info info;
    bool resolved = false; // ServicesResolved
    std::string address_type;
    std::uint32_t device_class = 0;
    std::int16_t rssi = 0;
};

// Services, characteristics and descriptors name their parent by object path rather than hold it.
// The parent may be gone already or not yet known, so each step up the chain has to be looked up,
// as attribute_unusable_locked() does.
struct service_rec {
    std::string uuid;
    std::string device;
    bool primary = true;
};

struct characteristic_rec {
    std::string uuid;
    std::string service;
    // PROPERTY_ bits made from the daemon's "Flags" by properties_of(); 0 when it sent none, in
    // which case reads, writes and notifications are refused here without asking the daemon.
    std::uint32_t properties = 0;
};

struct descriptor_rec {
    std::string uuid;
    std::string characteristic;
};

// A gatt_services() call waiting for its device's database to be resolved.
struct services_wait {
    std::string device;
    // On the backend's own clock (time_), not the monotonic time that the bus library uses for its
    // timeouts.
    clock::time_point deadline;
    services_callback done;
};

class bluez_backend;

// What an asynchronous method call answers to; freed by the bus library with its slot.
struct call_context {
    // Runs on the bus thread. error is null on success. reply is null when the call was never
    // sent, so a handler has to look at error before it touches reply. Neither pointer may be kept
    // after the handler returns.
    std::function<void(sd_bus_message* reply, const sd_bus_error* error)> on_reply;
};

class bluez_backend : public backend {
public:
    // Starts the bus thread and waits until the first object list has been dealt with or no daemon
    // was found, at most start_timeout, so that radios() can answer right after construction. When
    // the time runs out the thread goes on, and the backend becomes available later. Without an
    // eventfd no thread starts and bus_open_ stays false, so calls are answered as not available.
    explicit bluez_backend(const bluez_options& options)
        : options_(options), time_(options.time ? *options.time : real_clock()) {
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) {
            OMBI_BT_LOG(kit::LOG_LEVEL_ERROR, "bluez: no eventfd: %s", std::strerror(errno));
            return;
        }
        thread_ = std::thread([this] { run(); });
        std::unique_lock<std::mutex> lock(mutex_);
        time_.wait_for(lock, started_cv_, options_.start_timeout, [&] { return started_; });
    }

    ~bluez_backend() override {
        // The flag goes first: a thread woken before it was set would see false and sleep again
        // with no further wake to come. The thread is joined before wake_ is closed, because it
        // polls and reads that descriptor up to its end.
        stopping_ = true;
        wake();
        if (thread_.joinable())
            thread_.join();
        if (wake_ >= 0)
            ::close(wake_);
    }

    std::string_view name() const override { return "bluez"; }

    bool available() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        // An owner alone is not enough. Between the daemon's arrival and its answer with the
        // object list, the maps would show a machine without radios.
        return !owner_.empty() && loaded_;
    }

    std::vector<radio_info> radios() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<radio_info> list;
        for (const auto& entry : adapters_)
            list.push_back(entry.second.info);
        return list;
    }

    std::vector<device_info> devices() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<device_info> list;
        for (const auto& entry : devices_)
            list.push_back(entry.second.info);
        return list;
    }

    void set_powered(const std::string& radio_path, bool on, done_callback done) override {
        // The radio is looked up on the bus thread, since it may vanish between the caller's
        // request and the job's turn. Success means that the daemon accepted the new value; the
        // radio's own state in the map changes only when the PropertiesChanged signal arrives,
        // which also posts radio_changed.
        on_bus(done, [this, radio_path, on, done] {
            if (!known_adapter(radio_path))
                return complete(done, result::failure(status::not_found, "no radio " + radio_path));
            call_done(
                radio_path, properties_iface, "Set",
                [on](sd_bus_message* m) {
                    return libsystemd().sd_bus_message_append(m, "ssv", adapter_iface, "Powered",
                                                              "b", on ? 1 : 0);
                },
                options_.call_timeout, done);
        });
    }

    void start_scan(const std::string& radio_path, std::vector<std::string> service_uuids,
                    done_callback done) override {
        // uuid_list() stores what devices announce in lower case, and advertise_locked() compares
        // exact text, so an upper-case UUID left as it is would match nothing.
        for (std::string& uuid : service_uuids)
            uuid = lower(uuid);
        on_bus(done, [this, radio_path, service_uuids, done] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto found = adapters_.find(radio_path);
                if (found == adapters_.end())
                    return complete(done,
                                    result::failure(status::not_found, "no radio " + radio_path));
                if (!found->second.info.powered)
                    return complete(
                        done, result::failure(status::failed, "radio " + radio_path + " is off"));
            }
            // The daemon merges the filters of all its clients, so what it reports is matched
            // against ours again when it arrives.
            auto filter_set = [service_uuids](sd_bus_message* m) {
                // Builds the one argument, a dictionary from text to variant. The "UUIDs" entry is
                // built by hand because its length is known only at run time: entry, variant and
                // array are opened in that order and closed in reverse, and the last close ends
                // the dictionary. Once r is negative the remaining steps are skipped and the error
                // goes back to call(), which drops the message. Without service UUIDs only
                // "Transport" is sent.
                int r = libsystemd().sd_bus_message_open_container(m, 'a', "{sv}");
                if (r >= 0)
                    r = libsystemd().sd_bus_message_append(m, "{sv}", "Transport", "s", "le");
                if (r >= 0 && !service_uuids.empty()) {
                    r = libsystemd().sd_bus_message_open_container(m, 'e', "sv");
                    if (r >= 0)
                        r = libsystemd().sd_bus_message_append(m, "s", "UUIDs");
                    if (r >= 0)
                        r = libsystemd().sd_bus_message_open_container(m, 'v', "as");
                    if (r >= 0)
                        r = libsystemd().sd_bus_message_open_container(m, 'a', "s");
                    for (const std::string& uuid : service_uuids)
                        if (r >= 0)
                            r = libsystemd().sd_bus_message_append(m, "s", uuid.c_str());
                    if (r >= 0)
                        r = libsystemd().sd_bus_message_close_container(m);
                    if (r >= 0)
                        r = libsystemd().sd_bus_message_close_container(m);
                    if (r >= 0)
                        r = libsystemd().sd_bus_message_close_container(m);
                }
                if (r >= 0)
                    r = libsystemd().sd_bus_message_close_container(m);
                return r;
            };
            // Discovery is started from the filter's reply, so it does not begin when the daemon
            // refused the filter. The handlers run on the bus thread, which is where call() has to
            // be used.
            call(radio_path, adapter_iface, "SetDiscoveryFilter", filter_set, options_.call_timeout,
                 [this, radio_path, service_uuids, done](sd_bus_message*, const sd_bus_error* e) {
                     if (e)
                         return complete(done, result::failure(error_status(e), error_text(e)));
                     call(radio_path, adapter_iface, "StartDiscovery", nullptr,
                          options_.call_timeout,
                          [this, radio_path, service_uuids, done](sd_bus_message*,
                                                                  const sd_bus_error* e2) {
                              // Already discovering for us: the daemon says InProgress.
                              if (e2 && std::string(e2->name) != "org.bluez.Error.InProgress")
                                  return complete(
                                      done, result::failure(error_status(e2), error_text(e2)));
                              // The radio is looked up again because the lock was not held while
                              // the two calls were under way, and it may have been removed since.
                              // scanning is set only now, after the daemon's consent;
                              // advertise_locked() passes nothing on for a radio without it.
                              std::lock_guard<std::mutex> lock(mutex_);
                              auto found = adapters_.find(radio_path);
                              if (found == adapters_.end())
                                  return complete(done, result::failure(status::not_found,
                                                                        "no radio " + radio_path));
                              found->second.scanning = true;
                              found->second.filter = service_uuids;
                              complete(done, result::success());
                          });
                 });
        });
    }

    void stop_scan(const std::string& radio_path, done_callback done) override {
        on_bus(done, [this, radio_path, done] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto found = adapters_.find(radio_path);
                if (found == adapters_.end())
                    return complete(done,
                                    result::failure(status::not_found, "no radio " + radio_path));
                // Cleared before the daemon is asked, so advertisements stop at once, whatever the
                // daemon answers and however long it takes. The filter stays, but is not looked at
                // until the next start_scan() replaces it.
                found->second.scanning = false;
            }
            call(radio_path, adapter_iface, "StopDiscovery", nullptr, options_.call_timeout,
                 [this, done](sd_bus_message*, const sd_bus_error* e) {
                     // Not discovering (any more) is what was asked for.
                     if (e && std::string(e->name) != "org.bluez.Error.Failed" &&
                         std::string(e->name) != "org.bluez.Error.NotReady")
                         return complete(done, result::failure(error_status(e), error_text(e)));
                     complete(done, result::success());
                 });
        });
    }

    void connect(const std::string& device_path, done_callback done) override {
        // The one call with connect_timeout in place of call_timeout. The reply only ends the
        // call; info.connected follows from the daemon's property signal.
        device_call(device_path, "Connect", options_.connect_timeout, std::move(done));
    }

    void disconnect(const std::string& device_path, done_callback done) override {
        device_call(device_path, "Disconnect", options_.call_timeout, std::move(done));
    }

    void remove_device(const std::string& device_path, done_callback done) override {
        on_bus(done, [this, device_path, done] {
            // RemoveDevice is a method of the radio, with the device as its argument, so the
            // radio's path is taken from the device's record first. The record itself stays until
            // the daemon's InterfacesRemoved signal, which also brings the device_removed event.
            std::string radio;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto found = devices_.find(device_path);
                if (found == devices_.end())
                    return complete(done,
                                    result::failure(status::not_found, "no device " + device_path));
                radio = found->second.info.radio_path;
            }
            call_done(
                radio, adapter_iface, "RemoveDevice",
                [device_path](sd_bus_message* m) {
                    return libsystemd().sd_bus_message_append(m, "o", device_path.c_str());
                },
                options_.call_timeout, done);
        });
    }

    void gatt_services(const std::string& device_path, services_callback done) override {
        // on_bus() cannot be used here because it answers a done_callback, and this callback also
        // takes a list. The same check is made by hand and answered with an empty list.
        if (!bus_usable()) {
            if (done)
                cb_.post([done] { done(not_available(), {}); });
            return;
        }
        post([this, device_path, done] {
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = devices_.find(device_path);
            if (found == devices_.end())
                return answer_services(
                    done, result::failure(status::not_found, "no device " + device_path));
            if (!found->second.info.connected)
                return answer_services(
                    done, result::failure(status::not_connected,
                                          "device " + device_path + " is not connected"));
            if (found->second.resolved)
                return answer_services(done, result::success(), database_locked(device_path));
            // Connected but not resolved: the answer is put off. The wait ends in one of five
            // ways: the daemon reports the services resolved, the link goes down, the device is
            // removed, the daemon leaves the bus, or expire_services_waits() finds the deadline
            // past. Code that drops devices or links has to answer these waits, or the caller
            // would hear nothing until the deadline.
            services_waits_.push_back(
                {device_path, time_.deadline_after(options_.services_timeout), done});
        });
    }

    void read_value(const std::string& attribute_path, value_callback done) override {
        if (!bus_usable()) {
            if (done)
                cb_.post([done] { done(not_available(), {}); });
            return;
        }
        post([this, attribute_path, done] {
            // Posts the value with the result, as complete() does for calls without one. It does
            // not need mutex_, so it may be used both inside the locked block below and in the
            // reply handler.
            auto answer = [this, done](result r, bytes value) {
                if (done)
                    cb_.post(
                        [done, r = std::move(r), value = std::move(value)] { done(r, value); });
            };
            // attribute_unusable_locked() sets this to one of the interface constants above, which
            // is why the comparison below may compare pointers and not text. Only characteristics
            // have property bits; a descriptor goes to the daemon unchecked.
            const char* iface = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const auto why = attribute_unusable_locked(attribute_path, &iface);
                if (why)
                    return answer(*why, {});
                if (iface == characteristic_iface &&
                    (characteristics_[attribute_path].properties & PROPERTY_READ) == 0)
                    return answer(
                        result::failure(status::not_permitted, "not readable: " + attribute_path),
                        {});
            }
            // The daemon's method takes a dictionary of options; the count of 0 sends an empty
            // one. The reply's type and length are checked by read_value_reply() before the value
            // is passed on.
            call(
                attribute_path, iface, "ReadValue",
                [](sd_bus_message* m) { return libsystemd().sd_bus_message_append(m, "a{sv}", 0); },
                options_.call_timeout,
                [this, attribute_path, answer](sd_bus_message* reply, const sd_bus_error* e) {
                    if (e)
                        return answer(result::failure(error_status(e), error_text(e)), {});
                    bytes value;
                    std::string why;
                    if (!read_value_reply(reply, value, why)) {
                        OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: read of %s dropped: %s",
                                    attribute_path.c_str(), why.c_str());
                        return answer(result::failure(status::failed, "malformed reply: " + why),
                                      {});
                    }
                    answer(result::success(), std::move(value));
                });
        });
    }

    void write_value(const std::string& attribute_path, const bytes& value, write_type type,
                     done_callback done) override {
        // Checked on the caller's thread and before anything else, so a value over the limit is
        // refused even while the daemon is away, and is not copied into a job. A value of exactly
        // max_value bytes passes.
        if (value.size() > options_.max_value) {
            OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: write of %zu bytes to %s refused",
                        value.size(), attribute_path.c_str());
            complete(done, result::failure(status::refused,
                                           "a value of " + std::to_string(value.size()) +
                                               " bytes is longer than an attribute holds"));
            return;
        }
        // The value is captured by copy, since the caller's reference may be gone by the time the
        // bus thread runs the job.
        on_bus(done, [this, attribute_path, value, type, done] {
            const char* iface = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const auto why = attribute_unusable_locked(attribute_path, &iface);
                if (why)
                    return complete(done, *why);
                if (iface == characteristic_iface) {
                    // The two kinds of write have separate property bits: a characteristic with
                    // only "write" takes a request but not a command. The bits are read under the
                    // same lock as the check above, so the index cannot create an empty entry.
                    const std::uint32_t needed = type == write_type::request
                                                     ? PROPERTY_WRITE
                                                     : PROPERTY_WRITE_WITHOUT_RESPONSE;
                    if ((characteristics_[attribute_path].properties & needed) == 0)
                        return complete(
                            done, result::failure(status::not_permitted,
                                                  std::string("the characteristic takes no ") +
                                                      (type == write_type::request
                                                           ? "write with response"
                                                           : "write without response")));
                }
            }
            // The write type is sent only for a characteristic, as the "type" option. A descriptor
            // gets an empty option dictionary, so for it `type` has no effect.
            const bool is_characteristic = iface == characteristic_iface;
            call_done(
                attribute_path, iface, "WriteValue",
                [value, type, is_characteristic](sd_bus_message* m) {
                    int r = libsystemd().sd_bus_message_append_array(m, 'y', value.data(),
                                                                     value.size());
                    if (r < 0)
                        return r;
                    if (!is_characteristic)
                        return libsystemd().sd_bus_message_append(m, "a{sv}", 0);
                    return libsystemd().sd_bus_message_append(
                        m, "a{sv}", 1, "type", "s",
                        type == write_type::request ? "request" : "command");
                },
                options_.call_timeout, done);
        });
    }

    void start_notify(const std::string& characteristic_path, notify_listener on_value,
                      done_callback done) override {
        // Shared so that its identity can be used: the map holds the listener, values on their way
        // hold only a weak reference, and the failure path below compares pointers to see whether
        // the entry is still its own.
        auto listener = std::make_shared<notify_listener>(std::move(on_value));
        on_bus(done, [this, characteristic_path, listener, done] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const char* iface = nullptr;
                const auto why = attribute_unusable_locked(characteristic_path, &iface);
                if (why)
                    return complete(done, *why);
                if (iface != characteristic_iface)
                    return complete(done,
                                    result::failure(status::not_found,
                                                    "no characteristic " + characteristic_path));
                if ((characteristics_[characteristic_path].properties &
                     (PROPERTY_NOTIFY | PROPERTY_INDICATE)) == 0)
                    return complete(done, result::failure(status::not_permitted,
                                                          "the characteristic does not notify: " +
                                                              characteristic_path));
                // The listener is put in place before StartNotify is sent, so a value that arrives
                // ahead of the reply still finds it; a refusal takes it out again. When the
                // characteristic has a listener already, only the listener is exchanged and no
                // second StartNotify goes out.
                auto& slot = notifying_[characteristic_path];
                const bool on_already = slot != nullptr;
                slot = listener;
                if (on_already)
                    return complete(done, result::success());
            }
            call(characteristic_path, characteristic_iface, "StartNotify", nullptr,
                 options_.call_timeout,
                 [this, characteristic_path, listener, done](sd_bus_message*,
                                                             const sd_bus_error* e) {
                     if (e) {
                         std::lock_guard<std::mutex> lock(mutex_);
                         auto found = notifying_.find(characteristic_path);
                         if (found != notifying_.end() && found->second == listener)
                             notifying_.erase(found);
                         return complete(done, result::failure(error_status(e), error_text(e)));
                     }
                     complete(done, result::success());
                 });
        });
    }

    void stop_notify(const std::string& characteristic_path, done_callback done) override {
        on_bus(done, [this, characteristic_path, done] {
            // The listener is dropped first, so values arriving from now on find none, even if the
            // daemon refuses or is slow to answer StopNotify. With no listener registered there is
            // nothing to tell the daemon, and the call succeeds at once.
            bool was_on = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (characteristics_.count(characteristic_path) == 0)
                    return complete(done,
                                    result::failure(status::not_found,
                                                    "no characteristic " + characteristic_path));
                was_on = notifying_.erase(characteristic_path) != 0;
            }
            if (!was_on)
                return complete(done, result::success());
            call_done(characteristic_path, characteristic_iface, "StopNotify", nullptr,
                      options_.call_timeout, done);
        });
    }

    // The HID device of the path (its node's udev parents), whose unique id is the peer's
    // address, then the device of that address that the daemon knows, on the radio the HID
    // device names (its HID_PHYS) when the daemon knows the peer on more than one.
    std::optional<device_info> device_for_hid_path(const std::string& hid_path) const override {
        if (hid_path.size() > max_hid_path_length) {
            OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: HID path of %zu bytes refused",
                        hid_path.size());
            return std::nullopt;
        }
        // Only the part before '#' identifies the device: "hidraw:ab#1" is looked for as
        // "hidraw:ab". Without a '#' the whole text is used. Paths that do not begin with
        // "hidraw:" cannot match and are turned away before the nodes are listed.
        const std::string wanted = lower(hid_path.substr(0, hid_path.find('#')));
        const std::shared_ptr<hid::hidraw_system> system = udev();
        if (!system || wanted.rfind("hidraw:", 0) != 0)
            return std::nullopt;
        std::vector<hid::udev_record> nodes;
        std::string why;
        if (!system->list_hidraw(nodes, why)) {
            OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: cannot list the hidraw nodes: %s",
                        why.c_str());
            return std::nullopt;
        }
        auto property = [](const hid::udev_record& r, const char* key) {
            auto found = r.properties.find(key);
            return found == r.properties.end() ? std::string() : found->second;
        };
        for (const hid::udev_record& node : nodes) {
            for (const hid::udev_record& parent : system->ancestors(node)) {
                if (parent.subsystem != "hid")
                    continue;
                // Only the first ancestor of the "hid" subsystem is compared. When its id differs,
                // the break leaves this node's ancestors and the search goes on with the next
                // node.
                const std::string uniq = property(parent, "HID_UNIQ");
                if (hid::detail::stable_hid_id(parent.syspath, uniq) != wanted)
                    break;
                // The right HID device has been found here, so a unique id that is not an address
                // ends the search without a result; no other node is tried. This is the case of a
                // HID device that is not connected by Bluetooth.
                const auto peer = parse_address(uniq);
                if (!peer) {
                    OMBI_BT_LOG(kit::LOG_LEVEL_INFO,
                                "bluez: HID device %s names no Bluetooth peer (\"%s\")",
                                parent.syspath.c_str(), valid_utf8(uniq.substr(0, 64)).c_str());
                    return std::nullopt;
                }
                const auto local = parse_address(property(parent, "HID_PHYS"));
                // Locked only now, after the udev look-ups, so that the bus thread and other
                // callers are not held up while the system's devices are walked.
                std::lock_guard<std::mutex> lock(mutex_);
                std::optional<device_info> found;
                for (const auto& entry : devices_) {
                    if (entry.second.info.addr != *peer)
                        continue;
                    auto radio = adapters_.find(entry.second.info.radio_path);
                    const bool on_named_radio =
                        local && radio != adapters_.end() && radio->second.info.addr == *local;
                    // The first record with the peer's address is kept as a fallback, and one on
                    // the named radio replaces it and ends the loop. With the peer known on hci0
                    // and hci1 and HID_PHYS giving the address of hci1, the record of hci0 is
                    // found first and then replaced. If HID_PHYS is not an address, the first
                    // record stays.
                    if (!found || on_named_radio)
                        found = entry.second.info;
                    if (on_named_radio)
                        break;
                }
                return found;
            }
        }
        return std::nullopt;
    }

    std::uint64_t subscribe(listener on_event) override { return cb_.add(std::move(on_event)); }
    void unsubscribe(std::uint64_t id) override { cb_.remove(id); }

private:
    using appender = std::function<int(sd_bus_message*)>;
    using reply_handler = std::function<void(sd_bus_message*, const sd_bus_error*)>;

    std::shared_ptr<hid::hidraw_system> udev() const {
        // Made on first use, so a program that asks for no HID path does not open udev. It has a
        // mutex of its own because making it must not block those who wait for mutex_.
        std::lock_guard<std::mutex> lock(udev_mutex_);
        if (!udev_)
            udev_ = options_.udev ? options_.udev : hid::make_udev_hidraw_system();
        return udev_;
    }

    // --- threads -------------------------------------------------------------------------

    void wake() {
        // An eventfd adds up what is written, so several wakes before the thread looks become one.
        // The result may be ignored: a write fails for want of room only when the counter is
        // nearly full, and then the descriptor is readable and wakes the thread anyway.
        if (wake_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
        }
    }

    void post(std::function<void()> job) {
        {
            // The job is in the queue before the wake. In the other order the thread could drain
            // the wake, find no job and go to sleep with the job left behind.
            std::lock_guard<std::mutex> lock(jobs_mutex_);
            jobs_.push_back(std::move(job));
        }
        wake();
    }

    bool bus_usable() const {
        // Weaker than available(): the object list may still be on its way. A call made then
        // reaches the bus thread and is answered from what the maps hold at that moment.
        std::lock_guard<std::mutex> lock(mutex_);
        return bus_open_ && !owner_.empty();
    }

    // Runs `job` on the bus thread, or fails `done` at once when the daemon is out of reach.
    void on_bus(const done_callback& done, std::function<void()> job) {
        // Only an early answer. The daemon may leave between this check and the job's turn, so
        // jobs look up their objects again when they run.
        if (!bus_usable())
            return complete(done, not_available());
        post(std::move(job));
    }

    // Queues the callback and does not call it here, so this may be used with mutex_ held, and a
    // callback that calls back into the backend does not meet a lock its own caller holds. An
    // empty callback is allowed and skipped.
    void complete(const done_callback& done, result r) {
        if (done)
            cb_.post([done, r = std::move(r)] { done(r); });
    }

    // Under mutex_.
    void answer_services(const services_callback& done, result r,
                         std::vector<gatt_service> list = {}) {
        if (done)
            cb_.post([done, r = std::move(r), list = std::move(list)] { done(r, list); });
    }

    // The body of the bus thread. Signals are subscribed to before the daemon's owner is asked
    // for, so a daemon that starts between the two steps is not missed. bus_open_ is true only
    // while loop() runs; without it no new jobs are queued, which is why the parked loops on the
    // failure paths only wait for the destructor.
    void run() {
        sd_bus* bus = nullptr;
        int r = libsystemd().sd_bus_open_system(&bus);
        if (r < 0) {
            OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: no system bus: %s", std::strerror(-r));
            mark_started();
            // Calls keep failing as "not available"; nothing more to do.
            while (!stopping_)
                wait_for_wake(-1);
            return;
        }
        // Set for the life of the connection and used without a lock, since only this thread reads
        // it.
        bus_ = bus;
        libsystemd().sd_bus_set_description(bus_, "ombi-bluetooth");
        if (!install_matches()) {
            libsystemd().sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
            mark_started();
            while (!stopping_)
                wait_for_wake(-1);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            bus_open_ = true;
        }
        ask_owner();
        loop();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            bus_open_ = false;
        }
        libsystemd().sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }

    // Ends the constructor's wait. Each path on which the first object list will not come has to
    // reach this, or construction takes the whole start_timeout. Later calls only set the flag
    // again.
    void mark_started() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_ = true;
        }
        started_cv_.notify_all();
    }

    void wait_for_wake(int timeout_ms) {
        // A timeout of -1 waits without limit. poll may also return early for a signal, so callers
        // check stopping_ in a loop and do not take the return as proof of a wake.
        pollfd p{wake_, POLLIN, 0};
        ::poll(&p, 1, timeout_ms);
        drain_wake();
    }

    void drain_wake() {
        // One read takes the whole count and sets it to zero; the next one fails because the
        // descriptor does not block, which ends the loop. With a blocking descriptor the thread
        // would hang here.
        std::uint64_t count;
        while (::read(wake_, &count, sizeof count) > 0) {
        }
    }

    // Each round takes in all waiting messages, runs the queued jobs, ends overdue waits and then
    // sleeps until the bus, the eventfd or the nearest timeout calls. The sleep is worked out last
    // because the jobs may have sent calls with timeouts of their own.
    void loop() {
        while (!stopping_) {
            for (;;) {
                const int r = libsystemd().sd_bus_process(bus_, nullptr);
                if (r < 0) {
                    OMBI_BT_LOG(kit::LOG_LEVEL_ERROR, "bluez: the system bus connection failed: %s",
                                std::strerror(-r));
                    // The connection is not opened again, so the backend stays out of reach for
                    // the rest of its life. Jobs that passed bus_usable() before bus_open_ changed
                    // are still run, so that their callbacks get an answer; the maps are empty by
                    // then, and look-ups answer "not found".
                    lost_owner();
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        bus_open_ = false;
                    }
                    mark_started();
                    while (!stopping_) {
                        run_jobs();
                        wait_for_wake(-1);
                    }
                    return;
                }
                if (r == 0)
                    break;
                // Looked at after each message as well, so that a steady stream of signals cannot
                // keep the destructor waiting.
                if (stopping_)
                    return;
            }
            run_jobs();
            expire_services_waits();

            int timeout_ms = -1;
            std::uint64_t until = 0;
            // The library gives an absolute time in microseconds on the monotonic clock, with
            // UINT64_MAX for none. The rest is rounded up to whole milliseconds: 1500 microseconds
            // become 2 ms. Rounded down, the last part of a millisecond would become a sleep of 0
            // and the loop would spin until the time came.
            if (libsystemd().sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                const std::uint64_t now = static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
                                          static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
                timeout_ms = until <= now ? 0 : static_cast<int>((until - now + 999) / 1000);
            }
            {
                // The database waits follow a clock that a test may step: look again often.
                std::lock_guard<std::mutex> lock(mutex_);
                // Waits present and nothing due sooner: the sleep is cut to 50 ms, so a passed
                // deadline is noticed about that much late at most. Without waits the loop may
                // sleep without limit.
                if (!services_waits_.empty() && (timeout_ms < 0 || timeout_ms > 50))
                    timeout_ms = 50;
            }
            pollfd fds[2] = {{libsystemd().sd_bus_get_fd(bus_),
                              static_cast<short>(libsystemd().sd_bus_get_events(bus_)), 0},
                             {wake_, POLLIN, 0}};
            ::poll(fds, 2, timeout_ms);
            // Only the eventfd has to be emptied here. What the bus has to say is picked up by
            // sd_bus_process at the top of the next round, whether or not poll reported it.
            if (fds[1].revents & POLLIN)
                drain_wake();
        }
    }

    void run_jobs() {
        // The queue is taken over whole and run without jobs_mutex_, so a job may post another one
        // and callers are not blocked while jobs run. Jobs run in the order they were posted; one
        // added meanwhile waits for the next round, which its own wake brings about.
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard<std::mutex> lock(jobs_mutex_);
            jobs.swap(jobs_);
        }
        for (auto& job : jobs)
            job();
    }

    // --- method calls --------------------------------------------------------------------

    static int on_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
        // A call that ran out of time also ends here, with an error reply made by the library. The
        // context is not freed here: the slot's destroy callback does that once the library lets
        // go of the slot.
        auto* ctx = static_cast<call_context*>(userdata);
        if (libsystemd().sd_bus_message_is_method_error(m, nullptr))
            ctx->on_reply(m, libsystemd().sd_bus_message_get_error(m));
        else
            ctx->on_reply(m, nullptr);
        return 0;
    }

    // On the bus thread. Calls `member` of org.bluez; the handler is called once, also when the
    // call cannot be sent (with an error of our own).
    void call(const std::string& path, const char* iface, const char* member,
              const appender& append, std::chrono::milliseconds timeout, reply_handler handler) {
        // For failures before the call is handed to the library. sd_bus_error_setf allocates its
        // text, so the error is freed once the handler has returned. The "Disconnected" error
        // below points at literals and needs no freeing.
        auto fail = [&](int r, const char* what) {
            sd_bus_error e{}; // as SD_BUS_ERROR_NULL, without its compound literal
            libsystemd().sd_bus_error_setf(&e, "org.freedesktop.DBus.Error.Failed", "%s: %s", what,
                                           std::strerror(-r));
            handler(nullptr, &e);
            libsystemd().sd_bus_error_free(&e);
        };
        if (!bus_) {
            sd_bus_error e{"org.freedesktop.DBus.Error.Disconnected", "no system bus", 0};
            return handler(nullptr, &e);
        }
        sd_bus_message* m = nullptr;
        int r = libsystemd().sd_bus_message_new_method_call(bus_, &m, bluez_name, path.c_str(),
                                                            iface, member);
        if (r < 0)
            return fail(r, "cannot make the call");
        // Keeps the bus from starting the daemon for this call. A missing daemon then gives an
        // error, which error_status() turns into not_available.
        libsystemd().sd_bus_message_set_auto_start(m, 0);
        if (append)
            r = append(m);
        if (r < 0) {
            libsystemd().sd_bus_message_unref(m);
            return fail(r, "cannot make the call's arguments");
        }
        // Owned here until the library has accepted the call. On failure the handler is moved out
        // and the context deleted by hand; on success the slot's destroy callback takes over. That
        // callback is set only after the send succeeded, so the context is not deleted twice.
        auto* ctx = new call_context{std::move(handler)};
        sd_bus_slot* slot = nullptr;
        // The library counts in microseconds: 5000 ms become 5000000.
        const auto usec = static_cast<std::uint64_t>(timeout.count()) * 1000u;
        r = libsystemd().sd_bus_call_async(bus_, &slot, m, on_reply, ctx, usec);
        libsystemd().sd_bus_message_unref(m);
        if (r < 0) {
            reply_handler h = std::move(ctx->on_reply);
            delete ctx;
            sd_bus_error e{}; // as SD_BUS_ERROR_NULL, without its compound literal
            libsystemd().sd_bus_error_setf(&e, "org.freedesktop.DBus.Error.Failed",
                                           "cannot send: %s", std::strerror(-r));
            h(nullptr, &e);
            libsystemd().sd_bus_error_free(&e);
            return;
        }
        libsystemd().sd_bus_slot_set_destroy_callback(
            slot, [](void* p) { delete static_cast<call_context*>(p); });
        // A floating slot belongs to the bus connection, so giving up our reference does not
        // cancel the call. Without this step the unref would be the last one and no reply would
        // come. Calls still open when the connection is closed are freed with it.
        libsystemd().sd_bus_slot_set_floating(slot, 1);
        libsystemd().sd_bus_slot_unref(slot);
    }

    // A call whose answer is only success or failure.
    void call_done(const std::string& path, const char* iface, const char* member,
                   const appender& append, std::chrono::milliseconds timeout, done_callback done) {
        // For methods whose reply carries nothing of use. The handler looks only at the error and
        // never at the message.
        call(path, iface, member, append, timeout,
             [this, done](sd_bus_message*, const sd_bus_error* e) {
                 complete(done,
                          e ? result::failure(error_status(e), error_text(e)) : result::success());
             });
    }

    void device_call(const std::string& device_path, const char* member,
                     std::chrono::milliseconds timeout, done_callback done) {
        // Shared by connect() and disconnect(). The device is looked up when the job runs, so one
        // that was removed meanwhile is answered "not found" without a call to the daemon.
        on_bus(done, [this, device_path, member, timeout, done] {
            if (!known_device(device_path))
                return complete(done,
                                result::failure(status::not_found, "no device " + device_path));
            call_done(device_path, device_iface, member, nullptr, timeout, done);
        });
    }

    bool known_adapter(const std::string& path) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return adapters_.count(path) != 0;
    }
    bool known_device(const std::string& path) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return devices_.count(path) != 0;
    }

    // Under mutex_: why the attribute cannot be used now, else nothing (and its interface).
    std::optional<result> attribute_unusable_locked(const std::string& path, const char** iface) {
        // Walks from a descriptor to its characteristic, then to the service and the device; a
        // characteristic path starts one step later. A missing link anywhere gives "not found"
        // with the path the caller used. *iface is set as soon as the kind of attribute is known,
        // but callers may rely on it only when nothing is returned.
        std::string characteristic = path;
        auto d = descriptors_.find(path);
        if (d != descriptors_.end()) {
            *iface = descriptor_iface;
            characteristic = d->second.characteristic;
        } else if (characteristics_.count(path) != 0) {
            *iface = characteristic_iface;
        } else {
            return result::failure(status::not_found, "no attribute " + path);
        }
        auto c = characteristics_.find(characteristic);
        if (c == characteristics_.end())
            return result::failure(status::not_found, "no attribute " + path);
        auto s = services_.find(c->second.service);
        if (s == services_.end())
            return result::failure(status::not_found, "no attribute " + path);
        auto dev = devices_.find(s->second.device);
        if (dev == devices_.end())
            return result::failure(status::not_found, "no attribute " + path);
        if (!dev->second.info.connected)
            return result::failure(status::not_connected,
                                   "device " + dev->first + " is not connected");
        return std::nullopt;
    }

    bool read_value_reply(sd_bus_message* reply, bytes& value, std::string& why) {
        // The signature has to be exactly "ay". A null reply or another type is described in
        // `why`, and the value is left as it was.
        if (!reply || libsystemd().sd_bus_message_has_signature(reply, "ay") <= 0) {
            why = std::string("the value has type \"") +
                  (reply && libsystemd().sd_bus_message_get_signature(reply, 1)
                       ? libsystemd().sd_bus_message_get_signature(reply, 1)
                       : "") +
                  "\", not \"ay\"";
            return false;
        }
        const void* data = nullptr;
        std::size_t size = 0;
        const int r = libsystemd().sd_bus_message_read_array(reply, 'y', &data, &size);
        if (r < 0) {
            why = std::string("unreadable value: ") + std::strerror(-r);
            return false;
        }
        if (size > options_.max_value) {
            why = "a value of " + std::to_string(size) + " bytes is longer than an attribute holds";
            return false;
        }
        // The bytes lie inside the message and go with it, so they are copied out. An empty array
        // is a success and gives an empty value.
        const auto* p = static_cast<const std::uint8_t*>(data);
        value.assign(p, p + size);
        return true;
    }

    // --- the daemon's objects ------------------------------------------------------------

    bool install_matches() {
        struct match {
            const char* sender;
            const char* path;
            const char* iface;
            const char* member;
            sd_bus_message_handler_t handler;
        };
        // The object manager's signals name no sender, so any program on the bus could have them
        // delivered here; the handlers therefore ask from_daemon(). The owner signal is matched on
        // the bus's own name.
        const match matches[] = {
            {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "NameOwnerChanged", &bluez_backend::on_name_owner_changed},
            {nullptr, "/", object_manager_iface, "InterfacesAdded",
             &bluez_backend::on_interfaces_added},
            {nullptr, "/", object_manager_iface, "InterfacesRemoved",
             &bluez_backend::on_interfaces_removed},
        };
        for (const match& m : matches) {
            // Without a slot to hold, a match lives as long as the connection. The handlers get
            // `this`, which outlives them because the destructor joins the thread that closes the
            // connection.
            const int r = libsystemd().sd_bus_match_signal(bus_, nullptr, m.sender, m.path, m.iface,
                                                           m.member, m.handler, this);
            if (r < 0) {
                OMBI_BT_LOG(kit::LOG_LEVEL_ERROR, "bluez: cannot listen for %s: %s", m.member,
                            std::strerror(-r));
                return false;
            }
        }
        // PropertiesChanged of every object below /org/bluez: a rule of its own, for the path
        // namespace.
        const int r = libsystemd().sd_bus_add_match(
            bus_, nullptr,
            "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
            "path_namespace='/org/bluez'",
            &bluez_backend::on_properties_changed, this);
        if (r < 0) {
            OMBI_BT_LOG(kit::LOG_LEVEL_ERROR, "bluez: cannot listen for PropertiesChanged: %s",
                        std::strerror(-r));
            return false;
        }
        return true;
    }

    void ask_owner() {
        // NameOwnerChanged reports only changes, so a daemon that was running before us has to be
        // asked for. The question goes to the bus itself, which is why call(), fixed to org.bluez,
        // is not used. An error or an empty name means no daemon: the constructor's wait ends, and
        // a later start is noticed by the signal.
        sd_bus_message* m = nullptr;
        int r = libsystemd().sd_bus_message_new_method_call(bus_, &m, "org.freedesktop.DBus",
                                                            "/org/freedesktop/DBus",
                                                            "org.freedesktop.DBus", "GetNameOwner");
        if (r >= 0)
            r = libsystemd().sd_bus_message_append(m, "s", bluez_name);
        if (r < 0) {
            libsystemd().sd_bus_message_unref(m);
            mark_started();
            return;
        }
        auto* ctx = new call_context{[this](sd_bus_message* reply, const sd_bus_error* e) {
            const char* owner = nullptr;
            if (e || libsystemd().sd_bus_message_read(reply, "s", &owner) < 0 || !owner ||
                !*owner) {
                OMBI_BT_LOG(kit::LOG_LEVEL_INFO, "bluez: the Bluetooth daemon is not running");
                mark_started();
                return;
            }
            gained_owner(owner);
        }};
        sd_bus_slot* slot = nullptr;
        r = libsystemd().sd_bus_call_async(
            bus_, &slot, m, on_reply, ctx,
            static_cast<std::uint64_t>(options_.call_timeout.count()) * 1000u);
        libsystemd().sd_bus_message_unref(m);
        // Not sent, so no slot owns the context and it is deleted here, as in call(). The handler
        // is not run, hence the separate mark_started().
        if (r < 0) {
            delete ctx;
            mark_started();
            return;
        }
        libsystemd().sd_bus_slot_set_destroy_callback(
            slot, [](void* p) { delete static_cast<call_context*>(p); });
        libsystemd().sd_bus_slot_set_floating(slot, 1);
        libsystemd().sd_bus_slot_unref(slot);
    }

    // owner_ is set before the list is asked for, so the daemon's signals are accepted from now on
    // and a change made while the list is under way is not lost. An object told by both is handled
    // by apply_locked(), which takes a second report of a radio or device as a change.
    void gained_owner(const std::string& owner) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            owner_ = owner;
            loaded_ = false;
        }
        call("/", object_manager_iface, "GetManagedObjects", nullptr, options_.call_timeout,
             [this, owner](sd_bus_message* reply, const sd_bus_error* e) {
                 {
                     // If the daemon was restarted while this call was open, the reply describes
                     // objects of the old one and is dropped. The newer owner has its own call
                     // under way, and that one sets loaded_ and ends the constructor's wait.
                     std::lock_guard<std::mutex> lock(mutex_);
                     if (owner_ != owner)
                         return; // a newer daemon came meanwhile
                 }
                 if (e) {
                     OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: cannot list the objects: %s",
                                 error_text(e).c_str());
                 } else if (libsystemd().sd_bus_message_has_signature(reply, "a{oa{sa{sv}}}") <=
                            0) {
                     OMBI_BT_LOG(kit::LOG_LEVEL_WARNING,
                                 "bluez: the object list has type \"%s\"; dropped",
                                 libsystemd().sd_bus_message_get_signature(reply, 1));
                 } else {
                     // Takes mutex_ once for each object, so it has to be called without the lock:
                     // std::mutex cannot be locked twice by one thread.
                     read_object_list(reply);
                 }
                 {
                     std::lock_guard<std::mutex> lock(mutex_);
                     // Set after a failed or refused list too. The daemon is on the bus all the
                     // same, and its signals can still fill the maps.
                     loaded_ = true;
                 }
                 mark_started();
             });
    }

    // The daemon went away: everything it told us is gone with it.
    void lost_owner() {
        std::lock_guard<std::mutex> lock(mutex_);
        owner_.clear();
        loaded_ = false;
        // The paths are collected first because remove_adapter_locked() changes the map being
        // walked. Radios go through it, and do not just get cleared, so that callers receive
        // device_removed and radio_removed events.
        std::vector<std::string> radios;
        for (const auto& entry : adapters_)
            radios.push_back(entry.first);
        for (const std::string& path : radios)
            remove_adapter_locked(path);
        // Whatever hung on no known radio goes without an event. Waits of devices removed above
        // have been answered already; the ones still here are answered as not available.
        devices_.clear();
        services_.clear();
        characteristics_.clear();
        descriptors_.clear();
        notifying_.clear();
        for (auto& wait : services_waits_)
            answer_services(wait.done, not_available());
        services_waits_.clear();
    }

    static int on_name_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<bluez_backend*>(userdata);
        const char* name = nullptr;
        const char* old_owner = nullptr;
        const char* new_owner = nullptr;
        if (libsystemd().sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0)
            return 0;
        // The match has no filter for the name, so changes of every name on the bus come through
        // here.
        if (std::string(name) != bluez_name)
            return 0;
        // The signal carries the old and the new owner, either of which may be empty: ("", ":1.9")
        // is a start, (":1.9", "") an end. A hand-over names both, and then the old state has to
        // be cleared before the new list is asked for, so the order of the two blocks matters.
        if (old_owner && *old_owner) {
            OMBI_BT_LOG(kit::LOG_LEVEL_INFO, "bluez: the Bluetooth daemon left the bus");
            self->lost_owner();
        }
        if (new_owner && *new_owner) {
            OMBI_BT_LOG(kit::LOG_LEVEL_INFO, "bluez: the Bluetooth daemon is on the bus");
            self->gained_owner(new_owner);
        }
        return 0;
    }

    // Signals count only when the daemon itself sent them.
    bool from_daemon(sd_bus_message* m) const {
        // A message's sender is the unique connection name, such as ":1.9", and so is owner_;
        // comparing with "org.bluez" would match nothing. While no owner is known, every signal is
        // ignored.
        const char* sender = libsystemd().sd_bus_message_get_sender(m);
        std::lock_guard<std::mutex> lock(mutex_);
        return sender && !owner_.empty() && owner_ == sender;
    }

    static int on_interfaces_added(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<bluez_backend*>(userdata);
        if (!self->from_daemon(m))
            return 0;
        if (libsystemd().sd_bus_message_has_signature(m, "oa{sa{sv}}") <= 0) {
            OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: InterfacesAdded of type \"%s\" dropped",
                        libsystemd().sd_bus_message_get_signature(m, 1));
            return 0;
        }
        // read_object() takes mutex_ itself once the message has been read, so the lock must not
        // be held here. The signal has the same layout as one entry of the object list.
        self->read_object(m);
        return 0;
    }

    static int on_interfaces_removed(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<bluez_backend*>(userdata);
        if (!self->from_daemon(m))
            return 0;
        if (libsystemd().sd_bus_message_has_signature(m, "oas") <= 0) {
            OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: InterfacesRemoved of type \"%s\" dropped",
                        libsystemd().sd_bus_message_get_signature(m, 1));
            return 0;
        }
        const char* path = nullptr;
        if (libsystemd().sd_bus_message_read(m, "o", &path) < 0)
            return 0;
        std::vector<std::string> ifaces;
        std::string why;
        // Any outcome but ok drops the whole signal, and the objects stay as they were. The
        // interfaces are removed only after the array has been read to its end.
        if (self->read_string_array(m, ifaces, why) != parsed::ok) {
            OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: InterfacesRemoved of %s dropped: %s", path,
                        why.c_str());
            return 0;
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        for (const std::string& iface : ifaces)
            self->remove_interface_locked(path, iface);
        return 0;
    }

    static int on_properties_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<bluez_backend*>(userdata);
        if (!self->from_daemon(m))
            return 0;
        const char* path = libsystemd().sd_bus_message_get_path(m);
        if (!path)
            return 0;
        if (libsystemd().sd_bus_message_has_signature(m, "sa{sv}as") <= 0) {
            OMBI_BT_LOG(kit::LOG_LEVEL_WARNING,
                        "bluez: PropertiesChanged of %s of type \"%s\" dropped", path,
                        libsystemd().sd_bus_message_get_signature(m, 1));
            return 0;
        }
        const char* iface = nullptr;
        if (libsystemd().sd_bus_message_read(m, "s", &iface) < 0)
            return 0;
        // Both parts are read in full before anything is applied, so a message that is refused or
        // breaks off halfway changes nothing. The lock is taken only for the last step.
        prop_map changed;
        std::string why;
        std::vector<std::string> invalidated;
        if (self->read_props(m, changed, why) != parsed::ok ||
            self->read_string_array(m, invalidated, why) != parsed::ok) {
            OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: PropertiesChanged of %s dropped: %s", path,
                        why.c_str());
            return 0;
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->apply_locked(path, iface, changed, false);
        return 0;
    }

    void read_object_list(sd_bus_message* m) {
        // Objects read before an unreadable one stay in the maps, since each is applied as soon as
        // it has been read. Every entered container has to be left again, or the next read would
        // start inside the wrong one.
        if (libsystemd().sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}") <= 0)
            return;
        int r;
        while ((r = libsystemd().sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
            if (!read_object(m))
                return;
            if (libsystemd().sd_bus_message_exit_container(m) < 0)
                return;
        }
        libsystemd().sd_bus_message_exit_container(m);
    }

    // An object path and its interfaces with their properties, at the current position. An
    // object with a refused property is dropped whole; false only when the message cannot be
    // read on (a listing then stops there).
    bool read_object(sd_bus_message* m) {
        const char* path = nullptr;
        if (libsystemd().sd_bus_message_read(m, "o", &path) < 0)
            return false;
        if (libsystemd().sd_bus_message_enter_container(m, 'a', "{sa{sv}}") <= 0)
            return false;
        // Collected first and applied at the end, so that an object can still be dropped whole and
        // its interfaces be applied in an order of our own. The read loop ends with 0 at the end
        // of the array and with a negative number on an error, which is checked after it.
        std::vector<std::pair<std::string, prop_map>> ifaces;
        std::string refused;
        int r;
        while ((r = libsystemd().sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
            const char* iface = nullptr;
            if (libsystemd().sd_bus_message_read(m, "s", &iface) < 0)
                return false;
            prop_map props;
            std::string why;
            const parsed got = read_props(m, props, why);
            if (got == parsed::broken) {
                OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: object %s unreadable: %s", path,
                            why.c_str());
                return false;
            }
            // Only the first reason is kept for the log line. The reading goes on so that the
            // position ends up behind this object and the next one in a list can be read.
            if (got == parsed::refused && refused.empty())
                refused = why;
            ifaces.emplace_back(iface, std::move(props));
            if (libsystemd().sd_bus_message_exit_container(m) < 0)
                return false;
        }
        if (r < 0 || libsystemd().sd_bus_message_exit_container(m) < 0)
            return false;
        if (!refused.empty()) {
            OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: object %s dropped: %s", path,
                        refused.c_str());
            return true;
        }
        // A device before its services, whatever order the interfaces came in.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const char* wanted :
             {adapter_iface, device_iface, service_iface, characteristic_iface, descriptor_iface})
            for (const auto& entry : ifaces)
                if (entry.first == wanted)
                    apply_locked(path, entry.first, entry.second, true);
        return true;
    }

    // An array of text at the current position, read to its end also when refused.
    parsed read_string_array(sd_bus_message* m, std::vector<std::string>& out, std::string& why) {
        // The element type is peeked at because entering the array needs it; text and object paths
        // are both accepted and read alike.
        char type = 0;
        const char* contents = nullptr;
        if (libsystemd().sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'a' ||
            !contents || (std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0) ||
            libsystemd().sd_bus_message_enter_container(m, 'a', contents) <= 0) {
            why = "not an array of text";
            return parsed::broken;
        }
        const char element = contents[0];
        const char* text = nullptr;
        parsed outcome = parsed::ok;
        int r;
        while ((r = libsystemd().sd_bus_message_read_basic(m, element, &text)) > 0) {
            // After a refusal the entries are still read, but no longer stored. With a limit of 3,
            // the fourth entry refuses the array. `out` then holds the first part of it, so
            // callers may use it only when the outcome is ok.
            if (outcome != parsed::ok)
                continue;
            if (out.size() >= options_.max_list) {
                why = "more than " + std::to_string(options_.max_list) + " entries";
                outcome = parsed::refused;
            } else if (std::strlen(text) > options_.max_text) {
                why = "an entry longer than " + std::to_string(options_.max_text) + " bytes";
                outcome = parsed::refused;
            } else {
                out.emplace_back(text);
            }
        }
        if (r < 0 || libsystemd().sd_bus_message_exit_container(m) < 0) {
            why = "an entry is not text";
            return parsed::broken;
        }
        return outcome;
    }

    // An a{sv} at the current position. Values of a type not read here are skipped; a string,
    // list or value over its limit refuses the whole dictionary (which is still read to its end).
    parsed read_props(sd_bus_message* m, prop_map& out, std::string& why) {
        if (libsystemd().sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) {
            why = "no property dictionary";
            return parsed::broken;
        }
        // Becomes refused at the first value over a limit and stays so, with `why` naming that
        // first one. Later entries are read and thrown away; only a broken one still changes the
        // result, by ending the read.
        parsed outcome = parsed::ok;
        std::size_t count = 0;
        int r;
        while ((r = libsystemd().sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
            const char* name = nullptr;
            const char* contents = nullptr;
            // A variant can be entered only with the type of its contents, so that type is peeked
            // at first and then kept in v.sig for get().
            if (libsystemd().sd_bus_message_read(m, "s", &name) < 0 ||
                libsystemd().sd_bus_message_peek_type(m, nullptr, &contents) < 0 || !contents ||
                libsystemd().sd_bus_message_enter_container(m, 'v', contents) < 0) {
                why = "an unreadable property";
                return parsed::broken;
            }
            prop_value v;
            v.sig = contents;
            std::string bad;
            const parsed got = read_variant(m, v, bad);
            if (got == parsed::broken) {
                why = std::string("property ") + name + ": " + bad;
                return parsed::broken;
            }
            // Two containers are open at this point, the variant inside the dictionary entry, and
            // both have to be left before the next entry can be entered. read_variant() has used
            // up the contents even for a refused value.
            if (libsystemd().sd_bus_message_exit_container(m) < 0 ||
                libsystemd().sd_bus_message_exit_container(m) < 0) {
                why = "an unreadable property";
                return parsed::broken;
            }
            if (outcome != parsed::ok)
                continue;
            if (got == parsed::refused) {
                why = std::string("property ") + name + ": " + bad;
                outcome = parsed::refused;
            } else if (++count > options_.max_list) {
                why = "too many properties";
                outcome = parsed::refused;
            } else {
                // When a name comes twice, the last value wins. Both entries count toward the
                // limit, because entries are counted and not names.
                out[name] = std::move(v);
            }
        }
        if (r < 0 || libsystemd().sd_bus_message_exit_container(m) < 0) {
            why = "an unreadable property dictionary";
            return parsed::broken;
        }
        return outcome;
    }

    // A refused value has been read; a broken one has not.
    parsed read_variant(sd_bus_message* m, prop_value& v, std::string& why) {
        // Reads one value by its type into the matching field. Limits are checked after the read,
        // so a refused value is already behind the current position.
        const std::string& sig = v.sig;
        int r = 0;
        if (sig == "b") {
            // The library writes a boolean as an int. Reading straight into the bool field would
            // write past it.
            int flag = 0;
            r = libsystemd().sd_bus_message_read_basic(m, 'b', &flag);
            v.flag = flag != 0;
        } else if (sig == "y") {
            std::uint8_t x = 0;
            r = libsystemd().sd_bus_message_read_basic(m, 'y', &x);
            v.number = x;
        } else if (sig == "q") {
            std::uint16_t x = 0;
            r = libsystemd().sd_bus_message_read_basic(m, 'q', &x);
            v.number = x;
        } else if (sig == "u") {
            std::uint32_t x = 0;
            r = libsystemd().sd_bus_message_read_basic(m, 'u', &x);
            v.number = x;
        } else if (sig == "n") {
            std::int16_t x = 0;
            r = libsystemd().sd_bus_message_read_basic(m, 'n', &x);
            v.signed_number = x;
        } else if (sig == "s" || sig == "o") {
            const char* text = nullptr;
            // The text points into the message and is valid only as long as that, so it is copied
            // into v.text once its length has passed.
            r = libsystemd().sd_bus_message_read_basic(m, sig[0], &text);
            if (r > 0) {
                if (std::strlen(text) > options_.max_text) {
                    why = "text longer than " + std::to_string(options_.max_text) + " bytes";
                    return parsed::refused;
                }
                v.text = text;
            }
        } else if (sig == "as" || sig == "ao") {
            return read_string_array(m, v.list, why);
        } else if (sig == "ay") {
            const void* data = nullptr;
            std::size_t size = 0;
            r = libsystemd().sd_bus_message_read_array(m, 'y', &data, &size);
            if (r >= 0) {
                if (size > options_.max_value) {
                    why = "a value of " + std::to_string(size) + " bytes";
                    return parsed::refused;
                }
                const auto* p = static_cast<const std::uint8_t*>(data);
                v.data.assign(p, p + size);
            }
        } else {
            r = libsystemd().sd_bus_message_skip(m, sig.c_str());
        }
        if (r < 0) {
            why = "unreadable";
            return parsed::broken;
        }
        return parsed::ok;
    }

    // A property of the expected type, else null (a wrong type is logged).
    static const prop_value* get(const prop_map& props, const char* name, const char* sig,
                                 const std::string& path) {
        // Missing and wrongly typed properties look the same to the caller, which then keeps the
        // value it had. In an update, null therefore means "no news" and not "empty".
        auto found = props.find(name);
        if (found == props.end())
            return nullptr;
        if (found->second.sig != sig) {
            OMBI_BT_LOG(kit::LOG_LEVEL_WARNING,
                        "bluez: %s of %s has type \"%s\", not \"%s\"; ignored", name, path.c_str(),
                        found->second.sig.c_str(), sig);
            return nullptr;
        }
        return &found->second;
    }

    std::size_t object_count_locked() const {
        // One limit covers all five maps together, so what a crowd of devices takes up is no
        // longer there for services and characteristics.
        return adapters_.size() + devices_.size() + services_.size() + characteristics_.size() +
               descriptors_.size();
    }

    bool room_locked(const std::string& path) const {
        // Asked before an entry is added: with a limit of 100, an object is let in at 99 and
        // turned away at 100. An object dropped here is not asked for again; later changes to it
        // find no record and are ignored.
        if (object_count_locked() < options_.max_objects)
            return true;
        OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: more than %zu objects; %s dropped",
                    options_.max_objects, path.c_str());
        return false;
    }

    static std::vector<std::string> uuid_list(const prop_value& v, const std::string& path) {
        std::vector<std::string> list;
        // A malformed UUID costs only itself and the good ones in the list are kept, unlike an
        // entry over a size limit, which refuses the whole message part.
        for (const std::string& uuid : v.list) {
            if (!is_uuid(uuid)) {
                OMBI_BT_LOG(kit::LOG_LEVEL_WARNING,
                            "bluez: UUID \"%s\" of %s is malformed; ignored",
                            valid_utf8(uuid).c_str(), path.c_str());
                continue;
            }
            list.push_back(lower(uuid));
        }
        return list;
    }

    // Under mutex_. `added`: the object's interface is new (InterfacesAdded, the object list);
    // else these are changes to one we know.
    void apply_locked(const std::string& path, const std::string& iface, const prop_map& props,
                      bool added) {
        // Picks the handler by interface. Radios, devices and characteristics take changes;
        // services and descriptors are read only when they are added, since their identity and
        // parent are all that is kept. Interfaces not named here are ignored.
        if (iface == adapter_iface)
            apply_adapter_locked(path, props, added);
        else if (iface == device_iface)
            apply_device_locked(path, props, added);
        else if (iface == service_iface && added)
            add_service_locked(path, props);
        else if (iface == characteristic_iface)
            apply_characteristic_locked(path, props, added);
        else if (iface == descriptor_iface && added)
            add_descriptor_locked(path, props);
    }

    void apply_adapter_locked(const std::string& path, const prop_map& props, bool added) {
        auto found = adapters_.find(path);
        if (added && found != adapters_.end())
            added = false; // told twice: take it as changes
        if (!added && found == adapters_.end())
            return;
        // Works on a copy that starts from the known state, so properties the signal does not
        // mention keep their values, and an early return leaves the map untouched.
        radio_info info = added ? radio_info{} : found->second.info;
        info.path = path;
        if (const auto* a = get(props, "Address", "s", path)) {
            const auto addr = parse_address(a->text);
            if (!addr) {
                OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: radio %s has address \"%s\"; %s",
                            path.c_str(), valid_utf8(a->text).c_str(),
                            added ? "dropped" : "ignored");
                // A new radio without a readable address is of no use and is dropped; a known one
                // keeps the address it had.
                if (added)
                    return;
            } else {
                info.addr = *addr;
            }
        } else if (added) {
            OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: radio %s has no address; dropped",
                        path.c_str());
            return;
        }
        if (const auto* v = get(props, "Alias", "s", path))
            info.name = valid_utf8(v->text);
        else if (const auto* n = get(props, "Name", "s", path))
            info.name = valid_utf8(n->text);
        if (const auto* v = get(props, "Powered", "b", path))
            info.powered = v->flag;
        if (const auto* v = get(props, "Discovering", "b", path))
            info.discovering = v->flag;
        if (added) {
            if (!room_locked(path))
                return;
            adapter_rec rec;
            rec.info = info;
            adapters_[path] = rec;
            event e;
            e.what = event::kind::radio_added;
            e.radio = info;
            cb_.post_event(e);
            return;
        }
        adapter_rec& rec = found->second;
        // The radio was switched off or its discovery ended, so our scan is over as well.
        // Otherwise another program's later discovery would bring callers advertisements they no
        // longer asked for. A new start_scan() is needed to go on.
        if (!info.powered || !info.discovering)
            rec.scanning = false;
        // No event when nothing that callers can see has changed, for instance when only a
        // property not read here was in the signal.
        if (info == rec.info)
            return;
        rec.info = info;
        event e;
        e.what = event::kind::radio_changed;
        e.radio = info;
        cb_.post_event(e);
    }

    static transport link_of(const device_rec& d) {
        // The daemon names no transport: a random address is LE only, a class of device is
        // classic, an appearance is LE.
        if (d.address_type == "random")
            return transport::le;
        // The order decides for devices that give more than one hint: a class of device wins over
        // an appearance. A public address with neither counts as classic, until a later signal
        // brings an appearance and the link is worked out again.
        if (d.device_class != 0)
            return transport::classic;
        if (d.info.appearance != 0)
            return transport::le;
        return transport::classic;
    }

    void apply_device_locked(const std::string& path, const prop_map& props, bool added) {
        auto found = devices_.find(path);
        if (added && found != devices_.end())
            added = false;
        if (!added && found == devices_.end())
            return;
        // A copy, as for radios: the known record with the news laid over it, stored only when the
        // whole set has been gone through.
        device_rec rec = added ? device_rec{} : found->second;
        rec.info.path = path;
        if (const auto* a = get(props, "Address", "s", path)) {
            const auto addr = parse_address(a->text);
            if (addr)
                rec.info.addr = *addr;
            else
                OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: device %s has address \"%s\"; ignored",
                            path.c_str(), valid_utf8(a->text).c_str());
            // A new device has to have a readable address and a radio, because events and look-ups
            // rely on both. For a known one a bad or absent property leaves the old value.
            if (added && !addr)
                return;
        } else if (added) {
            OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: device %s has no address; dropped",
                        path.c_str());
            return;
        }
        if (const auto* v = get(props, "Adapter", "o", path)) {
            rec.info.radio_path = v->text;
        } else if (added) {
            OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "bluez: device %s names no radio; dropped",
                        path.c_str());
            return;
        }
        if (const auto* v = get(props, "Name", "s", path))
            rec.info.name = valid_utf8(v->text);
        if (const auto* v = get(props, "Paired", "b", path))
            rec.info.paired = v->flag;
        if (const auto* v = get(props, "Connected", "b", path))
            rec.info.connected = v->flag;
        if (const auto* v = get(props, "Appearance", "q", path))
            rec.info.appearance = static_cast<std::uint16_t>(v->number);
        if (const auto* v = get(props, "Class", "u", path))
            rec.device_class = static_cast<std::uint32_t>(v->number);
        if (const auto* v = get(props, "AddressType", "s", path))
            rec.address_type = v->text;
        if (const auto* v = get(props, "UUIDs", "as", path))
            rec.info.service_uuids = uuid_list(*v, path);
        if (const auto* v = get(props, "ServicesResolved", "b", path))
            rec.resolved = v->flag;
        // The mere presence of RSSI means that the radio has just heard the device, even if the
        // strength is the same as before.
        const bool heard = props.count("RSSI") != 0;
        if (const auto* v = get(props, "RSSI", "n", path))
            rec.rssi = static_cast<std::int16_t>(v->signed_number);
        // Worked out anew each time, since address type, class and appearance may arrive in
        // different signals.
        rec.info.link = link_of(rec);
        // The services belong to the link. Clearing the mark here keeps gatt_services() after a
        // new connection from answering with the old state: it waits until the daemon reports them
        // resolved again.
        if (!rec.info.connected)
            rec.resolved = false;

        if (added) {
            if (!room_locked(path))
                return;
            devices_[path] = rec;
            event e;
            e.what = event::kind::device_added;
            e.device = rec.info;
            cb_.post_event(e);
        } else {
            // Both comparisons need the old record, so they are made before it is overwritten.
            // link_down_locked() comes before the device_changed event, so waits are answered
            // ahead of the news of the lost link.
            const bool was_connected = found->second.info.connected;
            const bool changed = !(found->second.info == rec.info);
            found->second = rec;
            if (was_connected && !rec.info.connected)
                link_down_locked(path);
            if (changed) {
                event e;
                e.what = event::kind::device_changed;
                e.device = rec.info;
                cb_.post_event(e);
            }
        }
        // Comes after device_added, so callers know a device before its first advertisement. A
        // change of UUIDs or name counts too, because a device first heard without its service
        // UUIDs could not pass the filter then.
        if (added || heard || props.count("UUIDs") || props.count("Name"))
            advertise_locked(rec);
        // The record is in the map by now, with the services the daemon announced before. Waits
        // queued after this point do not arise, as gatt_services() sees the resolved mark and
        // answers at once.
        if (rec.resolved)
            answer_services_waits_locked(path);
    }

    // A device the radio heard while we scan is an advertisement.
    void advertise_locked(const device_rec& rec) {
        // Only for a scan of our own; discovery by other programs leaves scanning false. One
        // common UUID is enough: a filter of A and B passes a device that offers B and C. A device
        // whose UUIDs are not yet known passes only an empty filter.
        auto radio = adapters_.find(rec.info.radio_path);
        if (radio == adapters_.end() || !radio->second.scanning)
            return;
        const auto& filter = radio->second.filter;
        bool matches = filter.empty();
        for (const std::string& wanted : filter)
            if (std::find(rec.info.service_uuids.begin(), rec.info.service_uuids.end(), wanted) !=
                rec.info.service_uuids.end())
                matches = true;
        if (!matches)
            return;
        event e;
        e.what = event::kind::advertisement;
        e.adv.addr = rec.info.addr;
        e.adv.radio_path = rec.info.radio_path;
        e.adv.local_name = rec.info.name;
        e.adv.service_uuids = rec.info.service_uuids;
        e.adv.rssi = rec.rssi;
        cb_.post_event(e);
    }

    // Notifications end with the link; waits for its database fail.
    void link_down_locked(const std::string& device_path) {
        // Listeners are dropped without a callback, so after a new connection start_notify() has
        // to be called again. Characteristics are matched by path, being below their device's.
        // erase returns the next iterator, which keeps the loop valid.
        for (auto it = notifying_.begin(); it != notifying_.end();)
            it = under(it->first, device_path) ? notifying_.erase(it) : std::next(it);
        for (auto it = services_waits_.begin(); it != services_waits_.end();) {
            if (it->device == device_path) {
                answer_services(it->done,
                                result::failure(status::not_connected,
                                                "device " + device_path + " is not connected"));
                it = services_waits_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void add_service_locked(const std::string& path, const prop_map& props) {
        // Without a device the service could not be found by database_locked(), and without a
        // proper UUID callers could not recognise it. A missing "Primary" leaves the service
        // marked as primary.
        const auto* uuid = get(props, "UUID", "s", path);
        const auto* device = get(props, "Device", "o", path);
        if (!uuid || !device || !is_uuid(uuid->text)) {
            OMBI_BT_LOG(kit::LOG_LEVEL_WARNING,
                        "bluez: service %s without a UUID or device; dropped", path.c_str());
            return;
        }
        if (!room_locked(path))
            return;
        service_rec rec;
        rec.uuid = lower(uuid->text);
        rec.device = device->text;
        if (const auto* v = get(props, "Primary", "b", path))
            rec.primary = v->flag;
        services_[path] = rec;
    }

    static std::uint32_t properties_of(const std::vector<std::string>& flags) {
        // Flags without an entry are left out: "read", "notify" and an unknown one give
        // PROPERTY_READ | PROPERTY_NOTIFY.
        static const std::map<std::string, std::uint32_t> bits = {
            {"read", PROPERTY_READ},
            {"write-without-response", PROPERTY_WRITE_WITHOUT_RESPONSE},
            {"write", PROPERTY_WRITE},
            {"notify", PROPERTY_NOTIFY},
            {"indicate", PROPERTY_INDICATE},
        };
        std::uint32_t properties = 0;
        for (const std::string& flag : flags) {
            auto found = bits.find(flag);
            if (found != bits.end())
                properties |= found->second;
        }
        return properties;
    }

    void apply_characteristic_locked(const std::string& path, const prop_map& props, bool added) {
        // For a known characteristic, a change of "Value" is how a notification arrives. It is
        // passed on only when a listener is registered; the value itself is not stored.
        if (!added) {
            auto found = characteristics_.find(path);
            if (found == characteristics_.end())
                return;
            if (const auto* v = get(props, "Flags", "as", path))
                found->second.properties = properties_of(v->list);
            const auto* value = get(props, "Value", "ay", path);
            if (!value)
                return;
            auto listener = notifying_.find(path);
            if (listener == notifying_.end())
                return;
            // Weak, so that a value still queued does not keep a stopped listener alive. The bytes
            // are copied because the property map is gone by the time the callback runs.
            std::weak_ptr<notify_listener> weak = listener->second;
            cb_.post([weak, data = value->data] {
                // Gone when notifications were turned off before the value came through.
                if (auto call = weak.lock())
                    (*call)(data);
            });
            return;
        }
        const auto* uuid = get(props, "UUID", "s", path);
        const auto* service = get(props, "Service", "o", path);
        if (!uuid || !service || !is_uuid(uuid->text)) {
            OMBI_BT_LOG(kit::LOG_LEVEL_WARNING,
                        "bluez: characteristic %s without a UUID or service; dropped",
                        path.c_str());
            return;
        }
        if (!room_locked(path))
            return;
        // Same conditions as for a service: a full UUID and a parent, or the object is dropped.
        // The service need not be known yet, since the link is only its path.
        characteristic_rec rec;
        rec.uuid = lower(uuid->text);
        rec.service = service->text;
        if (const auto* v = get(props, "Flags", "as", path))
            rec.properties = properties_of(v->list);
        characteristics_[path] = rec;
    }

    void add_descriptor_locked(const std::string& path, const prop_map& props) {
        const auto* uuid = get(props, "UUID", "s", path);
        const auto* characteristic = get(props, "Characteristic", "o", path);
        if (!uuid || !characteristic || !is_uuid(uuid->text)) {
            OMBI_BT_LOG(kit::LOG_LEVEL_WARNING,
                        "bluez: descriptor %s without a UUID or characteristic; dropped",
                        path.c_str());
            return;
        }
        if (!room_locked(path))
            return;
        // Stored with the path of its characteristic, which is how reads and writes find the
        // device and check that it is connected.
        descriptors_[path] = {lower(uuid->text), characteristic->text};
    }

    // Taking away a service leaves its characteristics to their own signals. Until those arrive,
    // attribute_unusable_locked() fails to find the service and answers "not found". Only a radio
    // or a device takes its children along.
    void remove_interface_locked(const std::string& path, const std::string& iface) {
        if (iface == adapter_iface) {
            remove_adapter_locked(path);
        } else if (iface == device_iface) {
            remove_device_locked(path);
        } else if (iface == service_iface) {
            services_.erase(path);
        } else if (iface == characteristic_iface) {
            characteristics_.erase(path);
            notifying_.erase(path);
        } else if (iface == descriptor_iface) {
            descriptors_.erase(path);
        }
    }

    void remove_device_locked(const std::string& path) {
        auto found = devices_.find(path);
        if (found == devices_.end())
            return;
        // Filled before the erase, which ends the record's life. The event carries the last known
        // state, but as neither connected nor paired, since the device no longer exists for the
        // daemon.
        event e;
        e.what = event::kind::device_removed;
        e.device = found->second.info;
        e.device.connected = false;
        e.device.paired = false;
        devices_.erase(found);
        // The daemon removes the database objects too, but not always before the device.
        for (auto it = services_.begin(); it != services_.end();)
            it = it->second.device == path || under(it->first, path) ? services_.erase(it)
                                                                     : std::next(it);
        // A characteristic names its service and not its device, so these are found by path: the
        // daemon places them below the device. Without the clean-up, old entries would count
        // toward the object limit.
        for (auto it = characteristics_.begin(); it != characteristics_.end();)
            it = under(it->first, path) ? characteristics_.erase(it) : std::next(it);
        for (auto it = descriptors_.begin(); it != descriptors_.end();)
            it = under(it->first, path) ? descriptors_.erase(it) : std::next(it);
        for (auto it = notifying_.begin(); it != notifying_.end();)
            it = under(it->first, path) ? notifying_.erase(it) : std::next(it);
        // Answered now, because a removed device will never be reported as resolved and the caller
        // would otherwise wait for the deadline.
        for (auto it = services_waits_.begin(); it != services_waits_.end();) {
            if (it->device == path) {
                answer_services(it->done, result::failure(status::not_found, "no device " + path));
                it = services_waits_.erase(it);
            } else {
                ++it;
            }
        }
        cb_.post_event(e);
    }

    void remove_adapter_locked(const std::string& path) {
        auto found = adapters_.find(path);
        if (found == adapters_.end())
            return;
        // Collected first, because remove_device_locked() erases from the map being walked.
        // Devices go before their radio, so device_removed events come ahead of radio_removed and
        // a listener still knows the radio while its devices leave.
        std::vector<std::string> gone;
        for (const auto& entry : devices_)
            if (entry.second.info.radio_path == path)
                gone.push_back(entry.first);
        for (const std::string& device : gone)
            remove_device_locked(device);
        event e;
        e.what = event::kind::radio_removed;
        e.radio = found->second.info;
        adapters_.erase(found);
        cb_.post_event(e);
    }

    // Under mutex_.
    std::vector<gatt_service> database_locked(const std::string& device_path) const {
        // Puts the tree together from the three flat maps by comparing parent paths. Entries come
        // in the order of their paths, as the maps are sorted. A characteristic whose service is
        // unknown does not appear. The result is a copy, so it can be handed out after the lock is
        // released.
        std::vector<gatt_service> list;
        for (const auto& s : services_) {
            if (s.second.device != device_path)
                continue;
            gatt_service service;
            service.path = s.first;
            service.uuid = s.second.uuid;
            service.primary = s.second.primary;
            for (const auto& c : characteristics_) {
                if (c.second.service != s.first)
                    continue;
                gatt_characteristic ch;
                ch.path = c.first;
                ch.uuid = c.second.uuid;
                ch.properties = c.second.properties;
                for (const auto& d : descriptors_)
                    if (d.second.characteristic == c.first)
                        ch.descriptors.push_back({d.first, d.second.uuid});
                service.characteristics.push_back(std::move(ch));
            }
            list.push_back(std::move(service));
        }
        return list;
    }

    // Several callers may wait for one device; each gets its own copy of the database. Other
    // devices' waits stay in the queue.
    void answer_services_waits_locked(const std::string& device_path) {
        for (auto it = services_waits_.begin(); it != services_waits_.end();) {
            if (it->device == device_path) {
                answer_services(it->done, result::success(), database_locked(device_path));
                it = services_waits_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void expire_services_waits() {
        std::lock_guard<std::mutex> lock(mutex_);
        // One reading of the clock serves the whole pass. A wait whose deadline is exactly now has
        // expired. Runs once in each round of loop(), which keeps its sleeps short while there are
        // waits.
        const auto now = time_.now();
        for (auto it = services_waits_.begin(); it != services_waits_.end();) {
            if (it->deadline <= now) {
                OMBI_BT_LOG(kit::LOG_LEVEL_WARNING,
                            "bluez: the GATT database of %s was not resolved in time",
                            it->device.c_str());
                answer_services(
                    it->done,
                    result::failure(status::failed, "the GATT database was not resolved in time"));
                it = services_waits_.erase(it);
            } else {
                ++it;
            }
        }
    }

    const bluez_options options_;
    clock& time_;
    mutable std::mutex udev_mutex_;
    mutable std::shared_ptr<hid::hidraw_system> udev_;

    // Declared first so that it goes last: the bus thread posts to it until it is joined.
    detail::callback_thread cb_;

    // Guards the state from started_ down to services_waits_. The bus thread changes it and
    // callers' threads read it. Functions whose names end in _locked expect it to be held and must
    // not take it again.
    mutable std::mutex mutex_;
    std::condition_variable started_cv_;
    bool started_ = false;
    bool bus_open_ = false;
    bool loaded_ = false;
    std::string owner_; // unique name of org.bluez, empty when it is not on the bus
    std::map<std::string, adapter_rec> adapters_;
    std::map<std::string, device_rec> devices_;
    std::map<std::string, service_rec> services_;
    std::map<std::string, characteristic_rec> characteristics_;
    std::map<std::string, descriptor_rec> descriptors_;
    // By characteristic path. An entry means that notifications were asked for and neither stopped
    // nor ended by a lost link or removed object; its presence also tells start_notify() that
    // StartNotify has been sent.
    std::map<std::string, std::shared_ptr<notify_listener>> notifying_;
    std::vector<services_wait> services_waits_;

    // Separate from mutex_, so that queuing a job does not wait for work on the maps, and the
    // other way round.
    std::mutex jobs_mutex_;
    std::deque<std::function<void()>> jobs_;
    int wake_ = -1;
    std::atomic<bool> stopping_{false};
    sd_bus* bus_ = nullptr; // the bus thread's alone
    std::thread thread_;
};

} // namespace

std::shared_ptr<backend> make_bluez_backend(const bluez_options& options) {
    // Checked before anything is built: the bus thread calls the library through libsystemd()
    // right away, which needs its entries to be there. The reason is logged here, and
    // make_backend() adds nothing for this case.
    if (const std::string& error = libsystemd().error; !error.empty()) {
        OMBI_BT_LOG(kit::LOG_LEVEL_ERROR, "the BlueZ Bluetooth backend cannot start: %s",
                    error.c_str());
        return nullptr;
    }
    return std::make_shared<bluez_backend>(options);
}

std::shared_ptr<backend> make_bluez_backend() {
    return make_bluez_backend(bluez_options{});
}

bool make_bluez_backend_available() {
    return true;
}

} // namespace ombi::platform::bt

#else // no sd-bus: the build has only the simulator, and choosing "bluez" is refused
      // with a log line (make_backend()).

namespace ombi::platform::bt {

// Null without a log line; the answer "not available" below is what makes make_backend() write
// one.
std::shared_ptr<backend> make_bluez_backend(const bluez_options&) {
    return nullptr;
}

std::shared_ptr<backend> make_bluez_backend() {
    return nullptr;
}

bool make_bluez_backend_available() {
    return false;
}

} // namespace ombi::platform::bt

#endif
