/*
 * Builds a gesture descriptor from a stream of 16-bit fields that arrives in chunks, and codes the
 * bit, parameter and item payloads that go with it. takeChunk splits a chunk into fields and
 * interpretField applies them to the Descriptor, which carries the pending gesture and the scope
 * stack from one chunk to the next. Chunks therefore have to be fed in order into the same
 * Descriptor. Parameter, enable and divert numbers come from the order in which fields are met, so
 * a skipped or repeated chunk would shift them.
 */
#include "devio/features/gestures_6501_codec.h"

#include <iterator>

#include "devio/core/byte_reader.h"

namespace devio::gestures_6501 {

namespace {

constexpr std::size_t k_gestures6501_chunk_bytes = 2 * fieldsPerChunk;

struct gestures6501_type_row {
    std::uint32_t type;
    std::uint32_t first;
    std::uint32_t last;
};

// The fixed decoding table, as ranges of ids.
constexpr gestures6501_type_row k_gestures6501_types[] = {
    {2, 1, 1},         {2, 4, 4},   {2, 10, 10}, {3, 90, 99}, {4, 20, 20}, {4, 30, 32},
    {4, 40, 44},       {4, 46, 46}, {4, 50, 54}, {4, 60, 63}, {4, 70, 73}, {4, 10082, 10082},
    {4, 10195, 10196}, {5, 80, 80}, {5, 83, 83}, {6, 87, 87},
};

void gestures6501_merge_items(GestureInfo& target, const GestureInfo& source) {
    target.specs.insert(target.specs.end(), source.specs.begin(), source.specs.end());
    target.params.insert(target.params.end(), source.params.begin(), source.params.end());
    target.extras.insert(target.extras.end(), source.extras.begin(), source.extras.end());
}

// Completes the pending gesture with the items of every open scope, outermost first, followed by
// its own. It needs d.pending to be set.
void gestures6501_finish_gesture(Descriptor& d) {
    GestureInfo& g = *d.pending;
    GestureInfo own;
    // The gesture's own items are set aside so the scope items can go in front. The clears put the
    // moved-from vectors into a known empty state before they are refilled.
    own.specs = std::move(g.specs);
    own.params = std::move(g.params);
    own.extras = std::move(g.extras);
    g.specs.clear();
    g.params.clear();
    g.extras.clear();
    for (const GestureInfo& scope : d.scope_stack)
        gestures6501_merge_items(g, scope);
    gestures6501_merge_items(g, own);
    // g refers into d.pending, so it has to be moved out before the reset destroys it.
    d.gestures.push_back(std::move(g));
    d.pending.reset();
}

} // namespace

// Ids outside every range get type 7. The ranges do not overlap, so row order does not affect the
// result.
std::uint32_t decodeTypeOf(std::uint32_t gestureId) {
    for (const gestures6501_type_row& row : k_gestures6501_types) {
        if (gestureId >= row.first && gestureId <= row.last)
            return row.type;
    }
    return 7;
}

// Applies one field. Prefix fields extend the next id, 0x04 fields manage scopes, and parameter,
// spec and extra fields collect on the pending gesture until a gesture field closes it.
void interpretField(Descriptor& d, std::uint16_t field) {
    if (!d.pending)
        d.pending.emplace();
    // The bottom scope always exists from here on, which the calls to front() below rely on.
    if (d.scope_stack.empty())
        d.scope_stack.emplace_back();
    GestureInfo& p = *d.pending;
    const std::uint32_t high = field >> 8;
    const std::uint32_t low = field & 0xFFu;
    const std::uint32_t top = field >> 12;
    if (high == 0x02) {
        // Each prefix field adds eight higher bits. 0x0227 followed by 0x1162 gives id 0x2762,
        // which is 10082 and has decode type 4.
        p.prefix = (p.prefix << 8) | low;
        return;
    }
    if (high == 0x03) {
        p.prefix2 = (p.prefix2 << 8) | low;
        return;
    }
    if (high == 0x04) {
        // 0x00 adds the pending items to the bottom scope and 0x01 empties that scope. 0x02 opens
        // a nested scope holding the pending items, and 0x03 closes the innermost one but never
        // the bottom.
        switch (low) {
        case 0x00: gestures6501_merge_items(d.scope_stack.front(), p); break;
        case 0x01:
            d.scope_stack.front().specs.clear();
            d.scope_stack.front().params.clear();
            d.scope_stack.front().extras.clear();
            break;
        case 0x02: d.scope_stack.push_back(p); break;
        case 0x03:
            if (d.scope_stack.size() > 1)
                d.scope_stack.pop_back();
            break;
        default: break;
        }
        // The items now belong to a scope or are discarded; leaving them pending would attach them
        // to the next gesture too.
        d.pending.reset();
        return;
    }
    if (high <= 0x0F)
        return; // 0x05 to 0x0F: kept in raw_fields only
    const std::uint32_t id = (p.prefix << 8) | low;
    if (top == 2 || top == 3) {
        // A prefix serves one id only. Without this reset it would leak into the next field's id.
        p.prefix = 0;
        const std::uint32_t size = high & 0x0Fu;
        // The index is the running number across the whole descriptor, not within the gesture.
        // 0x2305 as the first parameter has id 5, size 3 and index 0.
        const auto index = static_cast<std::uint32_t>(d.param_sizes.size());
        d.param_sizes.push_back(size);
        p.params.push_back({id, size, index, top == 3});
        return;
    }
    if (top == 4) {
        p.prefix = 0;
        const std::uint32_t size = high & 0x0Fu;
        const auto index = static_cast<std::uint32_t>(d.spec_sizes.size());
        d.spec_sizes.push_back(size);
        p.specs.push_back({id, size, index});
        return;
    }
    if (top == 6 || top == 7) {
        // Extras keep 12 bits of the field, so the prefix shifts by 12 here: prefix 1 with 0x6234
        // gives 0x1234.
        p.extras.push_back({top == 7, top == 6, (p.prefix << 12) | (field & 0x0FFFu)});
        p.prefix = 0;
        return;
    }
    // 1, 5 and 8 to 15: a gesture.
    p.gesture_id = id;
    p.prefix = 0;
    p.can_enable = (field >> 8) & 1u;
    p.can_divert = (field >> 9) & 1u;
    p.flag10 = (field >> 10) & 1u;
    p.flag11 = (field >> 11) & 1u;
    p.flag12 = (field >> 12) & 1u;
    p.flag13 = (field >> 13) & 1u;
    // This is the position the gesture will take when gestures6501_finish_gesture appends it, so
    // nothing may be appended in between.
    const auto index = static_cast<std::uint32_t>(d.gestures.size());
    // Enable bits are numbered only among gestures that can be enabled, and divert bits likewise.
    // The lists map a bit number back to its gesture.
    if (p.can_enable) {
        p.enable_bit = static_cast<std::uint32_t>(d.enable_bit_gestures.size());
        d.enable_bit_gestures.push_back(index);
    }
    if (p.can_divert) {
        p.divert_bit = static_cast<std::uint32_t>(d.divert_bit_gestures.size());
        d.divert_bit_gestures.push_back(index);
    }
    p.decode_type = decodeTypeOf(p.gesture_id);
    gestures6501_finish_gesture(d);
}

// Consumes one chunk and says why it stopped. Fields handled before the stop stay applied, and an
// unfinished gesture waits in d.pending for the next chunk.
ChunkEnd takeChunk(Descriptor& d, const Bytes& payload, Byte* badHead) {
    for (std::size_t i = 0; i < k_gestures6501_chunk_bytes; i += 2) {
        if (!d.pending)
            d.pending.emplace();
        if (i >= payload.size())
            return ChunkEnd::ReportEnd;
        const Byte head = payload[i];
        // A zero head ends this chunk; whatever follows it is ignored.
        if (head == 0x00)
            return ChunkEnd::Continuation;
        if (head == 0x01) {
            d.descriptor_complete = true;
            d.scope_stack.clear();
            return ChunkEnd::Complete;
        }
        // A lone last byte cannot form a field. The head is reported only if the caller passed a
        // pointer.
        if (i + 1 == payload.size()) {
            if (badHead)
                *badHead = head;
            return ChunkEnd::Incomplete;
        }
        const auto field = static_cast<std::uint16_t>(head << 8 | payload[i + 1]);
        d.raw_fields.push_back(field);
        interpretField(d, field);
    }
    return ChunkEnd::ReportEnd;
}

Bytes chunkParams(std::size_t offset) {
    return {static_cast<Byte>((offset >> 8) & 0xFF), static_cast<Byte>(offset & 0xFF)};
}

Byte bitMask(std::uint32_t bit) {
    return static_cast<Byte>(1u << (bit & 7u));
}

// Addresses a bit by byte offset and mask: bit 19 becomes 2, 0x01, 0x08. The offset must fit one
// byte, so bit 2047 is the last one allowed.
std::optional<Bytes> bitReadParams(std::uint32_t bit) {
    if ((bit >> 3) > 0xFF)
        return std::nullopt;
    return Bytes{static_cast<Byte>(bit >> 3), 0x01, bitMask(bit)};
}

std::optional<Bytes> bitWriteParams(std::uint32_t bit, bool on) {
    if ((bit >> 3) > 0xFF)
        return std::nullopt;
    const Byte mask = bitMask(bit);
    // The mask selects the bit and the last byte gives its new state, so switching bit 19 off
    // sends 2, 0x01, 0x08, 0.
    return Bytes{static_cast<Byte>(bit >> 3), 0x01, mask, static_cast<Byte>(on ? mask : 0)};
}

Bytes indexParams(Byte index) {
    return {index, 0xFF};
}

Bytes writeParamParams(Byte index, const Bytes& value) {
    Bytes out;
    out.reserve(value.size() + 2);
    out.push_back(index);
    out.insert(out.end(), value.begin(), value.end());
    // The closing 0xFF is the index at which decodeParamWrites stops.
    out.push_back(0xFF);
    return out;
}

// Returns exactly size bytes, cutting a longer payload and filling a shorter one with zeros.
Bytes fitted(const Bytes& payload, std::uint32_t size) {
    Bytes out(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(
                                                     std::min<std::size_t>(payload.size(), size)));
    out.resize(size, 0);
    return out;
}

// Reads a value high bit first and advances position past it, so successive calls read successive
// values. Width 0 selects the variable-length code. A width above maxBitWidth returns 0 and leaves
// position alone.
std::int32_t readBits(const Bytes& data, std::uint32_t& position, std::uint32_t width, bool sign) {
    if (width > maxBitWidth)
        return 0;
    if (width == 0) {
        // Groups of 4 bits, 3 value bits each, low bits first; a group's top bit says another
        // follows. Bits past bit 31 of the result are dropped; past the data every group reads
        // as 0 and ends the code.
        std::uint32_t r = 0;
        for (std::uint32_t k = 0;; ++k) {
            const auto group = static_cast<std::uint32_t>(readBits(data, position, 4, false));
            if (3 * k < 32)
                r |= (group & 7u) << (3 * k);
            if ((group & 8u) == 0)
                break;
        }
        // Undoes the zigzag form, where the lowest bit carries the sign. Nibbles 0xB, 0x1 give 3 +
        // (1 << 3) = 11, which becomes -6 when signed.
        if (sign)
            r = (r >> 1) ^ (0u - (r & 1u));
        return static_cast<std::int32_t>(r);
    }
    std::uint32_t result = 0;
    bool first = true;
    while (width > 0) {
        const std::size_t at = position / 8;
        const std::uint32_t byte = at < data.size() ? data[at] : 0u;
        // Whole bytes are taken at once only on a byte boundary; otherwise bits are read singly
        // until one is reached.
        if (position % 8 == 0 && width >= 8) {
            if (sign && first && (byte & 0x80u))
                result = ~0u;
            result = (result << 8) | byte;
            position += 8;
            width -= 8;
        } else {
            const std::uint32_t bit = (byte >> (7 - position % 8)) & 1u;
            // Starting from all ones extends the sign, so the signed nibble 1110 yields -2. Only
            // the first bit read may trigger this.
            if (sign && first && bit)
                result = ~0u;
            result = (result << 1) | bit;
            position += 1;
            width -= 1;
        }
        first = false;
    }
    return static_cast<std::int32_t>(result);
}

// Values beyond the list reuse its last width. An empty list gives 0, which readBits treats as
// variable length.
std::uint32_t valueWidth(const std::vector<Byte>& widths, std::size_t k) {
    if (widths.empty())
        return 0;
    return k < widths.size() ? widths[k] : widths.back();
}

ItemChain decodeItems(const Bytes& payload) {
    ItemChain chain;
    ByteReader r(payload);
    std::size_t p = 0;
    while (p < payload.size()) {
        const Byte head = payload[p];
        if (head == 0x00)
            break;
        const std::size_t length = head & 0x0Fu;
        // A zero length under a non-zero head, or data past the end, marks the chain bad. Items
        // decoded earlier are kept.
        if (length == 0 || !r.has(p + 1, length)) {
            chain.bad = true;
            chain.badLength = static_cast<int>(length);
            chain.bytesLeft = static_cast<int>(payload.size() - p - 1);
            break;
        }
        chain.items.push_back({static_cast<std::uint32_t>(head >> 4), r.bytes(p + 1, length)});
        p += 1 + 2 * length;
    }
    return chain;
}

// Expands mask and value pairs into one entry per selected bit. For 2, 1, 0x08, 0x08 the only
// entry is bit 8 * 2 + 3 = 19, switched on.
std::vector<BitWrite> decodeBitWrites(const Bytes& payload) {
    std::vector<BitWrite> out;
    if (payload.size() < 2)
        return out;
    const std::uint32_t first = payload[0];
    // The announced pair count is capped by the complete pairs present, so a stray last byte is
    // ignored.
    const std::size_t pairs = std::min<std::size_t>(payload[1], (payload.size() - 2) / 2);
    for (std::size_t c = 0; c < pairs; ++c) {
        const Byte mask = payload[2 + 2 * c];
        const Byte value = payload[3 + 2 * c];
        for (unsigned j = 0; j < 8; ++j) {
            if ((mask >> j) & 1u)
                out.push_back(
                    {8 * first + 8 * static_cast<std::uint32_t>(c) + j, ((value >> j) & 1u) != 0});
        }
    }
    return out;
}

// Splits index and value runs, taking each value's length from paramSizes. With sizes {1, 2}, the
// bytes 1, 0xAA, 0xBB, 0, 0xCC, 0xFF give parameter 1 with two bytes and parameter 0 with one.
std::vector<std::pair<std::uint32_t, Bytes>>
decodeParamWrites(const Bytes& payload, const std::vector<std::uint32_t>& paramSizes) {
    std::vector<std::pair<std::uint32_t, Bytes>> out;
    std::size_t p = 0;
    while (p + 1 <= payload.size()) {
        const std::uint32_t index = payload[p];
        // An unknown index has no known length, so nothing after it could be located and decoding
        // stops.
        if (index == 0xFF || index >= paramSizes.size())
            break;
        const std::size_t n = paramSizes[index];
        // A value that is cut short is dropped, while the complete ones before it are returned.
        if (p + 1 + n > payload.size())
            break;
        out.emplace_back(index, Bytes(payload.begin() + static_cast<std::ptrdiff_t>(p + 1),
                                      payload.begin() + static_cast<std::ptrdiff_t>(p + 1 + n)));
        p += 1 + n;
    }
    return out;
}

} // namespace devio::gestures_6501
