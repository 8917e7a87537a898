/*
 * Turns raw receiver reports into typed ReceiverReport values and joins discovery reports into
 * whole device records. decode_receiver_report checks the length first, because the decoders below
 * it index bytes without checks, then sorts by sub-id and after that by device index. An empty
 * optional means the report was dropped, while the kind Ignored means it was recognised but
 * carries nothing to act on. DiscoveryAssembler::add takes the discovery parts, gathers them by
 * discovery key, and files a finished record under its address until take_complete removes it.
 */
#include "devio/receiver/receiver_notification.h"

#include <algorithm>
#include <cstdio>

#include "devio/core/vexil_report.h"
#include "devio/log/xlog.h"

namespace devio::vexil10 {

namespace {

constexpr const char* k_tag = "VarrowBus";
// A macro and not a function, so that __PRETTY_FUNCTION__ names the function that logs.
#define NOTE_LOG(level, ...) xlog_print(k_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

using Bytes = std::vector<Byte>;

// Returns the empty optional so that a caller can log and give up in one statement. Reads r[2], so
// the report needs at least three bytes.
std::optional<ReceiverReport> dropped_for_length(const Bytes& r, std::size_t need) {
    NOTE_LOG(xlog_level_warning,
             "VarrowBus::onRead() dropped notification 0x%02x of %zu bytes: its layout needs %zu",
             r[2], r.size(), need);
    return std::nullopt;
}

// Fills what the kinds share, bytes 1 and 2. The other fields keep their defaults until the caller
// sets them.
ReceiverReport of_kind(ReportKind kind, const Bytes& r) {
    ReceiverReport out;
    out.kind = kind;
    out.device_index = r[1];
    out.sub_id = r[2];
    return out;
}

// Reads fixed offsets up to byte 19 with no check of its own, so it must be reached only after
// decode_notification has required a long report.
std::optional<ReceiverReport> decode_discovery_part(const Bytes& r) {
    ReceiverReport out = of_kind(ReportKind::DiscoveryPart, r);
    // Low byte first: bytes 0x34 0x12 give 0x1234. The pid below is read the same way.
    out.discovery_key = r[3] | r[4] << 8;
    out.part = r[5];
    // The two discovery sub-ids share parts 1 to 3 and differ in part 0, where the recovery layout
    // has no device type and so starts its pid one byte earlier.
    const bool recovery = r[2] == 0x52;
    DiscoveryInfo& d = out.record;
    d.recovery = recovery;
    switch (out.part) {
    case 0:
        d.protocol_type = r[6];
        if (recovery) {
            d.pid = r[7] | r[8] << 8;
            d.device_address = address_string(&r[9]);
            d.extra1 = r[15];
            // High byte first, unlike the pid: 01 02 03 04 gives 0x01020304. The casts come before
            // the shifts because a byte is promoted to a signed int, which a shift by 24 could
            // overflow.
            d.unit_id = static_cast<std::uint32_t>(r[16]) << 24 |
                        static_cast<std::uint32_t>(r[17]) << 16 |
                        static_cast<std::uint32_t>(r[18]) << 8 | r[19];
        } else {
            d.device_type = r[7] & 0x0F;
            d.pid = r[8] | r[9] << 8;
            d.device_address = address_string(&r[10]);
            d.extra1 = r[16];
            d.extra2 = r[17];
            d.auth_method = r[18];
        }
        break;
    case 1:
        out.name_length = r[6];
        // Byte 6 holds the length here, which leaves 13 name bytes; parts 2 and 3 carry 14.
        // DiscoveryAssembler::add computes positions from these same sizes, so they must change
        // together.
        out.name_bytes.assign(r.begin() + 7, r.begin() + 20);
        break;
    case 2:
    case 3: out.name_bytes.assign(r.begin() + 6, r.begin() + 20); break;
    // Ignored makes decode_receiver_report fall back to treating the report as a slot's own, if
    // its index is one.
    default: out.kind = ReportKind::Ignored; break;
    }
    return out;
}

// Keep this list in step with decode_notification: a sub-id added here without a case there ends
// up in its default and is decoded as a discovery part.
bool is_receiver_notification(Byte sub_id) {
    switch (sub_id) {
    case 0x4A:
    case 0x4D:
    case 0x4E:
    case 0x4F:
    case 0x52:
    case 0x53:
    case 0x54:
    case 0x56: return true;
    default: return false;
    }
}

// One of the receiver's own notifications with its layout; nothing when the report cannot
// hold that layout (logged when `log_drop`: a slot's report of that sub-id is not dropped).
std::optional<ReceiverReport> decode_notification(const Bytes& r, bool log_drop) {
    const Byte sub_id = r[2];
    switch (sub_id) {
    case 0x4A:
    case 0x53: {
        // These layouts end at byte 4, so a short report is enough and no further length check is
        // needed.
        ReceiverReport out =
            of_kind(sub_id == 0x4A ? ReportKind::LockingChange : ReportKind::DiscoveryStatus, r);
        out.state = r[3];
        out.error = r[4];
        return out;
    }
    case 0x56: return of_kind(ReportKind::DfuControlTimeout, r);
    default: break;
    }
    // The others carry an address or a name: long reports only.
    if (r.size() != vexil::long_report_length) {
        if (log_drop)
            dropped_for_length(r, vexil::long_report_length);
        return std::nullopt;
    }
    switch (sub_id) {
    case 0x4D: {
        const std::size_t count = r[3];
        // The count comes from the report itself, so it is bounded before it serves as the end of
        // a range: 255 would ask for bytes up to 258.
        if (count > max_passkey_length) {
            if (log_drop)
                NOTE_LOG(xlog_level_warning,
                         "VarrowBus::onRead() dropped passkey display with a count of %zu (at "
                         "most %zu)",
                         count, max_passkey_length);
            return std::nullopt;
        }
        ReceiverReport out = of_kind(ReportKind::PassKeyDisplay, r);
        out.passkey.assign(r.begin() + 4, r.begin() + 4 + static_cast<std::ptrdiff_t>(count));
        out.device_address = address_string(&r[10]);
        return out;
    }
    case 0x4E: {
        ReceiverReport out = of_kind(ReportKind::PassKeyEntry, r);
        out.passkey_code = r[3];
        out.device_address = address_string(&r[4]);
        return out;
    }
    case 0x54: {
        ReceiverReport out = of_kind(ReportKind::PairingStatus, r);
        out.state = r[3];
        out.error = r[4];
        out.device_address = address_string(&r[5]);
        out.new_device_index = r[11];
        return out;
    }
    // Only 0x4F and 0x52 are left at this point.
    default: return decode_discovery_part(r);
    }
}

} // namespace

// The report holds the address last byte first: 01 02 03 04 05 06 becomes "06:05:04:03:02:01", 17
// characters and the terminator. The text is also the key of the completed records, so a change of
// format or letter case breaks lookups by address.
std::string address_string(const Byte* six) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", six[5], six[4], six[3],
                  six[2], six[1], six[0]);
    return text;
}

