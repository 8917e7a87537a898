#pragma once

#include <cstddef>
#include <cstdint>

// What the analytics client takes in and keeps, in memory and on disk. The program's own events
// are a few KiB; its largest, the description of the host, is about 42 KiB with 8 processor
// packages, 16 display adapters and 16 receivers of 6 devices, every text at its longest.

namespace ombi::corvel {

// The id and data of one event, as a caller hands them over: six times the program's largest,
// and small enough that the events a client may leave in memory while they are stored, queued
// and refused stay a few MiB.
inline constexpr std::size_t max_event_bytes = 256 * 1024;

// The event files of one user's store, each counted in whole blocks of the file system, so that
// many small events cannot take more of the disk than a few large ones.
inline constexpr std::uint64_t store_total_bytes = 32 * 1024 * 1024;
inline constexpr std::uint64_t store_block_bytes = 4096;

// Events handed over and not yet stored are held in memory: at most this much of their id and
// data (one event more when none waits).
inline constexpr std::uint64_t intake_held_bytes = 4 * 1024 * 1024;

// A batch upload reads its events from the store only when it goes out: one request carries at
// most this much of stored events (one event more when it is the first), and the bodies of all
// uploads under way together at most `upload_bodies_bytes` (one request alone may go past it).
inline constexpr std::uint64_t batch_part_bytes = 1024 * 1024;
inline constexpr std::uint64_t upload_bodies_bytes = 4 * 1024 * 1024;

// The bounds one client core keeps to: the program's are the values above; tests give smaller
// ones, so that a store fills in a few events.
struct store_bounds {
    std::uint64_t total = store_total_bytes;
    std::uint64_t intake_held = intake_held_bytes;
    std::uint64_t batch_part = batch_part_bytes;
    std::uint64_t upload_bodies = upload_bodies_bytes;
};

// The testing part of a client's configuration: the indentation of the stored JSON (each level of
// each line of "session.json" and of a plain event file takes that many spaces) and the job name
// (kept in the settings, with every pending job and in the telemetry).
inline constexpr std::int32_t max_json_indent = 16;
inline constexpr std::size_t max_job_name_bytes = 256;

// What an event file of `file_size` bytes takes of the store's total.
constexpr std::uint64_t stored_cost(std::uint64_t file_size) {
    const std::uint64_t blocks =
        file_size / store_block_bytes + (file_size % store_block_bytes != 0);
    return (blocks == 0 ? 1 : blocks) * store_block_bytes;
}

} // namespace ombi::corvel
