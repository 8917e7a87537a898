/*
 * Simulates HID devices in memory, so plugging, unplugging, reports and failures come from calls
 * rather than hardware. A plugged device owns one or more collections, and opening a collection
 * path gives a handle whose core is shared with the backend. Input flows from the backend into
 * each open handle's queue and wakes its reader through an eventfd; output flows from a handle's
 * write to the sink supplied when the device was plugged. One mutex guards the backend's tables
 * and another guards each core; where both are held, the backend's is taken first. Arrival,
 * removal and resume events go to subscribers through a dispatcher.
 */
#include "ombi/platform/hid_sim.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

#include "event_dispatcher.h"
#include "hid_log.h"

namespace ombi::platform::hid {

namespace {

// A wake-up descriptor for a reader that polls it beside its stop event.
class wake_fd {
public:
    wake_fd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), "eventfd for a HID reader");
    }
    ~wake_fd() { ::close(fd_); }
    wake_fd(const wake_fd&) = delete;
    wake_fd& operator=(const wake_fd&) = delete;
    // Adds one to the eventfd counter, so several raises before a drain merge into a single
    // wake-up. Only EINTR is retried: a full counter gives EAGAIN, and the descriptor is readable
    // by then anyway.
    void raise() {
        const std::uint64_t one = 1;
        while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    // One read resets the whole counter to zero. With nothing raised, the non-blocking read fails
    // with EAGAIN and the loop ends instead of waiting.
    void drain() {
        std::uint64_t value = 0;
        while (::read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
        }
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

result fail(status code, int system_error, std::string text) {
    return result{code, system_error, std::move(text)};
}

// Numbers collections from one with at least two digits: index 0 gives "#col01" and index 11 gives
// "#col12".
std::string collection_suffix(std::size_t index) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "#col%02zu", index + 1);
    return buffer;
}

