/*
 * Maps a set of disabled keys to and from one mask byte, in which key n is bit n.
 */
#include "devio/features/disable_keys_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::disable_keys {

namespace {

Keys disable_keys_of(ByteReader& in) {
    Keys keys{};
    for (unsigned n = 0; n < keys.size(); ++n)
        keys[n] = in.bit(0, n);
    return keys;
}

} // namespace

std::optional<Keys> decodeKeys(const Bytes& payload) {
    ByteReader in(payload);
    const Keys keys = disable_keys_of(in);
    // An answer must have its full answerLength although the keys come from byte 0 alone;
    // decodeSettingChange needs no more than that byte.
    if (!in.has(0, answerLength))
        return std::nullopt;
    return keys;
}

Bytes getParams() {
    return {0x00};
}

Bytes setParams(const Keys& keys) {
    // Keys 0 and 2 give 0x05, which disable_keys_of turns back into the same set.
    unsigned mask = 0;
    for (unsigned n = 0; n < keys.size(); ++n)
        if (keys[n])
            mask |= 1u << n;
    return {static_cast<Byte>(mask)};
}

std::optional<Keys> decodeSettingChange(unsigned function, const Bytes& payload) {
    if (function != functionSetDisabledKeys)
        return std::nullopt;
    ByteReader in(payload);
    const Keys keys = disable_keys_of(in);
    if (!in.ok())
        return std::nullopt;
    return keys;
}

} // namespace devio::disable_keys
