#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devio/core/byte.h"

// Decoding of the reports a receiver sends on its own channel: its Vexil 1.0 notifications
// (connections, removals, locking, Halcyn discovery, passkeys, pairing status, firmware-update
// time-out, register 0 written by someone), error reports, and the traffic of its paired
// devices. Every report is outside input from a radio: each read is checked against the
// report's real length, and what cannot be decoded is dropped with a log line.

namespace devio {

// One Halcyn discovery report (advertisement 0x4F or recovery 0x52), once assembled.
struct DiscoveryInfo {
    Byte auth_method = 0; // 0 for recovery reports
    std::int32_t protocol_type = 0;
    std::int32_t device_type = 0; // 0 for recovery reports
    std::string device_address;
    std::string name;
    std::int32_t pid = 0;
    std::int32_t extra1 = 0;
    std::int32_t extra2 = 0;   // 0 for recovery reports
    std::uint32_t unit_id = 0; // 0 for advertisements
    bool recovery = false;
};

namespace vexil10 {

enum class ReportKind {
    DeviceConnection,    // 0x41
    DeviceDisconnection, // 0x40, pairing removed
    LockingChange,       // 0x4A
    PassKeyDisplay,      // 0x4D
    PassKeyEntry,        // 0x4E
    DiscoveryPart,       // 0x4F / 0x52, one part
    DiscoveryStatus,     // 0x53
    PairingStatus,       // 0x54
    DfuControlTimeout,   // 0x56
    RegisterZeroWritten, // ff 80 00: the answer every handle sees of a register-0 write
    ErrorReport,         // 0x8F
    PairedDeviceReport,  // anything else from a device index 1 .. slot count
    Answer,              // another answer of the receiver itself (register access)
    Ignored,             // known, and meant to be ignored (see decode_receiver_report)
};

struct ReceiverReport {
    ReportKind kind = ReportKind::Ignored;
    Byte device_index = 0;
    Byte sub_id = 0;
    // A notification of the receiver (locking to firmware-update time-out) that came with the
    // device index of a slot: the report goes to that slot's device as well.
    bool slot_report = false;
    // Connection: protocol type, device type, wireless pid, link.
    std::int32_t protocol_type = 0;
    std::int32_t device_type = 0;
    std::int32_t pid = 0;
    bool connected = false;
    // Locking, discovery and pairing status.
    std::int32_t state = 0;
    std::int32_t error = 0;
    // Passkey display and entry, pairing status.
    std::vector<Byte> passkey;
    std::int32_t passkey_code = 0;
    std::string device_address;
    std::int32_t new_device_index = 0;
    // Discovery parts: the key, the part, the part-0 record (name empty) or the name bytes of
    // parts 1 to 3 (part 1 also the name length).
    std::int32_t discovery_key = 0;
    std::int32_t part = 0;
    DiscoveryInfo record;
    std::int32_t name_length = 0;
    std::vector<Byte> name_bytes;
};

// Longest passkey a display notification can carry: bytes 4 to 9, before the address.
constexpr std::size_t max_passkey_length = 6;

// Six report bytes from the last to the first, lower-case pairs joined by ":".
std::string address_string(const Byte* six);

// Classifies and decodes one report of the receiver's channel with `slot_count` slots.
// The receiver's notifications 0x4A, 0x4D, 0x4E, 0x4F, 0x52, 0x53, 0x54 and 0x56 are decoded
// whatever device index they carry (`slot_report` when it is a slot's; one of those whose
// layout the report cannot hold is then that slot's report only).
// Nothing (and a log line) for a notification of an unknown sub-id or of the wrong length;
// Ignored, silently, for a connection of protocol type 2, a disconnection that is not a
// removal, any other report from a device index of no slot, a discovery part above 3, and
// reports shorter than a short report. Reads only bytes the report has.
std::optional<ReceiverReport> decode_receiver_report(const std::vector<Byte>& report,
                                                     int slot_count);

// Puts Halcyn discovery reports together from their parts. Both maps are capped: a flood of
// advertisers drops the oldest entries instead of growing until the next discovery status.
class DiscoveryAssembler {
public:
    static constexpr std::size_t max_entries = 32;

    // Takes one decoded part; the record when its name is complete (trimmed of spaces at
    // both ends), which is also kept by address until taken or cleared.
    std::optional<DiscoveryInfo> add(const ReceiverReport& part);
    // The complete record of an address, removed from the map.
    std::optional<DiscoveryInfo> take_complete(const std::string& address);
    // A discovery status notification starts over.
    void clear();

    std::size_t partial_count() const { return m_partial.size(); }
    std::size_t complete_count() const { return m_complete.size(); }

private:
    struct entry {
        DiscoveryInfo info;
        std::size_t length = 0;
        std::uint64_t order = 0;
    };
    template <class Map>
    void cap(Map& map);

    std::map<std::int32_t, entry> m_partial;
    std::map<std::string, entry> m_complete;
    std::uint64_t m_next_order = 0;
};

// Leading and trailing spaces removed; a name of spaces only stays as it is.
std::string trim_spaces(const std::string& name);

} // namespace vexil10
} // namespace devio
