#include "log_support.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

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

// At most `limit` bytes of `text`, never splitting a UTF-8 sequence (backs up over its
// continuation bytes).
std::string whole_head(std::string text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// The masked JSON text, whole; empty when it cannot be read, or the note on its depth.
std::string masked_whole(const std::string& json) {
    // Masking and dumping recurse into the tree.
    if (!json_depth_within(json))
        return "(JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels)";
    auto document = nlohmann::ordered_json::parse(json, nullptr, false);
    if (document.is_discarded())
        return std::string();
    mask(document);
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Cuts every text field of `message`, at any depth, to `limit` bytes (whole UTF-8 sequences).
// Returns whether one was cut. Bytes fields (an Any's value among them) are left whole.
bool cut_texts(google::protobuf::Message& message, std::size_t limit) {
    const auto* reflection = message.GetReflection();
    std::vector<const google::protobuf::FieldDescriptor*> fields;
    reflection->ListFields(message, &fields);
    bool any = false;
    for (const auto* field : fields) {
        using field_type = google::protobuf::FieldDescriptor;
        if (field->cpp_type() == field_type::CPPTYPE_STRING &&
            field->type() == field_type::TYPE_STRING) {
            if (field->is_repeated()) {
                for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
                    const std::string& text =
                        reflection->GetRepeatedStringReference(message, field, i, nullptr);
                    if (text.size() > limit) {
                        reflection->SetRepeatedString(&message, field, i, whole_head(text, limit));
                        any = true;
                    }
                }
            } else {
                const std::string& text = reflection->GetStringReference(message, field, nullptr);
                if (text.size() > limit) {
                    reflection->SetString(&message, field, whole_head(text, limit));
                    any = true;
                }
            }
        } else if (field->cpp_type() == field_type::CPPTYPE_MESSAGE) {
            if (field->is_repeated()) {
                for (int i = 0; i < reflection->FieldSize(message, field); ++i)
                    any |=
                        cut_texts(*reflection->MutableRepeatedMessage(&message, field, i), limit);
            } else {
                any |= cut_texts(*reflection->MutableMessage(&message, field), limit);
            }
        }
    }
    return any;
}

} // namespace

std::string masked_json_text(const std::string& json) {
    return cut_for_log(masked_whole(json));
}

std::string cut_for_log(std::string text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    const std::size_t length = text.size();
    text = whole_head(std::move(text), limit);
    text += "\n... (cut, " + std::to_string(length) + " bytes in all)";
    return text;
}

std::string masked_json(const google::protobuf::Message& message) {
    // A large message is printed from a copy whose long texts are cut, so that a line of
    // MAX_LOGGED_JSON_LENGTH does not cost the JSON of the whole message (a client's 32 MiB id
    // was printed, read again and masked whole for each line); its head reads as the whole
    // message's would.
    const std::size_t size = message.ByteSizeLong();
    if (size > LARGE_LOGGED_MESSAGE_BYTES) {
        std::unique_ptr<google::protobuf::Message> copy(message.New());
        copy->CopyFrom(message);
        if (cut_texts(*copy, MAX_LOGGED_JSON_LENGTH)) {
            const std::string json = ombi::util::protobuf::to_string(*copy, true, true);
            if (json.empty())
                return json;
            return whole_head(masked_whole(json), MAX_LOGGED_JSON_LENGTH) +
                   "\n... (cut, a message of " + std::to_string(size) + " bytes)";
        }
    }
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
