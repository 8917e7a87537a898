/*
 * Reads the lock key states as a 16-bit value and passes later changes on to listeners. The getter
 * and the notification handler both rely on decodeLockStates, so a request and an event are read
 * from the same layout. The handler produces a Report callback for each payload that decodes.
 */
#include "devio/features/feature_4220_lock_key_state.h"

#include "devio/features/lock_key_state_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature4220LockKeyState";
namespace codec = lock_key_state;
} // namespace

Feature4220LockKeyState::Feature4220LockKeyState(int featureId, Byte featureIndex,
                                                 std::shared_ptr<IDevice> device,
                                                 ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature4220LockKeyState::~Feature4220LockKeyState() = default;

bool Feature4220LockKeyState::GetLockState(std::uint16_t* lockStates) {
    return get_decoded(codec::functionGetLockState, {}, Cached::No, codec::decodeLockStates,
                       [&](std::uint16_t states) {
                           // The output and the log line come from the same decoded value, which
                           // fits an int without loss, 0 to 65535.
                           store_out(lockStates, states);
                           xlog_print(k_tag, xlog_level_info,
                                      "devio::Feature4220LockKeyState::GetLockState",
                                      "Feature4220LockKeyState::GetLockState(*lockStates = %d)",
                                      static_cast<int>(states));
                       });
}

void Feature4220LockKeyState::onFeatureReport(int /*function*/, const std::vector<Byte>& payload) {
    // Every event number tells the lock states after a change.
    const auto decoded = codec::decodeLockStates(payload);
    if (!decoded) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    // The event carries the states as a signed 16-bit number with the same bits: 0x0003 stays 3,
    // but 0x8000 becomes -32768. Listeners should test bits and not compare sizes.
    const auto states = static_cast<std::int16_t>(*decoded);
    Producer<IIFeature4220LockKeyState::Report>::produce(
        [states](IIFeature4220LockKeyState::Report* r) { r->onLockKeyChange(states); },
        "Feature4220LockKeyState::Report::onLockKeyChange");
}

} // namespace devio
