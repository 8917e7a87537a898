/*
 * Decodes the subdevice count, the details of one subdevice and the change event. All three carry
 * flags in the upper bits of a byte.
 */
#include "devio/features/subdevices_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::subdevices {

SubdeviceFlags flagsOf(Byte b) {
    SubdeviceFlags f;
    f.bit4 = (b & 0x10) != 0;
    f.bit5 = (b & 0x20) != 0;
    f.bit6 = (b & 0x40) != 0;
    f.bit7 = (b & 0x80) != 0;
    return f;
}

// The count reply supplies only bits 6 and 7; bit4 and bit5 stay as the empty initialiser leaves
// them.
std::optional<Count> decodeCount(const Bytes& payload) {
    ByteReader in(payload);
    Count c{in.u8(0), {}};
    c.flags.bit6 = in.bit(1, 6);
    c.flags.bit7 = in.bit(1, 7);
    if (!in.ok())
        return std::nullopt;
    return c;
}

std::optional<SubdeviceInfo> decodeSubdeviceInfo(const Bytes& payload) {
    ByteReader in(payload);
    const SubdeviceInfo v{flagsOf(in.u8(0)), in.u8(1)};
    if (!in.ok())
        return std::nullopt;
    return v;
}

std::optional<Change> decodeChange(int function, const Bytes& payload) {
    if (function != eventSubDeviceChanged)
        return std::nullopt;
    ByteReader in(payload);
    // The flags are in byte 1 here but in byte 0 of the subdevice info.
    const Change v{in.u8(0), flagsOf(in.u8(1))};
    if (!in.ok())
        return std::nullopt;
    return v;
}

} // namespace devio::subdevices
