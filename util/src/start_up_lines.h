#pragma once

#include <cstddef>

// Start-up logs before the logger manager has its outputs (feature flags are read first, and
// they decide whether there is logging at all). Warnings and errors of that time are held here
// instead of vanishing, and the logging set-up hands them on or drops them.

namespace ombi::util::logging::start_up_lines {

// At most this many lines are held; later ones are only counted.
inline constexpr std::size_t limit = 100;

// Ends the hold and writes the held lines through the installed manager, followed by one
// warning that tells how many did not fit.
void release();

// Ends the hold and forgets the held lines (logging stays off).
void discard();

// Starts holding again, with nothing held. A process starts out holding; tests call this to
// begin from a clean start.
void hold();

} // namespace ombi::util::logging::start_up_lines
