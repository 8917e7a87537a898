/*
 * Declares a list of firmware properties and the object that stands for one of them. The owner
 * talks to the device and holds the properties; a property keeps its name, type, limits and value,
 * and refers back to the owner. Device calls on the owner take the property they concern, and
 * bytes are turned into fields and back by ReadValue and WriteValue. Owner and property have a
 * mutex each.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1f1f_firmware_properties.h"

namespace devio {

class Feature1F1FFirmwareProperties;

class Feature1F1FFirmwareProperty : public IFeature1F1FFirmwareProperty {
public:
    Feature1F1FFirmwareProperty(std::weak_ptr<IFeature1F1FFirmwareProperties> owner,
                                std::int32_t id);
    ~Feature1F1FFirmwareProperty() override;

    void NotifyChanged() override;
    std::int32_t GetId() override;
    std::string GetName() override;
    bool GetInfoFlag1() override;
    bool GetInfoFlag7() override;
    std::int32_t GetSize() override;
    bool GetInfoFlag() override;
    bool SendFunction5() override;
    bool SendFunction6() override;
    bool IsInteger() override;
    std::int32_t GetIntValue() override;
    std::int32_t GetIntMin() override;
    std::int32_t GetIntMax() override;
    bool SetIntValue(std::int32_t value) override;
    bool IsFloat() override;
    float GetFloatValue() override;
    float GetFloatMin() override;
    float GetFloatMax() override;
    bool SetFloatValue(float value) override;
    void SetName(const std::string& name) override;
    std::int32_t SetInfo(bool flag1, bool flag7, bool hasLimits, Byte type) override;
    void SetLimits(std::vector<Byte> bytes) override;
    // The offset lets a value be read from the middle of a longer payload; WriteValue takes one in
    // the same way.
    void ReadValue(const std::vector<Byte>& bytes, std::size_t offset) override;
    void WriteValue(std::vector<Byte>& bytes, std::size_t offset) override;

private:
    // The owner, or null with DeviceRemoved as the thread's last error.
    std::shared_ptr<IFeature1F1FFirmwareProperties> owner_or_fail();

    // Weak because the owner's list holds its properties by shared_ptr: strong pointers in both
    // directions would keep both alive forever. A property may therefore outlive its owner.
    const std::weak_ptr<IFeature1F1FFirmwareProperties> m_owner;
    // Const like m_owner, so it can be read without taking m_mutex.
    const std::int32_t m_id;
    // The fields: the caller's thread and the device's report thread both reach them.
    mutable std::mutex m_mutex;
    std::string m_name;
    bool m_flag1 = false;
    bool m_flag7 = false;
    std::int32_t m_size = 0;
    bool m_hasLimits = false;
    Byte m_type = 0;
    // This and m_isFloat both start as false, so a new property is neither integer nor float until
    // its type is set.
    bool m_isInteger = false;
    std::int32_t m_intValue = 0;
    std::int32_t m_intMin = 0;
    std::int32_t m_intMax = 0;
    bool m_isFloat = false;
    float m_floatValue = 0;
    float m_floatMin = 0;
    float m_floatMax = 0;
    bool m_extraFlag = false;
};

class Feature1F1FFirmwareProperties : public Feature,
                                      public FeatureCreator<Feature1F1FFirmwareProperties>,
                                      public IFeature1F1FFirmwareProperties {
public:
    Feature1F1FFirmwareProperties(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                  ProtocolType protocol);
    ~Feature1F1FFirmwareProperties() override;

    bool GetCount(std::int32_t* count) override;
    bool GetPropertyInfo(IFeature1F1FFirmwareProperty* property) override;
    bool GetPropertyName(IFeature1F1FFirmwareProperty* property) override;
    bool GetPropertyValue(IFeature1F1FFirmwareProperty* property) override;
    bool SetPropertyValue(IFeature1F1FFirmwareProperty* property) override;
    bool SendPropertyFunction5(IFeature1F1FFirmwareProperty* property) override;
    bool SendPropertyFunction6(IFeature1F1FFirmwareProperty* property) override;
    bool LoadProperties() override;
    std::uint64_t GetPropertyCount() override;
    // Takes a position in the list, not a property id. The shared_ptr keeps the property alive for
    // the caller even if the list changes afterwards.
    std::shared_ptr<IFeature1F1FFirmwareProperty> GetProperty(std::uint32_t index) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

private:
    // Functions 1 to 6: the request, the answer's length and id echo; the payload on success.
    bool property_exchange(IFeature1F1FFirmwareProperty* property, Byte function,
                           const std::vector<Byte>& params, std::vector<Byte>& payload);

    // Guards the list's changes and walks; never held while a request is out, nor while a
    // subscriber hears a change.
    std::mutex m_list_mutex;
    // Shared ownership: properties handed out by GetProperty stay valid after they leave this
    // list.
    std::vector<std::shared_ptr<IFeature1F1FFirmwareProperty>> m_properties;
};

} // namespace devio
