/*
 * Presents a lower hardware bus on which one physical device may appear as several pieces, and
 * joins these into combined devices. m_combined holds the devices under construction and the
 * finished ones, keyed by path. Enumeration through devices() does the joining; a plug event for a
 * piece merely triggers an enumeration, while an unplug takes the piece out again. Listeners hear
 * of a combined device when it becomes whole and when it stops being whole. Enumeration failures
 * travel through the last error, not the return value.
 */
#include "devio/filter/combiner_bus.h"

#include <utility>

#include "devio/log/xlog.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/weak_executor.h"

namespace devio {

namespace {

using PlugUnplugEvent = IIHardwareBus::PlugUnplug;

constexpr const char* k_tag = "Devio";

// A macro rather than a function, so that __PRETTY_FUNCTION__ names the method that logs.
#define COMBINER_LOG(level, ...) xlog_print(k_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

bool last_error_set() {
    return get_last_error().code() != ErrorCode::Success;
}

} // namespace

// The owner may be null, in which case m_jobs keeps its default. Only a weak reference to the
// owner is stored, so the bus does not keep it alive.
CombinerBus::CombinerBus(std::shared_ptr<IBusOwner> owner, std::shared_ptr<IHardwareBus> lower)
    : m_lower(std::move(lower)), m_owner(owner) {
    if (owner)
        m_jobs = owner->bus_jobs();
    // Has to follow the assignment of m_jobs, which event_executor() uses as well.
    set_executor(m_jobs);
    COMBINER_LOG(xlog_level_info, "CombinerBus constructor");
}

CombinerBus::~CombinerBus() {
    COMBINER_LOG(xlog_level_info, "CombinerBus::~CombinerBus");
}

// Lower bus events are delivered through the job executor with a weak reference to this bus. That
// reference is empty until a shared_ptr owns the bus, which is why watching starts later and not
// in the constructor.
safe_executor CombinerBus::event_executor() {
    return weak_executor(m_jobs, weak_from_this());
}

void CombinerBus::watch_lower() {
    Subscriber<PlugUnplugEvent>::subscribe(m_lower, event_executor());
}

std::vector<std::shared_ptr<IBluetoothBus>> CombinerBus::bluetooth_busses() {
    return m_lower->bluetooth_busses();
}

std::vector<std::shared_ptr<IHardwareBus>> CombinerBus::secondary_busses() {
    return m_lower->secondary_busses();
}

// Includes devices that still lack pieces, unlike devices(), which lists only whole ones.
std::vector<std::shared_ptr<CombinerDevice>> CombinerBus::combined() const {
    std::vector<std::shared_ptr<CombinerDevice>> out;
    for (const auto& entry : m_combined)
        out.push_back(entry.second);
    return out;
}

// A first listener is enough to start watching the lower bus; devices() does the same for callers
// that only enumerate.
void CombinerBus::on_subscribe(Subscriber<IIHardwareBus::PlugUnplug>*) {
    COMBINER_LOG(xlog_level_info, "CombinerBus::on_subscribe enter");
    watch_lower();
    COMBINER_LOG(xlog_level_info, "CombinerBus::on_subscribe exit");
}

void CombinerBus::produce_plug(const std::shared_ptr<IHardwareDevice>& device) {
    Producer<PlugUnplugEvent>::produce([device](PlugUnplugEvent* s) { s->onPlug(device); },
                                       "CombinerBus::PlugUnplug::onPlug");
}

void CombinerBus::produce_unplug(const std::shared_ptr<IHardwareDevice>& device) {
    Producer<PlugUnplugEvent>::produce([device](PlugUnplugEvent* s) { s->onUnplug(device); },
                                       "CombinerBus::PlugUnplug::onUnplug");
}

// Lists the complete devices and, as a side effect, merges newly found pieces into m_combined and
// announces devices that become whole. An empty list is a failure only if the last error is set;
// otherwise there is simply nothing complete yet.
std::vector<std::shared_ptr<IHardwareDevice>> CombinerBus::devices() {
    COMBINER_LOG(xlog_level_info, "CombinerBus::devices enter");
    // Watching starts before the enumeration, so that a device arriving in between can still be
    // reported by an event.
    watch_lower();

    COMBINER_LOG(xlog_level_info,
                 "CombinerBus::devices starting getting list of underlying devices");
    // Only what the lower bus leaves behind counts: an error left over from an earlier job of
    // this thread would otherwise turn an empty but successful enumeration into a failure.
    set_last_error(ErrorCode::Success);
    const std::vector<std::shared_ptr<IHardwareDevice>> lower = m_lower->devices();
    COMBINER_LOG(xlog_level_info,
                 "CombinerBus::devices finished getting list of underlying devices");

    std::vector<std::shared_ptr<IHardwareDevice>> result;
    // Devices already whole are listed from the map first. The loop below must therefore not add
    // them again when it meets their pieces.
    for (const auto& entry : m_combined) {
        if (entry.second->whole())
            result.push_back(entry.second);
    }

    COMBINER_LOG(xlog_level_info, "CombinerBus::devices discovering new devices");
    // Leaves the last error as it is, since onPlug and other callers read it to tell this empty
    // list from a successful one. Devices gathered in result are dropped as well.
    if (lower.empty() && last_error_set()) {
        const std::string why = get_last_error().to_string();
        COMBINER_LOG(xlog_level_info, "CombinerBus::devices exit (propogating error %s)",
                     why.c_str());
        return {};
    }

    for (const std::shared_ptr<IHardwareDevice>& d : lower) {
        if (!d)
            continue;
        // The piece covers the whole mask by itself, so it is passed on unwrapped and never enters
        // m_combined. With mask 0x03, a piece with bit 0x03 stops here, while 0x01 goes on to be
        // combined.
        if (d->collection_bit() == d->collection_mask()) {
            COMBINER_LOG(xlog_level_info, "CombinerBus::devices single complete piece");
            result.push_back(d);
            continue;
        }
        // Built for every piece because the candidate's path is the key under which pieces of one
        // device meet. It is kept only if no entry exists; otherwise the piece joins the existing
        // holder and the candidate is discarded.
        auto candidate = std::make_shared<CombinerDevice>(shared_from_this(), d);
        std::shared_ptr<CombinerDevice> holder;
        bool was_whole = false;
        auto found = m_combined.find(candidate->path());
        if (found == m_combined.end()) {
            COMBINER_LOG(xlog_level_info,
                         "CombinerBus::devices using a piece to start creating a new device");
            holder = candidate;
            m_combined.emplace(holder->path(), holder);
        } else {
            holder = found->second;
            // Must be sampled before add_piece, or the step from incomplete to whole could not be
            // seen below.
            was_whole = holder->whole();
            COMBINER_LOG(xlog_level_info, "CombinerBus::devices merging in a piece");
            holder->add_piece(d);
            candidate.reset();
        }
        // True only on the step to whole. Enumerating again finds was_whole already true, so the
        // device is neither listed twice nor announced again.
        if (!was_whole && holder->whole()) {
            COMBINER_LOG(xlog_level_info,
                         "CombinerBus::devices adding a piece finished a device to completion");
            result.push_back(holder);
            COMBINER_LOG(xlog_level_info, "CombinerBus::devices producing onPlug event");
            produce_plug(holder);
        }
    }

    // Pieces may have been found without completing any device. Clearing the error marks that as
    // success, so a caller does not mistake the empty list for a failure.
    if (result.empty())
        set_last_error(ErrorCode::Success);
    COMBINER_LOG(xlog_level_info, "CombinerBus::devices exit (success, returning %d devices)",
                 static_cast<int>(result.size()));
    return result;
}

// A complete device is announced directly. For a piece the argument itself is not stored:
// devices() enumerates the lower bus, merges what it finds there and produces the event if a
// device becomes whole.
void CombinerBus::onPlug(std::shared_ptr<IHardwareDevice> device) {
    if (!device)
        return;
    COMBINER_LOG(xlog_level_info, "CombinerBus::onPlug enter (pid = 0x%x)", device->product_id());
    // A device that cannot be opened is dropped before any event or merge.
    if (!device->open()) {
        COMBINER_LOG(xlog_level_info,
                     "CombinerBus::onPlug exit, ignoring device it could not open");
        return;
    }
    if (device->collection_bit() == device->collection_mask()) {
        COMBINER_LOG(xlog_level_info, "CombinerBus::onPlug producing onPlug event");
        produce_plug(device);
    } else if (devices().empty() && last_error_set()) {
        // There is no caller to return the error to in an event handler, so it goes to the owner,
        // if that still exists.
        if (std::shared_ptr<IBusOwner> owner = m_owner.lock())
            owner->report_unreported_error("CombinerBus::onPlug");
    }
    COMBINER_LOG(xlog_level_info, "CombinerBus::onPlug exit");
}

// Announces the loss of the piece itself, then takes it out of the combined devices and announces
// each one that is no longer whole.
void CombinerBus::onUnplug(std::shared_ptr<IHardwareDevice> device) {
    if (!device)
        return;
    COMBINER_LOG(xlog_level_info, "CombinerBus::onUnplug enter (pid = 0x%x)", device->product_id());
    // An unplug handled late, once the interface is back on its path, is about the earlier
    // appearance: the piece now held there is the newcomer's and stays.
    const std::string path = device->path();
    // This search finishes before anything is changed, so a stale unplug returns without an event
    // and without removing a piece.
    for (const auto& entry : m_combined)
        for (const auto& piece : entry.second->pieces())
            if (piece.second && piece.second->path() == path &&
                !same_appearance(*piece.second, *device)) {
                COMBINER_LOG(xlog_level_info,
                             "CombinerBus::onUnplug ignoring the unplug of an earlier appearance "
                             "of %s",
                             path.c_str());
                return;
            }
    COMBINER_LOG(xlog_level_info,
                 "CombinerBus::onUnplug producing unPlug event for individual piece");
    // Sent for every accepted unplug, even if the piece was never announced on its own because it
    // was part of a combined device.
    produce_unplug(device);
    for (auto it = m_combined.begin(); it != m_combined.end();) {
        // A copy of the shared pointer, not a reference: the entry may be erased below, and the
        // device is still needed for the whole() test and the event.
        std::shared_ptr<CombinerDevice> c = it->second;
        const bool was_whole = c->whole();
        // When remove_piece returns true the entry goes. Otherwise the device stays in the map,
        // and a later enumeration can add a returning piece to it.
        if (c->remove_piece(device)) {
            COMBINER_LOG(xlog_level_info, "CombinerBus::onUnplug removing device");
            // Erasing invalidates the iterator, so the loop continues from the one erase returns.
            it = m_combined.erase(it);
        } else {
            ++it;
        }
        // Compares with the state before the removal, so a device that was never whole, and hence
        // never announced, produces no unplug.
        if (was_whole && !c->whole()) {
            COMBINER_LOG(xlog_level_info,
                         "CombinerBus::onUnplug producing unPlug event for combined device");
            produce_unplug(c);
        }
    }
    COMBINER_LOG(xlog_level_info, "CombinerBus::onUnplug exit");
}

void CombinerBus::onPowerChange(bool standBy) {
    COMBINER_LOG(xlog_level_info, "CombinerBus::onPowerChange(standBy=%d)", standBy ? 1 : 0);
    Producer<PlugUnplugEvent>::produce([](PlugUnplugEvent* s) { s->onPowerChange(false); },
                                       "CombinerBus::PlugUnplug::onPowerChange");
}

} // namespace devio
