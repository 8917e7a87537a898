#pragma once

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// What a device object writes to the configuration-cookie feature, read back from the
// simulator's wire log, and the orders in which the cookie operations must write.
//
// Only writes to the cookie feature's index count: the feature lookups and firmware reads
// around them are other features' business.

namespace devio_testing {

enum class cookie_write {
    read,       // GetCookie
    write_zero, // SetComplete(0): the device is handed back
    write_ours, // SetComplete(c), c != 0: a fresh cookie of this host
};

inline const char* to_string(cookie_write w) {
    switch (w) {
    case cookie_write::read: return "GetCookie";
    case cookie_write::write_zero: return "SetComplete(0)";
    case cookie_write::write_ours: return "SetComplete(new)";
    }
    return "?";
}

// One write as it went to the device.
struct seen_cookie_write {
    cookie_write kind;
    std::uint16_t cookie; // the value of a SetComplete, 0 for a read
};

using cookie_write_order = std::vector<cookie_write>;

// The orders the cookie operations write in.
namespace orders {
// A first set_configured on a device holding no cookie.
inline const cookie_write_order configure_clean = {cookie_write::read, cookie_write::write_ours};
// A first set_configured on a device holding another host's cookie: handed back, then ours.
inline const cookie_write_order configure_taken = {cookie_write::read, cookie_write::write_zero,
                                                   cookie_write::write_ours};
// settings_retained, deactivation that finds another cookie, shutdown that finds another
// host's cookie: a read and nothing else.
inline const cookie_write_order read_only = {cookie_write::read};
// Deactivation or shutdown that finds our cookie (or none): read, then hand back.
inline const cookie_write_order hand_back = {cookie_write::read, cookie_write::write_zero};
// ResetPolicy2 off, an already configured device, a device without the feature.
inline const cookie_write_order none = {};
} // namespace orders

// The host's writes to `feature_index` of the device at `path`, from the wire log's text.
// Lines of other devices, answers (R) and other features are skipped.
inline std::vector<seen_cookie_write>
cookie_writes(const std::string& wire_log, const std::string& path, unsigned feature_index) {
    std::vector<seen_cookie_write> out;
    std::istringstream lines(wire_log);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string dir, kind, where;
        fields >> dir >> kind >> where;
        if (dir != "W" || where != path)
            continue;
        std::vector<unsigned> bytes;
        std::string hex;
        while (fields >> hex)
            bytes.push_back(static_cast<unsigned>(std::stoul(hex, nullptr, 16)));
        if (bytes.size() < 4 || bytes[2] != feature_index)
            continue;
        const unsigned function = bytes[3] >> 4;
        if (function == 0) {
            out.push_back({cookie_write::read, 0});
        } else if (function == 1) {
            const std::uint16_t cookie = static_cast<std::uint16_t>(
                ((bytes.size() > 4 ? bytes[4] : 0) << 8) | (bytes.size() > 5 ? bytes[5] : 0));
            out.push_back({cookie ? cookie_write::write_ours : cookie_write::write_zero, cookie});
        }
    }
    return out;
}

// The writes follow `expected`; a fresh cookie is never 0 nor `taken`, the cookie the
// device held before (0: none).
inline ::testing::AssertionResult writes_follow(const std::vector<seen_cookie_write>& seen,
                                                const cookie_write_order& expected,
                                                std::uint16_t taken = 0) {
    std::ostringstream got;
    for (const auto& w : seen)
        got << ' ' << to_string(w.kind) << (w.kind == cookie_write::write_ours ? "=" : "")
            << (w.kind == cookie_write::write_ours ? std::to_string(w.cookie) : "");
    std::ostringstream want;
    for (const auto& w : expected)
        want << ' ' << to_string(w);
    bool same = seen.size() == expected.size();
    for (std::size_t i = 0; same && i < seen.size(); ++i)
        same = seen[i].kind == expected[i];
    if (!same)
        return ::testing::AssertionFailure()
               << "writes:" << got.str() << "; expected:" << want.str();
    for (const auto& w : seen) {
        if (w.kind == cookie_write::write_ours && taken != 0 && w.cookie == taken)
            return ::testing::AssertionFailure()
                   << "the new cookie " << w.cookie << " is the one the device held";
    }
    return ::testing::AssertionSuccess();
}

} // namespace devio_testing
