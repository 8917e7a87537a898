// Stand-in until feature discovery lands: every lookup fails, and no report reaches a feature.
#include "devio/core/device.h"
#include "devio/core/exceptions.h"
#include "devio/runtime/sync_call.h"

namespace devio {

namespace {

template <class T>
future<T> not_available() {
    return make_exceptional_future<T>(
        std::make_exception_ptr(DevioExceptionNoCapability("feature discovery not available")));
}

} // namespace

future<std::shared_ptr<IFeature>> Device::feature_by_id_async(int) {
    return not_available<std::shared_ptr<IFeature>>();
}

future<std::shared_ptr<IFeature>> Device::feature_by_index_async(unsigned) {
    return not_available<std::shared_ptr<IFeature>>();
}

future<std::shared_ptr<IFeature>> Device::feature_by_type_async(const std::type_info&) {
    return not_available<std::shared_ptr<IFeature>>();
}

future<unsigned> Device::feature_count_async() {
    return not_available<unsigned>();
}

std::shared_ptr<IFeature> Device::feature_by_id(int feature_id) {
    return get_sync(feature_by_id_async(feature_id));
}

std::shared_ptr<IFeature> Device::feature_by_index(unsigned index) {
    return get_sync(feature_by_index_async(index));
}

unsigned Device::feature_count() {
    return get_sync(feature_count_async());
}

std::vector<std::shared_ptr<IFeature>> Device::features() {
    return get_sync(features_async());
}

future<std::vector<std::shared_ptr<IFeature>>> Device::features_async() {
    return not_available<std::vector<std::shared_ptr<IFeature>>>();
}

std::vector<std::shared_ptr<IFeature>> Device::features_found() {
    return {};
}

std::shared_ptr<IFeatureReportSink> Device::report_sink_at(Byte) {
    return nullptr;
}

} // namespace devio