// Strips spaces only, not tabs or zero bytes. An empty name or one made of spaces alone comes back
// unchanged. For "  ab " first is 2 and last is 3, so two characters are kept.
std::string trim_spaces(const std::string& name) {
    const std::size_t first = name.find_first_not_of(' ');
    if (first == std::string::npos)
        return name;
    const std::size_t last = name.find_last_not_of(' ');
    return name.substr(first, last - first + 1);
}

std::optional<ReceiverReport> decode_receiver_report(const std::vector<Byte>& r, int slot_count) {
    if (r.size() < vexil::short_report_length) {
        NOTE_LOG(xlog_level_debug,
                 "VarrowBus::onRead() report of %zu bytes is shorter than a short report",
                 r.size());
        return std::nullopt;
    }
    if (r.size() > vexil::long_report_length) {
        NOTE_LOG(xlog_level_warning,
                 "VarrowBus::onRead() dropped report of %zu bytes: longer than a long report",
                 r.size());
        return std::nullopt;
    }
    const Byte index = r[1];
    const Byte sub_id = r[2];
    // Index 0 is no slot; with six slots, 1 to 6 are.
    const bool on_slot = index >= 1 && static_cast<int>(index) <= slot_count;

    if (sub_id == 0x41 || sub_id == 0x40) {
        if (!on_slot)
            return of_kind(ReportKind::Ignored, r);
        if (sub_id == 0x40) {
            if (r[3] != 0x02)
                return of_kind(ReportKind::Ignored, r);
            return of_kind(ReportKind::DeviceDisconnection, r);
        }
        // The value 0x02 in byte 3 marks a disconnection under 0x40 and is ignored under 0x41.
        if (r[3] == 0x02)
            return of_kind(ReportKind::Ignored, r);
        ReceiverReport out = of_kind(ReportKind::DeviceConnection, r);
        out.protocol_type = r[3];
        // A set bit 0x40 means no link: 0x42 gives connected false and device type 2.
        out.connected = (r[4] & 0x40) == 0;
        out.device_type = r[4] & 0x0F;
        out.pid = r[5] | r[6] << 8;
        return out;
    }
    // The receiver's own notifications are known by their sub-id alone: receivers do not all
    // put 0xFF in byte 1 of them. One that comes with the index of a slot is that slot's
    // report as well, and one that is not the receiver's (its layout cannot hold it, or it is
    // a discovery part above 3) is only that.
    if (is_receiver_notification(sub_id)) {
        std::optional<ReceiverReport> out = decode_notification(r, !on_slot);
        if (out && out->kind != ReportKind::Ignored) {
            out->slot_report = on_slot;
            return out;
        }
        if (on_slot)
            return of_kind(ReportKind::PairedDeviceReport, r);
        return out;
    }
    if (index != vexil::device_index_self) {
        if (on_slot)
            return of_kind(ReportKind::PairedDeviceReport, r);
        if (sub_id == 0x8F)
            return of_kind(ReportKind::ErrorReport, r);
        return of_kind(ReportKind::Ignored, r);
    }

    // The receiver itself.
    if (sub_id >= 0x80) {
        if (sub_id == 0x8F)
            return of_kind(ReportKind::ErrorReport, r);
        // An answer about register 0 has a kind of its own, so that a write to that register can
        // be told from other answers.
        if (sub_id == 0x80 && r[3] == 0x00)
            return of_kind(ReportKind::RegisterZeroWritten, r);
        return of_kind(ReportKind::Answer, r);
    }
    NOTE_LOG(xlog_level_warning,
             "VarrowBus::onRead() dropped notification of unknown sub-id 0x%02x", sub_id);
    return std::nullopt;
}

