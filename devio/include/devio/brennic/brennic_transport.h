#pragma once

#include <memory>
#include <vector>

#include "devio/core/byte.h"
#include "devio/filter/adapter_device.h"

namespace devio {

// Converts each packet of the packet layer into the frame the Brennic hardware carries and
// back: the device index goes, the configured prefix and length byte come in after the
// report id. Everything else is the adapter's.
class BrennicTransport : public AdapterDevice {
public:
    BrennicTransport(std::shared_ptr<IHardwareDevice> wrapped, std::vector<Byte> prefix,
                     bool lengthByte);

    future<void> write(std::vector<Byte> packet, bool replyExpected) override;
    void onRead(std::vector<Byte> data, unsigned error, unsigned length) override;

private:
    const std::vector<Byte> m_prefix;
    const bool m_length_byte;
};

} // namespace devio
