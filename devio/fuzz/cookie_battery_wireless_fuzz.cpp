// The answers and notifications of the cookie, battery and wireless-status features as they
// come off the wire. The first input byte picks the decoder, the second is the function or
// event number, the rest is the payload. A decoder must refuse exactly the payloads shorter
// than its layout, read nothing past the end, and give values that are the bytes' own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <devio/features/battery_level_status_codec.h>
#include <devio/features/config_change_codec.h>
#include <devio/features/unified_battery_codec.h>
#include <devio/features/wireless_status_codec.h>
#include <ombi/fuzzing/scratch_dir.h>

namespace {

namespace bls = devio::battery_level_status;
namespace cc = devio::config_change;
namespace ub = devio::unified_battery;
namespace ws = devio::wireless_status;

// Reads the same payload through a lenient and a strict decoder and compares them. The lenient one
// gives a number for every length, the strict one must refuse anything under two bytes. A one-byte
// payload therefore has no expected value here beyond surviving the round trip.
void cookie(unsigned function, const devio::Bytes& p) {
    const std::uint16_t padded = cc::decodeCookie(p);
    const auto strict = cc::decodeCookieStrict(p);
    OMBI_FUZZ_CHECK(strict.has_value() == (p.size() >= 2), "strict read refuses wrongly");
    if (strict)
        OMBI_FUZZ_CHECK(*strict == padded, "the two reads disagree");
    if (p.empty())
        OMBI_FUZZ_CHECK(padded == 0, "an empty answer is not cookie 0");
    // Uses the lenient value, so the encoder is exercised even when the payload was too short for
    // the strict read.
    OMBI_FUZZ_CHECK(cc::decodeCookie(cc::cookieParams(padded)) == padded, "no round trip");
    // The 7 is only a marker that must come back in swid. Of the sixteen function numbers the
    // caller can pass, 1 alone may give a result.
    const auto set = cc::decodeForeignAnswer(function, 7, p);
    OMBI_FUZZ_CHECK(set.has_value() == (function == 1 && p.size() >= 2),
                    "a foreign answer is told wrongly");
    if (set)
        OMBI_FUZZ_CHECK(set->cookie == padded && set->swid == 7, "foreign cookie differs");
}

// Three bytes are the minimum, not the exact size: a longer payload must still decode, from its
// first three bytes.
void levelStatus(const devio::Bytes& p) {
    const auto s = bls::decodeLevelStatus(p);
    OMBI_FUZZ_CHECK(s.has_value() == (p.size() >= 3), "level status refuses wrongly");
    if (s)
        OMBI_FUZZ_CHECK(s->dischargeLevel == p[0] && s->dischargeNextLevel == p[1] &&
                            s->status == p[2],
                        "level status is not the bytes");
}

void capability(const devio::Bytes& p) {
    const auto c = bls::decodeCapability(p);
    OMBI_FUZZ_CHECK(c.has_value() == (p.size() >= 5), "capability refuses wrongly");
    // Checks ranges only, not which byte feeds which field.
    if (c)
        OMBI_FUZZ_CHECK(c->nominalBatteryLife >= 0 && c->nominalBatteryLife <= 0xFFFF &&
                            c->numberOfLevels >= 0 && c->flags >= 0,
                        "capability values out of their bytes' range");
}

// One payload goes to three decoders with different minimum lengths: two bytes for capabilities,
// three for a status, four for an event.
void unified(unsigned event, const devio::Bytes& p) {
    const auto caps = ub::decodeCapabilities(p);
    OMBI_FUZZ_CHECK(caps.has_value() == (p.size() >= 2), "capabilities refuse wrongly");
    const auto s = ub::decodeStatus(p);
    OMBI_FUZZ_CHECK(s.has_value() == (p.size() >= 3), "status refuses wrongly");
    if (s) {
        OMBI_FUZZ_CHECK(!s->level || *s->level <= 3, "status level out of range");
        // The low four bits of the second byte decide whether a level exists: 0xF0 must give none,
        // 0x08 must give one, and that one is at most 3. Reading p[1] relies on s being set only
        // for three bytes or more.
        OMBI_FUZZ_CHECK(s->level.has_value() == ((p[1] & 0x0F) != 0), "status level wrongly set");
        // A three-byte status is valid but lacks this field, whereas an event of that length is
        // refused.
        OMBI_FUZZ_CHECK(s->externalPowerStatus.has_value() == (p.size() >= 4),
                        "power status read past the end");
    }
    const auto e = ub::decodeStatusEvent(static_cast<int>(event), p);
    OMBI_FUZZ_CHECK(e.has_value() == (event == 0 && p.size() >= 4), "event refuses wrongly");
    if (e)
        OMBI_FUZZ_CHECK(e->level <= 3 && e->chargingStatus <= 7 && e->externalPowerStatus <= 7,
                        "event values out of range");
}

void wireless(const devio::Bytes& p) {
    const auto w = ws::decodeWirelessStatus(p);
    OMBI_FUZZ_CHECK(w.has_value() == (p.size() >= 3), "wireless status refuses wrongly");
    // Only the value 1 counts as set, so a byte of 2 or 0xFF must read as false.
    if (w)
        OMBI_FUZZ_CHECK(w->reconnect == (p[0] == 1) && w->configNeeded == (p[1] == 1) &&
                            w->powerswitch == (p[2] == 1),
                        "a flag is not its byte");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly two bytes are enough and give an empty payload, which every decoder must handle.
    if (size < 2)
        return 0;
    const unsigned function = data[1] & 0x0F;
    // An exact-size copy, so that the sanitizers see any read past the payload.
    const devio::Bytes payload(data + 2, data + size);
    // The remainder lets every first byte reach a decoder: 7 % 5 is 2, so 7 picks capability.
    switch (data[0] % 5) {
    case 0: cookie(function, payload); break;
    case 1: levelStatus(payload); break;
    case 2: capability(payload); break;
    case 3: unified(function, payload); break;
    case 4: wireless(payload); break;
    }
    return 0;
}
