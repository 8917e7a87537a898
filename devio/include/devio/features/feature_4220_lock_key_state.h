/*
 * Reads a device's lock key states as one 16-bit value and takes in reports; the class declares no
 * way to set them.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_4220_lock_key_state.h"

namespace devio {

class Feature4220LockKeyState : public Feature,
                                public FeatureCreator<Feature4220LockKeyState>,
                                public IFeature4220LockKeyState {
public:
    Feature4220LockKeyState(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                            ProtocolType protocol);
    ~Feature4220LockKeyState() override;

    // The states come back through the pointer, apart from the returned bool, so a result of true
    // says nothing about a lock.
    bool GetLockState(std::uint16_t* lockStates) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
