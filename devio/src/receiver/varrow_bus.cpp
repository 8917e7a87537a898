/*
 * Presents a receiver as a bus: it keeps a table of the devices on its slots, maintains the
 * notification flags in the receiver's register, and passes the channel's traffic to the slot
 * concerned. A subscriber to plug events on an active bus triggers the wireless notifications bit,
 * and a configured device the software-present bit. When that register is overwritten,
 * onRegisterZeroOverwritten puts the bits back from m_software_present. Objects must come from
 * create(), since the executors need a weak reference that does not exist until construction is
 * over. The slot table has its own mutex, which is released before devices are called.
 */
#include "devio/receiver/varrow_bus.h"

#include <exception>

#include "devio/log/xlog.h"
#include "devio/receiver/vxl10_command.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/weak_executor.h"
#include "varrow_bus_log.h"

namespace devio {

namespace {

// Atomic because buses can come and go on different threads. It feeds instances() and the log
// lines.
std::atomic<int> g_live_buses{0};

} // namespace

std::shared_ptr<VarrowBus> VarrowBus::create(std::shared_ptr<IDeviceManager> manager,
                                             std::shared_ptr<IHardwareDevice> hwdev,
                                             std::shared_ptr<Configuration> configuration,
                                             int slot_count, ReceiverKind kind,
                                             ombi::platform::clock& time) {
    // Gives make_shared a public constructor to call. Being local to a member function, it can
    // reach the constructor of VarrowBus whatever its access.
    struct made : VarrowBus {
        made(std::shared_ptr<IDeviceManager> m, std::shared_ptr<IHardwareDevice> h,
             std::shared_ptr<Configuration> c, int n, ReceiverKind k, ombi::platform::clock& t)
            : VarrowBus(std::move(m), std::move(h), std::move(c), n, k, t) {}
    };
    std::shared_ptr<VarrowBus> bus = std::make_shared<made>(
        std::move(manager), std::move(hwdev), std::move(configuration), slot_count, kind, time);
    bus->finish_construction();
    // weak_from_this() is still empty inside a constructor, so the executors are made here. Until
    // then both members are unset, and nothing may be subscribed through them.
    const std::weak_ptr<void> owner = bus->weak_from_this();
    bus->m_bus_executor = bus->job_executor();
    // Runs work in the calling thread, tied to the bus by a weak reference so that the executor
    // does not keep the bus alive.
    bus->m_inline_executor = weak_executor(immediate_executor(), owner);
    return bus;
}

// A negative slot count becomes 0 before the cast to size_t, which would otherwise turn it into a
// huge size. The table is sized from the member m_slot_count, so that member has to be initialised
// before m_slots.
VarrowBus::VarrowBus(std::shared_ptr<IDeviceManager> manager,
                     std::shared_ptr<IHardwareDevice> hwdev,
                     std::shared_ptr<Configuration> configuration, int slot_count,
                     ReceiverKind kind, ombi::platform::clock& time)
    : Device(std::move(manager), std::move(hwdev), std::move(configuration), time),
      m_slot_count(slot_count > 0 ? slot_count : 0), m_kind(kind),
      m_slots(static_cast<std::size_t>(m_slot_count)) {
    const int now = ++g_live_buses;
    BUS_LOG(xlog_level_debug, "VarrowBus::VarrowBus(this = %p). Number of instances now: %d",
            static_cast<void*>(this), now);
}

VarrowBus::~VarrowBus() {
    const int now = --g_live_buses;
    BUS_LOG(xlog_level_debug, "VarrowBus::~VarrowBus(this = %p). Number of instances now: %d",
            static_cast<void*>(this), now);
    // Whoever still waits for an enumeration learns that none will come.
    std::vector<std::shared_ptr<promise<void>>> waiting;
    {
        // The list is swapped out under the mutex and the promises are failed after it is
        // released, so code that wakes up on them does not run with the mutex held.
        std::lock_guard<std::mutex> lock(m_enumeration_mutex);
        waiting.swap(m_next_enumeration);
    }
    for (const std::shared_ptr<promise<void>>& p : waiting)
        p->set_exception(std::make_exception_ptr(DevioExceptionDeviceRemoved("receiver gone")));
}

int VarrowBus::instances() {
    return g_live_buses;
}

// shared_from_this() gives a pointer to a base type; the object behind it is a VarrowBus, so a
// static cast is enough.
std::shared_ptr<VarrowBus> VarrowBus::self() {
    // Throws bad_weak_ptr while the bus is being destroyed.
    return std::static_pointer_cast<VarrowBus>(shared_from_this());
}

// ---- Slot table ---------------------------------------------------------------------------

std::vector<std::shared_ptr<IHardwareDevice>> VarrowBus::internal_devices() {
    // Empty slots are left out, so a position in the result is not a slot number.
    std::vector<std::shared_ptr<IHardwareDevice>> out;
    {
        std::lock_guard<std::mutex> lock(m_slots_mutex);
        for (const std::shared_ptr<VarrowDevice>& d : m_slots)
            if (d)
                out.push_back(d);
    }
    // Clears the last error, so a caller that gets an empty list can tell "no devices" from a
    // failure.
    if (out.empty())
        set_last_error(ErrorCode::Success, nullptr, 0);
    BUS_LOG(xlog_level_info, "VarrowBus::devices exit (success, returning %d devices)",
            static_cast<int>(out.size()));
    return out;
}

// Locks once per slot through slot_device, so a change made during the loop can show in part.
// Unlike internal_devices it neither logs nor touches the last error.
std::vector<std::shared_ptr<IHardwareDevice>> VarrowBus::paired_devices() {
    std::vector<std::shared_ptr<IHardwareDevice>> out;
    for (int slot = 0; slot < m_slot_count; ++slot)
        if (std::shared_ptr<VarrowDevice> d = slot_device(slot))
            out.push_back(std::move(d));
    return out;
}

// Null means either an empty slot or a number out of range. The caller gets a strong reference, so
// the device stays alive even if the slot is changed right afterwards.
std::shared_ptr<VarrowDevice> VarrowBus::slot_device(int slot) {
    if (slot < 0 || slot >= m_slot_count)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_slots_mutex);
    return m_slots[static_cast<std::size_t>(slot)];
}

