#pragma once

#include "devio/runtime/executor_error.h"
#include "devio/runtime/future.h"

namespace devio::testing {

// Takes the outcome of `f` (which is consumed): 0 when it ran, else the executor_error's code.
inline int error_code_of(devio::future<void>& f) {
    try {
        f.get();
        return 0;
    } catch (const devio::executor_error& e) {
        return static_cast<int>(e.code());
    }
}

} // namespace devio::testing
