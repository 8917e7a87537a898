/*
 * Fills the slot table by having the receiver repeat its connection notifications, then checks the
 * number of slots that reported against the receiver's own count. One run goes at a time, and
 * calls made meanwhile share the next one. During an attempt m_fake_device_arrival is set, so
 * perform_arrival counts the slot and announces no plug. When the session becomes active again the
 * slots are emptied, refilled by a run and compared with what they held before. The order of jobs
 * on m_bus_executor matters: the notifications' jobs have to run before the attempt counts them.
 */
#include <exception>

#include "devio/receiver/varrow_bus.h"
#include "devio/receiver/vxl10_command.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "varrow_bus_log.h"

namespace devio {

// ---- Enumeration ----------------------------------------------------------------------------

future<void> VarrowBus::enumerate_devices() {
    BUS_LOG(xlog_level_info, "VarrowBus::devices enter");
    // Inactive is not a failure: the caller gets a future that is already done, and
    // onActiveChanged starts the run later.
    if (!active()) {
        BUS_LOG(xlog_level_debug, "VarrowBus::devices() - device is inactive. Not enumerating "
                                  "devices (we will do that when we become active again).");
        return make_ready_future();
    }
    auto waiter = std::make_shared<promise<void>>();
    // Taken now because waiter is moved from on both paths below.
    future<void> out = waiter->get_future();
    {
        // Two enumerations at once would share the arrival counts and the flag that keeps
        // repeated notifications from being announced.
        std::lock_guard<std::mutex> lock(m_enumeration_mutex);
        if (m_enumerating) {
            BUS_LOG(xlog_level_info,
                    "VarrowBus::devices() - an enumeration is running; this one follows it");
            // The running enumeration does not complete this waiter; the run after it does, so the
            // caller gets a result that was gathered after its call.
            m_next_enumeration.push_back(std::move(waiter));
            return out;
        }
        m_enumerating = true;
    }
    // Called with the mutex released: a run that ends at once gets to enumeration_finished within
    // this call, and that locks m_enumeration_mutex again.
    start_enumeration({std::move(waiter)});
    return out;
}

// One run completes all the waiters it is given. If A starts a run and B and C call during it, A
// is completed by the first run, and B and C together by the second.
void VarrowBus::start_enumeration(std::vector<std::shared_ptr<promise<void>>> waiters) {
    future<void> run;
    try {
        run = run_enumeration();
    } catch (...) {
        // A throw before there is a future becomes a failed future, so the continuation below
        // still runs. Otherwise the waiters would hear nothing and m_enumerating would stay true,
        // leaving later calls queued for good.
        run = make_exceptional_future<void>(std::current_exception());
    }
    std::weak_ptr<Device> weak = weak_from_this();
    // Inline, so that the waiters hear of the end even when the bus has gone meanwhile.
    run.set_executor(immediate_executor());
    run.then(
           [weak, waiters = std::move(waiters)](future<void> done) {
               std::exception_ptr failure;
               try {
                   done.get();
               } catch (...) {
                   failure = std::current_exception();
               }
               // The waiters are completed while m_enumerating is still true. A waiter that reacts
               // by calling enumerate_devices is therefore queued, and enumeration_finished picks
               // it up just after.
               for (const std::shared_ptr<promise<void>>& w : waiters) {
                   if (failure)
                       w->set_exception(failure);
                   else
                       w->set_value();
               }
               if (std::shared_ptr<Device> alive = weak.lock())
                   static_cast<VarrowBus&>(*alive).enumeration_finished();
           },
           "enumerate_devices done")
        .ignore();
}

// Ends the run or passes the turn on. With waiters queued, m_enumerating stays true throughout, so
// a new caller can't start a second run between the two.
void VarrowBus::enumeration_finished() {
    std::vector<std::shared_ptr<promise<void>>> next;
    {
        std::lock_guard<std::mutex> lock(m_enumeration_mutex);
        if (m_next_enumeration.empty()) {
            m_enumerating = false;
            return;
        }
        // Takes the whole batch and leaves the member empty; calls that come in from here on wait
        // for the run after this one.
        next.swap(m_next_enumeration);
    }
    start_enumeration(std::move(next));
}

future<void> VarrowBus::run_enumeration() {
    // Checked again because a queued run can start long after enumerate_devices looked, and the
    // session may have become inactive since. The waiters are then completed without an error.
    if (!active()) {
        BUS_LOG(xlog_level_debug, "VarrowBus::devices() - device is inactive. Not enumerating "
                                  "devices (we will do that when we become active again).");
        return make_ready_future();
    }
    // The continuations run on the bus executor, which holds the bus while they run.
    future<void> enabled = enable_receiver_notifications();
    enabled.set_executor(m_bus_executor);
    // Each step's done.get() rethrows the failure of the step before it, so an exception passes
    // through the whole chain and ends the run. Only a false result, a count that did not match,
    // leads to another attempt.
    future<bool> first = enabled.then(
        [this](future<void> done) {
            done.get();
            return enumerate_devices_attempt();
        },
        "enumerate devices 1");
    first.set_executor(m_bus_executor);
    future<bool> second = first.then(
        [this](future<bool> done) -> future<bool> {
            if (done.get())
                return make_ready_future(true);
            // Register 0 may have been overwritten: read it, and write it when needed, again.
            m_notifications_enabled = false;
            future<void> again = enable_receiver_notifications();
            again.set_executor(m_bus_executor);
            return again.then(
                [this](future<void> enabled_again) {
                    enabled_again.get();
                    return enumerate_devices_attempt();
                },
                "enumerate devices 3");
        },
        "enumerate devices 2");
    second.set_executor(m_bus_executor);
    // The last of at most three attempts. Unlike the second, it repeats the request without
    // enabling the notifications again.
    future<bool> third = second.then(
        [this](future<bool> done) -> future<bool> {
            if (done.get())
                return make_ready_future(true);
            return enumerate_devices_attempt();
        },
        "enumerate devices 4");
    third.set_executor(m_bus_executor);
    // A third mismatch still ends the enumeration well, with the slots as the notifications
    // left them.
    return third.then([](future<bool> done) { done.get(); }, "enumerate devices 5");
}

// Resolves to true when as many different slots reported as the receiver says are connected. With
// 3 devices reported and notifications for slots 0, 1 and 1, two slots are counted and the result
// is false.
future<bool> VarrowBus::enumerate_devices_attempt() {
    BUS_LOG(xlog_level_info, "VarrowBus::enumerate_devices_attempt enter");
    std::shared_ptr<VarrowBus> me = self();
    future<VXL10Command::ReceiverConnectionStateResponse> state =
        VXL10Command::read_receiver_connection_state(me);
    state.set_executor(m_bus_executor);
    future<void> repeated = state.then(
        [this, me](future<VXL10Command::ReceiverConnectionStateResponse> done) {
            // A failed read throws here, before the fake arrival flag is set, so nothing has to be
            // undone.
            m_reported_count = done.get().connectedDevices;
            {
                std::lock_guard<std::mutex> lock(m_arrival_mutex);
                m_arrival_counts.clear();
            }
            BUS_LOG(xlog_level_info,
                    "VarrowBus::devices() - there are %d devices connected to the Varrow receiver.",
                    m_reported_count);
            BUS_LOG(xlog_level_info, "===> Starting receiver enumeration...");
            // Set before the write goes out, because the notifications it causes arrive ahead of
            // its answer. Set any later, new devices among them would be announced as real
            // arrivals.
            m_fake_device_arrival = true;
            return VXL10Command::set_receiver_connection_state(me, 1);
        },
        "enumerate_devices_attempt 1");
    repeated.set_executor(m_bus_executor);
    // The receiver sends its repeated connection notifications before it answers the write,
    // so their jobs have run when this one runs.
    return repeated.then(
        [this](future<void> done) {
            // Cleared before done.get(), which throws when the write failed. A flag left set would
            // keep later real arrivals from being announced.
            m_fake_device_arrival = false;
            BUS_LOG(xlog_level_info, "===> ...receiver enumeration complete.");
            done.get();
            std::size_t arrived = 0;
            {
                std::lock_guard<std::mutex> lock(m_arrival_mutex);
                arrived = m_arrival_counts.size();
            }
            if (static_cast<std::int32_t>(arrived) == m_reported_count)
                return true;
            BUS_LOG(xlog_level_warning,
                    "VarrowBus::devices() - %d devices reported by receiver but only %d arrival "
                    "reports received.",
                    m_reported_count, static_cast<int>(arrived));
            // Reported for each attempt that mismatches, so a run that succeeds on its second
            // attempt has still reported once.
            if (std::shared_ptr<IDeviceManager> manager = m_manager.lock()) {
                set_last_error(ErrorCode::VarrowFakeArrivalMismatch,
                               "Varrow device arrival unique count mismatch", 0);
                manager->report_unreported_error("VarrowBus");
            }
            return false;
        },
        "enumerate_devices_attempt 2");
}

// ---- Session activity ---------------------------------------------------------------------

void VarrowBus::onActiveChanged(bool active) {
    BUS_LOG(xlog_level_debug, "VarrowBus::onActiveChanged(active = %d)", active);
    // Read before the base class handles the change, so that only a step from inactive to active
    // enumerates again; a repeated notice of the same state does not.
    const bool was_active = this->active();
    Device::onActiveChanged(active);
    if (was_active || !active)
        return;
    BUS_LOG(xlog_level_debug, "  -- session has become active. Enumerating receiver again.");
    reenumerate_after_activation();
}

// Keeps the old slot objects aside while a run rebuilds the table. If the run finds the same
// devices, the old objects go back without events; if not, the old devices are unplugged and the
// new ones plugged; if it fails, restore_slots merges the two.
void VarrowBus::reenumerate_after_activation() {
    const std::vector<std::shared_ptr<IHardwareDevice>> before = paired_devices();
    std::vector<std::shared_ptr<VarrowDevice>> saved;
    {
        std::lock_guard<std::mutex> lock(m_slots_mutex);
        saved = m_slots;
    }
    // Emptied without events: the repeated notifications refill them as fake arrivals.
    for (int slot = 0; slot < m_slot_count; ++slot)
        set_slot_device(slot, nullptr);
    future<void> run = enumerate_devices();
    // On the bus executor the comparison takes its turn with the notification jobs, which change
    // the same slots.
    run.set_executor(m_bus_executor);
    run.then(
           [this, before, saved](future<void> done) {
               try {
                   done.get();
               } catch (const std::exception& e) {
                   BUS_LOG(xlog_level_warning,
                           "  -- enumeration after the session became active failed (%s); "
                           "restoring the slots",
                           e.what());
                   restore_slots(saved);
                   return;
               }
               const std::vector<std::shared_ptr<IHardwareDevice>> after = paired_devices();
               BUS_LOG(xlog_level_debug,
                       "  -- before session active: %d devices paired. After session active: %d "
                       "devices paired.",
                       static_cast<int>(before.size()), static_cast<int>(after.size()));
               // The same number of devices with the same product ids in the same order. Ids 1, 2
               // before and 2, 1 after count as a change. When the sizes differ the loop does not
               // start, so after[i] stays in range.
               bool same = before.size() == after.size();
               for (std::size_t i = 0; same && i < before.size(); ++i)
                   same = before[i]->product_id() == after[i]->product_id();
               if (same) {
                   BUS_LOG(xlog_level_debug,
                           "  -- No devices have changed before session became active.");
                   // Declared outside the lock so that the objects made by the run are released
                   // after m_slots_mutex is, and no destructor runs under it.
                   std::vector<std::shared_ptr<VarrowDevice>> dropped;
                   {
                       std::lock_guard<std::mutex> lock(m_slots_mutex);
                       dropped = m_slots;
                       m_slots = saved;
                   }
                   return;
               }
               BUS_LOG(xlog_level_debug, "  -- When session became active, we had no devices "
                                         "enumerated on the receiver,");
               BUS_LOG(xlog_level_debug, "  -- or the number/order of devices has changed (user "
                                         "in other session invoked pairing utility).");
               BUS_LOG(xlog_level_debug,
                       "  -- We have to produce onPlug() events for all devices now.");
               // All unplugs go first. The manager finds a device by its slot's path, so an unplug
               // sent after the plug for the same slot could hit the new device.
               for (const std::shared_ptr<IHardwareDevice>& d : before)
                   produce_unplug(d);
               for (const std::shared_ptr<IHardwareDevice>& d : after)
                   produce_plug(d);
           },
           "")
        .ignore();
}

void VarrowBus::restore_slots(const std::vector<std::shared_ptr<VarrowDevice>>& saved) {
    // The manager still holds devices on the saved slot objects: they come back, and only
    // what the failed enumeration did learn for certain (another device on a slot, a device on
    // an empty one, a link that came or went) is announced.
    for (int slot = 0; slot < m_slot_count; ++slot) {
        // Needs saved to hold an entry for each of the m_slot_count slots; an empty slot is a null
        // entry.
        const std::shared_ptr<VarrowDevice>& old = saved[static_cast<std::size_t>(slot)];
        std::shared_ptr<VarrowDevice> found = slot_device(slot);
        // The failed run learned nothing about this slot, so the old device returns without an
        // event.
        if (!found) {
            set_slot_device(slot, old);
            continue;
        }
        if (!old) {
            produce_plug(found);
            continue;
        }
        // Same product: the old object replaces the new one and takes over its link state. If the
        // new one is connected and the old one is not, only processConnect runs; if both agree,
        // neither call is made.
        if (found->product_id() == old->product_id()) {
            set_slot_device(slot, old);
            if (found->connected() && !old->connected())
                old->processConnect();
            else if (!found->connected() && old->connected())
                old->processDisconnect();
            continue;
        }
        // Another product: the new object stays in the slot, and the old one is announced as gone
        // before it.
        produce_unplug(old);
        produce_plug(found);
    }
}

// ---- Arrival, connection, removal ---------------------------------------------------------

void VarrowBus::perform_arrival(const std::shared_ptr<VarrowBus>& self, int slot, int pid,
                                int device_type, int protocol_type, bool connected,
                                bool fake_device_arrival) {
    BUS_LOG(xlog_level_info,
            "VarrowBus::perform_arrival(index=%0x, pid=%0x, device_type=%d, protocol_type=%d, "
            "connected=%d, fake_device_arrival=%d)",
            slot, pid, device_type, protocol_type, connected, fake_device_arrival);
    // Slots count from 0 while the receiver's index counts from 1, so index 1 is slot 0, and index
    // 0 gives -1 and is dropped here.
    if (slot < 0 || slot >= m_slot_count)
        return;
    std::shared_ptr<VarrowDevice> current = slot_device(slot);
    std::shared_ptr<VarrowDevice> created;
    // Another product on an occupied slot replaces the device. The disconnect has to come before
    // the removal, since perform_disconnect finds the device through the slot that perform_removal
    // empties.
    if (current && current->product_id() != pid) {
        BUS_LOG(xlog_level_info, "at index %d pid changed from 0x%04x to 0x%04x", slot,
                current->product_id(), pid);
        BUS_LOG(xlog_level_info, "  going to call perform_disconnect()");
        perform_disconnect(slot);
        BUS_LOG(xlog_level_info, "  going to call perform_removal()");
        perform_removal(self, slot);
        current.reset();
    }
    // A repeated arrival with the same pid keeps the existing object, and created stays null, so
    // no second plug is announced.
    if (!current) {
        created = VarrowDevice::create(self, slot, pid, device_type, protocol_type, connected);
        set_slot_device(slot, created);
    }
    if (connected) {
        BUS_LOG(xlog_level_info, "  going to call perform_connect()");
        perform_connect(slot);
    } else {
        BUS_LOG(xlog_level_info, "  going to call perform_disconnect()");
        perform_disconnect(slot);
    }
    if (fake_device_arrival) {
        std::size_t count = 0;
        {
            std::lock_guard<std::mutex> lock(m_arrival_mutex);
            // Keyed by slot, so a repeated notification raises that slot's number but not the
            // size, which is what the attempt compares.
            ++m_arrival_counts[slot];
            count = m_arrival_counts.size();
        }
        BUS_LOG(xlog_level_info, "   -- arrival count so far: %d", static_cast<int>(count));
    }
    // Last, so that the device is in its slot with its link state handled before the manager hears
    // of it.
    if (created && !fake_device_arrival)
        produce_plug(created);
}

// Also called when a device held as disconnected sends a report. The local pointer keeps the
// device alive through processConnect even if the slot changes meanwhile.
void VarrowBus::perform_connect(int slot) {
    if (std::shared_ptr<VarrowDevice> device = slot_device(slot)) {
        BUS_LOG(xlog_level_info, "VarrowBus::perform_connect(index = %d)", slot);
        device->processConnect();
        return;
    }
    BUS_LOG(xlog_level_debug, "VarrowBus::perform_connect(index = %d) : no device at this index!",
            slot);
}

// Leaves the device in its slot, so a later connect finds the same object; only perform_removal
// empties the slot.
void VarrowBus::perform_disconnect(int slot) {
    if (std::shared_ptr<VarrowDevice> device = slot_device(slot)) {
        BUS_LOG(xlog_level_info, "VarrowBus::perform_disconnect(index = %d)", slot);
        device->processDisconnect();
        return;
    }
    BUS_LOG(xlog_level_debug,
            "VarrowBus::perform_disconnect(index = %d) : no device at this index!", slot);
}

// Announces the unplug without looking at what the slot holds, so it goes out for an empty slot
// too.
void VarrowBus::perform_removal(const std::shared_ptr<VarrowBus>& self, int slot) {
    BUS_LOG(xlog_level_info, "index=%d", slot);
    if (slot < 0 || slot >= m_slot_count)
        return;
    // Carries only the slot's path, which is what the manager looks the device up by.
    std::shared_ptr<VarrowDevice> placeholder = VarrowDevice::create(self, slot, 0, 0, 0, false);
    produce_unplug(placeholder);
    set_slot_device(slot, nullptr);
}

} // namespace devio
