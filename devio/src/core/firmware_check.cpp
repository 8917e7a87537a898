/*
 * Finds out whether the device still runs the firmware whose text is remembered in
 * FirmwareInfoState. wt_do_fwcheck does nothing unless the check is armed; otherwise it has the
 * text read again and compares it. The read goes from the feature index (hinted, or asked from the
 * root) to an entity (hinted, or searched) and leaves what it found as hints for the next time.
 * Throughout, an empty string means failure, with the reason in the last error, so that error has
 * to be read before another call replaces it.
 */
#include "devio/core/firmware_check.h"

#include "devio/core/firmware_info_codec.h"
#include "devio/core/vexil_report.h"
#include "devio/log/xlog.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {

constexpr Byte firmware_info_feature_high = 0x00;
constexpr Byte firmware_info_feature_low = 0x03;

std::string last_error_text() {
    return get_last_error().to_string();
}

} // namespace

#define FWCHECK_LOG(level, function, ...)                                                          \
    xlog_print("Device", level, "devio::Device::" function, __VA_ARGS__)

// The state holds a mutex and cannot be copied, so it is kept by reference and must outlive this
// object.
FirmwareCheck::FirmwareCheck(FirmwareInfoState& state, Hooks hooks)
    : m_state(state), m_hooks(std::move(hooks)) {}

// Strips the report head, so that payload offset 0 is the first byte after it. A response no
// longer than the head gives an empty payload and still counts as success; on failure the payload
// is left as it was.
bool FirmwareCheck::send_once(std::vector<Byte> request, std::vector<Byte>& payload) {
    std::vector<Byte> response;
    if (!m_hooks.sendOnce || !m_hooks.sendOnce(request, response))
        return false;
    payload.assign(response.size() > vexil::head_length ? response.begin() + vexil::head_length
                                                        : response.end(),
                   response.end());
    return true;
}

// True means that no change was found, which includes the cases where nothing was compared. False
// means either a failed read, after which the check stays armed, or a changed firmware, reported
// as FwVersionChanged.
bool FirmwareCheck::wt_do_fwcheck() {
    if (!m_state.needCheck()) {
        FWCHECK_LOG(xlog_level_verbose, "wt_do_fwcheck", "skipping wt_do_fwcheck");
        return true;
    }
    FWCHECK_LOG(xlog_level_info, "wt_do_fwcheck", "wt_do_fwcheck entry (needed a fwcheck)");
    if (m_state.empty()) {
        FWCHECK_LOG(xlog_level_info, "wt_do_fwcheck",
                    "wt_do_fwcheck exit, true, skipping check due to initial fwinfo not read yet");
        // With no remembered text there is nothing to compare against, so the check is disarmed
        // without any traffic to the device.
        m_state.setNeedCheck(false);
        return true;
    }

    const std::string text = wt_read_fwinfo();
    // When the feature is gone, control goes on with an empty text. It differs from the remembered
    // one, so matchOrForget below treats it as a change.
    if (text.empty()) {
        // A firmware without feature 0x0003 is another firmware than the one the text was
        // read from; any other failure leaves the check armed for the next attempt.
        if (get_last_error().code() != ErrorCode::FeatureNotPresent) {
            FWCHECK_LOG(xlog_level_info, "wt_do_fwcheck",
                        "wt_do_fwcheck exit, false, error reading fw info, err=%s",
                        last_error_text().c_str());
            return false;
        }
        FWCHECK_LOG(xlog_level_info, "wt_do_fwcheck",
                    "wt_do_fwcheck device no longer has feature 0003");
    }
    FWCHECK_LOG(xlog_level_debug, "wt_do_fwcheck", "wt_do_fwcheck read fwinfo %s", text.c_str());
    FWCHECK_LOG(xlog_level_info, "wt_do_fwcheck",
                "wt_do_fwcheck, no longer need fwcheck since we are performing it");
    // Disarmed before onChanged runs, so a call back into this method from the hook takes the
    // early exit above.
    m_state.setNeedCheck(false);

    std::string old;
    if (m_state.matchOrForget(text, &old)) {
        FWCHECK_LOG(xlog_level_info, "wt_do_fwcheck",
                    "wt_do_fwcheck exit, true, fw version matched (%s)",
                    fwInfoForLog(text).c_str());
        return true;
    }
    FWCHECK_LOG(xlog_level_info, "wt_do_fwcheck", "wt_do_fwcheck fwinfo differs (old=%s new=%s)",
                fwInfoForLog(old).c_str(), fwInfoForLog(text).c_str());
    if (m_hooks.onChanged)
        m_hooks.onChanged();
    FWCHECK_LOG(xlog_level_info, "wt_do_fwcheck", "wt_do_fwcheck exit, false, FwVersionChanged");
    // Set after the hook, so that nothing the hook does can leave another error code in its place.
    set_last_error(ErrorCode::FwVersionChanged);
    return false;
}

