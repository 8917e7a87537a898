/*
 * Stands in for the system's HID layer: the backend keeps collections by path, open() turns a
 * present one into a channel, and the caller gets a forwarder to it while the backend keeps a weak
 * pointer. Input travels from input() through the channel's queue to read(), which sleeps until a
 * wake-up or a stop. Output goes from write() into the shared collection, so reports from several
 * channels of one collection meet in one list. unplug() and plug() change state before they
 * announce it. The locks here are taken one at a time, and hooks and listeners run with none of
 * them held.
 */
#pragma once

// A HID backend in memory for the HID device and bus tests: collections with scripted
// identities, open failures at a chosen step, input reports, write outcomes, and device
// changes that a test announces itself. Every channel records what was written to it.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ombi/platform/hid.h"

namespace devio::testing {

namespace hid = ombi::platform::hid;

// One collection as the fake presents it, shared by its open channels.
struct fake_collection {
    hid::interface_info info;
    bool present = true;
    // Channels hold this in write() and close(), and the backend in open(), because several
    // channels may share the record and the counters.
    std::mutex mutex;
    std::vector<hid::bytes> written;
    // Outcomes the next writes get (ok when empty).
    std::deque<hid::result> write_outcomes;
    // Runs for every written report, outside the lock (to answer it, say).
    std::function<void(const hid::bytes&)> on_write;
    int opens = 0;
    int closes = 0;
};

class fake_hid_channel : public hid::device {
public:
    explicit fake_hid_channel(std::shared_ptr<fake_collection> c)
        : collection_(std::move(c)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        // A copy taken at opening: a later change to the collection's info shows in enumerate()
        // and in new channels, not in this one.
        info_ = collection_->info;
    }
    // close() still writes to the eventfd, so the descriptor must be released after it.
    ~fake_hid_channel() override {
        close();
        ::close(wake_);
    }

    const hid::interface_info& info() const override { return info_; }

    hid::result read(hid::bytes& report, const hid::stop_event& stop) override {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The order of the checks decides what a reader sees. Stop, gone and closed come
                // before the queue, so a report queued by input() but not yet read is no longer
                // delivered once vanish() or close() has run.
                if (stop.is_set())
                    return {hid::status::stopped, 0, "stopped"};
                if (gone_)
                    return {hid::status::not_connected, hid::ERROR_DEVICE_NOT_CONNECTED, "gone"};
                if (closed_)
                    return {hid::status::stopped, 0, "closed"};
                if (!inputs_.empty()) {
                    // The scripted result travels with its report: a failing one still fills
                    // `report` and uses up one entry, and the next read goes on with the following
                    // entry.
                    hid::result r = inputs_.front().first;
                    report = inputs_.front().second;
                    inputs_.pop_front();
                    return r;
                }
            }
            // The lock is released by now, so input() can get in. A wake-up that comes between the
            // checks and the poll is not lost, because the eventfd stays readable until it is
            // read.
            pollfd fds[2] = {{stop.native_handle(), POLLIN, 0}, {wake_, POLLIN, 0}};
            ::poll(fds, 2, -1);
            // Reading sets the eventfd's counter back to zero, so three quick wake-ups end in one
            // pass. That is enough, since the state is checked again and later reads take queued
            // reports without polling.
            std::uint64_t value = 0;
            if (fds[1].revents & POLLIN)
                (void)!::read(wake_, &value, sizeof value);
        }
    }

    // The result comes from the collection's script alone and the time limit is ignored. A
    // scripted failure uses up one outcome, records nothing and does not run the hook.
    hid::result write(const hid::bytes& report, ombi::platform::clock::duration) override {
        hid::result outcome;
        std::function<void(const hid::bytes&)> hook;
        {
            std::lock_guard<std::mutex> lock(collection_->mutex);
            if (!collection_->write_outcomes.empty()) {
                outcome = collection_->write_outcomes.front();
                collection_->write_outcomes.pop_front();
            }
            if (outcome.ok())
                collection_->written.push_back(report);
            // Copied under the lock and called after it, so the hook may lock the collection's
            // mutex or queue an answer with input() without a deadlock.
            hook = collection_->on_write;
        }
        if (outcome.ok() && hook)
            hook(report);
        return outcome;
    }

    bool is_open() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return !closed_ && !gone_;
    }
    void close() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Both the forwarder's destructor and this channel's own call close(); the early
            // return keeps `closes` at one per channel.
            if (closed_)
                return;
            closed_ = true;
        }
        {
            std::lock_guard<std::mutex> lock(collection_->mutex);
            ++collection_->closes;
        }
        // Lets a read() that sleeps in poll return "closed".
        wake();
    }

    void input(hid::bytes report, hid::result outcome = {}) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inputs_.emplace_back(std::move(outcome), std::move(report));
        }
        wake();
    }
    // Final for this channel: plug() does not bring it back, so a new open is needed. It does not
    // count as a close.
    void vanish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            gone_ = true;
        }
        wake();
    }

