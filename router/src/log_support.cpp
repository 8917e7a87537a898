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
    auto document = nlohmann::ordered_json::parse(json, nullptr, false);
    if (document.is_discarded())
        return std::string();
    mask(document);
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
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
