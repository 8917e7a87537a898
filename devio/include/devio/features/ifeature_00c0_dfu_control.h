#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

// Features 0x00C0 to 0x00C3 control a device's firmware-update mode: function 0 reads the
// control state (on 0x00C0 it enters the mode), function 1 writes it. Every write ends in the
// three-byte DFU guard, without which the device ignores it. All operations block and return
// false with the thread's last error set; null outputs are skipped.

namespace devio {

class IIFeature00c0DFUControl {
public:
    // Raised when the device answers another program's write (function 1).
    class ConfigReport {
    public:
        virtual void onCookieSet(std::uint32_t swid, std::uint16_t value) {}
        virtual ~ConfigReport() = default;
    };

    virtual ~IIFeature00c0DFUControl() = default;
    [[nodiscard]] virtual bool EnterDfu() = 0;
};

class IFeature00c0DFUControl : public IIFeature00c0DFUControl,
                               public Producer<IIFeature00c0DFUControl::ConfigReport> {
public:
    ~IFeature00c0DFUControl() override = default;
};

class IIFeature00c1DFUControl {
public:
    // Never raised.
    class ConfigReport {
    public:
        virtual ~ConfigReport() = default;
    };

    virtual ~IIFeature00c1DFUControl() = default;
    // Byte 1 of the answer.
    [[nodiscard]] virtual bool GetDfuControl(std::int32_t* value) = 0;
    // Waits for the device's answer.
    [[nodiscard]] virtual bool SetDfuControl(Byte b0, Byte b1, Byte b2, Byte b3) = 0;
};

class IFeature00c1DFUControl : public IIFeature00c1DFUControl,
                               public Producer<IIFeature00c1DFUControl::ConfigReport> {
public:
    ~IFeature00c1DFUControl() override = default;
};

class IIFeature00c2DFUControl {
public:
    // Never raised.
    class ConfigReport {
    public:
        virtual ~ConfigReport() = default;
    };

    virtual ~IIFeature00c2DFUControl() = default;
    // Bit 0 of the answer's byte 2. Any failed request reads as Failure (1).
    [[nodiscard]] virtual bool GetDfuControl(bool* flag) = 0;
    // True once the command is written; the device does not answer it.
    [[nodiscard]] virtual bool SetDfuControl(Byte first, Byte second) = 0;
};

class IFeature00c2DFUControl : public IIFeature00c2DFUControl,
                               public Producer<IIFeature00c2DFUControl::ConfigReport> {
public:
    ~IFeature00c2DFUControl() override = default;
};

class IIFeature00c3DFUControl {
public:
    class Events {
    public:
        // The device left its update mode because the time-out ran out.
        virtual void onDfuTimeoutEvent() {}
        virtual ~Events() = default;
    };

    virtual ~IIFeature00c3DFUControl() = default;
    // Bit 0 of byte 0, bytes 1 to 3, and bytes 4 to 6 as exactly three bytes. Any failed
    // request reads as Failure (1).
    [[nodiscard]] virtual bool GetDfuControl(bool* flag, Byte* first, Byte* second, Byte* third,
                                             std::vector<Byte>* further) = 0;
    // True once the command is written; the device does not answer it.
    [[nodiscard]] virtual bool SetDfuControl(Byte first, Byte second) = 0;
};

class IFeature00c3DFUControl : public IIFeature00c3DFUControl,
                               public Producer<IIFeature00c3DFUControl::Events> {
public:
    ~IFeature00c3DFUControl() override = default;
};

} // namespace devio
