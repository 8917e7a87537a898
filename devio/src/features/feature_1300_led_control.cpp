/*
 * Queries and sets LEDs by index, along with their stored configuration and the software control
 * flag. A synchronous call turns the index into one byte, sends the command, decodes the answer
 * and then fills the out parameters, so a failure at an earlier step leaves them untouched. Bad
 * indexes and short answers are logged and put into the last error. Setting a state can also run
 * without waiting, where a failure is logged, or asynchronously, where it travels in the returned
 * future.
 */
#include "devio/features/feature_1300_led_control.h"

#include <string>

#include "devio/features/led_control_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1300LEDControl";
namespace codec = led_control;

std::string led_control_function(const char* operation) {
    return std::string("devio::Feature1300LEDControl::") + operation;
}

// The index byte, or the "has invalid index" line under `operation` with the text of
// `named` (the state operations share one text) and an empty result.
std::optional<Byte> led_control_index(std::int32_t index, const char* operation,
                                      const char* named) {
    // Logging is all that happens here on a bad index; each synchronous caller has to set the last
    // error itself before it returns false.
    const auto byte = codec::indexByte(index);
    if (!byte)
        xlog_print(k_tag, xlog_level_debug, led_control_function(operation).c_str(),
                   "Feature1300LEDControl::%s has invalid index", named);
    return byte;
}

void led_control_line(const char* operation, const char* what) {
    // The temporary string from led_control_function lives until the end of the full expression,
    // so its c_str() stays valid during the call. Storing that pointer for later use would leave
    // it dangling.
    xlog_print(k_tag, xlog_level_debug, led_control_function(operation).c_str(),
               "Feature1300LEDControl::%s %s", operation, what);
}
} // namespace

