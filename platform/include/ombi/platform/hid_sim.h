#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ombi/platform/clock.h"
#include "ombi/platform/hid.h"

// The "sim" HID backend: simulated devices reachable as HID interfaces. The simulator (which
// lives above this layer and speaks bytes) plugs a device in with the collections it presents,
// receives the host's output reports through a sink, and sends input reports into a collection;
// unplugging it ends every open handle as a real removal does.
//
// The collections' interface_info is taken as given (vendor and product id, usages, report
// lengths and ids); only `path` and `parent_id` are filled in when left empty: the device's
// path with "#col01", "#col02"... appended, and the device's path as parent.

namespace ombi::platform::hid {

class sim_backend : public backend {
public:
    // Where the host's output reports for one device go: the collection written to, and the
    // report as the host wrote it. False means the device did not take it (the write fails
    // with status::not_connected). Called on the writer's thread, never with the backend's
    // lock held.
    using output_sink = std::function<bool(const interface_info& collection, const bytes& report)>;

    explicit sim_backend(clock& time = real_clock());
    ~sim_backend() override;

    std::string_view name() const override { return "sim"; }
    [[nodiscard]] enumeration enumerate() override;
    [[nodiscard]] open_result open(const std::string& path) override;
    [[nodiscard]] std::uint64_t subscribe(listener on_event) override;
    void unsubscribe(std::uint64_t id) override;

    // Plugs a device: one arrival per collection. False (logged) when the device path is
    // empty or already plugged, when it has no collection, or when a collection's path is
    // taken. The filled-in collections are returned in `plugged` when given.
    [[nodiscard]] bool plug(const std::string& device_path, std::vector<interface_info> collections,
                            output_sink sink, std::vector<interface_info>* plugged = nullptr);
    // Unplugs it: open handles of its collections end (reads and writes give
    // status::not_connected), then one removal per collection. False when not plugged.
    bool unplug(const std::string& device_path);
    bool plugged(const std::string& device_path) const;

    // An input report from the device on one of its collections, to every open handle of it.
    // The report's first byte is its report id. False when no such collection is plugged.
    // A report longer than the collection's input length reaches the reader as
    // status::refused, as a malformed report from a real device does.
    bool input(const std::string& collection_path, const bytes& report);

    // A resume event, as after the machine woke.
    void resume();

    // Faults, per collection path, for tests: the next open fails with this result (once);
    // writes are not taken until the time-out passes (while stalled).
    void fail_next_open(const std::string& collection_path, result failure);
    void stall_writes(const std::string& collection_path, bool stalled);

    // Shared with the open handles; defined in the backend's source.
    struct state;

private:
    std::shared_ptr<state> state_;
};

// The process's backend when it is the simulator, so that the simulator can plug its devices
// into it; null when the process uses another backend.
std::shared_ptr<sim_backend> process_sim_backend();

} // namespace ombi::platform::hid
