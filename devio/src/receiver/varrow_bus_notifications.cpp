#include "devio/core/vexil_report.h"
#include "devio/receiver/varrow_bus.h"
#include "devio/receiver/vxl10_command.h"
#include "varrow_bus_log.h"

namespace devio {

using vexil10::ReceiverReport;
using vexil10::ReportKind;

template <class Event, class Call>
void VarrowBus::produce_event(const char* label, Call call) {
    std::shared_ptr<Device> me = weak_from_this().lock();
    if (!me)
        return;
    std::shared_ptr<IDevice> receiver = me;
    Producer<Event>::produce([receiver, call](Event* s) { call(s, receiver); }, label);
}

namespace {

// The kinds handle_report does nothing with: the receiver's own answers and error reports are
// the device core's alone, and it matches them on the read thread.
bool needs_the_queue(ReportKind kind) {
    switch (kind) {
    case ReportKind::Answer:
    case ReportKind::ErrorReport:
    case ReportKind::Ignored: return false;
    default: return true;
    }
}

} // namespace

void VarrowBus::onRead(std::vector<Byte> report, unsigned error, unsigned length) {
    // Read on the channel's read thread; handled on the manager's queue, where the slot
    // table's changes, the discovery records and the enumeration's state live. Answers to the
    // bus's own commands are matched here at once, after the job is queued, so a continuation
    // of an answer always runs after the jobs of the notifications that came before it. A
    // report the queue would only drop is not queued at all.
    if (report.size() >= 7) {
        std::optional<ReceiverReport> decoded =
            vexil10::decode_receiver_report(report, m_slot_count);
        if (decoded && needs_the_queue(decoded->kind) &&
            !forward_slot_traffic(*decoded, report, error, length)) {
            ++m_reports_queued;
            m_bus_executor
                .async(
                    [this, r = std::move(*decoded), report, error, length] {
                        handle_report(r, report, error, length);
                        --m_reports_queued;
                    },
                    "VarrowBus::Read::onRead")
                .ignore();
        }
    }
    Device::onRead(std::move(report), error, length);
}

bool VarrowBus::forward_slot_traffic(const ReceiverReport& decoded, const std::vector<Byte>& report,
                                     unsigned error, unsigned length) {
    // A connected paired device's own reports go to its slot device here, as a device's reads
    // do on its own channel, saving each answer a turn through the queue; but only while no
    // report read before is waiting there (an arrival, a removal, another report), so that
    // none is overtaken. The rest (a disconnected device's first traffic connects it) is the
    // queue's.
    if (m_reports_queued.load() != 0 || decoded.kind != ReportKind::PairedDeviceReport)
        return false;
    std::shared_ptr<VarrowDevice> device = slot_device(static_cast<int>(report[1]) - 1);
    if (!device || !device->connected())
        return false;
    device->onRead(report, error, length);
    return true;
}

void VarrowBus::handle_report(const ReceiverReport& r, const std::vector<Byte>& report,
                              unsigned error, unsigned length) {
    const int slot = static_cast<int>(r.device_index) - 1;
    switch (r.kind) {
    case ReportKind::DeviceConnection:
        BUS_LOG(xlog_level_info,
                "VarrowBus::onRead() connect(index = %d, pid=0x%04x, connected=%d)", slot, r.pid,
                r.connected);
        perform_arrival(self(), slot, r.pid, r.device_type, r.protocol_type, r.connected,
                        m_fake_device_arrival);
        break;
    case ReportKind::DeviceDisconnection:
        BUS_LOG(xlog_level_info, "VarrowBus::onRead() disconnect(index = %d)", slot);
        perform_removal(self(), slot);
        break;
    case ReportKind::LockingChange: {
        m_lock_open.exchange(r.state == 1);
        const auto state = static_cast<IIReceiver::LockingChange::State>(r.state);
        const auto error = static_cast<IIReceiver::LockingChange::ErrorType>(r.error);
        produce_event<IIReceiver::LockingChange>(
            "IReceiver::LockingChange::onLockingChange",
            [state, error](IIReceiver::LockingChange* s, const std::shared_ptr<IDevice>& self) {
                s->onLockingChange(self, state, error);
            });
        break;
    }
    case ReportKind::PassKeyDisplay: {
        const std::string address = r.device_address;
        const std::vector<Byte> passkey = r.passkey;
        produce_event<IIReceiver::HalcynPairing>(
            "IIReceiver::HalcynPairing::onPassKeyDisplay",
            [address, passkey](IIReceiver::HalcynPairing* s, const std::shared_ptr<IDevice>& self) {
                s->onPassKeyDisplay(self, address, passkey);
            });
        break;
    }
    case ReportKind::PassKeyEntry: {
        const std::string address = r.device_address;
        const auto code = static_cast<IIReceiver::HalcynPairing::PassKeyCode>(r.passkey_code);
        produce_event<IIReceiver::HalcynPairing>(
            "IIReceiver::HalcynPairing::onPassKeyEntry",
            [address, code](IIReceiver::HalcynPairing* s, const std::shared_ptr<IDevice>& self) {
                s->onPassKeyEntry(self, address, code);
            });
        break;
    }
    case ReportKind::DiscoveryPart: handle_discovery_part(r); break;
    case ReportKind::DiscoveryStatus: {
        m_discoveries.clear();
        const auto state = static_cast<IIReceiver::HalcynDiscovery::State>(r.state);
        const auto error = static_cast<IIReceiver::HalcynDiscovery::ErrorType>(r.error);
        produce_event<IIReceiver::HalcynDiscovery>(
            "IReceiver::HalcynDiscovery::onDiscoveryStatusChange",
            [state, error](IIReceiver::HalcynDiscovery* s, const std::shared_ptr<IDevice>& self) {
                s->onDiscoveryStatusChange(self, state, error);
            });
        break;
    }
    case ReportKind::PairingStatus: handle_pairing_status(r); break;
    case ReportKind::DfuControlTimeout:
        produce_event<IIReceiver::DfuControlTimeout>(
            "IIReceiver::DfuControlTimeout::onDfuControlTimeout",
            [](IIReceiver::DfuControlTimeout* s, const std::shared_ptr<IDevice>& self) {
                s->onDfuControlTimeout(self);
            });
        break;
    case ReportKind::RegisterZeroWritten:
        BUS_LOG(xlog_level_info,
                "VarrowBus::onRead() detected write to receiver register 0, other software might "
                "have cleared software present and wireless notification bits");
        Producer<IIReceiver::RegisterZeroOverwritten>::produce(
            [](IIReceiver::RegisterZeroOverwritten* s) { s->onRegisterZeroOverwritten(); },
            "IReceiver::RegisterZeroOverwritten::onRegisterZeroOverwritten");
        break;
    case ReportKind::PairedDeviceReport: handle_slot_report(report, error, length); break;
    default: break;
    }
    // A notification of the receiver that came with a slot's index is that slot's traffic too,
    // handed on after the receiver's event.
    if (r.slot_report)
        handle_slot_report(report, error, length);
}

void VarrowBus::handle_discovery_part(const ReceiverReport& part) {
    std::optional<DiscoveryInfo> complete = m_discoveries.add(part);
    if (!complete)
        return;
    const DiscoveryInfo d = std::move(*complete);
    if (d.recovery) {
        produce_event<IIReceiver::HalcynDiscovery>(
            "IIReceiver::HalcynDiscovery::onDiscoveryDeviceRecovery",
            [d](IIReceiver::HalcynDiscovery* s, const std::shared_ptr<IDevice>& self) {
                s->onDiscoveryDeviceRecovery(self, static_cast<ProtocolType>(d.protocol_type),
                                             d.pid, d.device_address, d.extra1, d.unit_id, d.name);
            });
        return;
    }
    produce_event<IIReceiver::HalcynDiscovery>(
        "IIReceiver::HalcynDiscovery::onDiscoveryDeviceAdvertise",
        [d](IIReceiver::HalcynDiscovery* s, const std::shared_ptr<IDevice>& self) {
            s->onDiscoveryDeviceAdvertise(
                self, static_cast<ProtocolType>(d.protocol_type),
                static_cast<DeviceType>(d.device_type), d.pid, d.device_address, d.extra1, d.extra2,
                static_cast<devio::HalcynPairing::AuthenticationMethod>(d.auth_method), d.name);
        });
}

void VarrowBus::handle_pairing_status(const ReceiverReport& status) {
    std::shared_ptr<VarrowBus> me = std::static_pointer_cast<VarrowBus>(weak_from_this().lock());
    if (!me)
        return;
    const std::string address = status.device_address;
    const int index = status.new_device_index;
    const auto state = static_cast<IIReceiver::HalcynPairing::State>(status.state);
    const auto error = static_cast<IIReceiver::HalcynPairing::ErrorType>(status.error);
    produce_event<IIReceiver::HalcynPairing>(
        "IIReceiver::HalcynPairing::onPairingStatusChange",
        [address, index, state, error](IIReceiver::HalcynPairing* s,
                                       const std::shared_ptr<IDevice>& self) {
            s->onPairingStatusChange(self, address, index, state, error);
        });
    if (status.state != 2 || status.error != 0)
        return;
    std::optional<DiscoveryInfo> record = m_discoveries.take_complete(status.device_address);
    if (!record) {
        BUS_LOG(xlog_level_error,
                "VarrowBus::onRead() cannot send device arrival for paired device %s. Discovery "
                "info is missing",
                status.device_address.c_str());
        return;
    }
    if (status.new_device_index < 1 || status.new_device_index > m_slot_count)
        return;
    // The connection notification travels on the receiver's other report channel and can be
    // handled first; it made this device already, connected, and that state stands.
    if (std::shared_ptr<VarrowDevice> current = slot_device(status.new_device_index - 1)) {
        if (current->product_id() == record->pid) {
            BUS_LOG(xlog_level_info,
                    "VarrowBus::onRead() paired device %s is already on index %d, keeping it",
                    status.device_address.c_str(), status.new_device_index);
            return;
        }
    }
    // Created disconnected: the receiver's connection notification that follows connects it.
    perform_arrival(me, status.new_device_index - 1, record->pid, record->device_type,
                    record->protocol_type, false, m_fake_device_arrival);
}

void VarrowBus::handle_slot_report(const std::vector<Byte>& report, unsigned error,
                                   unsigned length) {
    const int slot = static_cast<int>(report[1]) - 1;
    std::shared_ptr<VarrowDevice> device = slot_device(slot);
    if (!device)
        return;
    device->onRead(report, error, length);
    if (device->connected())
        return;
    if (report[2] == VXL10Command::error_report) {
        BUS_LOG(xlog_level_info, "Got error response from unconnected device... maybe some other "
                                 "SW tried to talk to it and failed");
        return;
    }
    BUS_LOG(xlog_level_warning,
            "VarrowBus::onRead() device index: %d pid: 0x%x was in disconnected state but is "
            "sending reports. Firing connected event.",
            report[1], device->product_id());
    perform_connect(slot);
}

} // namespace devio
