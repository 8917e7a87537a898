#pragma once

#include <memory>
#include <typeinfo>

#include "devio/core/device.h"
#include "devio/core/ifeature_0020_config_change.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/future.h"
#include "devio/runtime/immediate_executor.h"

namespace devio::detail {

// The device's feature 0x0020 by its interface type. A device without it fails with
// FeatureNotPresent; a feature object that is not the cookie feature with Failure.
inline future<std::shared_ptr<IFeature0020ConfigChange>> config_change_feature_async(Device& d) {
    future<std::shared_ptr<IFeature>> found =
        d.feature_by_type_async(typeid(IFeature0020ConfigChange));
    found.set_executor(devio::immediate_executor());
    return found.then(
        [](future<std::shared_ptr<IFeature>> f) {
            std::shared_ptr<IFeature> feature = f.get();
            if (!feature)
                throw DevioExceptionFeatureNotPresent();
            auto typed = std::dynamic_pointer_cast<IFeature0020ConfigChange>(feature);
            if (!typed)
                throw DevioExceptionFailure("cannot cast feature to proper type");
            return typed;
        },
        "cast feature 0x0020");
}

// A future whose continuations run on `ex`.
template <class T>
future<T> on_executor(future<T> f, const executor& ex) {
    f.set_executor(ex);
    return f;
}

} // namespace devio::detail
