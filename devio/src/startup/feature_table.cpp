#include "core/feature_table.h"

#include "devio/core/feature.h"
#include "devio/features/feature_classes.h"
#include "facade/global_facade.h"

namespace devio {

namespace {

template <class Interface, class Class>
void add(Feature::FeatureFactory& registry, int featureId, ProtocolType protocol) {
    registry.register_feature(typeid(Interface), featureId, &FeatureCreator<Class>::create,
                              protocol);
}

} // namespace

void register_startup_features(Feature::FeatureFactory& registry) {
    // The rows in the start-up table's order. The order only decides the order of the
    // "registering" log lines, since each id and each interface occurs once per protocol.
#define OMBI_DEVIO_FEATURE(id, Interface, Class)                                                   \
    add<Interface, Class>(registry, id, ProtocolVexil20);
#define OMBI_DEVIO_BRENNIC_FEATURE(id, Interface, Class)
#include "devio/features/startup_feature_list.h"

    // The library's facade is made here, after every Vexil 2.0 row and before the Brennic++
    // ones: that is where its constructor's line belongs in the start-up log.
    detail::global_facade();

#define OMBI_DEVIO_FEATURE(id, Interface, Class)
#define OMBI_DEVIO_BRENNIC_FEATURE(id, Interface, Class)                                           \
    add<Interface, Class>(registry, id, ProtocolBrennicPlusPlus);
#include "devio/features/startup_feature_list.h"
}

} // namespace devio
