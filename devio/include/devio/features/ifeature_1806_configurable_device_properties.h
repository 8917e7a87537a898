#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"

namespace devio {

// Feature 0x1806: a byte string written into the device in chunks, within a capacity the
// device reports and a length the host sets, and numbered properties of 14 data bytes each.
class IFeature1806ConfigurableDeviceProperties {
public:
    virtual ~IFeature1806ConfigurableDeviceProperties() = default;
    // `capacity` (may be null) is 0 after a failure.
    virtual bool GetDataCapacity(std::int32_t* capacity) = 0;
    // Chunk k of 15 bytes goes to offset + 15k; chunkIndex numbers the first chunk and is
    // carried along. A write that would end past byte 255 is refused with
    // Vxl20InvalidArgument before anything is sent; the first failed chunk ends the write.
    virtual bool WriteData(std::int32_t offset, std::vector<Byte> data,
                           std::uint32_t chunkIndex) = 0;
    // Sets the smaller of `length` and the device's capacity.
    virtual bool SetDataLength(std::uint32_t length) = 0;
    virtual bool SendFunction3(std::int32_t value) = 0;
    // `data` needs 14 bytes (WrongSize otherwise, nothing sent); bytes after them are not sent.
    virtual bool SetProperty(std::int32_t propertyId, bool flag, std::int32_t value,
                             std::vector<Byte> data) = 0;
    // Asks for the property named by the arguments and replaces them with the answer; `data`
    // grows to 14 bytes when shorter. Nothing changes on failure.
    virtual bool GetProperty(std::int32_t& propertyId, bool& flag, std::int32_t& value,
                             std::vector<Byte>& data) = 0;
};

} // namespace devio
