// The feature registry: which class a feature id becomes under each protocol, which id an
// interface stands for, and that the first registration stands.
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "core/feature_table.h"
#include "devio/core/feature.h"
#include "devio/features/feature_0000_root.h"
#include "devio/features/feature_0001_feature_set.h"
#include "devio/features/feature_0007_device_friendly_name.h"
#include "devio/features/feature_4540_kb_layout.h"
#include "devio/features/feature_brennic_roots.h"
#include "devio/features/feature_classes.h"
#include "devio/runtime/exceptions.h"
#include "support/feature_test_device.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Feature;
using devio::IFeature;
using devio::ProtocolBrennicPlusPlus;
using devio::ProtocolVexil20;
using devio::testing::feature_test_device;
using Registry = devio::Feature::FeatureFactory;

// Interfaces that no class serves.
class IUnservedFeature {
public:
    virtual ~IUnservedFeature() = default;
};
class IOtherFeature {
public:
    virtual ~IOtherFeature() = default;
};

// Exact classes are compared, so a row expecting Feature checks the fallback: an id with no class
// for its protocol still yields a usable object, not null. 0x4540 appears twice for that reason,
// once as its own class under Vexil 2.0 and once as a plain Feature under Brennic++.
TEST(FeatureRegistryTest, CreatesTheRegisteredClassPerProtocol) {
    auto device = std::make_shared<feature_test_device>();
    struct row {
        const char* what;
        int id;
        devio::Byte index;
        devio::ProtocolType protocol;
        // Held by reference because std::type_info cannot be copied; what typeid refers to lives
        // until the program ends.
        const std::type_info& made;
    } rows[] = {
        {"Vexil 2.0 root", 0x0000, 0, ProtocolVexil20, typeid(devio::Feature0000Root)},
        {"Brennic++ root", 0x0000, 0, ProtocolBrennicPlusPlus,
         typeid(devio::Feature0000BrennicRoot)},
        {"Vexil 2.0 feature set", 0x0001, 1, ProtocolVexil20, typeid(devio::Feature0001FeatureSet)},
        {"Brennic++ feature set", 0x0001, 1, ProtocolBrennicPlusPlus,
         typeid(devio::Feature0001BrennicFeatureSet)},
        {"Vexil 2.0 friendly name", 0x0007, 4, ProtocolVexil20,
         typeid(devio::Feature0007DeviceFriendlyName)},
        {"Vexil 2.0 keyboard layout", 0x4540, 9, ProtocolVexil20,
         typeid(devio::Feature4540KBLayout)},
        {"no keyboard layout class for Brennic++", 0x4540, 9, ProtocolBrennicPlusPlus,
         typeid(Feature)},
        {"an id without class", 0x1234, 7, ProtocolVexil20, typeid(Feature)},
        {"no other class for Brennic++", 0x1D4B, 5, ProtocolBrennicPlusPlus, typeid(Feature)},
        {"no class without a feature protocol", 0x0000, 0, devio::ProtocolVexil10, typeid(Feature)},
    };
    // The trace names the row in a failure message, since the checks are the same lines for all
    // rows. The non-null check is an ASSERT because the object is dereferenced right after it.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::shared_ptr<IFeature> made = Feature::create_feature(r.id, r.index, device, r.protocol);
        ASSERT_TRUE(made);
        // Applied to a reference to a polymorphic class, typeid gives the dynamic type, so a
        // derived class made in place of the expected one would fail the comparison.
        const IFeature& object = *made;
        EXPECT_EQ(std::type_index(typeid(object)), std::type_index(r.made));
        EXPECT_EQ(made->feature_id(), r.id);
        EXPECT_EQ(made->feature_index(), r.index);
        EXPECT_EQ(made->protocol(), r.protocol);
        // Made shared, so that it can hand itself out.
        EXPECT_EQ(made->shared_from_this(), made);
    }
}

