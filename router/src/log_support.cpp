#include "log_support.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <typeinfo>

#include <cxxabi.h>

#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

#include <ombi/protocol/message.pb.h>
#include <ombi/util/protobuf_utils.h>

#include "json_depth.h"

namespace ombi::router::log_support {

namespace {

bool names_a_passkey(const std::string& key) {
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return lower.find("passkey") != std::string::npos;
}

void mask(nlohmann::ordered_json& node) {
    if (node.is_object()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (names_a_passkey(it.key()))
                it.value() = "***";
            else
                mask(it.value());
        }
    } else if (node.is_array()) {
        for (auto& element : node)
            mask(element);
    }
}

} // namespace

std::string masked_json_text(const std::string& json) {
    // Masking and dumping recurse into the tree.
    if (!json_depth_within(json))
        return "(JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels)";
    auto document = nlohmann::ordered_json::parse(json, nullptr, false);
    if (document.is_discarded())
        return std::string();
    mask(document);
    return cut_for_log(
        document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string cut_for_log(std::string text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    const std::size_t length = text.size();
    std::size_t end = limit;
    // Never split a UTF-8 sequence: back up over its continuation bytes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    text += "\n... (cut, " + std::to_string(length) + " bytes in all)";
    return text;
}

std::string masked_json(const google::protobuf::Message& message) {
    const std::string json = ombi::util::protobuf::to_string(message, true, true);
    return json.empty() ? json : masked_json_text(json);
}

std::string exception_class_name(const std::exception& e) {
    const char* raw = typeid(e).name();
    int status = 0;
    char* name = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    std::string out = (status == 0 && name) ? name : raw;
    std::free(name);
    return out;
}

std::string verb_name(std::int32_t verb) {
    if (!ombi::protocol::Message_Verb_IsValid(verb))
        return std::string();
    return ombi::protocol::Message_Verb_Name(static_cast<ombi::protocol::Message_Verb>(verb));
}

} // namespace ombi::router::log_support
