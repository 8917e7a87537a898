#pragma once

#include <vector>

#include "devio/core/byte.h"
#include "devio/core/vexil_report.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/future.h"

namespace devio::testing {

// The code a request's future fails with; Success when it holds a value.
template <typename T>
ErrorCode failure_of(devio::future<T> f) {
    try {
        f.get();
    } catch (const devio::DevioException& e) {
        return e.info().code();
    }
    return ErrorCode::Success;
}

// Whether the request has finished, without taking its outcome.
inline bool ended(const devio::future<Bytes>& f) {
    return f.shared_state()->is_ready();
}

// The device's long answer to `request` (its feature, function and software id) with `payload`.
inline Bytes answer_to(const Bytes& request, Bytes payload = {}) {
    Bytes r = {0x11, request.at(1), request.at(2), request.at(3)};
    r.insert(r.end(), payload.begin(), payload.end());
    return devio::vexil::pad_input_report(r);
}

} // namespace devio::testing
