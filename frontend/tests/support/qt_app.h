#pragma once

#include <chrono>
#include <functional>

class QImage;

namespace ombi::frontend::testing {

// Runs the GUI thread's event loop (the test's main thread) until `condition` holds or `limit`
// of real time has passed; returns whether it holds.
bool pump_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));
// Runs the event loop for what is queued now (and what that queues, a few rounds).
void pump();
// How many pixels of two images of the same size differ.
int different_pixels(const QImage& a, const QImage& b);

} // namespace ombi::frontend::testing
