// Every feature class of the start-up table over whatever a device may send it. The classes are
// made by the registry over a device without threads that answers from the input:
//   byte 0  the row of the feature list (modulo the rows)
//   byte 1  the kind: 0 a notification, 1 another program's answer, 2 the answer to one of the
//           class's own operations
//   byte 2  function (high nibble) and software id (low nibble)
//   then    up to 60 payload bytes
// Nothing may be read past the payload, no class may throw out of a report entry or stall, and
// where a class has a codec it is called directly: it refuses exactly the payloads shorter than
// its layout and gives values within their bytes.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <devio/core/feature.h>
#include <devio/features/battery_level_status_codec.h>
#include <devio/features/config_change_codec.h>
#include <devio/features/feature_classes.h>
#include <devio/features/unified_battery_codec.h>
#include <devio/features/wireless_status_codec.h>
#include <devio/runtime/devio_exception.h>
#include <ombi/fuzzing/scratch_dir.h>

#include "support/feature_test_device.h"

namespace {

using devio::Byte;
using devio::Bytes;

struct fuzz_row {
    int id;
    devio::ProtocolType protocol;
};

const fuzz_row k_rows[] = {
#define OMBI_DEVIO_FEATURE(id, Interface, Class) {id, devio::ProtocolVexil20},
#define OMBI_DEVIO_BRENNIC_FEATURE(id, Interface, Class) {id, devio::ProtocolBrennicPlusPlus},
#include <devio/features/startup_feature_list.h>
};

// The synchronous operations of a class, called with the input's payload as the device's
// answer. A class added to the list adds its operations here under its id.
void call_operations(int id, devio::IFeature& feature) {
    switch (id) {
    case 0x0003: {
        auto* f = dynamic_cast<devio::IFeature0003FirmwareInfo*>(&feature);
        int type = 0;
        std::string prefix;
        std::uint16_t version = 0, build = 0;
        f->GetFwInfo(0, &type, &prefix, &version, &build, nullptr, nullptr, devio::Cached::No);
        OMBI_FUZZ_CHECK(type >= 0 && type <= 15, "a firmware type beyond its nibble");
        break;
    }
    case 0x0005: {
        auto* f = dynamic_cast<devio::IFeature0005DeviceNameType*>(&feature);
        std::int32_t type = -1;
        if (f->GetDeviceType(&type))
            OMBI_FUZZ_CHECK(type >= 0 && type <= 255, "a device type beyond its byte");
        break;
    }
    case 0x0020: {
        auto* f = dynamic_cast<devio::IFeature0020ConfigChange*>(&feature);
        std::uint16_t cookie = 0;
        f->GetCookieNow(&cookie);
        break;
    }
    case 0x1000: {
        auto* f = dynamic_cast<devio::IFeature1000BatteryUnifiedLevelStatus*>(&feature);
        std::int16_t level = -1, next = -1, status = -1;
        if (f->GetBatteryLevelStatus(&level, &next, &status))
            OMBI_FUZZ_CHECK(level >= 0 && level <= 255 && next >= 0 && next <= 255 && status >= 0 &&
                                status <= 255,
                            "a level beyond its byte");
        std::int16_t levels = 0, flags = 0;
        std::int32_t life = -1, critical = 0;
        if (f->GetBatteryCapability(&levels, &flags, &life, &critical))
            OMBI_FUZZ_CHECK(life >= 0 && life <= 0xFFFF, "a battery life beyond its two bytes");
        break;
    }
    case 0x1004: {
        auto* f = dynamic_cast<devio::IFeature1004UnifiedBattery*>(&feature);
        std::uint32_t soc = 0;
        devio::IIFeature1004UnifiedBattery::BatteryLevel level{};
        devio::IIFeature1004UnifiedBattery::ChargingStatus charging{};
        devio::IIFeature1004UnifiedBattery::ExternalPowerStatus power{};
        if (f->GetStatus(&soc, &level, &charging, &power))
            OMBI_FUZZ_CHECK(soc <= 255, "a state of charge beyond its byte");
        break;
    }
    case 0x4540: {
        auto* f = dynamic_cast<devio::IFeature4540KBLayout*>(&feature);
        std::int32_t layout = -1;
        if (f->GetKeyboardLayout(&layout))
            OMBI_FUZZ_CHECK(layout >= 0 && layout <= 255, "a layout beyond its byte");
        break;
    }
    default: {
        // Every class: the base's own synchronous request and its checks.
        auto* base = dynamic_cast<devio::Feature*>(&feature);
        Bytes response;
        base->sendFeatureCommand(0, {}, response, devio::Cached::No);
        break;
    }
    }
}

// The codecs of the row's id, called directly with the payload.
void check_codecs(int id, unsigned function, const Bytes& p) {
    switch (id) {
    case 0x0020: {
        const auto strict = devio::config_change::decodeCookieStrict(p);
        OMBI_FUZZ_CHECK(strict.has_value() == (p.size() >= 2), "the cookie refuses wrongly");
        if (strict)
            OMBI_FUZZ_CHECK(devio::config_change::decodeCookie(
                                devio::config_change::cookieParams(*strict)) == *strict,
                            "the cookie does not round-trip");
        break;
    }
    case 0x1000: {
        const auto s = devio::battery_level_status::decodeLevelStatus(p);
        OMBI_FUZZ_CHECK(s.has_value() == (p.size() >= 3), "the level status refuses wrongly");
        const auto c = devio::battery_level_status::decodeCapability(p);
        OMBI_FUZZ_CHECK(c.has_value() == (p.size() >= 5), "the capability refuses wrongly");
        break;
    }
    case 0x1004: {
        const auto e = devio::unified_battery::decodeStatusEvent(static_cast<int>(function), p);
        OMBI_FUZZ_CHECK(e.has_value() == (function == 0 && p.size() >= 4),
                        "the status event refuses wrongly");
        break;
    }
    case 0x1D4B: {
        const auto w = devio::wireless_status::decodeWirelessStatus(p);
        OMBI_FUZZ_CHECK(w.has_value() == (p.size() >= 3), "the wireless status refuses wrongly");
        break;
    }
    default: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > 3 + 60)
        return 0;
    const fuzz_row& row = k_rows[data[0] % std::size(k_rows)];
    const unsigned kind = data[1] % 3;
    const unsigned function = data[2] >> 4;
    const unsigned swid = data[2] & 0x0F;
    // An exact-size copy, so that the sanitizers see any read past the payload.
    const Bytes payload(data + 3, data + size);

    auto device = std::make_shared<devio::testing::feature_test_device>();
    device->answer_with([&](const Bytes& request) {
        Bytes answer = devio::testing::feature_test_device::answer_to(request, payload);
        // The answer carries the input's function and software id when it asks for another.
        if (swid != 0)
            answer[3] = static_cast<Byte>(function << 4 | swid);
        return answer;
    });
    std::shared_ptr<devio::IFeature> feature =
        devio::Feature::create_feature(row.id, 3, device, row.protocol);
    OMBI_FUZZ_CHECK(feature != nullptr, "the registry made nothing");
    auto* base = dynamic_cast<devio::Feature*>(feature.get());
    OMBI_FUZZ_CHECK(base != nullptr, "a feature that is no Feature");
    try {
        switch (kind) {
        case 0: base->processFeatureReport(static_cast<int>(function), payload); break;
        case 1: base->processUnexpectedResponse(function, swid, payload); break;
        default: call_operations(row.id, *feature); break;
        }
    } catch (const devio::DevioException&) {
        OMBI_FUZZ_CHECK(kind == 2, "a report entry let a library failure out");
    }
    check_codecs(row.id, function, payload);
    return 0;
}