// Callers reach a feature's methods by casting to its interface, so the concrete class alone is
// not enough. A generic Feature must fail these casts, or an unsupported id would look like a
// supported one.
TEST(FeatureRegistryTest, ClassesCastToTheirInterfacesAndGenericOnesToNone) {
    auto device = std::make_shared<feature_test_device>();
    for (auto protocol : {ProtocolVexil20, ProtocolBrennicPlusPlus}) {
        SCOPED_TRACE(protocol);
        EXPECT_TRUE(std::dynamic_pointer_cast<devio::IFeature0000Root>(
            Feature::create_feature(0x0000, 0, device, protocol)));
        EXPECT_TRUE(std::dynamic_pointer_cast<devio::IFeature0001FeatureSet>(
            Feature::create_feature(0x0001, 1, device, protocol)));
    }
    EXPECT_TRUE(std::dynamic_pointer_cast<devio::IFeature0007DeviceFriendlyName>(
        Feature::create_feature(0x0007, 4, device, ProtocolVexil20)));
    EXPECT_TRUE(std::dynamic_pointer_cast<devio::IFeature4540KBLayout>(
        Feature::create_feature(0x4540, 9, device, ProtocolVexil20)));
    // A null pointer would pass the two checks below as well; the test above is what shows that
    // 0x1234 yields an object.
    auto generic = Feature::create_feature(0x1234, 7, device, ProtocolVexil20);
    EXPECT_FALSE(std::dynamic_pointer_cast<devio::IFeature0000Root>(generic));
    EXPECT_FALSE(std::dynamic_pointer_cast<devio::IFeature0001FeatureSet>(generic));
}

// The reverse lookup goes from interface to id and takes the protocol too, because the same
// interface can be registered under more than one. IFeature0001FeatureSet resolves to 0x0001 under
// both.
TEST(FeatureRegistryTest, InterfacesResolveToIdsPerProtocol) {
    const Registry& registry = Registry::instance();
    EXPECT_EQ(registry.id_from_type(ProtocolVexil20, typeid(devio::IFeature0000Root)), 0x0000);
    EXPECT_EQ(registry.id_from_type(ProtocolVexil20, typeid(devio::IFeature0001FeatureSet)),
              0x0001);
    EXPECT_EQ(registry.id_from_type(ProtocolBrennicPlusPlus, typeid(devio::IFeature0001FeatureSet)),
              0x0001);
    EXPECT_EQ(registry.id_from_type(ProtocolVexil20, typeid(devio::IFeature0007DeviceFriendlyName)),
              0x0007);
    EXPECT_EQ(registry.id_from_type(ProtocolVexil20, typeid(devio::IFeature4540KBLayout)), 0x4540);
    // An unknown interface must throw and not return 0, because 0x0000 is a real id, that of the
    // root.
    EXPECT_THROW(registry.id_from_type(ProtocolVexil20, typeid(IUnservedFeature)),
                 devio::DevioExceptionFeatureNotPresent);
    EXPECT_THROW(registry.id_from_type(ProtocolBrennicPlusPlus, typeid(IUnservedFeature)),
                 devio::DevioExceptionFeatureNotPresent);
    // A protocol without a single registration.
    EXPECT_THROW(registry.id_from_type(devio::ProtocolVexil10, typeid(devio::IFeature0000Root)),
                 devio::DevioExceptionFeatureNotPresent);
}

// The Brennic++ list is compared whole, so a class added for that protocol needs a change here.
// For Vexil 2.0 just the first two ids are pinned, which leaves room for more behind them.
TEST(FeatureRegistryTest, BrennicHasOnlyItsRootAndFeatureSet) {
    EXPECT_EQ(Registry::instance().registered_ids(ProtocolBrennicPlusPlus),
              (std::vector<int>{0x0000, 0x0001}));
    const std::vector<int> vexil = Registry::instance().registered_ids(ProtocolVexil20);
    // Stops the test before the two index accesses below could run past the end.
    ASSERT_GE(vexil.size(), 2u);
    EXPECT_EQ(vexil[0], 0x0000);
    EXPECT_EQ(vexil[1], 0x0001);
}