Feature1300LEDControl::Feature1300LEDControl(int featureId, Byte featureIndex,
                                             std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1300LEDControl::~Feature1300LEDControl() = default;

// Sends one command and leaves the raw answer in payload for the caller to decode. The operation
// name serves the log line alone and has no effect on what is sent. No last error is set at this
// level.
bool Feature1300LEDControl::request(const char* operation, Byte function,
                                    const std::vector<Byte>& params, std::vector<Byte>& payload,
                                    bool failedLine) {
    if (sendFeatureCommand(function, params, payload, Cached::No))
        return true;
    if (failedLine)
        led_control_line(operation, "failed");
    return false;
}

bool Feature1300LEDControl::GetLEDCount(std::int32_t* count) {
    std::vector<Byte> payload;
    if (!request("GetLEDCount", codec::functionGetLEDCount, {}, payload, true))
        return false;
    const auto decoded = codec::decodeCount(payload);
    // An answer arrived but holds too few bytes. The send itself succeeded, so this method has to
    // set the error.
    if (!decoded) {
        led_control_line("GetLEDCount", "response too short");
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // A null pointer is allowed: the caller then learns just whether the query worked.
    if (count)
        *count = *decoded;
    return true;
}

bool Feature1300LEDControl::GetLEDInfo(std::int32_t index, LEDInfo* info) {
    const auto byte = led_control_index(index, "GetLEDInfo", "GetLEDInfo");
    if (!byte) {
        // Set before anything is sent, so an index that does not fit costs no traffic to the
        // device.
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    std::vector<Byte> payload;
    if (!request("GetLEDInfo", codec::functionGetLEDInfo, {*byte}, payload, true))
        return false;
    const auto decoded = codec::decodeInfo(payload);
    if (!decoded) {
        led_control_line("GetLEDInfo", "response too short");
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    const codec::Info& d = *decoded;
    // Logged before info is tested, so the line appears even when the caller passes null and wants
    // no copy.
    xlog_print(k_tag, xlog_level_debug, "devio::Feature1300LEDControl::GetLEDInfo",
               "LED[%d]: type=%s physicalLEDs=%d capabilities=( %s) nvCapabilities=%s", d.index,
               codec::typeText(d.type), d.physicalLEDs,
               codec::capabilitiesText(d.capabilities).c_str(),
               codec::nvCapabilitiesText(d.nvCapabilities));
    // The initializer is positional: its order has to match the declaration order of the fields in
    // LEDInfo, or values land in the wrong field.
    if (info)
        *info = LEDInfo{d.index, d.type, d.physicalLEDs, d.capabilities, d.nvCapabilities};
    return true;
}

bool Feature1300LEDControl::HasSWControl(std::uint8_t* flag) {
    std::vector<Byte> payload;
    if (!request("HasSWControl", codec::functionHasSWControl, {}, payload, true))
        return false;
    const auto decoded = codec::decodeSWControl(payload);
    if (!decoded) {
        led_control_line("HasSWControl", "response too short");
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    if (flag)
        *flag = *decoded;
    return true;
}

bool Feature1300LEDControl::SetSWControl(std::int32_t control) {
    std::vector<Byte> payload;
    // Just the low eight bits are sent: 1 goes out as 1, 257 also as 1, 256 as 0 and -1 as 255.
    // There is no range check, unlike for LED indexes.
    return request("SetSWControl", codec::functionSetSWControl, {static_cast<Byte>(control & 0xFF)},
                   payload, true);
}

bool Feature1300LEDControl::GetLEDState(std::int32_t index, std::int32_t* state) {
    const auto byte = led_control_index(index, "GetLEDState", "GetLEDState");
    if (!byte) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    std::vector<Byte> payload;
    // Same outcome as going through request with its log line switched on.
    if (!sendFeatureCommand(codec::functionGetLEDState, {*byte}, payload, Cached::No)) {
        led_control_line("GetLEDState", "failed");
        return false;
    }
    const auto decoded = codec::decodeState(payload);
    if (!decoded) {
        led_control_line("GetLEDState", "response too short");
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    if (state)
        *state = *decoded;
    return true;
}

bool Feature1300LEDControl::GetLEDStateAdditionalInfo(std::int32_t index, std::int32_t* state,
                                                      std::int32_t* stateByte3,
                                                      std::uint8_t* hasStateValue,
                                                      std::int32_t* stateValue) {
    // This operation sends the same command as GetLEDState and differs in decoding more of the
    // answer. Log entries carry this name as their function but keep the GetLEDState text, so
    // searching the message text finds both operations.
    const char* const operation = "GetLEDStateAdditionalInfo";
    const auto byte = led_control_index(index, operation, "GetLEDState");
    if (!byte) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetLEDState, {*byte}, payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_debug, led_control_function(operation).c_str(),
                   "Feature1300LEDControl::GetLEDState failed");
        return false;
    }
    // Uses its own decoder, so the length accepted here is decided separately from the one in
    // GetLEDState.
    const auto decoded = codec::decodeStateAdditional(payload);
    if (!decoded) {
        xlog_print(k_tag, xlog_level_debug, led_control_function(operation).c_str(),
                   "Feature1300LEDControl::GetLEDState response too short");
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // Each pointer is tested by itself, so a caller can ask for any subset of the four values.
    if (state)
        *state = decoded->state;
    if (stateByte3)
        *stateByte3 = decoded->stateByte3;
    // Tells whether the state value below was part of the answer. stateValue is written in either
    // case, so callers should look at this flag before using it.
    if (hasStateValue)
        *hasStateValue = decoded->hasStateValue;
    if (stateValue)
        *stateValue = decoded->stateValue;
    return true;
}

bool Feature1300LEDControl::SetLEDState(std::int32_t index, std::int32_t value1,
                                        std::int32_t value2, std::int32_t value3,
                                        std::int32_t value4, bool noWait) {
    const auto byte = led_control_index(index, "SetLEDState", "SetLEDState");
    if (!byte) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    // Built once for both branches, so waiting or not waiting cannot change the bytes sent.
    const std::vector<Byte> params = codec::setStateParams(*byte, value1, value2, value3, value4);
    // With noWait false the result reflects the command itself. With noWait true, the true
    // returned at the end says that the request was handed to send, not that the device accepted
    // it.
    if (!noWait) {
        std::vector<Byte> payload;
        return sendFeatureCommand(codec::functionSetLEDState, params, payload, Cached::No);
    }
    // The caller does not wait, so a failure has nobody to reach but the log; the watching
    // future is marked ignored so that its release is not taken for a forgotten result.
    future<std::vector<Byte>> answer =
        send(codec::functionSetLEDState, params, Cached::No, &match_first_byte, {}, 0, 0);
    // Set before then(), so that it applies to the continuation attached next.
    answer.set_executor(immediate_executor());
    // The handler captures this copy and not the feature object, so it stays valid even if the
    // feature is destroyed before the answer arrives.
    const int led = index;
    future<void> watched = answer.then(
        [led](future<std::vector<Byte>> done) {
            try {
                // Called for its exception: get() rethrows a failure stored in the future, and the
                // answer bytes of a success are discarded.
                done.get();
            } catch (const DevioException& e) {
                xlog_print(k_tag, xlog_level_warning, "devio::Feature1300LEDControl::SetLEDState",
                           "Feature1300LEDControl::SetLEDState for LED %d failed: %s", led,
                           e.info().to_string().c_str());
            } catch (const executor_error& e) {
                // executor_error is caught separately because it carries a code and not the info()
                // of DevioException. An exception of another type is not logged here and ends up
                // in the watched future.
                xlog_print(k_tag, xlog_level_warning, "devio::Feature1300LEDControl::SetLEDState",
                           "Feature1300LEDControl::SetLEDState for LED %d failed: %s", led,
                           executor_errc_name(e.code()));
            }
        },
        "watching Feature1300LEDControl::SetLEDState without wait");
    watched.ignore();
    return true;
}

bool Feature1300LEDControl::GetNvConfig(std::int32_t index, std::int32_t* configuration) {
    const auto byte = led_control_index(index, "GetNvConfig", "GetNvConfig");
    if (!byte) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    std::vector<Byte> payload;
    if (!request("GetNvConfig", codec::functionGetNvConfig, {*byte}, payload, true))
        return false;
    const auto decoded = codec::decodeNvConfig(payload);
    if (!decoded) {
        led_control_line("GetNvConfig", "response too short");
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // Written after decoding succeeded, so a failed read leaves the caller's previous value in
    // place.
    if (configuration)
        *configuration = *decoded;
    return true;
}

bool Feature1300LEDControl::SetNvConfig(std::int32_t index, std::int32_t configuration) {
    // The index is checked here, but the configuration goes to the codec as the caller gave it.
    const auto byte = led_control_index(index, "SetNvConfig", "SetNvConfig");
    if (!byte) {
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    std::vector<Byte> payload;
    return request("SetNvConfig", codec::functionSetNvConfig,
                   codec::setNvConfigParams(*byte, configuration), payload, true);
}

future<void> Feature1300LEDControl::SetLEDState_Async(std::int32_t index, std::int32_t value1,
                                                      std::int32_t value2, std::int32_t value3,
                                                      std::int32_t value4) {
    // Calls the codec directly and not led_control_index, because the function name in the log
    // entry and the operation in its text differ.
    const auto byte = codec::indexByte(index);
    if (!byte) {
        xlog_print(k_tag, xlog_level_debug, "devio::Feature1300LEDControl::SetLEDState_Async",
                   "Feature1300LEDControl::SetLEDState has invalid index");
        // The bad index is reported through the future and not through the last error, so an
        // asynchronous caller has one place to look for both this failure and those of the
        // command.
        return make_exceptional_future<void>(
            std::make_exception_ptr(DevioExceptionVxl20InvalidArgument()));
    }
    future<std::vector<Byte>> answer = send(
        codec::functionSetLEDState, codec::setStateParams(*byte, value1, value2, value3, value4),
        Cached::No, &match_first_byte, {}, 0, 0);
    answer.set_executor(immediate_executor());
    // The continuation takes the answer bytes and yields nothing, which turns the result into a
    // future<void>.
    return answer.then(wait_and_discard_response,
                       "decoding Feature1300LEDControl::SetLedStateAsync response");
}

} // namespace devio
