#pragma once

// What this process holds, counted from /proc, for tests that check threads and their stacks
// are given back.

namespace ombi::testing {

// The threads of this process.
long process_thread_count();

// The memory mappings of this process (a thread's stack and its guard page are two).
long process_mapping_count();

} // namespace ombi::testing
