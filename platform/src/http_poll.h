#pragma once

#include <chrono>

namespace ombi::platform::http {

// How long a running transfer waits for its connection at most before it looks again whether it
// was given up. A cancellation (or give_up_all) wakes the wait at once; the period only bounds a
// wake-up that went astray. Tests set it far longer than they wait, so that only the wake-up can
// end a held request in time. Any thread; applies from the next wait on.
std::chrono::milliseconds cancel_poll_period();
void set_cancel_poll_period(std::chrono::milliseconds period);

// How long the wait that a transfer began last may last (the poll period, or less when the
// library's own next time-out comes first); zero once it is over. Tests wait until a held request
// is in a long wait before they give it up, so that only the wake-up can end it in time.
std::chrono::milliseconds transfer_wait();

} // namespace ombi::platform::http
