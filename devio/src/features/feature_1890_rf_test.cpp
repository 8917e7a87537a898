/*
 * Drives a device's radio test commands: periodic messages sent or received, continuous transmit
 * or receive on one channel, and sweeps between two channels. Every public command takes the same
 * path: check channel and power, let the codec pack the parameters, then call configure_and_send,
 * which needs set_configured to succeed before the command goes out. A failed check returns false
 * before the device is contacted. Only RFSendPeriodicMsg reads its answer; the others report just
 * whether the command succeeded.
 */
#include "devio/features/feature_1890_rf_test.h"

#include "devio/features/rf_test_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {

constexpr const char* k_tag = "Feature1890RfTest";
namespace codec = rf_test;

// Both texts are logged when a check fails. The single-channel commands share the channel text,
// and the sweeps bring their own pair.
constexpr const char* k_channel_text = "Invalid channel, it should be: 0 < channel < 78";
constexpr const char* k_power_text = "Invalid power, 0x10 should never be used";

// The two channel texts of a sweep; the two sweeps spell them differently.
struct rf_test_sweep_texts {
    const char* min;
    const char* max;
};
// The spelling in each pair follows the parameter names of its sweep method, so a log line points
// at the argument that was refused.
constexpr rf_test_sweep_texts k_tx_sweep_texts{
    "Invalid channelmin, it should be: 0 < channelmin < 78",
    "Invalid channelmax, it should be: 0 < channelmax < 78"};
constexpr rf_test_sweep_texts k_rx_sweep_texts{
    "Invalid channelMin, it should be: 0 < channelMin < 78",
    "Invalid channelMax, it should be: 0 < channelMax < 78"};

// The limit is inclusive: a channel equal to maxChannel passes. As the type is unsigned, a
// negative number converted by the caller becomes a huge one and is refused too. The refusal is
// logged but sets no last error.
bool rf_test_channel_ok(const char* function, std::uint32_t channel, const char* text) {
    if (channel <= codec::maxChannel)
        return true;
    // The text goes through "%s" so that it is printed as it stands and not read as a format
    // string.
    xlog_print(k_tag, xlog_level_error, function, "%s", text);
    return false;
}

// Only the low byte of the power goes out, so a value above 255 would reach the device as
// another level, 0x110 as the forbidden 0x10 among them: it is refused whole.
bool rf_test_power_ok(const char* function, std::uint32_t power) {
    // The forbidden level is tested on the full value, and the range test follows. 0x10 stops
    // here, 0x110 passes this line and stops at the next test, and 0xFF passes both. Only the
    // range refusal sets the last error.
    if (power == codec::forbiddenPower) {
        xlog_print(k_tag, xlog_level_error, function, "%s", k_power_text);
        return false;
    }
    if (power > 0xFF) {
        xlog_print(k_tag, xlog_level_error, function,
                   "Invalid power 0x%x, it should fit in one byte", power);
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    return true;
}

} // namespace