// Tries the hinted index first, which saves the root request. If that read fails for whatever
// reason, the index is asked for again, so an outdated hint costs extra requests but not the
// result.
std::string FirmwareCheck::wt_read_fwinfo() {
    FWCHECK_LOG(xlog_level_info, "wt_read_fwinfo", "wt_read_fwinfo enter");
    const FirmwareInfoState::Hints hints = m_state.hints();
    // Index 0 belongs to the root and therefore doubles as "no hint yet".
    if (hints.index != 0) {
        std::string text = wt_read_fwinfo_from_index(hints.index, hints.version);
        if (!text.empty()) {
            FWCHECK_LOG(xlog_level_info, "wt_read_fwinfo",
                        "wt_read_fwinfo exit, hinted index returning %s",
                        fwInfoForLog(text).c_str());
            return text;
        }
        FWCHECK_LOG(xlog_level_info, "wt_read_fwinfo",
                    "wt_read_fwinfo exit, hinted index %d failed with err %s",
                    static_cast<int>(hints.index), last_error_text().c_str());
    }

    const Byte swid = static_cast<Byte>(m_hooks.swid ? m_hooks.swid() : 0);
    std::vector<Byte> payload;
    // Asks the root, at index 0, where feature 0x0003 lives. The answer carries the index in byte
    // 0 and the feature version in byte 2.
    if (!send_once({vexil::short_report_id, vexil::device_index_self, 0x00,
                    vexil::function_and_swid(0, swid), firmware_info_feature_high,
                    firmware_info_feature_low, 0x00},
                   payload)) {
        FWCHECK_LOG(xlog_level_info, "wt_read_fwinfo",
                    "wt_read_fwinfo exit, fetching index failed with err %s",
                    last_error_text().c_str());
        return {};
    }
    const std::uint32_t index = vexil::byte_or_zero(payload, 0);
    const std::uint32_t version = vexil::byte_or_zero(payload, 2);
    if (index == 0) {
        // Index 0 is the root's own: the device has no feature 0x0003.
        set_last_error(ErrorCode::FeatureNotPresent);
        FWCHECK_LOG(xlog_level_info, "wt_read_fwinfo",
                    "wt_read_fwinfo exit, device reports no feature 0003");
        return {};
    }
    // Stored before the entity read, so the index is remembered even if that read fails.
    m_state.setIndexHint(index, version);
    std::string text = wt_read_fwinfo_from_index(index, version);
    if (!text.empty())
        FWCHECK_LOG(xlog_level_info, "wt_read_fwinfo",
                    "wt_read_fwinfo exit, fetched index returning %s", fwInfoForLog(text).c_str());
    else
        FWCHECK_LOG(xlog_level_info, "wt_read_fwinfo",
                    "wt_read_fwinfo exit, fetched index failed with err %s",
                    last_error_text().c_str());
    return text;
}