bool holds(const std::vector<std::uint8_t>& ids, std::uint8_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

// One open handle's side shared with the backend, which queues input reports into it and
// marks it gone on unplug.
struct sim_handle_core {
    std::mutex mutex;
    // Either a report to deliver or a refusal with its reason. Refusals travel in the same queue,
    // so the reader meets them in the order the reports were sent.
    struct queued {
        bytes report;
        bool refused = false;
        std::string why;
    };
    std::deque<queued> inputs;
    // Set by unplug while it holds both mutexes; reports queued earlier can still be read. By
    // contrast, closed is set by the handle's own close, which also empties the queue.
    bool gone = false;
    bool closed = false;
    // Counts writes that passed the open check and have not returned; close waits for it to reach
    // zero.
    int writes_in_flight = 0;
    std::condition_variable writes_done;
    wake_fd wake;
};

// Held by shared_ptr from the backend and from every opened device, so a handle that outlives the
// backend still has valid tables and a mutex to lock.
struct sim_backend::state {
    explicit state(clock& c) : time(c) {}

    // Outlives the device's table entry: writers and unplug each keep a shared_ptr to it, so a
    // sink call can finish after the entry is erased.
    struct sink_holder {
        output_sink sink;
        int in_flight = 0;
        // One entry per running sink call. It is a multiset because a sink may itself write to the
        // same device, putting one thread in here twice.
        std::multiset<std::thread::id> callers;
    };
    struct sim_device_entry {
        std::vector<interface_info> collections;
        std::shared_ptr<sink_holder> sink;
    };

    // Held by reference, so the clock must outlive the backend and every device opened from it.
    clock& time;
    mutable std::mutex mutex;
    std::condition_variable changed; // stalls lifted, handles closed, sink calls done
    std::map<std::string, sim_device_entry> devices;
    std::map<std::string, std::string> owner; // collection path -> device path
    // Open handles by collection path. The pointers are weak so that this table does not keep a
    // core alive after its device object is destroyed.
    std::map<std::string, std::vector<std::weak_ptr<sim_handle_core>>> handles;
    std::map<std::string, result> failing_opens;
    std::set<std::string> stalled;
    std::uint64_t plugs = 0; // numbers each plug's appearance
    detail::event_dispatcher events;

    // The caller must hold the mutex, and the returned pointer is good only while the device stays
    // plugged. The at() lookup finds its entry because plug and unplug change owner and devices
    // under one lock.
    const interface_info* find_collection(const std::string& path) const {
        auto it = owner.find(path);
        if (it == owner.end())
            return nullptr;
        for (const auto& c : devices.at(it->second).collections)
            if (c.path == path)
                return &c;
        return nullptr;
    }
};

namespace {

class sim_device final : public device {
public:
    sim_device(std::shared_ptr<sim_backend::state> s, std::shared_ptr<sim_handle_core> core,
               interface_info info)
        : state_(std::move(s)), core_(std::move(core)), info_(std::move(info)) {}
    ~sim_device() override { close(); }

    const interface_info& info() const override { return info_; }

    // Blocks until there is a report, a refusal, a stop, a close or an unplug. The order of the
    // checks decides which wins: stop and close come before queued reports, while an unplug is
    // reported only once the queue is empty.
    result read(bytes& report, const stop_event& stop) override {
        while (true) {
            if (stop.is_set())
                return fail(status::stopped, ERROR_OPERATION_ABORTED, "stopped");
            {
                std::lock_guard<std::mutex> lock(core_->mutex);
                if (core_->closed)
                    return fail(status::stopped, ERROR_OPERATION_ABORTED, "closed");
                if (!core_->inputs.empty()) {
                    sim_handle_core::queued next = std::move(core_->inputs.front());
                    core_->inputs.pop_front();
                    if (next.refused) {
                        OMBI_HID_LOG(kit::LOG_LEVEL_WARNING, "%s: %s", info_.path.c_str(),
                                     next.why.c_str());
                        return fail(status::refused, ERROR_INVALID_PARAMETER, next.why);
                    }
                    report = std::move(next.report);
                    return result::success();
                }
                if (core_->gone)
                    return fail(status::not_connected, ERROR_DEVICE_NOT_CONNECTED,
                                "the simulated device was unplugged");
                // Drained under the core's mutex after finding nothing to return. A report queued
                // or an unplug made after this point raises the descriptor again, so the poll
                // below returns at once rather than missing it.
                core_->wake.drain();
            }
            // No timeout is needed, as stop, input, unplug and close each make one of the two
            // descriptors readable. The results are not inspected, since the loop checks every
            // condition again.
            pollfd fds[2] = {{stop.native_handle(), POLLIN, 0}, {core_->wake.fd(), POLLIN, 0}};
            while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
            }
        }
    }

    // Accepts reports from one byte up to the collection's output length and passes them on
    // unpadded. The timeout limits only the wait on a stalled collection, not the time spent in
    // the sink.
    result write(const bytes& report, clock::duration timeout) override {
        if (report.empty() || report.size() > info_.output_report_length)
            return fail(status::failed, ERROR_INVALID_PARAMETER,
                        "a report of " + std::to_string(report.size()) +
                            " bytes does not fit the collection's " +
                            std::to_string(info_.output_report_length) + "-byte output reports");
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            if (core_->closed)
                return fail(status::failed, ERROR_INVALID_HANDLE, "closed");
            if (core_->gone)
                return fail(status::not_connected, ERROR_DEVICE_NOT_CONNECTED,
                            "the simulated device was unplugged");
            // Counted under the same lock as the closed check, so close either sees this write and
            // waits for it, or this write sees the close and returns.
            ++core_->writes_in_flight;
        }
        const result outcome = write_open(report, timeout);
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            --core_->writes_in_flight;
        }
        core_->writes_done.notify_all();
        return outcome;
    }

    bool is_open() const override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        return !core_->closed && !core_->gone;
    }

    // Ends blocked reads and stalled writes, then waits for running writes to leave. Unread
    // reports are dropped. The destructor calls it too, and a repeated call returns at once.
    void close() override {
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            if (core_->closed)
                return;
            core_->closed = true;
            core_->inputs.clear();
        }
        core_->wake.raise();
        // A write stalled on the backend's condition is woken to see the close.
        { std::lock_guard<std::mutex> lock(state_->mutex); }
        // A stalled writer tests for the close while holding the backend's mutex. Having taken
        // that mutex after setting closed, this notify cannot fall between the writer's test and
        // its sleep.
        state_->changed.notify_all();
        std::unique_lock<std::mutex> lock(core_->mutex);
        // Waits without the backend's mutex, which the writers need in order to finish.
        core_->writes_done.wait(lock, [&] { return core_->writes_in_flight == 0; });
    }

