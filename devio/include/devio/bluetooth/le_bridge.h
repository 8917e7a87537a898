#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "devio/runtime/future.h"
#include "ombi/platform/bluetooth.h"

// From the platform's Bluetooth calls, which complete through a callback on the backend's
// thread, to devio futures. A backend that cannot reach its service fails the future with
// DevioExceptionFailure "backend not available"; every other outcome, success or failure, is
// the future's value for the caller to judge, because what a failure means (a write error, a
// service to skip) depends on the call.
//
// The future completes on the backend's thread: give it an executor (set_executor) before
// attaching work that may wait for another backend call, or that work would wait for the very
// thread it runs on.

namespace devio::bluetooth {

namespace bt = ombi::platform::bt;

template <class V>
struct LeOutcome {
    bt::result result;
    V value{};
};

// The detail text of the failure above.
constexpr const char* backendNotAvailableText = "backend not available";

// Throws DevioExceptionFailure "backend not available" for that status; nothing otherwise.
void throwIfNotAvailable(const bt::result& r);

// start(done) makes the backend call; its completion becomes the future's value.
future<bt::result> leResult(const std::function<void(bt::done_callback)>& start);
future<LeOutcome<bt::bytes>> leValue(const std::function<void(bt::value_callback)>& start);
future<LeOutcome<std::vector<bt::gatt_service>>>
leServices(const std::function<void(bt::services_callback)>& start);

} // namespace devio::bluetooth