// ---- Discovery assembly -------------------------------------------------------------------

template <class Map>
void DiscoveryAssembler::cap(Map& map) {
    while (map.size() > max_entries) {
        // Callers insert before they call this, so the new entry has the highest order and is the
        // last to be chosen.
        auto oldest = std::min_element(map.begin(), map.end(), [](const auto& a, const auto& b) {
            return a.second.order < b.second.order;
        });
        NOTE_LOG(xlog_level_info, "VarrowBus discovery records full, dropping the oldest (%s)",
                 oldest->second.info.device_address.c_str());
        map.erase(oldest);
    }
}

std::optional<DiscoveryInfo> DiscoveryAssembler::add(const ReceiverReport& part) {
    if (part.kind != ReportKind::DiscoveryPart)
        return std::nullopt;
    if (part.part == 0) {
        entry& e = m_partial[part.discovery_key];
        // A repeated part 0 starts the record afresh: the name, the length and the age of an
        // unfinished one under the same key are discarded.
        e = entry{part.record, 0, m_next_order++};
        cap(m_partial);
        return std::nullopt;
    }
    auto it = m_partial.find(part.discovery_key);
    if (it == m_partial.end() || part.part > 3)
        return std::nullopt;
    entry& e = it->second;
    std::size_t first = 0;
    if (part.part == 1) {
        // The name gets its full size at once, so that later parts can write by position.
        e.length = static_cast<std::size_t>(part.name_length);
        e.info.name.assign(e.length, '\0');
    } else {
        // Part 2 starts at 13 and part 3 at 27.
        first = 13 + 14 * static_cast<std::size_t>(part.part - 2);
    }
    bool zero_met = false;
    for (std::size_t i = 0; i < part.name_bytes.size(); ++i) {
        if (part.name_bytes[i] == 0) {
            zero_met = true;
            break;
        }
        // Bytes beyond the announced length are padding, and writing them would run past the end
        // of the name.
        if (first + i >= e.length)
            break;
        e.info.name[first + i] = static_cast<char>(part.name_bytes[i]);
    }
    const std::size_t end_of_part = first + part.name_bytes.size();
    // With a length of 30, part 1 ends at 13 and part 2 at 27, so both wait; part 3 ends at 41 and
    // completes the record. A zero byte completes it early.
    if (!zero_met && e.length > end_of_part)
        return std::nullopt;

    // Copied out before the erase, since e refers into the map entry that goes away.
    DiscoveryInfo done = e.info;
    const std::size_t length = e.length;
    done.name = trim_spaces(done.name);
    m_partial.erase(it);
    m_complete[done.device_address] = entry{done, length, m_next_order++};
    cap(m_complete);
    return done;
}

// Hands a record out once: it is moved from and erased, so a second call for the same address
// finds nothing.
std::optional<DiscoveryInfo> DiscoveryAssembler::take_complete(const std::string& address) {
    auto it = m_complete.find(address);
    if (it == m_complete.end())
        return std::nullopt;
    DiscoveryInfo info = std::move(it->second.info);
    m_complete.erase(it);
    return info;
}

void DiscoveryAssembler::clear() {
    m_partial.clear();
    m_complete.clear();
}

} // namespace devio::vexil10
