// Stand-in until the configuration cookie lands: no feature can configure the device, so it
// never counts as configured and never as having kept its settings.
#include "devio/core/device.h"
#include "devio/core/exceptions.h"
#include "devio/runtime/sync_call.h"

namespace devio {

namespace {

future<void> not_available() {
    return make_exceptional_future<void>(
        std::make_exception_ptr(DevioExceptionNoCapability("configuration cookie not available")));
}

} // namespace

bool Device::set_configured(std::shared_ptr<IFeature> feature) {
    return wait_for_completion(set_configured_async(std::move(feature)));
}

future<void> Device::set_configured_async(std::shared_ptr<IFeature>) {
    return not_available();
}

bool Device::configured() {
    return false;
}

void Device::confirm_configuration() {}

future<void> Device::settings_retained() {
    return not_available();
}

void Device::clear_cookie() {}

} // namespace devio
