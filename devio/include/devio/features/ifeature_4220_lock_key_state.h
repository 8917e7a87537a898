#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x4220: the state of a keyboard's lock keys as one byte, read and told on change.
// Which bit stands for which key is the device's; the byte is handed on whole.
class IIFeature4220LockKeyState {
public:
    class Report {
    public:
        // The lock-state byte, 0 to 255.
        virtual void onLockKeyChange(std::int16_t lockStates) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature4220LockKeyState() = default;
    // The output may be null.
    [[nodiscard]] virtual bool GetLockState(std::uint16_t* lockStates) = 0;
};

class IFeature4220LockKeyState : public IIFeature4220LockKeyState,
                                 public Producer<IIFeature4220LockKeyState::Report> {
public:
    ~IFeature4220LockKeyState() override = default;
};

} // namespace devio
