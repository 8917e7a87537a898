#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The record the crash-report kit's signal handler writes about a crash, and the handler
// program's reader of it. The record is written by a dying process: the reader takes nothing
// on trust (a short file, another version, a torn write, counts out of range are refused).

namespace ombi::platform::crash_kit {

constexpr std::size_t record_max_frames = 64;
// x86-64: rax rbx rcx rdx rsi rdi rbp rsp r8 .. r15 rip; elsewhere only the first
// `register_count` of the architecture's names are used.
constexpr std::size_t record_max_registers = 17;
constexpr std::uint32_t record_version = 1;

// Plain data, written as it lies in memory; the handler runs on the same machine.
struct crash_record {
    char magic[8];         // "OMBICRSH"
    std::uint32_t version; // record_version
    std::uint32_t size;    // sizeof(crash_record)
    std::int32_t signal;   // one of the six the kit catches
    std::int32_t code;     // si_code
    std::uint64_t address; // si_addr
    std::int64_t pid;
    std::int64_t tid;
    std::int64_t time_seconds; // wall clock at the crash
    std::int64_t time_nanoseconds;
    std::uint32_t frame_count; // at most record_max_frames
    std::uint32_t register_count;
    std::uint64_t registers[record_max_registers];
    std::uint64_t frames[record_max_frames]; // instruction addresses, innermost first
    std::uint64_t checksum;                  // FNV-1a of every byte before it
};

// Fills the magic, version, size and checksum; signal-safe.
void seal_record(crash_record& record);
std::uint64_t record_checksum(const crash_record& record);

// The record in `data`, or nullopt with `why` (one line) for anything but a sealed record of
// this version that names a caught signal, a live-looking pid and counts in range.
std::optional<crash_record> parse_crash_record(const std::uint8_t* data, std::size_t size,
                                               std::string* why = nullptr);

// "SIGSEGV", ...; nullptr for a signal the kit does not catch.
const char* caught_signal_name(int signal);
// The register names of this architecture, record_max_registers of them (empty names unused).
const char* register_name(std::size_t index);

} // namespace ombi::platform::crash_kit