// A null device empties the slot. A slot out of range is ignored without an error.
void VarrowBus::set_slot_device(int slot, std::shared_ptr<VarrowDevice> device) {
    if (slot < 0 || slot >= m_slot_count)
        return;
    std::shared_ptr<VarrowDevice> old;
    {
        std::lock_guard<std::mutex> lock(m_slots_mutex);
        old = std::move(m_slots[static_cast<std::size_t>(slot)]);
        m_slots[static_cast<std::size_t>(slot)] = std::move(device);
    }
    // `old` may be the last reference: it goes here, outside the mutex.
}

void VarrowBus::produce_plug(const std::shared_ptr<IHardwareDevice>& device) {
    // The lambda holds its own reference, so the device lives until the subscribers have been
    // told.
    Producer<IIHardwareBus::PlugUnplug>::produce(
        [device](IIHardwareBus::PlugUnplug* s) { s->onPlug(device); },
        "VarrowBus::PlugUnplug::onPlug");
}

void VarrowBus::produce_unplug(const std::shared_ptr<IHardwareDevice>& device) {
    // The captured reference matters most here, as the slot may already have been emptied when
    // subscribers run.
    Producer<IIHardwareBus::PlugUnplug>::produce(
        [device](IIHardwareBus::PlugUnplug* s) { s->onUnplug(device); },
        "VarrowBus::PlugUnplug::onUnplug");
}

// ---- Register 0 ---------------------------------------------------------------------------

future<void> VarrowBus::enable_receiver_notifications() {
    // The flag is set only after the command has succeeded, so calls made before that each send
    // the command.
    if (m_notifications_enabled)
        return make_ready_future();
    std::shared_ptr<VarrowBus> me = self();
    // Subscribed before the command goes, so that an overwrite that follows it closely is not
    // missed.
    subscribe_register_zero();
    BUS_LOG(xlog_level_info, "VarrowBus::enable_receiver_notifications enter");
    future<void> bit = VXL10Command::short_register_bit_operation_async(
        me, VXL10Command::register_notification_flags, 0, bit_wireless_notifications, 0, 0, 0, 0);
    bit.set_executor(m_bus_executor);
    return bit.then(
        [this](future<void> done) {
            // Throws when the command failed, which leaves the flag false, and the next call tries
            // again.
            done.get();
            BUS_LOG(xlog_level_info,
                    "VarrowBus::enable_receiver_notifications exit (true, success)");
            m_notifications_enabled = true;
        },
        "enable_receiver_notifications");
}

