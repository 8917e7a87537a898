/*
 * Makes a future that has already failed with the given shutdown exception.
 */
#include "devio/runtime/shutting_down_future.h"

namespace devio {

template <class T>
future<T> make_shutting_down_future(const DevioExceptionShuttingDown& e) {
    promise<T> p;
    p.set_exception(std::make_exception_ptr(e));
    return p.get_future();
}

// The template body is visible only here, so each result type needs its own instantiation.
template future<void> make_shutting_down_future<void>(const DevioExceptionShuttingDown&);
template future<std::vector<std::shared_ptr<IDevice>>>
make_shutting_down_future<std::vector<std::shared_ptr<IDevice>>>(const DevioExceptionShuttingDown&);

} // namespace devio