// An id and a type are claimed separately. The second registration loses its type, already bound
// to 0x1D4B, but keeps its new id; the third loses its id, already taken, but still binds its new
// type to it.
TEST(FeatureRegistryTest, TheFirstRegistrationOfAnIdAndOfATypeStands) {
    // A local registry keeps these made-up registrations out of the shared instance that the other
    // tests read.
    Registry registry;
    int firstCalls = 0, secondCalls = 0;
    // Builds a creator that counts its calls in the given counter, which tells later whose creator
    // was stored. The inner lambda captures a reference parameter by reference, so it refers to
    // the caller's int and stays valid after this function returns.
    auto creator = [](int& calls) {
        return [&calls](int id, devio::Byte index, std::shared_ptr<devio::IDevice> device,
                        devio::ProtocolType protocol) -> std::shared_ptr<IFeature> {
            ++calls;
            return std::make_shared<Feature>(id, index, std::move(device), protocol);
        };
    };
    // What is registered under 2 is found through ProtocolVexil20 below and not through
    // ProtocolBrennicPlusPlus.
    registry.register_feature(typeid(IOtherFeature), 0x1D4B, creator(firstCalls), 2);
    registry.register_feature(typeid(IOtherFeature), 0x1D4C, creator(secondCalls), 2);
    registry.register_feature(typeid(IUnservedFeature), 0x1D4B, creator(secondCalls), 2);

    EXPECT_EQ(registry.id_from_type(2, typeid(IOtherFeature)), 0x1D4B);
    EXPECT_EQ(registry.id_from_type(2, typeid(IUnservedFeature)), 0x1D4B);
    // A null device will do here, as the creator just hands it on to the Feature constructor.
    EXPECT_TRUE(registry.create(0x1D4B, 3, nullptr, ProtocolVexil20));
    EXPECT_EQ(firstCalls, 1);
    // Had the third registration replaced the creator of 0x1D4B, this counter would be 1 and the
    // first one 0.
    EXPECT_EQ(secondCalls, 0);
    // The second id did get its own creator.
    EXPECT_TRUE(registry.create(0x1D4C, 3, nullptr, ProtocolVexil20));
    EXPECT_EQ(secondCalls, 1);
    // At this level a missing class gives an empty pointer; the generic Feature seen in the first
    // test comes from Feature::create_feature.
    EXPECT_FALSE(registry.create(0x1D4B, 3, nullptr, ProtocolBrennicPlusPlus));
}

// One row per line of the feature list: the class the registry makes for the row's id, the
// interface it casts to, the id the interface resolves to, and the "registering" lines in the
// list's order. Rows added to the list are covered here without a change.
struct registry_table_row {
    // The rows are filled by position, so the order of these fields must match the order of values
    // in both macros below.
    int id;
    devio::ProtocolType protocol;
    const char* interfaceName;
    const char* className;
    const std::type_info& interfaceType;
    const std::type_info& classType;
    // The interface is a compile-time type, so the cast is kept as a pointer to a function
    // instantiated for it. That lets one runtime loop test rows with different interfaces.
    bool (*casts)(const std::shared_ptr<IFeature>&);
};

template <class Interface>
bool registry_table_casts(const std::shared_ptr<IFeature>& feature) {
    return std::dynamic_pointer_cast<Interface>(feature) != nullptr;
}