private:
    // Waits out any stall, registers the call with the device's sink holder, then runs the sink
    // with no mutex held, so the sink may call back into the backend.
    result write_open(const bytes& report, clock::duration timeout) {
        std::shared_ptr<sim_backend::state::sink_holder> holder;
        {
            std::unique_lock<std::mutex> lock(state_->mutex);
            // Locks the core while the backend's mutex is already held; this order must be kept
            // everywhere to avoid a deadlock.
            const auto is_gone = [&] {
                std::lock_guard<std::mutex> inner(core_->mutex);
                return core_->gone || core_->closed;
            };
            if (state_->stalled.count(info_.path) != 0) {
                const auto deadline = state_->time.deadline_after(timeout);
                // A close or unplug also ends the wait, and the checks below then choose the
                // result: a stalled write whose device is unplugged returns not_connected rather
                // than timed_out.
                const bool freed = state_->time.wait_until(lock, state_->changed, deadline, [&] {
                    return state_->stalled.count(info_.path) == 0 || is_gone();
                });
                if (!freed)
                    return fail(status::timed_out, ERROR_SUCCESS,
                                "the simulated device did not take the report in time");
            }
            // Both mutexes stay held from these checks until the call is counted. Unplug needs the
            // backend's mutex, so it either sees the count and waits or has already marked the
            // handle gone.
            std::lock_guard<std::mutex> inner(core_->mutex);
            if (core_->closed)
                return fail(status::failed, ERROR_OPERATION_ABORTED, "closed while writing");
            if (core_->gone)
                return fail(status::not_connected, ERROR_DEVICE_NOT_CONNECTED,
                            "the simulated device was unplugged");
            auto owner = state_->owner.find(info_.path);
            if (owner == state_->owner.end())
                return fail(status::not_connected, ERROR_DEVICE_NOT_CONNECTED,
                            "the simulated device was unplugged");
            holder = state_->devices.at(owner->second).sink;
            ++holder->in_flight;
            holder->callers.insert(std::this_thread::get_id());
        }
        bool taken = false;
        try {
            // An empty sink, a sink returning false and a caught exception all leave taken false
            // and end as not_connected.
            taken = holder->sink && holder->sink(info_, report);
        } catch (const std::exception& e) {
            OMBI_HID_LOG(kit::LOG_LEVEL_ERROR, "%s: the simulated device's sink threw: %s",
                         info_.path.c_str(), e.what());
        }
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            --holder->in_flight;
            // Erases by iterator to remove a single entry; erasing by value would also drop the
            // outer calls of a thread that is nested in the sink.
            holder->callers.erase(holder->callers.find(std::this_thread::get_id()));
        }
        // Wakes an unplug that is waiting for the sink calls to end.
        state_->changed.notify_all();
        if (!taken)
            return fail(status::not_connected, ERROR_DEVICE_NOT_CONNECTED,
                        "the simulated device did not take the report");
        return result::success();
    }

    std::shared_ptr<sim_backend::state> state_;
    std::shared_ptr<sim_handle_core> core_;
    interface_info info_;
};

} // namespace

sim_backend::sim_backend(clock& time) : state_(std::make_shared<state>(time)) {}

// Unplugs every device, so handles still open report not_connected afterwards. The paths are
// copied first because unplug locks the mutex itself and erases from the map being walked.
sim_backend::~sim_backend() {
    std::vector<std::string> plugged_devices;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (const auto& entry : state_->devices)
            plugged_devices.push_back(entry.first);
    }
    for (const auto& path : plugged_devices)
        unplug(path);
}

enumeration sim_backend::enumerate() {
    enumeration list;
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& entry : state_->devices)
        for (const auto& c : entry.second.collections)
            list.interfaces.push_back(c);
    // The map orders by device path, but collections may carry paths of their own choosing, so the
    // combined list is sorted again.
    std::sort(list.interfaces.begin(), list.interfaces.end(),
              [](const interface_info& a, const interface_info& b) { return a.path < b.path; });
    return list;
}

