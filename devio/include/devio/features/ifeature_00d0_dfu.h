#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"
#include "devio/runtime/future.h"

namespace devio {

// Feature 0x00D0 carries a firmware image to the device packet by packet and restarts the
// device into a firmware entity. It moves bytes and numbers packets only: the caller chooses
// packet sizes, keeps the position, retries and judges the status byte (payload byte 4).
// The start counts as packet 0; packet index i goes out as number i + 1 with function
// (i + 1) & 3.
class IIFeature00d0DFU {
public:
    struct DfuCmdDataResult {
        std::int32_t status = 0; // payload byte 4
        std::vector<Byte> data;  // the whole answer payload
    };

    class Report {
    public:
        virtual void onDfuStatus(std::uint32_t packet, std::vector<Byte> payload) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature00d0DFU() = default;
    // True whatever the status once the device answered; false with the thread's last error
    // when the request failed, and then nothing is stored.
    [[nodiscard]] virtual bool DfuStart(std::vector<Byte> start, std::int32_t* status,
                                        std::vector<Byte>* data) = 0;
    virtual future<DfuCmdDataResult> DfuStart(std::vector<Byte> start) = 0;
    // Raises onDfuStatus with the packet's number and the answer before it completes.
    virtual future<void> DFUSendPacketAsync(std::uint32_t index, std::vector<Byte> packet) = 0;
    // The answer itself; raises nothing.
    virtual future<DfuCmdDataResult> DFUSendPacketAsync_WithResult(std::uint32_t index,
                                                                   std::vector<Byte> packet) = 0;
    // Completes once written: the device restarts and does not answer.
    virtual future<void> RestartAsync(std::uint8_t entity) = 0;
    [[nodiscard]] virtual bool DFUSendPacket(std::uint32_t index, std::vector<Byte> packet) = 0;
    [[nodiscard]] virtual bool Restart(std::uint8_t entity) = 0;
};

class IFeature00d0DFU : public IIFeature00d0DFU, public Producer<IIFeature00d0DFU::Report> {
public:
    ~IFeature00d0DFU() override = default;
};

} // namespace devio
