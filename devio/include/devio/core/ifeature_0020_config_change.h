#pragma once

#include <cstdint>

#include "devio/event/producer.h"
#include "devio/runtime/future.h"

namespace devio {

// Feature 0x0020 keeps one 16-bit configuration cookie in the device: a host writes its own
// after configuring the device and reads it back later to learn whether the device still
// holds that configuration. 0 means that no host holds it.
class IIFeature0020ConfigChange {
public:
    struct GetCookieResponse {
        std::uint16_t cookie = 0;
    };

    // Another program (another software id) wrote a cookie.
    class ConfigReport {
    public:
        virtual void onCookieSet(std::uint32_t swid, std::uint16_t cookie) {}
        virtual ~ConfigReport() = default;
    };

    virtual ~IIFeature0020ConfigChange() = default;
    // The cookie exactly as the device holds it; a short answer is padded with zero bytes.
    virtual future<GetCookieResponse> GetCookie() = 0;
    // Completes once the device has answered; any value, 0 included, is written as given.
    virtual future<void> SetComplete(std::uint16_t cookie) = 0;
    // The synchronous forms: false with the thread's last error set. A null pointer still
    // reads the cookie.
    [[nodiscard]] virtual bool GetCookieNow(std::uint16_t* cookie) = 0;
    [[nodiscard]] virtual bool SetCompleteNow(std::uint16_t cookie) = 0;
};

class IFeature0020ConfigChange : public IIFeature0020ConfigChange,
                                 public Producer<IIFeature0020ConfigChange::ConfigReport> {
public:
    ~IFeature0020ConfigChange() override = default;
};

} // namespace devio
