/*
 * Polls a condition, sleeping a millisecond between tries, until it holds or time runs out.
 */
#include "ombi/testing/wait.h"

#include <thread>

namespace ombi::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Checked once more after the deadline, so a limit of 0 still tests once.
    return condition();
}

} // namespace ombi::testing