// Version 0 reads entity 0 as it is, without a unit identifier. Later versions look for the active
// entity: the hinted one, then the others, then entity 0 whether active or not. With three
// entities and hint 1 the order is 1, 0, 2 and finally 0 again.
std::string FirmwareCheck::wt_read_fwinfo_from_index(std::uint32_t index, std::uint32_t version) {
    FWCHECK_LOG(xlog_level_info, "wt_read_fwinfo_from_index", "enter, index=%d version=%d",
                static_cast<int>(index), static_cast<int>(version));
    if (version == 0) {
        std::string text = wt_read_fw_entity(index, 0, false, false, 0);
        if (!text.empty())
            FWCHECK_LOG(xlog_level_info, "wt_read_fwinfo_from_index", "v0 exit, returning %s",
                        text.c_str());
        else
            FWCHECK_LOG(xlog_level_info, "wt_read_fwinfo_from_index", "v0 exit, failed with err %s",
                        last_error_text().c_str());
        return text;
    }

    const Byte swid = static_cast<Byte>(m_hooks.swid ? m_hooks.swid() : 0);
    std::vector<Byte> payload;
    if (!send_once({vexil::short_report_id, vexil::device_index_self, static_cast<Byte>(index),
                    vexil::function_and_swid(0, swid), 0x00, 0x00, 0x00},
                   payload)) {
        FWCHECK_LOG(xlog_level_info, "wt_read_fwinfo_from_index",
                    "exit, failed getting entity count with err %s", last_error_text().c_str());
        return {};
    }
    const auto counted = firmware_info::decodeEntityCount(payload);
    std::uint32_t unit = counted.unitId;
    const unsigned pid = m_hooks.pid ? m_hooks.pid() : 0;
    if (firmware_info::zeroesUnitId(pid)) {
        FWCHECK_LOG(xlog_level_info, "wt_read_fwinfo_from_index", "zeroing unitId for pid 0x%04x",
                    pid);
        // Only the value is cleared: the text still ends in eight digits, now "00000000", so its
        // length does not change.
        unit = 0;
    }
    const std::uint32_t count = static_cast<std::uint32_t>(counted.count);
    const std::uint32_t hint = m_state.hints().entity;
    // The hint may come from an earlier reading with more entities, so it is checked against the
    // current count.
    if (hint < count) {
        std::string text = wt_read_fw_entity(index, hint, true, true, unit);
        if (!text.empty()) {
            FWCHECK_LOG(xlog_level_info, "wt_read_fwinfo_from_index",
                        "exit, used hint, returning %s", fwInfoForLog(text).c_str());
            return text;
        }
    }
    FWCHECK_LOG(xlog_level_info, "wt_read_fwinfo_from_index", "trying rest of entities");
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i == hint)
            continue;
        // An inactive entity and a failed request both come back empty, and both simply move the
        // search on.
        std::string text = wt_read_fw_entity(index, i, true, true, unit);
        if (!text.empty()) {
            m_state.setEntityHint(i);
            FWCHECK_LOG(xlog_level_info, "wt_read_fwinfo_from_index",
                        "exit, searched, returning %s", fwInfoForLog(text).c_str());
            return text;
        }
    }
    // Also the first entity read when the count is 0. It leaves the entity hint alone, since
    // entity 0 was not found to be active.
    std::string text = wt_read_fw_entity(index, 0, false, true, unit);
    if (!text.empty())
        FWCHECK_LOG(xlog_level_info, "wt_read_fwinfo_from_index", "exit, none active, returning %s",
                    fwInfoForLog(text).c_str());
    else
        FWCHECK_LOG(xlog_level_info, "wt_read_fwinfo_from_index",
                    "exit, none active, failed with err %s", last_error_text().c_str());
    return text;
}

// Function 1 of the feature returns one entity's data. An empty result stands for a failed request
// or, with onlyActive, for an entity that is not active.
std::string FirmwareCheck::wt_read_fw_entity(std::uint32_t index, std::uint32_t entity,
                                             bool onlyActive, bool withUnitId,
                                             std::uint32_t unitId) {
    const Byte swid = static_cast<Byte>(m_hooks.swid ? m_hooks.swid() : 0);
    std::vector<Byte> payload;
    if (!send_once({vexil::short_report_id, vexil::device_index_self, static_cast<Byte>(index),
                    vexil::function_and_swid(1, swid), static_cast<Byte>(entity), 0x00, 0x00},
                   payload))
        return {};
    return firmware_info::fwInfoStringFromPayload(payload, onlyActive, withUnitId, unitId);
}

} // namespace devio
