#include <ombi/router/message_protocol_json.h>

#include <cstring>
#include <memory>
#include <string_view>

#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include <ombi/protocol/message.pb.h>
#include <ombi/router/router.h>
#include <ombi/util/protobuf_utils.h>

#include "json_depth.h"
#include "json_printer.h"
#include "json_reader.h"
#include "log_support.h"

namespace ombi::router {

namespace {

std::unique_ptr<google::protobuf::Message>
payload_type_of(const ombi::protocol::Message& envelope) {
    router* r = router::instance();
    return r ? r->find_payload_prototype(envelope.verb(), envelope.path()) : nullptr;
}

// The tree written out compactly, as the library is given it, without one member. The
// parser has refused text that is not UTF-8, so this cannot fail; were it to, the text is
// refused as the parser would refuse it.
bool compact_without(const nlohmann::json& node, const char* member, std::string& out) {
    try {
        if (!node.is_object() || !node.contains(member)) {
            out = node.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        } else {
            nlohmann::json copy = node;
            copy.erase(member);
            out = copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        }
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR(log_support::CHANNEL, "invalid json (%s)\n",
                       ombi::util::echo_of(e.what()).c_str());
        return false;
    }
    return true;
}

// The library's reading, for what the reflection walk leaves to it.
google::protobuf::util::Status
library_read(const std::string& text, google::protobuf::Message& message, bool upper_case_enums) {
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = false;
    options.case_insensitive_enum_parsing = upper_case_enums;
    message.Clear();
    return google::protobuf::util::JsonStringToMessage(text, &message, options);
}

} // namespace

bool message_protocol_json::parse(const std::string& encoded,
                                  ombi::protocol::Message& envelope) const {
    // The text ends at its first NUL, as a C string would.
    const char* text = encoded.c_str();
    const std::size_t length = std::strlen(text);
    // Copying, dumping and reading the tree into messages all recurse: refuse a deep text
    // before any of them sees it.
    if (!json_depth_within(std::string_view(text, length))) {
        OMBI_LOG_ERROR(log_support::CHANNEL, "invalid json (nested deeper than %zu levels)\n",
                       MAX_JSON_DEPTH);
        return false;
    }
    nlohmann::json document;
    try {
        // The parser refuses text that is not UTF-8, so the dumps below cannot fail.
        document = nlohmann::json::parse(text, text + length);
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR(log_support::CHANNEL, "invalid json (%s)\n",
                       ombi::util::echo_of(e.what()).c_str());
        return false;
    }

    // The payload is cut out before the envelope is read; its type comes from the route.
    const nlohmann::json* payload_node = nullptr;
    if (document.is_object()) {
        const auto it = document.find("payload");
        if (it != document.end())
            payload_node = &*it;
    }
    if (!document.is_object() || !json::read_message(document, envelope, true, "payload")) {
        std::string envelope_text;
        if (!compact_without(document, "payload", envelope_text))
            return false;
        const auto status = library_read(envelope_text, envelope, true);
        if (!status.ok()) {
            OMBI_LOG_ERROR(log_support::CHANNEL, "JsonStringToMessage failure (%s)\n",
                           ombi::util::echo_of(status.ToString()).c_str());
            return false;
        }
    }
    if (!is_valid(envelope)) {
        OMBI_LOG_ERROR(log_support::CHANNEL, "invalid message\n");
        return false;
    }

    std::unique_ptr<google::protobuf::Message> payload = payload_type_of(envelope);
    if (!payload || !payload_node)
        return true; // a route without a payload type drops what was sent

    // The member "@type" is never read: whatever it names, the route's type holds.
    if (!json::read_message(*payload_node, *payload, false, "@type")) {
        std::string payload_text;
        if (!compact_without(*payload_node, "@type", payload_text))
            return false;
        const auto status = library_read(payload_text, *payload, false);
        if (!status.ok()) {
            const std::string shown = log_support::masked_json_text(payload_text);
            OMBI_LOG_ERROR(log_support::CHANNEL, "JsonStringToMessage payload failure (%s):\n%s\n",
                           ombi::util::echo_of(status.ToString()).c_str(), shown.c_str());
            return false;
        }
    }
    envelope.mutable_payload()->PackFrom(*payload);
    return true;
}

std::string message_protocol_json::serialize(const ombi::protocol::Message& envelope) const {
    if (!is_valid(envelope)) {
        OMBI_LOG_ERROR(log_support::CHANNEL, "invalid message\n");
        return std::string();
    }
    std::string text;
    if (json::print_message(envelope, text))
        return text;
    // What the walk leaves out, the library prints (or refuses, with its own log line).
    return ombi::util::protobuf::to_string(envelope, true, true);
}

} // namespace ombi::router