private:
    void wake() {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    std::shared_ptr<fake_collection> collection_;
    hid::interface_info info_;
    int wake_;
    // Guards closed_, gone_ and inputs_; mutable because is_open() is const.
    mutable std::mutex mutex_;
    bool closed_ = false;
    bool gone_ = false;
    std::deque<std::pair<hid::result, hid::bytes>> inputs_;
};

class fake_hid_backend : public hid::backend {
public:
    std::string_view name() const override { return "fake"; }

    // A collection of the maker's long Vexil channel unless the caller changes `info`.
    std::shared_ptr<fake_collection> add(hid::interface_info info) {
        auto c = std::make_shared<fake_collection>();
        c->info = std::move(info);
        std::lock_guard<std::mutex> lock(mutex_);
        // A second add() with the same path replaces the first collection here, while channels
        // already open keep the old one. No arrival is announced.
        collections_[c->info.path] = c;
        return c;
    }
    std::shared_ptr<fake_collection> collection(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = collections_.find(path);
        return it == collections_.end() ? nullptr : it->second;
    }

    // The next open of that path fails at that step.
    void fail_next_open(const std::string& path, hid::open_step step, hid::result why) {
        std::lock_guard<std::mutex> lock(mutex_);
        // One failure is kept per path: a second call before the open replaces the first. The path
        // need not have been added.
        open_failures_[path] = {step, std::move(why)};
    }
    void fail_enumeration(bool fail) { enumeration_fails_ = fail; }
    void refuse_subscriptions(bool refuse) { refuse_subscriptions_ = refuse; }

    // The channels opened so far, oldest first.
    std::vector<std::shared_ptr<fake_hid_channel>> channels(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<fake_hid_channel>> out;
        // A channel that is closed but still owned is listed; one whose last owner has let go is
        // skipped.
        for (auto& entry : channels_)
            if (entry.first == path)
                if (auto ch = entry.second.lock())
                    out.push_back(ch);
        return out;
    }
    std::shared_ptr<fake_hid_channel> last_channel(const std::string& path) {
        auto all = channels(path);
        return all.empty() ? nullptr : all.back();
    }

    // The device goes: its channels see it gone, then a removal is announced.
    void unplug(const std::string& path) {
        std::shared_ptr<fake_collection> c = collection(path);
        if (c)
            c->present = false;
        for (auto& ch : channels(path))
            ch->vanish();
        // Sent even for a path that was never added, and it carries nothing but the path.
        hid::event e;
        e.what = hid::event::kind::removal;
        e.info.path = path;
        announce(e);
    }
    void plug(const std::string& path) {
        std::shared_ptr<fake_collection> c = collection(path);
        if (!c)
            return;
        // Set before the announcement, so a listener can enumerate or open the collection from
        // inside its callback.
        c->present = true;
        hid::event e;
        e.what = hid::event::kind::arrival;
        e.info = c->info;
        announce(e);
    }
    void announce(const hid::event& e) {
        // Calling a copy lets a listener subscribe, unsubscribe or open without a deadlock. One
        // that is unsubscribed during the round still gets this event; one added during it does
        // not.
        std::map<std::uint64_t, hid::listener> listeners;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            listeners = listeners_;
        }
        for (auto& entry : listeners)
            entry.second(e);
    }
    std::size_t listeners() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return listeners_.size();
    }

    hid::enumeration enumerate() override {
        hid::enumeration out;
        if (enumeration_fails_) {
            out.outcome = {hid::status::failed, hid::ERROR_GEN_FAILURE, "udev said no"};
            return out;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // The map is ordered by path, so the result is too, whatever the order of the add() calls.
        for (auto& entry : collections_)
            if (entry.second->present)
                out.interfaces.push_back(entry.second->info);
        return out;
    }

    hid::open_result open(const std::string& path) override {
        hid::open_result out;
        std::shared_ptr<fake_collection> c;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++open_calls_;
            // A scripted failure comes before the look at the collections and is erased once used:
            // after one fail_next_open(), the first open fails and the second proceeds normally.
            // Both count in open_calls_.
            auto failure = open_failures_.find(path);
            if (failure != open_failures_.end()) {
                out.failed_at = failure->second.first;
                out.outcome = failure->second.second;
                open_failures_.erase(failure);
                return out;
            }
            auto it = collections_.find(path);
            if (it != collections_.end() && it->second->present)
                c = it->second;
        }
        // An unplugged collection and an unknown path give the same answer.
        if (!c) {
            out.failed_at = hid::open_step::open_node;
            out.outcome = {hid::status::not_found, hid::ERROR_FILE_NOT_FOUND, "no such interface"};
            return out;
        }
        {
            std::lock_guard<std::mutex> lock(c->mutex);
            // Counts successful opens only, unlike open_calls_.
            ++c->opens;
        }
        auto channel = std::make_shared<fake_hid_channel>(c);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            channels_.emplace_back(path, channel);
        }
        // The device owns the channel it is given; the fake keeps watching it through a
        // second owner that only forwards.
        out.opened = std::make_unique<forwarding_channel>(channel);
        return out;
    }
    int open_calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_calls_;
    }

    std::uint64_t subscribe(hid::listener on_event) override {
        // Zero means refused; it cannot be a real id, because next_listener_ starts at 1.
        if (refuse_subscriptions_)
            return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint64_t id = next_listener_++;
        listeners_[id] = std::move(on_event);
        return id;
    }
    void unsubscribe(std::uint64_t id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        listeners_.erase(id);
    }

