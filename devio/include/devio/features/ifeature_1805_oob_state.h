#pragma once

namespace devio {

// Feature 0x1805: puts the device back into its out-of-box state. No events.
class IFeature1805OOBState {
public:
    virtual ~IFeature1805OOBState() = default;

    // Returns nothing: a failure shows only in the thread's last error.
    virtual void SetOobState() = 0;
};

} // namespace devio
