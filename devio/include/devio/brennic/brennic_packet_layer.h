#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "devio/brennic/brennic_framing.h"
#include "devio/core/brennic_device_config.h"
#include "devio/core/byte.h"
#include "devio/filter/adapter_device.h"

namespace devio {

class BrennicTransport;

// Cuts each outgoing Vexil message into numbered packets for the transport below and joins
// incoming packets back into messages. The device above talks to it as to any hardware
// device.
class BrennicPacketLayer : public AdapterDevice {
public:
    // Throws DevioExceptionInvalidConfigItem when the packet size leaves no room for payload
    // (brennicConfigProblem); use makeBrennicLayers to get a null result instead.
    BrennicPacketLayer(std::shared_ptr<IHardwareDevice> wrapped, int maxPacketSize,
                       int headerLength);

    // Completes when the last packet's write has; fails with the first failed packet write,
    // and the packets after it are not sent. One message at a time: the next must wait for
    // this future, or the packets of the two may interleave.
    future<void> write(std::vector<Byte> message, bool replyExpected) override;
    void onRead(std::vector<Byte> data, unsigned error, unsigned length) override;
    void onFastDisconnect() override;

private:
    const int m_max_packet_size;
    const int m_header_length;
    std::mutex m_mutex; // guards m_reassembly; never held while an event is produced
    brennic::Reassembler m_reassembly;
};

// The two layers over a hardware device whose product has a Brennic configuration, packet
// layer on top. Null, with the thread's last error InvalidConfigItem, for a configuration
// that cannot carry messages.
std::shared_ptr<BrennicPacketLayer> makeBrennicLayers(std::shared_ptr<IHardwareDevice> hardware,
                                                      const BrennicDeviceConfig& config);

} // namespace devio
