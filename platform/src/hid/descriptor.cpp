/*
 * Walks a HID report descriptor once, item by item, and works out the usage, report ids, report
 * lengths and capability counts of each top-level collection. Global items change a state that
 * lasts until it is changed or popped, local items gather until the next main item, and main items
 * apply both to the newest collection. Bits are summed per report during the walk and become byte
 * lengths only once the whole descriptor has passed. A failed check ends the parse with an error
 * text instead of a layout.
 */
#include "ombi/platform/hid_descriptor.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace ombi::platform::hid {

namespace {

// Item types of the short-item prefix.
constexpr unsigned TYPE_MAIN = 0;
constexpr unsigned TYPE_GLOBAL = 1;
constexpr unsigned TYPE_LOCAL = 2;
constexpr std::uint8_t LONG_ITEM_PREFIX = 0xFE;

// Main tags.
constexpr unsigned MAIN_INPUT = 0x8;
constexpr unsigned MAIN_OUTPUT = 0x9;
constexpr unsigned MAIN_COLLECTION = 0xA;
constexpr unsigned MAIN_FEATURE = 0xB;
constexpr unsigned MAIN_END_COLLECTION = 0xC;

// Global tags.
constexpr unsigned GLOBAL_USAGE_PAGE = 0x0;
constexpr unsigned GLOBAL_REPORT_SIZE = 0x7;
constexpr unsigned GLOBAL_REPORT_ID = 0x8;
constexpr unsigned GLOBAL_REPORT_COUNT = 0x9;
constexpr unsigned GLOBAL_PUSH = 0xA;
constexpr unsigned GLOBAL_POP = 0xB;

// Local tags.
constexpr unsigned LOCAL_USAGE = 0x0;
constexpr unsigned LOCAL_USAGE_MINIMUM = 0x1;
constexpr unsigned LOCAL_USAGE_MAXIMUM = 0x2;

// Limits beyond which a descriptor is not a device's but garbage: the kernel's own bounds for
// report size and count, and nesting far deeper than any real device uses.
constexpr std::uint32_t max_report_size_bits = 256;
constexpr std::uint32_t max_report_count = 4096;
constexpr std::size_t max_push_depth = 16;
constexpr std::size_t max_collection_depth = 32;

// The state that a push saves and a pop restores as a whole. A report_id of 0 means that no id is
// in force, which is unambiguous because an id item with value 0 is refused.
struct globals {
    std::uint32_t usage_page = 0;
    std::uint32_t report_size = 0;
    std::uint32_t report_count = 0;
    std::uint32_t report_id = 0;
};

// What the local items say about the next main item. For a usage range only its presence is kept,
// because a range counts as one capability whatever its bounds.
struct locals {
    std::vector<std::uint32_t> usages; // extended (page << 16 | usage) where the item said so
    bool has_minimum = false;
    bool has_maximum = false;

    void clear() { *this = locals{}; }
};

// The values index the arrays of collection_work and the pointer arrays at the end of the parse,
// so their order must stay the same in all of them.
enum report_kind { INPUT = 0, OUTPUT = 1, FEATURE = 2 };

// A top-level collection while the walk is still adding to it; bits are turned into lengths only
// at the end.
struct collection_work {
    collection_layout layout;
    std::map<std::uint8_t, std::uint64_t> bits[3]; // report id -> data bits
    std::uint32_t capabilities[3] = {0, 0, 0};
};

// `format` may hold at most one conversion, and that one must take an unsigned; without a
// conversion the value is ignored.
std::string text(const char* format, std::size_t offset, unsigned value = 0) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, value);
    return std::string(buffer) + " (at byte " + std::to_string(offset) + ")";
}

descriptor_parse refuse(std::string why) {
    descriptor_parse result;
    result.error = std::move(why);
    return result;
}

} // namespace

