/*
 * Carries a firmware update to a device: DfuStart opens it, packets follow by index, and Restart
 * ends it for an entity. The class keeps no packet counter, so the caller supplies each index in
 * order.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_00d0_dfu.h"

namespace devio {

class Feature00d0DFU : public Feature,
                       public FeatureCreator<Feature00d0DFU>,
                       public IFeature00d0DFU {
public:
    Feature00d0DFU(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                   ProtocolType protocol);
    ~Feature00d0DFU() override;

    bool DfuStart(std::vector<Byte> start, std::int32_t* status, std::vector<Byte>* data) override;
    future<DfuCmdDataResult> DfuStart(std::vector<Byte> start) override;
    // The function number is the low two bits of the packet number: index 0 goes out as packet 1
    // with function 1, index 3 as packet 4 with function 0.
    future<void> DFUSendPacketAsync(std::uint32_t index, std::vector<Byte> packet) override;
    // Differs from the call above in handing the decoded answer to the caller, who can then check
    // the status.
    future<DfuCmdDataResult> DFUSendPacketAsync_WithResult(std::uint32_t index,
                                                           std::vector<Byte> packet) override;
    future<void> RestartAsync(std::uint8_t entity) override;
    bool DFUSendPacket(std::uint32_t index, std::vector<Byte> packet) override;
    bool Restart(std::uint8_t entity) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

private:
    // The packet command, answered with its decoded result.
    future<DfuCmdDataResult> send_packet(std::uint32_t number, std::vector<Byte> packet,
                                         const char* caller);
};

} // namespace devio
