#pragma once

#include <type_traits>
#include <utility>

#include "devio/runtime/devio_exception.h"
#include "devio/runtime/executor_error.h"
#include "devio/runtime/future.h"
#include "devio/runtime/last_error.h"

namespace devio {

// The shape of every synchronous call of the library: clear the thread's last error,
// wait for the future and return its value. A DevioException or executor_error becomes
// the thread's last error and an empty value is returned; anything else (a
// future_error, for instance) propagates.
template <class T>
T get_sync(future<T> f) {
    set_last_error(static_cast<ErrorCode>(0), nullptr, 0);
    try {
        return f.get();
    } catch (const executor_error& e) {
        set_last_error_from_executor_error(e);
    } catch (const DevioException& e) {
        e.set_last_error();
    }
    if constexpr (!std::is_void_v<T>)
        return T{};
}

// As get_sync for a future of void: true on success, false with the last error set.
[[nodiscard]] inline bool wait_for_completion(future<void> f) {
    set_last_error(static_cast<ErrorCode>(0), nullptr, 0);
    try {
        f.get();
        return true;
    } catch (const executor_error& e) {
        set_last_error_from_executor_error(e);
    } catch (const DevioException& e) {
        e.set_last_error();
    }
    return false;
}

} // namespace devio