future<void> VarrowBus::set_software_present_async() {
    // Set before the command goes, so that a second configured device does not send it again
    // meanwhile; taken back when the command fails, so that the next occasion tries again.
    if (m_software_present.exchange(true))
        return make_ready_future();
    std::shared_ptr<VarrowBus> me;
    try {
        me = self();
    } catch (...) {
        // self() can throw after the flag was set; without this the bus would believe the bit was
        // written and would not try again.
        m_software_present = false;
        throw;
    }
    subscribe_register_zero();
    future<void> bit = VXL10Command::short_register_bit_operation_async(
        me, VXL10Command::register_notification_flags, 0, bit_software_present, 0, 0, 0, 0);
    // Immediate, so the flag is taken back as soon as the failure is known and not after a wait
    // for the bus executor.
    bit.set_executor(immediate_executor());
    // A strong reference in the continuation would keep the bus alive until the answer came. With
    // a weak one the flag is left alone once the bus is gone.
    std::weak_ptr<Device> weak = me;
    return bit.then(
        [weak](future<void> done) {
            try {
                done.get();
            } catch (...) {
                if (std::shared_ptr<Device> alive = weak.lock()) {
                    auto& bus = static_cast<VarrowBus&>(*alive);
                    bus.m_software_present = false;
                    BUS_LOG(xlog_level_warning, "VarrowBus::set_software_present_async failed; "
                                                "the next configured device tries again");
                }
                // Rethrown, so that the future given to the caller fails as well.
                throw;
            }
        },
        "set_software_present_async");
}

future<void> VarrowBus::shutdown_async() {
    // Sends nothing when the bit was not set through this bus. The flag drops before the write
    // goes out, so if that write is reported as an overwrite of the register,
    // onRegisterZeroOverwritten does not put the bit back.
    if (!m_software_present.exchange(false))
        return make_ready_future();
    // The bit stands in the second group of three bytes, those to clear;
    // set_software_present_async passes it in the first group, those to set.
    return VXL10Command::short_register_bit_operation_async(
        self(), VXL10Command::register_notification_flags, 0, 0, 0, 0, bit_software_present, 0);
}

void VarrowBus::subscribe_register_zero() {
    // Both flag-setting paths come through here. The mutex and the flag keep it to one
    // subscription, as a second would restore the bits twice for each overwrite.
    std::lock_guard<std::mutex> lock(m_register_zero_mutex);
    if (m_register_zero_subscribed)
        return;
    m_register_zero_subscribed = true;
    Subscriber<IIReceiver::RegisterZeroOverwritten>::subscribe(
        IReceiver::producer<IIReceiver::RegisterZeroOverwritten>(self()), m_bus_executor);
}

void VarrowBus::onRegisterZeroOverwritten() {
    // Read once, so the log line and the bits written agree even if the flag changes meanwhile.
    const bool software_present = m_software_present;
    if (software_present)
        BUS_LOG(xlog_level_info, "VarrowBus::onRegisterZeroOverwritten() restoring software "
                                 "present and wireless notifications bits");
    else
        BUS_LOG(xlog_level_info, "VarrowBus::onRegisterZeroOverwritten() no devices configured, "
                                 "so restoring only wireless notifications bit");
    const Byte bits = static_cast<Byte>(bit_wireless_notifications |
                                        (software_present ? bit_software_present : 0));
    // The bit operation writes only when a bit is missing, so the answer to the bus's own
    // write leads to one more read and no more writes.
    VXL10Command::short_register_bit_operation_async(
        self(), VXL10Command::register_notification_flags, 0, bits, 0, 0, 0, 0)
        .ignore();
}

