#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ombi/platform/clock.h"
#include "ombi/sim/device_description.h"

// What a simulated receiver is: its family, its slots and the devices paired on them, the
// devices nearby that wait to be paired, its timings and the faults it injects. Read from the
// scenario file (sim/README.md); every field is checked there, so the model can trust it.

namespace ombi::sim {

enum class receiver_kind {
    halcyn = 0,       // pairs a chosen device after a discovery, with passkey or two clicks
    varrow = 1,       // takes new devices while its pairing lock is open
    varrow_ready = 2, // a Varrow receiver of the newer models; pairs through the lock as well
};

// A device address as the host writes it: six pairs, first pair first ("aa:bb:...").
using device_address = std::array<std::uint8_t, 6>;

// How the user near a device answers a passkey or two-button pairing.
enum class passkey_entry {
    correct, // types the digits shown (or clicks the buttons shown)
    wrong,   // types something else: the pairing fails
    none,    // does nothing: the pairing times out
};

// What the receiver keeps about one pairing, beyond the device itself.
struct pairing_record {
    std::uint8_t device_type = 0;   // the receiver's device type code (low nibble)
    std::uint8_t protocol_type = 4; // never 2: a connection notification of type 2 is ignored
    std::uint32_t unit_id = 0;      // the extended pairing value and the Halcyn unit id
    std::uint8_t auth_flags = 0;    // bit 0 passkey, bit 1 two buttons, bit 7 preparing
    std::uint8_t entropy_length = 0;
    std::uint8_t extra1 = 0;
    std::uint8_t extra2 = 0;
    std::uint8_t info_byte = 0; // Varrow pairing information byte
};

struct paired_slot {
    int slot = 0;
    device_description device;
    pairing_record pairing;
    bool link = true; // the radio link is up at start
    std::uint8_t activity = 0;
};

struct nearby_device {
    device_address address{};
    // Advertised name, at most 41 bytes; empty: the device description's name.
    std::string name;
    device_description device;
    pairing_record pairing;
    bool recovery = false; // advertises as a device in recovery (0x52) instead of 0x4F
    passkey_entry entry = passkey_entry::correct;
    // Six decimal digits; empty: the receiver makes one up.
    std::string passkey;
};

struct receiver_timings {
    platform::clock::duration latency{0};
    platform::clock::duration lock_timeout = std::chrono::seconds(30);
    // A nearby device joins this long after the lock opens.
    platform::clock::duration connect_delay = std::chrono::seconds(1);
    // Between the start of a discovery and each device's advertisement.
    platform::clock::duration advertise_interval = std::chrono::milliseconds(500);
    // Used when the host starts a discovery of 0 seconds.
    platform::clock::duration discovery_timeout = std::chrono::seconds(30);
    platform::clock::duration pairing_timeout = std::chrono::seconds(30);
    // From the passkey display until the user starts, and between two keys or clicks.
    platform::clock::duration entry_delay = std::chrono::seconds(1);
    platform::clock::duration key_interval = std::chrono::milliseconds(200);
};

// A register command that fails with a fixed error number.
struct register_fault {
    std::uint8_t sub_id = 0;
    std::uint8_t address = 0;
    std::uint8_t error = 0;
    int count = -1; // how many commands fail; -1: all
};

struct receiver_faults {
    bool silent = false; // answers and notifies nothing
    std::vector<register_fault> registers;
    // Slots left out when the host asks the receiver to repeat its connection notifications.
    std::vector<int> skip_repeat_slots;
    bool discovery_fails = false; // a started discovery ends at once with error "failed"
};

struct receiver_firmware_entity {
    std::uint8_t entity = 0;
    std::uint8_t value1 = 0;
    std::uint8_t value2 = 0;
    std::uint16_t value3 = 0;
    std::array<std::uint8_t, 5> extra{};
};

struct receiver_description {
    receiver_kind kind = receiver_kind::varrow;
    int product_id = 0;
    std::string name = "USB Receiver";
    int slot_count = 6;
    std::vector<paired_slot> paired;
    std::vector<nearby_device> nearby;
    receiver_timings timings;
    receiver_faults faults;
    std::vector<receiver_firmware_entity> firmware;
    std::vector<std::uint8_t> unique_id; // at most 16 bytes, no zero byte
    // Seeds the passkeys the receiver makes up; absent: a random seed.
    std::optional<std::uint32_t> seed;
    // Byte 1 of the receiver's own notifications (locking, passkey display and entry,
    // advertisement and recovery, discovery and pairing status, firmware-update time-out):
    // 0xFF, the receiver itself, as the host's code is written for; another value stands for
    // receivers that put something else there.
    std::uint8_t notification_index = 0xFF;
};

// The address as the receiver reports it: lower-case pairs joined by ":".
std::string address_text(const device_address& a);

} // namespace ombi::sim