open_result sim_backend::open(const std::string& path) {
    open_result opened;
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Checked before the path is looked up, so a prepared failure is returned even for a path that
    // is not plugged. It is used up by this one open.
    auto failing = state_->failing_opens.find(path);
    if (failing != state_->failing_opens.end()) {
        opened.outcome = failing->second;
        opened.failed_at = open_step::open_node;
        state_->failing_opens.erase(failing);
        return opened;
    }
    const interface_info* info = state_->find_collection(path);
    if (info == nullptr) {
        opened.outcome =
            fail(status::not_found, ERROR_FILE_NOT_FOUND, "no simulated HID interface " + path);
        opened.failed_at = open_step::open_node;
        return opened;
    }
    auto core = std::make_shared<sim_handle_core>();
    auto& list = state_->handles[path];
    // Pruned here so that repeated opening and closing does not grow the list with expired
    // entries.
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }),
               list.end());
    list.push_back(core);
    opened.opened = std::make_unique<sim_device>(state_, core, *info);
    return opened;
}

std::uint64_t sim_backend::subscribe(listener on_event) {
    return state_->events.add(std::move(on_event));
}

void sim_backend::unsubscribe(std::uint64_t id) {
    state_->events.remove(id);
}

// Fills in missing collection fields and registers the device. All checks finish before the tables
// change, so a refused plug leaves them as they were.
bool sim_backend::plug(const std::string& device_path, std::vector<interface_info> collections,
                       output_sink sink, std::vector<interface_info>* plugged) {
    std::vector<event> arrivals;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (device_path.empty() || collections.empty()) {
            OMBI_HID_LOG(kit::LOG_LEVEL_ERROR,
                         "a simulated HID device needs a path and at least one collection");
            return false;
        }
        if (state_->devices.count(device_path) != 0) {
            OMBI_HID_LOG(kit::LOG_LEVEL_ERROR, "simulated HID device %s is already plugged",
                         device_path.c_str());
            return false;
        }
        std::set<std::string> taken;
        for (std::size_t i = 0; i < collections.size(); ++i) {
            interface_info& c = collections[i];
            if (c.path.empty())
                c.path = device_path + collection_suffix(i);
            if (c.parent_id.empty())
                c.parent_id = device_path;
            if (c.bus_type == 0)
                c.bus_type = BUS_TYPE_VIRTUAL;
            // Catches a path held by a plugged device as well as one repeated within this call.
            if (state_->owner.count(c.path) != 0 || !taken.insert(c.path).second) {
                OMBI_HID_LOG(kit::LOG_LEVEL_ERROR, "simulated HID interface %s is already plugged",
                             c.path.c_str());
                return false;
            }
        }
        auto holder = std::make_shared<state::sink_holder>();
        holder->sink = std::move(sink);
        // All collections of one plug share a number, starting at 1. Plugging the same path again
        // gives a higher one, which tells the two appearances apart.
        const std::uint64_t instance = ++state_->plugs;
        for (auto& c : collections)
            c.instance = instance;
        for (const auto& c : collections) {
            state_->owner[c.path] = device_path;
            arrivals.push_back(event{event::kind::arrival, c});
        }
        // Must come before the collections are moved into the table; the caller receives the
        // completed paths and instance numbers.
        if (plugged != nullptr)
            *plugged = collections;
        state_->devices[device_path] = state::sim_device_entry{std::move(collections), holder};
    }
    // Posted after the mutex is released, as are the removals in unplug, so the dispatcher is
    // never entered with the tables locked.
    for (auto& e : arrivals)
        state_->events.post(std::move(e));
    return true;
}

