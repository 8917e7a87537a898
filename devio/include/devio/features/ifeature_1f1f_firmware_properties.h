#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// One firmware property of feature 0x1F1F: its name, info, limits and value as the device last
// gave them. It holds its feature weakly: its calls to the device fail with DeviceRemoved once
// the feature has gone.
class IIFeature1F1FFirmwareProperty {
public:
    class Notification {
    public:
        virtual void onPropertyChanged() {}
        virtual ~Notification() = default;
    };

    virtual ~IIFeature1F1FFirmwareProperty() = default;
    virtual void NotifyChanged() = 0;
    virtual std::int32_t GetId() = 0;
    virtual std::string GetName() = 0;
    virtual bool GetInfoFlag1() = 0;
    virtual bool GetInfoFlag7() = 0;
    virtual std::int32_t GetSize() = 0;
    virtual bool GetInfoFlag() = 0;
    [[nodiscard]] virtual bool SendFunction5() = 0;
    [[nodiscard]] virtual bool SendFunction6() = 0;
    virtual bool IsInteger() = 0;
    virtual std::int32_t GetIntValue() = 0;
    virtual std::int32_t GetIntMin() = 0;
    virtual std::int32_t GetIntMax() = 0;
    [[nodiscard]] virtual bool SetIntValue(std::int32_t value) = 0;
    virtual bool IsFloat() = 0;
    virtual float GetFloatValue() = 0;
    virtual float GetFloatMin() = 0;
    virtual float GetFloatMax() = 0;
    [[nodiscard]] virtual bool SetFloatValue(float value) = 0;
    virtual void SetName(const std::string& name) = 0;
    // Stores the four values; returns the size (bits 0-3 of the type byte).
    virtual std::int32_t SetInfo(bool flag1, bool flag7, bool hasLimits, Byte type) = 0;
    // Value, and minimum and maximum when the info said it has limits, from the info's bytes.
    virtual void SetLimits(std::vector<Byte> bytes) = 0;
    // The value from the 4 bytes at `offset`, little-endian; bytes outside read as 0.
    virtual void ReadValue(const std::vector<Byte>& bytes, std::size_t offset) = 0;
    virtual void WriteValue(std::vector<Byte>& bytes, std::size_t offset) = 0;
};

class IFeature1F1FFirmwareProperty : public IIFeature1F1FFirmwareProperty,
                                     public Producer<IIFeature1F1FFirmwareProperty::Notification> {
public:
    ~IFeature1F1FFirmwareProperty() override = default;
};

// Feature 0x1F1F: the device's firmware properties. LoadProperties builds the list, one object
// per property; callers work on those objects, which announce the device's change reports.
// Synchronous only; an operation given a null property returns false and sends nothing.
class IIFeature1F1FFirmwareProperties {
public:
    // Nothing is produced on it: changes are announced by each property.
    class Report {
    public:
        virtual ~Report() = default;
    };

    virtual ~IIFeature1F1FFirmwareProperties() = default;
    [[nodiscard]] virtual bool GetCount(std::int32_t* count) = 0;
    [[nodiscard]] virtual bool GetPropertyInfo(IFeature1F1FFirmwareProperty* property) = 0;
    [[nodiscard]] virtual bool GetPropertyName(IFeature1F1FFirmwareProperty* property) = 0;
    [[nodiscard]] virtual bool GetPropertyValue(IFeature1F1FFirmwareProperty* property) = 0;
    [[nodiscard]] virtual bool SetPropertyValue(IFeature1F1FFirmwareProperty* property) = 0;
    [[nodiscard]] virtual bool SendPropertyFunction5(IFeature1F1FFirmwareProperty* property) = 0;
    [[nodiscard]] virtual bool SendPropertyFunction6(IFeature1F1FFirmwareProperty* property) = 0;
    [[nodiscard]] virtual bool LoadProperties() = 0;
    virtual std::uint64_t GetPropertyCount() = 0;
    // Empty for an index not below GetPropertyCount or an empty entry.
    virtual std::shared_ptr<IFeature1F1FFirmwareProperty> GetProperty(std::uint32_t index) = 0;
};

class IFeature1F1FFirmwareProperties : public IIFeature1F1FFirmwareProperties,
                                       public Producer<IIFeature1F1FFirmwareProperties::Report> {
public:
    ~IFeature1F1FFirmwareProperties() override = default;
};

} // namespace devio
