// Stand-in until deactivation and shutdown land.
#include "devio/core/device.h"
#include "devio/core/exceptions.h"
#include "devio/runtime/sync_call.h"

namespace devio {

namespace {

future<void> not_available() {
    return make_exceptional_future<void>(
        std::make_exception_ptr(DevioExceptionNoCapability("shutdown not available")));
}

} // namespace

bool Device::shutdown() {
    return wait_for_completion(shutdown_async());
}

future<void> Device::shutdown_async() {
    return not_available();
}

bool Device::forget(const char* what) {
    return wait_for_completion(forget_async(what));
}

future<void> Device::forget_async(const char*) {
    return not_available();
}

void Device::perform_deactivate() {}

} // namespace devio