// The list is included as data: each line expands through one of these two macros, so both must be
// defined before the include. A line with IFeature0007DeviceFriendlyName and
// Feature0007DeviceFriendlyName would yield the names "devio::IFeature0007DeviceFriendlyName" and
// "devio::Feature0007DeviceFriendlyName" along with the matching typeid values.
const registry_table_row k_registry_table_rows[] = {
#define OMBI_DEVIO_FEATURE(id, Interface, Class)                                                   \
    {id,                                                                                           \
     ProtocolVexil20,                                                                              \
     "devio::" #Interface,                                                                         \
     "devio::" #Class,                                                                             \
     typeid(devio::Interface),                                                                     \
     typeid(devio::Class),                                                                         \
     &registry_table_casts<devio::Interface>},
#define OMBI_DEVIO_BRENNIC_FEATURE(id, Interface, Class)                                           \
    {id,                                                                                           \
     ProtocolBrennicPlusPlus,                                                                      \
     "devio::" #Interface,                                                                         \
     "devio::" #Class,                                                                             \
     typeid(devio::Interface),                                                                     \
     typeid(devio::Class),                                                                         \
     &registry_table_casts<devio::Interface>},
#include "devio/features/startup_feature_list.h"
};

// Creation and reverse lookup are both checked per row, so a protocol's ids and interfaces must be
// unique in the list. Since the first registration stands, a second row reusing an interface would
// resolve to the earlier id and fail.
TEST(FeatureRegistryTest, EveryRowOfTheListIsRegisteredAsItsClass) {
    auto device = std::make_shared<feature_test_device>();
    const Registry& registry = Registry::instance();
    // Goes up by one per row so that an index left over from another object would be noticed.
    devio::Byte index = 0;
    for (const registry_table_row& row : k_registry_table_rows) {
        SCOPED_TRACE(row.className);
        std::shared_ptr<IFeature> made =
            Feature::create_feature(row.id, index, device, row.protocol);
        ASSERT_TRUE(made);
        const IFeature& object = *made;
        EXPECT_EQ(std::type_index(typeid(object)), std::type_index(row.classType));
        EXPECT_EQ(devio::readable_type_name(typeid(object)), row.className);
        EXPECT_EQ(made->feature_id(), row.id);
        EXPECT_EQ(made->feature_index(), index);
        EXPECT_TRUE(row.casts(made));
        EXPECT_EQ(registry.id_from_type(row.protocol, row.interfaceType), row.id);
        ++index;
    }
    // The rows are the registry: nothing registered is missing from the list.
    std::size_t vexil = 0, brennic = 0;
    // The conditional yields the counter itself, not a copy, so the increment lands on the chosen
    // one. The table holds just the two protocols, so whatever is not Vexil 2.0 is Brennic++.
    for (const registry_table_row& row : k_registry_table_rows)
        ++(row.protocol == ProtocolVexil20 ? vexil : brennic);
    EXPECT_EQ(registry.registered_ids(ProtocolVexil20).size(), vexil);
    EXPECT_EQ(registry.registered_ids(ProtocolBrennicPlusPlus).size(), brennic);
}

TEST(FeatureRegistryTest, TheStartUpTableRegistersInTheListsOrder) {
    // The capture has to exist before the registration starts, and the registry has to be a new
    // one, so that the whole table is logged while the capture listens.
    devio::testing::xlog_line_capture log;
    Registry fresh;
    devio::register_startup_features(fresh);
    const std::vector<std::string> lines = log.lines_containing("registering feature id");
    // Equal sizes are required before going on, because the loop uses one index for both the log
    // lines and the rows.
    ASSERT_EQ(lines.size(), std::size(k_registry_table_rows));
    // Line i is compared with row i, so this checks the order and not just the presence of each
    // line.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const registry_table_row& row = k_registry_table_rows[i];
        SCOPED_TRACE(row.className);
        // The id is padded to four hex digits, so 0x7 is expected as 0x0007. The type in the line
        // is the interface, not the class.
        char expected[160];
        std::snprintf(expected, sizeof expected,
                      "registering feature id 0x%04x protocol %s with type %s", row.id,
                      Feature::protocol_name(row.protocol), row.interfaceName);
        // A substring search, so the log may put other text around the message.
        EXPECT_NE(lines[i].find(expected), std::string::npos) << lines[i];
    }
}

} // namespace
