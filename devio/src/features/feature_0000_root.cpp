/*
 * Asks a device's root feature for the index of a feature id, for its protocol and targetsw, and
 * for the echo of a ping. The asynchronous methods hand parameters to the base class's send(), and
 * all but PingRawAsync attach a continuation to the answer. GetFeatureNow and TargetSwNow wait on
 * those futures and copy the result out, while Ping and GetProtocolVersion issue the command
 * directly and check the payload length themselves. TargetSw shares its function number with the
 * pings: the answer has protocol and targetsw in bytes 0 and 1 and, in the Vexil 2.0 layout, the
 * echoed value in byte 2.
 */
#include "devio/features/feature_0000_root.h"

#include <utility>

#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {

constexpr const char* k_tag = "Feature0000Root";

#define ROOT_LOG(level, ...) xlog_print(k_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

constexpr int k_get_feature = 0;
constexpr int k_ping = 1;
// Where the ping value stands in the Vexil 2.0 layout, and so what its answer must echo.
constexpr unsigned k_ping_echo_offset = 2;

bool bit(Byte value, int n) {
    return ((value >> n) & 1) != 0;
}

} // namespace

Feature0000Root::Feature0000Root(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                 ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature0000Root::~Feature0000Root() = default;

IFeature0000Root::GetFeatureResponse
Feature0000Root::DecodeGetFeature(const std::vector<Byte>& payload) {
    // Brought to three bytes first, because the fields below are read by plain index.
    const std::vector<Byte> p = payload_of_length(payload, 3);
    GetFeatureResponse r;
    r.index = p[0];
    // The flags are the top three bits of byte 1: 0x60 means hidden and engineering but not
    // obsolete.
    r.obsolete = bit(p[1], 7);
    r.hidden = bit(p[1], 6);
    r.engineering = bit(p[1], 5);
    r.version = p[2];
    return r;
}

IFeature0000Root::TargetSwResponse
Feature0000Root::DecodeTargetSw(const std::vector<Byte>& payload) {
    const std::vector<Byte> p = payload_of_length(payload, 2);
    TargetSwResponse r;
    r.protocol = p[0];
    r.targetsw = p[1];
    return r;
}

std::vector<Byte> Feature0000Root::PingParams(ProtocolType protocol, Byte value) {
    // Brennic++ takes the value in the first byte, Vexil 2.0 in the third, where
    // k_ping_echo_offset looks for the echo.
    if (protocol == ProtocolBrennicPlusPlus)
        return {value, 0, 0};
    return {0, 0, value};
}

bool Feature0000Root::SamePingSlot(const std::vector<Byte>& queued,
                                   const std::vector<Byte>& fresh) {
    // Two pings share a slot when the low four bits of their third bytes agree, so 0x12 and 0x32
    // do. Parameters shorter than three bytes match nothing.
    return queued.size() > 2 && fresh.size() > 2 && (queued[2] & 0x0F) == (fresh[2] & 0x0F);
}

future<IFeature0000Root::GetFeatureResponse> Feature0000Root::GetFeature(int featureId,
                                                                         Cached cached) {
    ROOT_LOG(xlog_level_info, "Feature0000Root::GetFeature(featureId=0x%08x)", featureId);
    // The id goes out high byte first and only its low 16 bits are sent: 0x1B04 becomes 1B 04.
    const std::vector<Byte> params = {static_cast<Byte>((featureId >> 8) & 0xFF),
                                      static_cast<Byte>(featureId & 0xFF)};
    future<std::vector<Byte>> answer =
        send(k_get_feature, params, cached, nullptr, {}, 0, PingFirst);
    answer.set_executor(immediate_executor());
    return answer.then(
        [featureId](future<std::vector<Byte>> done) {
            const std::vector<Byte> payload = done.get();
            // The log line indexes seven bytes whatever the payload's length, so it needs its own
            // resized copy, made just when that level is logged.
            if (xlog_level_wanted(xlog_level_info)) {
                const std::vector<Byte> head = payload_of_length(payload, 7);
                ROOT_LOG(xlog_level_info, "Decoding %02X %02X %02X %02X %02X %02X %02X...", head[0],
                         head[1], head[2], head[3], head[4], head[5], head[6]);
            }
            GetFeatureResponse r = DecodeGetFeature(payload);
            ROOT_LOG(xlog_level_info,
                     "Feature0000Root::GetFeature(featureId=0x%08x) -> index=%d, "
                     "engineering=%d, hidden=%d, obsolete=%d, version=%d)",
                     featureId, r.index, r.engineering, r.hidden, r.obsolete, r.version);
            return r;
        },
        "decoding IFeature0000Root::GetFeature");
}

bool Feature0000Root::GetFeatureNow(int featureId, int* index, bool* obsolete, bool* hidden,
                                    bool* engineering, int* version, Cached cached) {
    GetFeatureResponse r;
    // On failure the method returns before any output is written, so the caller's variables keep
    // their values. Each output pointer may be null.
    if (!wait_feature_result(GetFeature(featureId, cached), &r))
        return false;
    if (index)
        *index = r.index;
    if (obsolete)
        *obsolete = r.obsolete;
    if (hidden)
        *hidden = r.hidden;
    if (engineering)
        *engineering = r.engineering;
    if (version)
        *version = r.version;
    return true;
}

future<IFeature0000Root::TargetSwResponse> Feature0000Root::TargetSw() {
    ROOT_LOG(xlog_level_info, "Feature0000Root::TargetSw() initiate");
    // Held by the continuation, so the root outlives its own first question.
    std::shared_ptr<Feature> self = feature_self();
    ROOT_LOG(xlog_level_info, "Feature0000Root::TargetSw()");
    // A ping with value 0 has the same answer each time, so a cached one will do.
    // GetProtocolVersion asks the same question when its pingValue is 0.
    future<std::vector<Byte>> answer =
        send(k_ping, {0, 0, 0}, Cached::Yes, nullptr, {}, 0, RequestOptionsNone);
    answer.set_executor(immediate_executor());
    return answer.then(
        [self](future<std::vector<Byte>> done) {
            TargetSwResponse r = DecodeTargetSw(done.get());
            ROOT_LOG(xlog_level_info, "Feature0000Root::TargetSw() -> protocol = %d, targetsw = %d",
                     r.protocol, r.targetsw);
            return r;
        },
        "decoding Feature0000Root::TargetSw");
}

bool Feature0000Root::TargetSwNow(Byte* protocol, int* targetsw) {
    TargetSwResponse r;
    if (!wait_feature_result(TargetSw(), &r))
        return false;
    if (protocol)
        *protocol = static_cast<Byte>(r.protocol & 0xFF);
    if (targetsw)
        *targetsw = r.targetsw;
    return true;
}

bool Feature0000Root::Ping(Byte value) {
    // This form keeps the Vexil 2.0 layout whatever the protocol.
    std::vector<Byte> payload;
    // The echo offset is passed along so that an answer is matched by its value as well, which
    // keeps the answer to another ping from being taken for this one.
    if (!sendFeatureCommandWithMatch(k_ping, {0, 0, value}, payload, Cached::No,
                                     {k_ping_echo_offset}))
        return false;
    // Must come before the comparison below, which reads byte 2.
    if (payload.size() < 3) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    if (payload[2] != value) {
        set_last_error(ErrorCode::UnexpectedResponse);
        return false;
    }
    ROOT_LOG(xlog_level_info, "Feature0000Root::Ping(%d)", value);
    return true;
}

future<void> Feature0000Root::PingAsync(Byte value) {
    ROOT_LOG(xlog_level_info, "Feature0000Root::Ping(ping_value=%d)", value);
    // Read once, so that the echo rule and the parameter layout follow the same protocol.
    const ProtocolType p = protocol();
    // A Brennic++ device does not echo the value where Vexil 2.0 does, so only Vexil 2.0
    // answers are told apart by it.
    std::vector<unsigned> echo;
    if (p != ProtocolBrennicPlusPlus)
        echo.push_back(k_ping_echo_offset);
    future<std::vector<Byte>> answer =
        send(k_ping, PingParams(p, value), Cached::No, nullptr, echo, 0, RequestOptionsNone);
    answer.set_executor(immediate_executor());
    // The answer's bytes are dropped, so the caller learns just whether the ping succeeded, not
    // what came back.
    return answer.then(wait_and_discard_response, "decoding Feature0000Root::Ping");
}

bool Feature0000Root::GetProtocolVersion(Byte pingValue, Byte* protocol, Byte* targetsw,
                                         Byte* pingReceived) {
    std::vector<Byte> payload;
    // Only the plain question has one answer that a cache may keep.
    const Cached cached = pingValue == 0 ? Cached::Yes : Cached::No;
    if (!sendFeatureCommand(k_ping, {0, 0, pingValue}, payload, cached))
        return false;
    if (payload.size() < 3) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    if (protocol)
        *protocol = payload[0];
    if (targetsw)
        *targetsw = payload[1];
    // The echo is handed out and not compared with pingValue, unlike in Ping; a caller that cares
    // must compare them itself.
    if (pingReceived)
        *pingReceived = payload[2];
    ROOT_LOG(xlog_level_info,
             "Feature0000Root::GetProtocolVersion(ping_sent = %d, *protocol = %d, *targetsw = %d, "
             "*ping_received = %d",
             pingValue, payload[0], payload[1], payload[2]);
    return true;
}

future<std::vector<Byte>> Feature0000Root::PingRawAsync(Byte value) {
    // No echo offset is given here. SamePingSlot is passed instead to compare queued with fresh
    // parameters, and the caller gets the answer's bytes undecoded.
    return send(k_ping, {0, 0, value}, Cached::No, &Feature0000Root::SamePingSlot, {}, 0,
                RequestOptionsNone);
}

} // namespace devio
