#include <ombi/router/message_protocol_json.h>

#include <cstring>
#include <memory>

#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include <ombi/protocol/message.pb.h>
#include <ombi/router/router.h>
#include <ombi/util/protobuf_utils.h>

#include "json_depth.h"
#include "json_printer.h"
#include "log_support.h"

namespace ombi::router {

namespace {

std::unique_ptr<google::protobuf::Message>
payload_type_of(const ombi::protocol::Message& envelope) {
    router* r = router::instance();
    return r ? r->find_payload_prototype(envelope.verb(), envelope.path()) : nullptr;
}

} // namespace

bool message_protocol_json::parse(const std::string& encoded,
                                  ombi::protocol::Message& envelope) const {
    // The text ends at its first NUL, as a C string would.
    const std::string text(encoded.c_str(), std::strlen(encoded.c_str()));
    // Copying, dumping and reading the tree into messages all recurse: refuse a deep text
    // before any of them sees it.
    if (!json_depth_within(text)) {
        OMBI_LOG_ERROR(log_support::CHANNEL, "invalid json (nested deeper than %zu levels)\n",
                       MAX_JSON_DEPTH);
        return false;
    }
    std::string payload_text;
    std::string envelope_text;
    try {
        nlohmann::json document = nlohmann::json::parse(text);
        if (document.is_object() && document.contains("payload")) {
            nlohmann::json payload = document["payload"];
            // The route decides the payload's type, never the sender.
            if (payload.is_object())
                payload.erase("@type");
            payload_text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
            document.erase("payload");
        }
        envelope_text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR(log_support::CHANNEL, "invalid json (%s)\n", e.what());
        return false;
    }

    google::protobuf::util::JsonParseOptions envelope_options;
    envelope_options.ignore_unknown_fields = false;
    envelope_options.case_insensitive_enum_parsing = true;
    auto status =
        google::protobuf::util::JsonStringToMessage(envelope_text, &envelope, envelope_options);
    if (!status.ok()) {
        OMBI_LOG_ERROR(log_support::CHANNEL, "JsonStringToMessage failure (%s)\n",
                       status.ToString().c_str());
        return false;
    }
    if (!is_valid(envelope)) {
        OMBI_LOG_ERROR(log_support::CHANNEL, "invalid message\n");
        return false;
    }

    std::unique_ptr<google::protobuf::Message> payload = payload_type_of(envelope);
    if (!payload || payload_text.empty())
        return true; // a route without a payload type drops what was sent

    google::protobuf::util::JsonParseOptions payload_options;
    payload_options.ignore_unknown_fields = false;
    payload_options.case_insensitive_enum_parsing = false;
    status =
        google::protobuf::util::JsonStringToMessage(payload_text, payload.get(), payload_options);
    if (!status.ok()) {
        const std::string shown = log_support::masked_json_text(payload_text);
        OMBI_LOG_ERROR(log_support::CHANNEL, "JsonStringToMessage payload failure (%s):\n%s\n",
                       status.ToString().c_str(), shown.c_str());
        return false;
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
