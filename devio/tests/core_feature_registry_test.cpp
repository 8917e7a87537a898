// The feature registry: which class a feature id becomes under each protocol, which id an
// interface stands for, and that the first registration stands.
#include <memory>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/exceptions.h"
#include "devio/core/feature.h"
#include "support/feature_test_device.h"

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

TEST(FeatureRegistryTest, AnIdWithoutClassBecomesAGenericFeature) {
    auto device = std::make_shared<feature_test_device>();
    std::shared_ptr<IFeature> made = Feature::create_feature(0x1234, 7, device, ProtocolVexil20);
    ASSERT_TRUE(made);
    const IFeature& object = *made;
    EXPECT_EQ(std::type_index(typeid(object)), std::type_index(typeid(Feature)));
    EXPECT_EQ(made->feature_id(), 0x1234);
    EXPECT_EQ(made->feature_index(), 7);
    EXPECT_EQ(made->protocol(), ProtocolVexil20);
    EXPECT_EQ(made->shared_from_this(), made);
    EXPECT_THROW(Registry::instance().id_from_type(ProtocolVexil20, typeid(IUnservedFeature)),
                 devio::DevioExceptionFeatureNotPresent);
}

TEST(FeatureRegistryTest, TheFirstRegistrationOfAnIdAndOfATypeStands) {
    Registry registry;
    int firstCalls = 0, secondCalls = 0;
    auto creator = [](int& calls) {
        return [&calls](int id, devio::Byte index, std::shared_ptr<devio::IDevice> device,
                        devio::ProtocolType protocol) -> std::shared_ptr<IFeature> {
            ++calls;
            return std::make_shared<Feature>(id, index, std::move(device), protocol);
        };
    };
    registry.register_feature(typeid(IOtherFeature), 0x1D4B, creator(firstCalls), 2);
    registry.register_feature(typeid(IOtherFeature), 0x1D4C, creator(secondCalls), 2);
    registry.register_feature(typeid(IUnservedFeature), 0x1D4B, creator(secondCalls), 2);

    EXPECT_EQ(registry.id_from_type(2, typeid(IOtherFeature)), 0x1D4B);
    EXPECT_EQ(registry.id_from_type(2, typeid(IUnservedFeature)), 0x1D4B);
    EXPECT_TRUE(registry.create(0x1D4B, 3, nullptr, ProtocolVexil20));
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    // The second id did get its own creator.
    EXPECT_TRUE(registry.create(0x1D4C, 3, nullptr, ProtocolVexil20));
    EXPECT_EQ(secondCalls, 1);
    EXPECT_FALSE(registry.create(0x1D4B, 3, nullptr, ProtocolBrennicPlusPlus));
}

} // namespace
