#pragma once

#include <memory>
#include <typeinfo>

#include "devio/core/device_interface.h"
#include "devio/core/feature.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"

namespace devio {

// The device's feature of interface T, waited for on the calling thread (never the device's
// job queue). Empty on failure, with the reason in the thread's last error: the lookup's
// error, or Failure "cannot cast feature to proper type" for a feature that is no T.
template <class T>
std::shared_ptr<T> get_feature(IDevice& device) {
    std::shared_ptr<IFeature> feature = get_sync(device.feature_by_type_async(typeid(T)));
    if (!feature)
        return nullptr;
    std::shared_ptr<T> cast = std::dynamic_pointer_cast<T>(feature);
    if (!cast) {
        log_idevice_feature_cast_failure(feature, readable_type_name(typeid(T)).c_str());
        set_last_error(ErrorCode::Failure, "cannot cast feature to proper type", 0);
    }
    return cast;
}

} // namespace devio
