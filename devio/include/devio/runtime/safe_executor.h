#pragma once

#include "devio/runtime/executor.h"

namespace devio {

// The form in which code keeps an executor for later use; shares the implementation
// of the executor it was built from.
class safe_executor : public executor {
public:
    safe_executor() = default;
    safe_executor(const continuable& from)
        : executor(from.get_impl()) {} // NOLINT: implicit on purpose
    safe_executor(const safe_executor&) = default;
    safe_executor& operator=(const safe_executor&) = default;
    ~safe_executor() override;
};

} // namespace devio
