/*
 * Builds write parameters that end in a guard taken from the deployment configuration, and decodes
 * the answers. A caller gets the guard from deploymentGuard first and passes it to each of the
 * parameter builders.
 */
#include "devio/features/dfu_control_codec.h"

#include "devio/core/byte_reader.h"

#include "ombi/platform/deployment_config.h"

namespace devio::dfu_control {

namespace {

// Settings are taken by value, so the guard is appended to a copy and follows directly after the
// last setting.
Bytes withGuard(Bytes settings, const Guard& guard) {
    settings.insert(settings.end(), guard.begin(), guard.end());
    return settings;
}

} // namespace

std::optional<Guard> deploymentGuard(std::string& why) {
    try {
        // Only a deployment_error becomes an empty result with its text in why; other exceptions
        // pass through to the caller.
        return ombi::platform::deployment_config::instance().dfu_guard();
    } catch (const ombi::platform::deployment_error& e) {
        why = e.what();
        return std::nullopt;
    }
}

Bytes enterDfuParams(const Guard& guard) {
    return withGuard({}, guard);
}

Bytes c1WriteParams(Byte b0, Byte b1, Byte b2, Byte b3, const Guard& guard) {
    return withGuard({b0, b1, b2, b3}, guard);
}

Bytes settingsWriteParams(Byte first, Byte second, const Guard& guard) {
    // The two zeros keep the settings four bytes long, so the guard starts at offset 4 as it does
    // in c1WriteParams.
    return withGuard({first, second, 0, 0}, guard);
}

std::int32_t decodeC1Value(const Bytes& payload) {
    // Read without a length check: past the end reads as 0.
    ByteReader in(payload);
    return in.u8(1);
}

std::optional<bool> decodeC2Flag(const Bytes& payload) {
    ByteReader in(payload);
    const bool flag = in.bit(2, 0);
    if (!in.ok())
        return std::nullopt;
    return flag;
}

std::optional<C3State> decodeC3State(const Bytes& payload) {
    ByteReader in(payload);
    // Byte 6 is the furthest one read, so fewer than seven bytes fail the check below, even when
    // the missing ones belong to the last group.
    const C3State v{in.bit(0, 0), in.u8(1), in.u8(2), in.u8(3), {in.u8(4), in.u8(5), in.u8(6)}};
    if (!in.ok())
        return std::nullopt;
    return v;
}

std::optional<CookieSet> decodeC0ForeignAnswer(unsigned function, unsigned swid,
                                               const Bytes& payload) {
    if (function != functionWrite)
        return std::nullopt;
    ByteReader in(payload);
    const CookieSet v{swid, in.u16(0)};
    if (!in.ok())
        return std::nullopt;
    return v;
}

} // namespace devio::dfu_control