Feature1890RfTest::Feature1890RfTest(int featureId, Byte featureIndex,
                                     std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1890RfTest::~Feature1890RfTest() = default;

// Shared last step of every command here. Its result is false if either step fails, and the log
// names the step together with the public method passed as function. payload is filled for callers
// that want the answer.
bool Feature1890RfTest::configure_and_send(const char* function, Byte functionId,
                                           const std::vector<Byte>& params,
                                           std::vector<Byte>& payload) {
    // The configured state has to be set up first; if that fails, the command is not sent at all.
    if (!set_configured()) {
        xlog_print(k_tag, xlog_level_error, function, "set_configured failed");
        return false;
    }
    if (!sendFeatureCommand(functionId, params, payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_error, function, "sendFeatureCommand failed");
        return false;
    }
    return true;
}

// Sends the periodic message command and returns the decoded number through answer. It can fail in
// three stages: a refused argument, a failed command, or an answer too short to decode.
bool Feature1890RfTest::RFSendPeriodicMsg(std::uint32_t value0, std::uint8_t value1,
                                          std::uint32_t channel, std::uint32_t power,
                                          std::uint8_t value4, std::uint8_t value5,
                                          std::uint16_t value6, std::uint8_t value7,
                                          std::uint8_t value8, std::uint32_t* answer) {
    constexpr const char* fn = "devio::Feature1890RfTest::RFSendPeriodicMsg";
    // The || stops at the first refusal, so one bad call logs one reason: with channel and power
    // both wrong, only the channel is reported.
    if (!rf_test_channel_ok(fn, channel, k_channel_text) || !rf_test_power_ok(fn, power))
        return false;
    const Bytes params = codec::encodePeriodicMsg({value0, value1, static_cast<Byte>(channel),
                                                   static_cast<Byte>(power), value4, value5, value6,
                                                   value7, value8});
    std::vector<Byte> payload;
    if (!configure_and_send(fn, codec::functionSendPeriodicMsg, params, payload))
        return false;
    const auto decoded = codec::decodePeriodicMsgAnswer(payload);
    // The command itself went through, so the last error is set here to tell a short answer from a
    // failed request.
    if (!decoded) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // answer may be null when the caller does not need the number. The payload is decoded either
    // way, so a short answer fails the call even then.
    if (answer)
        *answer = *decoded;
    return true;
}

bool Feature1890RfTest::RFTxCW(std::uint32_t channel, std::uint32_t power, std::uint16_t value2,
                               std::uint8_t value3, std::uint8_t value4) {
    constexpr const char* fn = "devio::Feature1890RfTest::RFTxCW";
    if (!rf_test_channel_ok(fn, channel, k_channel_text) || !rf_test_power_ok(fn, power))
        return false;
    // Needed to receive the answer, which is not examined further.
    std::vector<Byte> payload;
    return configure_and_send(
        fn, codec::functionTxCW,
        codec::encodeContinuous(
            {static_cast<Byte>(channel), static_cast<Byte>(power), value2, value3, value4}),
        payload);
}

// Takes the same parameters in the same layout as RFTxCW; the function number alone makes the
// device do the other operation.
bool Feature1890RfTest::RFRxContinuous(std::uint32_t channel, std::uint32_t power,
                                       std::uint16_t value2, std::uint8_t value3,
                                       std::uint8_t value4) {
    constexpr const char* fn = "devio::Feature1890RfTest::RFRxContinuous";
    if (!rf_test_channel_ok(fn, channel, k_channel_text) || !rf_test_power_ok(fn, power))
        return false;
    std::vector<Byte> payload;
    return configure_and_send(
        fn, codec::functionRxContinuous,
        codec::encodeContinuous(
            {static_cast<Byte>(channel), static_cast<Byte>(power), value2, value3, value4}),
        payload);
}

bool Feature1890RfTest::SetRfTxCWSweep(std::uint32_t channelmin, std::uint32_t channelmax,
                                       std::uint32_t power, std::uint8_t value3,
                                       std::uint8_t value4, std::uint8_t value5,
                                       std::uint16_t value6) {
    constexpr const char* fn = "devio::Feature1890RfTest::SetRfTxCWSweep";
    // Each end of the sweep is checked on its own with its own text, so the log tells which of the
    // two was refused. They are then sent in the order given.
    if (!rf_test_channel_ok(fn, channelmin, k_tx_sweep_texts.min) ||
        !rf_test_channel_ok(fn, channelmax, k_tx_sweep_texts.max) || !rf_test_power_ok(fn, power))
        return false;
    std::vector<Byte> payload;
    return configure_and_send(
        fn, codec::functionTxCWSweep,
        codec::encodeSweep({static_cast<Byte>(channelmin), static_cast<Byte>(channelmax),
                            static_cast<Byte>(power), value3, value4, value5, value6}),
        payload);
}

// Mirrors SetRfTxCWSweep with the same checks and the same encoding. What differs is the function
// number and the pair of texts.
bool Feature1890RfTest::SetRfRxContinuousSweep(std::uint32_t channelmin, std::uint32_t channelmax,
                                               std::uint32_t power, std::uint8_t value3,
                                               std::uint8_t value4, std::uint8_t value5,
                                               std::uint16_t value6) {
    constexpr const char* fn = "devio::Feature1890RfTest::SetRfRxContinuousSweep";
    if (!rf_test_channel_ok(fn, channelmin, k_rx_sweep_texts.min) ||
        !rf_test_channel_ok(fn, channelmax, k_rx_sweep_texts.max) || !rf_test_power_ok(fn, power))
        return false;
    std::vector<Byte> payload;
    return configure_and_send(
        fn, codec::functionRxContinuousSweep,
        codec::encodeSweep({static_cast<Byte>(channelmin), static_cast<Byte>(channelmax),
                            static_cast<Byte>(power), value3, value4, value5, value6}),
        payload);
}

// Uses the same nine parameters and the same encoding as RFSendPeriodicMsg, under another function
// number.
bool Feature1890RfTest::RFSendPeriodicMsgNoAck(std::uint32_t value0, std::uint8_t value1,
                                               std::uint32_t channel, std::uint32_t power,
                                               std::uint8_t value4, std::uint8_t value5,
                                               std::uint16_t value6, std::uint8_t value7,
                                               std::uint8_t value8) {
    constexpr const char* fn = "devio::Feature1890RfTest::RFSendPeriodicMsgNoAck";
    if (!rf_test_channel_ok(fn, channel, k_channel_text) || !rf_test_power_ok(fn, power))
        return false;
    std::vector<Byte> payload;
    // The answer is not decoded, so unlike in RFSendPeriodicMsg its length cannot make the call
    // fail.
    return configure_and_send(fn, codec::functionSendPeriodicMsgNoAck,
                              codec::encodePeriodicMsg({value0, value1, static_cast<Byte>(channel),
                                                        static_cast<Byte>(power), value4, value5,
                                                        value6, value7, value8}),
                              payload);
}

// Carries seven values instead of the nine of the sending commands, which is why it has an encoder
// of its own. Channel and power keep the same places and the same checks.
bool Feature1890RfTest::RFReceivePeriodicMsg(std::uint32_t value0, std::uint8_t value1,
                                             std::uint32_t channel, std::uint32_t power,
                                             std::uint8_t value4, std::uint16_t value5,
                                             std::uint8_t value6) {
    constexpr const char* fn = "devio::Feature1890RfTest::RFReceivePeriodicMsg";
    if (!rf_test_channel_ok(fn, channel, k_channel_text) || !rf_test_power_ok(fn, power))
        return false;
    std::vector<Byte> payload;
    return configure_and_send(
        fn, codec::functionReceivePeriodicMsg,
        codec::encodeReceivePeriodicMsg({value0, value1, static_cast<Byte>(channel),
                                         static_cast<Byte>(power), value4, value5, value6}),
        payload);
}

} // namespace devio
