#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/feature.h"

namespace devio {

// Feature 0x0005: the device's name and type code. Synchronous only, no events.
class IFeature0005DeviceNameType {
public:
    virtual ~IFeature0005DeviceNameType() = default;

    // The name's length in bytes.
    [[nodiscard]] virtual bool GetCount(std::uint32_t* count) = 0;
    // The whole name, read once and then kept.
    [[nodiscard]] virtual bool GetDeviceName(std::string* name) = 0;
    // The name bytes from `charIndex` on, as the device gives them.
    [[nodiscard]] virtual bool GetDeviceNameChunk(std::uint8_t charIndex,
                                                  std::vector<Byte>* chunk) = 0;
    // The device type code, passed on as the device reports it; `type` is required.
    [[nodiscard]] virtual bool GetDeviceType(std::int32_t* type) = 0;
    [[nodiscard]] virtual bool GetDeviceType(std::uint8_t* type) = 0;
};

class Feature0005DeviceNameType : public Feature,
                                  public FeatureCreator<Feature0005DeviceNameType>,
                                  public IFeature0005DeviceNameType {
public:
    Feature0005DeviceNameType(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                              ProtocolType protocol);
    ~Feature0005DeviceNameType() override;

    bool GetCount(std::uint32_t* count) override;
    bool GetDeviceName(std::string* name) override;
    bool GetDeviceNameChunk(std::uint8_t charIndex, std::vector<Byte>* chunk) override;
    bool GetDeviceType(std::int32_t* type) override;
    bool GetDeviceType(std::uint8_t* type) override;

private:
    // Function 2's code; false with the last error set.
    bool read_type(std::uint8_t& type);

    // One feature object is not asked for its name from two threads at once.
    bool m_name_read = false;
    std::string m_name;
};

} // namespace devio
