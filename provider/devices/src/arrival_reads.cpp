/*
 * Keeps one pool job per arrived device whose result, a battery status or nothing, can be
 * collected later. An arrival stores the job's future in started_; wait_for takes the future out
 * and blocks on it, while a removal or forget drops it unread. A failed read ends as an empty
 * result, so callers need no error path of their own. mutex_ guards started_ and producers_mutex_
 * guards the list of producers; the two are not held together.
 */
#include "arrival_reads.h"

#include <exception>

#include "devio/runtime/job_queue.h"
#include "devio_helper.h"
#include "log.h"

namespace ombi::devices {

// Leaves the producers before started_ is emptied, since an arrival delivered after that would
// store a new job in a map about to be destroyed.
arrival_reads::~arrival_reads() {
    std::vector<std::weak_ptr<producer>> producers;
    {
        std::lock_guard<std::mutex> lock(producers_mutex_);
        producers.swap(producers_);
    }
    for (const auto& weak : producers)
        unsubscribe(weak.lock());
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [device, started] : started_)
        if (started.valid())
            started.ignore();
    started_.clear();
}

void arrival_reads::subscribe(const std::shared_ptr<producer>& from, const devio::executor& e) {
    if (!from)
        return;
    {
        std::lock_guard<std::mutex> lock(producers_mutex_);
        producers_.push_back(from);
    }
    devio::Subscriber<devio::IIDeviceManager::ArrivalRemoval>::subscribe(from, e);
}

namespace {

// Runs on the library's pool, where waiting for answers is allowed.
arrival_reads::battery first_reads(const std::shared_ptr<devio::IDevice>& device) {
    try {
        // The receiver answers this one, beside the device's own answers below.
        std::optional<devio::future<devio::HalcynPairing::Info>> pairing;
        // Sent before the battery read and collected after it, so the two waits overlap instead of
        // adding up.
        if (device->connection_type() == 1 && device->on_halcyn_receiver())
            pairing = device->halcyn_pairing_info_async();
        arrival_reads::battery status = devio_helper::battery_status(device);
        if (pairing)
            pairing->get();
        return status;
    } catch (const std::exception& e) {
        // The look reads again and meets the failure itself.
        PD_LOG_DEBUG("First reads of pid %04x ended with: %s\n", device->pid(), e.what());
        return std::nullopt;
    }
}

} // namespace

void arrival_reads::onDeviceArrival(std::shared_ptr<devio::IDevice> device) {
    if (!device || device->pid() == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated arrival keeps the job already started instead of reading the device twice.
    if (started_.count(device) != 0)
        return;
    started_.emplace(device, devio::default_thread_pool().async(
                                 [device] { return first_reads(device); }, "first reads"));
}

void arrival_reads::onDeviceRemoval(std::shared_ptr<devio::IDevice> device) {
    if (!device)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    forget_locked(device);
}

void arrival_reads::forget(const std::shared_ptr<devio::IDevice>& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    forget_locked(device);
}

void arrival_reads::forget_locked(const std::shared_ptr<devio::IDevice>& device) {
    auto it = started_.find(device);
    if (it == started_.end())
        return;
    if (it->second.valid())
        it->second.ignore();
    started_.erase(it);
}

arrival_reads::battery arrival_reads::wait_for(const std::shared_ptr<devio::IDevice>& device) {
    devio::future<battery> started;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = started_.find(device);
        if (it == started_.end())
            return std::nullopt;
        // Taken out under the lock but waited for after its release, so a slow device does not
        // hold up arrivals and removals of others. A second call for the same device finds no
        // entry and returns nothing at once.
        started = std::move(it->second);
        started_.erase(it);
    }
    try {
        return started.get();
    } catch (const std::exception& e) {
        // The pool stopped (the library is shutting down): the look reads for itself.
        PD_LOG_DEBUG("First reads of pid %04x did not run: %s\n", device->pid(), e.what());
        return std::nullopt;
    }
}

std::size_t arrival_reads::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_.size();
}

} // namespace ombi::devices