descriptor_parse parse_report_descriptor(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || data == nullptr)
        return refuse("empty report descriptor");
    if (size > max_descriptor_size)
        return refuse("report descriptor of " + std::to_string(size) + " bytes is over the " +
                      std::to_string(max_descriptor_size) + "-byte limit");

    globals global;
    std::vector<globals> pushed;
    locals local;
    std::size_t depth = 0;
    std::vector<collection_work> collections;
    bool saw_report_id = false;
    bool saw_unnumbered_report = false;
    std::map<std::uint8_t, std::size_t> id_owner; // report id -> top-level collection

    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t item_at = pos;
        const std::uint8_t prefix = data[pos++];
        // Tested before the short-item split, which would take 0xFE for a two-byte item of type 3
        // and tag 15.
        if (prefix == LONG_ITEM_PREFIX) {
            // Long items carry nothing we read; they are skipped whole.
            if (size - pos < 2)
                return refuse(text("long item cut off before its size", item_at));
            // The first byte after the prefix is the data length; the second is skipped unread. FE
            // 03 xx is thus passed over together with three more bytes.
            const std::size_t long_size = data[pos];
            pos += 2;
            if (size - pos < long_size)
                return refuse(text("long item of %u bytes runs past the end", item_at,
                                   static_cast<unsigned>(long_size)));
            pos += long_size;
            continue;
        }
        // The prefix packs size, type and tag. 0x75, for example, gives size code 1, type 1
        // (global) and tag 7, a report size with one data byte. Size code 3 stands for four bytes.
        const unsigned size_code = prefix & 0x3u;
        const std::size_t item_size = size_code == 3 ? 4 : size_code;
        const unsigned type = (prefix >> 2) & 0x3u;
        const unsigned tag = prefix >> 4;
        if (size - pos < item_size)
            return refuse(text("item 0x%02x runs past the end", item_at, prefix));
        // Data bytes come lowest first: FF 00 reads as 0x00FF. An item without data has the value
        // 0.
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < item_size; ++i)
            value |= static_cast<std::uint32_t>(data[pos + i]) << (8 * i);
        pos += item_size;

        if (type == TYPE_GLOBAL) {
            switch (tag) {
            case GLOBAL_USAGE_PAGE:
                if (value > 0xFFFF)
                    return refuse(text("usage page 0x%x is over 16 bits", item_at, value));
                global.usage_page = value;
                break;
            case GLOBAL_REPORT_SIZE:
                if (value > max_report_size_bits)
                    return refuse(text("report size of %u bits is over the limit", item_at, value));
                global.report_size = value;
                break;
            case GLOBAL_REPORT_COUNT:
                if (value > max_report_count)
                    return refuse(text("report count %u is over the limit", item_at, value));
                global.report_count = value;
                break;
            case GLOBAL_REPORT_ID:
                if (value == 0 || value > 0xFF)
                    return refuse(text("report id %u is not in 1..255", item_at, value));
                global.report_id = value;
                // Stays set even if a pop later brings back the state without an id, so a mix of
                // both kinds of report is noticed at the end.
                saw_report_id = true;
                break;
            case GLOBAL_PUSH:
                if (pushed.size() >= max_push_depth)
                    return refuse(text("push nested deeper than %u", item_at,
                                       static_cast<unsigned>(max_push_depth)));
                pushed.push_back(global);
                break;
            case GLOBAL_POP:
                if (pushed.empty())
                    return refuse(text("pop without push", item_at));
                // Restores the report id along with page, size and count, so reports after a pop
                // may belong to another id than those just before it.
                global = pushed.back();
                pushed.pop_back();
                break;
            default: // logical and physical ranges, units: not needed for the layout
                break;
            }
            continue;
        }
        if (type == TYPE_LOCAL) {
            switch (tag) {
            // A shorter usage takes the page in force when it is read: page 0x01 and usage 0x06
            // give 0x00010006. A usage page item that follows does not change it.
            case LOCAL_USAGE:
                // A four-byte usage names its own page in the high half.
                local.usages.push_back(item_size == 4 ? value : (global.usage_page << 16) | value);
                break;
            case LOCAL_USAGE_MINIMUM: local.has_minimum = true; break;
            case LOCAL_USAGE_MAXIMUM: local.has_maximum = true; break;
            default: break;
            }
            if (local.usages.size() > max_descriptor_size)
                return refuse(text("too many usages", item_at));
            continue;
        }
        if (type != TYPE_MAIN)
            continue; // reserved items: nothing to read, as the kernel does

        switch (tag) {
        case MAIN_COLLECTION:
            // Only an outermost collection gets an entry. Nested ones just raise the depth, and
            // their reports count towards the collection around them.
            if (depth == 0) {
                collection_work work;
                // The first usage names the collection; without one it gets usage 0 on the current
                // page. Items 05 01 09 06 A1 01 give page 1, usage 6.
                const std::uint32_t usage =
                    local.usages.empty() ? (global.usage_page << 16) : local.usages.front();
                work.layout.usage_page = static_cast<std::uint16_t>(usage >> 16);
                work.layout.usage = static_cast<std::uint16_t>(usage & 0xFFFF);
                collections.push_back(std::move(work));
            }
            if (++depth > max_collection_depth)
                return refuse(text("collections nested deeper than %u", item_at,
                                   static_cast<unsigned>(max_collection_depth)));
            break;
        case MAIN_END_COLLECTION:
            if (depth == 0)
                return refuse(text("end of a collection that was not begun", item_at));
            --depth;
            break;
        case MAIN_INPUT:
        case MAIN_OUTPUT:
        case MAIN_FEATURE: {
            if (depth == 0)
                return refuse(text("report item outside any collection", item_at));
            const report_kind kind =
                tag == MAIN_INPUT ? INPUT : (tag == MAIN_OUTPUT ? OUTPUT : FEATURE);
            const std::size_t owner = collections.size() - 1;
            // A depth above 0 means that the last entry is the collection still open, so the list
            // cannot be empty here.
            collection_work& work = collections.back();
            const auto id = static_cast<std::uint8_t>(global.report_id);
            if (id == 0)
                saw_unnumbered_report = true;
            // The three kinds of report share this map, and id 0 is entered as well, so unnumbered
            // reports too may appear in only one top-level collection.
            auto [it, fresh] = id_owner.emplace(id, owner);
            if (!fresh && it->second != owner)
                return refuse(text("report id %u used by two top-level collections", item_at, id));
            // Main items of the same kind and id extend one report. The entry is created even when
            // size or count is 0, so such a report is still listed.
            std::uint64_t& bits = work.bits[kind][id];
            bits += static_cast<std::uint64_t>(global.report_size) * global.report_count;
            // One byte of the limit is set aside for the id byte that is added at the end.
            // Checking after each addition also keeps the sum far from overflowing, as one item
            // adds at most 256 * 4096 bits.
            if (bits > (max_report_length - 1) * 8)
                return refuse(text("report %u is longer than the limit", item_at, id));
            // Bit 0 marks constant data, that is padding: it takes up room in the report but adds
            // no capability.
            const bool constant = (value & 0x1u) != 0;
            if (!constant) {
                const bool range = local.has_minimum || local.has_maximum;
                // Three listed usages count as three capabilities, none at all as one. A range
                // counts as one even when single usages are listed beside it.
                const std::size_t caps = range ? 1 : std::max<std::size_t>(1, local.usages.size());
                // Keeps the count within 16 bits, so that the narrowing casts at the end lose
                // nothing.
                if (work.capabilities[kind] + caps > 0xFFFF)
                    return refuse(text("more capabilities than can be counted", item_at));
                work.capabilities[kind] += static_cast<std::uint32_t>(caps);
            }
            break;
        }
        default:
            // Unknown main items (zero bytes that some devices leave after the end among
            // them) say nothing about reports; the kernel reads past them too.
            break;
        }
        // Reached after every accepted main item, the begin and end of collections and unknown
        // tags included, so usages never carry over to a later one. Global and local items skip it
        // by their continue.
        local.clear();
    }

    if (depth != 0)
        return refuse("report descriptor ends inside a collection");
    if (collections.empty())
        return refuse("report descriptor declares no top-level collection");
    // Can be judged only after the walk, since an id item may come after a report that has none.
    if (saw_report_id && saw_unnumbered_report)
        return refuse("report descriptor has reports both with and without a report id");

    descriptor_parse result;
    result.ok = true;
    result.layout.uses_report_ids = saw_report_id;
    for (collection_work& work : collections) {
        collection_layout& layout = work.layout;
        std::uint16_t* lengths[3] = {&layout.input_report_length, &layout.output_report_length,
                                     &layout.feature_report_length};
        std::vector<std::uint8_t>* ids[3] = {&layout.input_report_ids, &layout.output_report_ids,
                                             &layout.feature_report_ids};
        for (int kind = 0; kind < 3; ++kind) {
            // The map is ordered by id, so the id lists come out ascending and without duplicates.
            for (const auto& [id, bits] : work.bits[kind]) {
                // Rounds up to whole bytes and adds one for the id: 12 bits give 2 + 1 = 3. The
                // extra byte is counted even when the device uses no report ids.
                const auto length = static_cast<std::uint16_t>(1 + (bits + 7) / 8);
                ids[kind]->push_back(id);
                *lengths[kind] = std::max(*lengths[kind], length);
                // For input the length of each report is kept as well; for output and feature only
                // the longest one is.
                if (kind == INPUT)
                    layout.input_lengths.emplace_back(id, length);
            }
        }
        layout.input_capabilities = static_cast<std::uint16_t>(work.capabilities[INPUT]);
        layout.output_capabilities = static_cast<std::uint16_t>(work.capabilities[OUTPUT]);
        result.layout.collections.push_back(std::move(layout));
    }
    return result;
}

} // namespace ombi::platform::hid
