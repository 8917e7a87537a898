#pragma once

#include <cstdint>
#include <memory>

#include "devio/event/producer.h"

namespace devio {

class IDevice;

// Feature 0x1814: the hosts a multi-host device knows, the current one, and one cookie byte per
// host. Synchronous only; a host index travels in one byte, so one outside 0 to 255 is refused
// with Vxl20InvalidArgument and nothing is sent.
class IIFeature1814ChangeHost {
public:
    // Raised by this program's own successful SetCookie, with the caller's values; the
    // device's notifications of this feature raise nothing.
    class CookieChange {
    public:
        virtual void onCookieChange(std::shared_ptr<IDevice> device, std::int16_t hostIndex,
                                    std::int16_t cookie) {}
        virtual ~CookieChange() = default;
    };

    virtual ~IIFeature1814ChangeHost() = default;
    // Each output may be null; values 0 to 255.
    [[nodiscard]] virtual bool GetHostInfo(std::int16_t* nbHost, std::int16_t* currHost,
                                           std::int16_t* flags) = 0;
    // With `expectReply` false it succeeds once the request is written.
    [[nodiscard]] virtual bool SetCurrentHost(std::int16_t currHost, bool expectReply) = 0;
    // `sizeOfCookiesArray`: in, the room of `cookies`; out, the number written. False
    // without a request for missing or non-positive arguments, and after it when the answer
    // holds more cookies than the room (nothing written).
    [[nodiscard]] virtual bool GetCookies(std::int16_t* sizeOfCookiesArray,
                                          std::int16_t* cookies) = 0;
    [[nodiscard]] virtual bool SetCookie(std::int16_t hostIndex, std::int16_t cookie) = 0;
};

class IFeature1814ChangeHost : public IIFeature1814ChangeHost,
                               public Producer<IIFeature1814ChangeHost::CookieChange> {
public:
    ~IFeature1814ChangeHost() override = default;
};

} // namespace devio
