#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Reads an envelope as the crash-report service would: a header line, then items, each a
// header line with its length and that many bytes.

namespace ombi::testing {

struct parsed_envelope_item {
    nlohmann::json header;
    std::string bytes;
};

struct parsed_envelope {
    nlohmann::json header;
    std::vector<parsed_envelope_item> items;

    // The event item's JSON; null when there is none.
    nlohmann::json event() const {
        for (const auto& item : items)
            if (item.header.value("type", "") == "event")
                return nlohmann::json::parse(item.bytes, nullptr, false);
        return nullptr;
    }
};

inline std::optional<parsed_envelope> parse_envelope(const std::string& body) {
    parsed_envelope out;
    std::size_t at = body.find('\n');
    if (at == std::string::npos)
        return std::nullopt;
    out.header = nlohmann::json::parse(body.substr(0, at), nullptr, false);
    if (!out.header.is_object())
        return std::nullopt;
    ++at;
    while (at < body.size()) {
        const std::size_t end = body.find('\n', at);
        if (end == std::string::npos)
            return std::nullopt;
        parsed_envelope_item item;
        item.header = nlohmann::json::parse(body.substr(at, end - at), nullptr, false);
        if (!item.header.is_object() || !item.header.contains("length"))
            return std::nullopt;
        const std::size_t length = item.header["length"].get<std::size_t>();
        if (end + 1 + length > body.size())
            return std::nullopt;
        item.bytes = body.substr(end + 1, length);
        at = end + 1 + length;
        if (at < body.size() && body[at] == '\n')
            ++at;
        out.items.push_back(std::move(item));
    }
    return out;
}

} // namespace ombi::testing
