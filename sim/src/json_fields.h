#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Field readers shared by the description and scenario parsers: numbers as JSON integers or
// C-notation strings, range-checked, with the JSON path of the field in every complaint.

namespace ombi::sim::json_fields {

using json = nlohmann::json;

// A field that cannot be read: where it is (a JSON path such as "features[2].version") and
// what is wrong with it. Each parser turns it into its own error with its own prefix.
struct field_error {
    std::string where;
    std::string what;
};

[[noreturn]] inline void fail(const std::string& where, const std::string& what) {
    throw field_error{where, what};
}

// A number written as a JSON integer or as a "0x..." / decimal string, within [lo, hi].
inline long long number(const json& value, const std::string& where, long long lo, long long hi) {
    long long n = 0;
    if (value.is_number_unsigned()) {
        // Read as signed, 2^64-1 would pass as -1.
        const auto u = value.get<unsigned long long>();
        if (hi < 0 || u > static_cast<unsigned long long>(hi)) {
            std::ostringstream range;
            range << "out of range " << lo << ".." << hi << ": " << u;
            fail(where, range.str());
        }
        n = static_cast<long long>(u);
    } else if (value.is_number_integer()) {
        n = value.get<long long>();
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (text.empty())
            fail(where, "empty number");
        errno = 0;
        char* end = nullptr;
        n = std::strtoll(text.c_str(), &end, 0);
        if (errno == ERANGE)
            fail(where,
                 "out of range " + std::to_string(lo) + ".." + std::to_string(hi) + ": " + text);
        if (errno != 0 || end == nullptr || *end != '\0')
            fail(where, "not a number: \"" + text + "\"");
    } else {
        fail(where, "expected a number");
    }
    if (n < lo || n > hi) {
        std::ostringstream range;
        range << "out of range " << lo << ".." << hi << ": " << n;
        fail(where, range.str());
    }
    return n;
}

template <class T>
void optional_number(const json& object, const char* key, const std::string& where, T& out,
                     long long lo, long long hi) {
    if (auto it = object.find(key); it != object.end())
        out = static_cast<T>(number(*it, where.empty() ? key : where + "." + key, lo, hi));
}

inline std::uint8_t byte_field(const json& object, const char* key, const std::string& where,
                               std::uint8_t fallback) {
    std::uint8_t out = fallback;
    optional_number(object, key, where, out, 0, 0xFF);
    return out;
}

inline const json& object_at(const json& parent, const char* key, const std::string& where) {
    const json& value = parent.at(key);
    if (!value.is_object())
        fail(where + "." + key, "expected an object");
    return value;
}

inline std::vector<std::uint8_t> byte_list(const json& value, const std::string& where,
                                           std::size_t size) {
    if (!value.is_array() || value.size() != size)
        fail(where, "expected a list of " + std::to_string(size) + " bytes");
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < value.size(); ++i)
        out.push_back(static_cast<std::uint8_t>(
            number(value[i], where + "[" + std::to_string(i) + "]", 0, 0xFF)));
    return out;
}

} // namespace ombi::sim::json_fields
