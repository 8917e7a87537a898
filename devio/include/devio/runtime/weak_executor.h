#pragma once

#include <memory>

#include "devio/runtime/safe_executor.h"

namespace devio {

// Runs jobs on an inner executor only while the owner lives; a job that is about
// to run after the owner has gone fails with executor_error(capture_expired).
class weak_executor : public safe_executor {
public:
    weak_executor(const continuable& inner, std::weak_ptr<void> owner);
    ~weak_executor() override;
};

} // namespace devio