void VarrowBus::on_subscribe(Subscriber<IIHardwareBus::PlugUnplug>*) {
    BUS_LOG(xlog_level_debug, "PlugUnplug, this=%p", static_cast<void*>(this));
    if (!active()) {
        BUS_LOG(xlog_level_debug, "-- device is inactive, not enabling receiver_notifications yet");
        return;
    }
    // Catches what is thrown while the command is being started, such as by self(), so that it
    // does not escape into the subscribing code. A later failure of the command is discarded by
    // ignore().
    try {
        enable_receiver_notifications().ignore();
    } catch (const std::exception& e) {
        BUS_LOG(xlog_level_warning, "PlugUnplug: enable_receiver_notifications failed: %s",
                e.what());
    }
}

// Does not switch the notifications off again: the bit stays set after a subscriber leaves.
void VarrowBus::on_unsubscribe(Subscriber<IIHardwareBus::PlugUnplug>*) {
    BUS_LOG(xlog_level_debug, "PlugUnplug, this=%p", static_cast<void*>(this));
}

// ---- Activity -----------------------------------------------------------------------------

bool VarrowBus::get_activity() {
    // Reads the counters of the slots in one command and hands each to the device on its slot. The
    // loop stops at the shorter of the slot table and the answer.
    std::shared_ptr<VarrowBus> me = self();
    const std::vector<Byte> counters = VXL10Command::read_activity_counters(me);
    // No counters means the read gave nothing; the devices keep their previous values.
    if (counters.empty())
        return false;
    BUS_LOG(xlog_level_debug, "Varrow receiver activity report");
    const bool log_names = xlog_level_wanted(xlog_level_debug);
    for (int slot = 0; slot < m_slot_count && static_cast<std::size_t>(slot) < counters.size();
         ++slot) {
        std::shared_ptr<VarrowDevice> device = slot_device(slot);
        if (!device)
            continue;
        const Byte counter = counters[static_cast<std::size_t>(slot)];
        // The name costs a round trip to the receiver: only for a line that is written.
        if (log_names)
            BUS_LOG(xlog_level_debug, "-- device %s has activity counter: %u",
                    device->product_name().c_str(), static_cast<unsigned>(counter));
        device->set_activity(counter);
    }
    return true;
}

// ---- Writes of the channel, handed to the slots --------------------------------------------

void VarrowBus::subscribe_slot_writes() {
    // Subscribes once however often it is called.
    std::lock_guard<std::mutex> lock(m_slot_writes_mutex);
    if (m_slot_writes_subscribed)
        return;
    m_slot_writes_subscribed = true;
    // The inline executor handles a write in the thread that reports it, without a queue in
    // between.
    Subscriber<IIHardwareDevice::Write>::subscribe(IHardwareDevice::write_producer(m_hwdev),
                                                   m_inline_executor);
}

namespace {

// The slot a written or read report of the channel belongs to, or -1.
int slot_of(const std::vector<Byte>& report, int slot_count) {
    // Byte 1 counts from 1, so an index of 3 is slot 2. Shorter reports than 7 bytes are not
    // assigned to a slot.
    if (report.size() < 7)
        return -1;
    const int index = report[1];
    // The last test keeps 0xFF, the receiver's own index, from being taken for a slot even with a
    // slot count of 255 or more.
    if (index < 1 || index > slot_count || index > 0xFE)
        return -1;
    return index - 1;
}

} // namespace

// The slot's device is told first and the bus's own handling comes last, because that last call
// moves the data away. A report that belongs to no occupied slot goes to the base class alone.
void VarrowBus::onWrite(std::vector<Byte> data, ErrorCode code, unsigned system_error) {
    const int slot = slot_of(data, m_slot_count);
    if (slot >= 0)
        if (std::shared_ptr<VarrowDevice> device = slot_device(slot))
            device->onWrite(data, code, system_error);
    Device::onWrite(std::move(data), code, system_error);
}

// The counterpart for reports read from the channel, with the same order for the same reason.
void VarrowBus::onTrafficRead(std::vector<Byte> data, ErrorCode code, unsigned system_error) {
    const int slot = slot_of(data, m_slot_count);
    if (slot >= 0)
        if (std::shared_ptr<VarrowDevice> device = slot_device(slot))
            device->onTrafficRead(data, code, system_error);
    Device::onTrafficRead(std::move(data), code, system_error);
}

} // namespace devio