private:
    // What open() hands out: the device library owns it, the fake keeps the channel it
    // forwards to.
    class forwarding_channel : public hid::device {
    public:
        explicit forwarding_channel(std::shared_ptr<fake_hid_channel> to) : to_(std::move(to)) {}
        // A test may still hold the channel through last_channel(), so dropping the forwarder must
        // close it explicitly; the channel's own destructor might run much later.
        ~forwarding_channel() override { to_->close(); }
        const hid::interface_info& info() const override { return to_->info(); }
        hid::result read(hid::bytes& report, const hid::stop_event& stop) override {
            return to_->read(report, stop);
        }
        hid::result write(const hid::bytes& report, ombi::platform::clock::duration t) override {
            return to_->write(report, t);
        }
        bool is_open() const override { return to_->is_open(); }
        void close() override { to_->close(); }

    private:
        std::shared_ptr<fake_hid_channel> to_;
    };

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<fake_collection>> collections_;
    std::map<std::string, std::pair<hid::open_step, hid::result>> open_failures_;
    // Weak, so that the list does not keep a channel alive after the forwarder and the test have
    // let go of it.
    std::vector<std::pair<std::string, std::weak_ptr<fake_hid_channel>>> channels_;
    std::map<std::uint64_t, hid::listener> listeners_;
    std::uint64_t next_listener_ = 1;
    int open_calls_ = 0;
    // Atomic because enumerate() and subscribe() read these two flags without taking mutex_.
    std::atomic<bool> enumeration_fails_{false};
    std::atomic<bool> refuse_subscriptions_{false};
};

// The maker's vendor id in these tests.
constexpr std::uint16_t fake_maker_vendor = 0x7A50;

// The long (usage 2, report 0x11, 20 bytes) or short (usage 1, 0x10, 7 bytes) Vexil
// collection of a receiver.
inline hid::interface_info vexil_collection(const std::string& path, bool long_reports = true) {
    hid::interface_info info;
    info.path = path;
    info.vendor_id = fake_maker_vendor;
    info.product_id = 0x5A07;
    info.version = 0x1201;
    info.product = "Receiver";
    info.bus_type = hid::BUS_TYPE_USB;
    info.usage_page = 0xFF00;
    info.usage = long_reports ? 2 : 1;
    const std::uint16_t length = long_reports ? 20 : 7;
    info.input_report_length = info.output_report_length = length;
    info.output_report_ids = {static_cast<std::uint8_t>(long_reports ? 0x11 : 0x10)};
    info.input_report_ids = info.output_report_ids;
    info.input_capabilities = info.output_capabilities = 1;
    // The same for each call, so a long and a short collection made here share one parent; give
    // one another parent_id to present separate devices.
    info.parent_id = "usb-parent";
    return info;
}

} // namespace devio::testing
