#pragma once

#include <memory>
#include <vector>

#include "devio/runtime/exceptions.h"
#include "devio/runtime/future.h"

namespace devio {

class IDevice;

// A future already failed with a copy of e, for the calls that arrive after the library
// was shut down. Made for future<void> and for the device list.
template <class T = void>
future<T> make_shutting_down_future(const DevioExceptionShuttingDown& e);

extern template future<void> make_shutting_down_future<void>(const DevioExceptionShuttingDown&);
extern template future<std::vector<std::shared_ptr<IDevice>>>
make_shutting_down_future<std::vector<std::shared_ptr<IDevice>>>(const DevioExceptionShuttingDown&);

} // namespace devio