// Removes the device with its pending open failures and stalls, marks its handles gone and waits
// for its sink calls before announcing the removals.
bool sim_backend::unplug(const std::string& device_path) {
    std::vector<event> removals;
    std::vector<std::shared_ptr<sim_handle_core>> ended;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        auto it = state_->devices.find(device_path);
        if (it == state_->devices.end())
            return false;
        for (const auto& c : it->second.collections) {
            state_->owner.erase(c.path);
            state_->failing_opens.erase(c.path);
            state_->stalled.erase(c.path);
            for (auto& weak : state_->handles[c.path])
                if (auto core = weak.lock())
                    ended.push_back(std::move(core));
            state_->handles.erase(c.path);
            removals.push_back(event{event::kind::removal, c});
        }
        // Keeps the holder alive past the erase below, as the wait at the end still reads its
        // counts.
        auto holder = it->second.sink;
        state_->devices.erase(it);
        for (auto& core : ended) {
            std::lock_guard<std::mutex> inner(core->mutex);
            core->gone = true;
            core->wake.raise();
        }
        // Lets stalled writers see that their handle is gone.
        state_->changed.notify_all();
        // Once unplugged the simulator may destroy what its sink uses: wait for calls in
        // flight, except one that unplugs from inside the sink.
        state_->changed.wait(lock, [&] {
            // Equal once only this thread's own calls remain. If threads A and B are in the sink
            // and A unplugs, in_flight is 2 against a count of 1, so A waits until B leaves.
            return holder->in_flight ==
                   static_cast<int>(holder->callers.count(std::this_thread::get_id()));
        });
    }
    for (auto& e : removals)
        state_->events.post(std::move(e));
    return true;
}

bool sim_backend::plugged(const std::string& device_path) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->devices.count(device_path) != 0;
}

// The path may name a collection or a whole device. True means a target was found, even if no
// handle is open to receive the report or the report is queued as a refusal.
bool sim_backend::input(const std::string& path, const bytes& report) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const interface_info* target = state_->find_collection(path);
    if (target == nullptr) {
        auto dev = state_->devices.find(path);
        if (dev == state_->devices.end())
            return false;
        // Addressed to the device: the collection that declares the report id, as the
        // kernel's one node for all of a device's collections is read.
        if (report.empty())
            return false;
        // The search does not stop at the first match, so if several collections declare the id
        // the last one is used.
        for (const auto& c : dev->second.collections)
            if (holds(c.input_report_ids, report[0]))
                target = &c;
        if (target == nullptr) {
            OMBI_HID_LOG(kit::LOG_LEVEL_WARNING,
                         "simulated HID device %s: no collection takes input report id 0x%02x",
                         path.c_str(), report[0]);
            return false;
        }
    }
    sim_handle_core::queued item;
    if (report.empty() || report.size() > target->input_report_length) {
        item.refused = true;
        item.why = "refused an input report of " + std::to_string(report.size()) +
                   " bytes; the collection's input reports are " +
                   std::to_string(target->input_report_length) + " bytes";
    } else if (!holds(target->input_report_ids, report[0])) {
        item.refused = true;
        item.why = "refused an input report with id " + std::to_string(report[0]) +
                   ", which the collection does not declare";
    } else {
        item.report = report;
        // Short reports are padded with zeros to the full length: with a length of 8, a 3-byte
        // report is delivered as 8 bytes, while 9 bytes are refused above.
        item.report.resize(target->input_report_length, 0);
    }
    auto it = state_->handles.find(target->path);
    if (it == state_->handles.end())
        return true;
    // Each open handle gets its own copy, so one reader does not take reports from another.
    for (auto& weak : it->second) {
        if (auto core = weak.lock()) {
            std::lock_guard<std::mutex> inner(core->mutex);
            if (core->closed)
                continue;
            core->inputs.push_back(item);
            core->wake.raise();
        }
    }
    return true;
}

void sim_backend::resume() {
    // Concerns no particular collection, so the event carries an empty interface_info.
    state_->events.post(event{event::kind::resume, {}});
}

// Holds one failure per path; a second call before the open replaces the first, and unplugging the
// collection discards it.
void sim_backend::fail_next_open(const std::string& collection_path, result failure) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failing_opens[collection_path] = std::move(failure);
}

// While stalled, writes to the collection wait up to their own timeout. The notify is needed when
// the stall is lifted, so that waiting writes go on at once.
void sim_backend::stall_writes(const std::string& collection_path, bool stalled) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (stalled)
            state_->stalled.insert(collection_path);
        else
            state_->stalled.erase(collection_path);
    }
    state_->changed.notify_all();
}

} // namespace ombi::platform::hid
