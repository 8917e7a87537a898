/*
 * Runs the firmware check against a simulated device and compares the requests it sends, its
 * result and the state it leaves behind. Each table row fills a fake_device and a
 * FirmwareInfoState; FirmwareCheck reaches the device through its sendOnce hook, and the device
 * notes each request by name before answering. Failures travel through the shared last error,
 * which the device sets and the test reads after the check returns. A separate test covers product
 * ids whose unit id reads as zero.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/firmware_check.h"
#include "devio/core/firmware_info_codec.h"
#include "devio/runtime/last_error.h"
#include "support/firmware_ids.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::testing::k_pid;
using devio::testing::k_unit;
using Bytes = std::vector<Byte>;
// Travels in the low four bits of the fourth request byte, below the function number, so it has to
// stay under 16.
constexpr int k_swid = 3;
// Builds the answer payload describing one firmware entity, with the version high byte first and
// the active flag in the ninth byte. Type 0, "MPM", 0x1205 and active give 00 4D 50 4D 12 05 00 10
// 01 and seven zero bytes. The prefix must have at least three characters.
Bytes entity(Byte type, const char* prefix, std::uint16_t version, bool active) {
    Bytes p = {type,
               Byte(prefix[0]),
               Byte(prefix[1]),
               Byte(prefix[2]),
               Byte(version >> 8),
               Byte(version),
               0x00,
               0x10,
               Byte(active ? 1 : 0)};
    // The padding to 16 bytes makes an entity, together with the four header bytes added in send,
    // exactly the 20 bytes of a response.
    p.resize(16, 0);
    return p;
}

// Feature 0x0003 at an index of the root, answering the write thread's single attempts. Each
// request is noted by name so that the tables below read as what went over the wire.
struct fake_device {
    bool has_feature = true;
    // Must not be 0: requests to index 0 go to the root, and an index of 0 in the root's answer
    // means that the feature is absent.
    Byte index = 2;
    Byte version = 3;
    std::uint32_t unit = k_unit;
    std::vector<Bytes> entities;
    bool silent = false;
    std::vector<std::string> sent;

    // Stands in for one send attempt. The feature index in byte 2 and the function in the high
    // half of byte 3 choose the answer. On failure it sets the last error, returns false and
    // leaves the response untouched.
    bool send(const Bytes& request, Bytes& response) {
        EXPECT_EQ(request.size(), 7u);
        EXPECT_EQ(request[3] & 0x0F, k_swid);
        // A fourth byte of 0x13, for example, splits into function 1 and software id 3.
        const int function = request[3] >> 4;
        std::string name;
        Bytes payload;
        bool ok = true;
        if (request[2] == 0x00 && function == 0) {
            name = "index";
            // Bytes 4 and 5 carry the wanted feature id, 0x0003, high byte first.
            EXPECT_EQ(request[4], 0x00);
            EXPECT_EQ(request[5], 0x03);
            // A missing feature is not an error on the wire: the request succeeds and reports
            // index 0 and version 0.
            payload = {Byte(has_feature ? index : 0), 0x00, Byte(has_feature ? version : 0)};
        } else if (request[2] == index && function == 0) {
            name = "count";
            // The count comes first, then the unit id in four bytes from high to low.
            payload = {Byte(entities.size()), Byte(unit >> 24), Byte(unit >> 16), Byte(unit >> 8),
                       Byte(unit)};
        } else if (request[2] == index && function == 1) {
            name = "entity" + std::to_string(request[4]);
            // Valid entity numbers run from 0 to the count less one, so with no entities even
            // entity 0 is refused.
            ok = request[4] < entities.size();
            if (ok)
                payload = entities[request[4]];
            else
                devio::set_last_error(devio::ErrorCode::Vxl20InvalidArgument);
        } else {
            // Also reached when the check trusts an outdated index: with hint 5 and the feature at
            // 2, the request ends up here and the error makes the check look the index up again.
            name = "other";
            ok = false;
            devio::set_last_error(devio::ErrorCode::Vxl20InvalidFeatureIndex);
        }
        // Noted before the failure exits, so refused and unanswered requests appear in the list
        // too.
        sent.push_back(name);
        if (silent) {
            devio::set_last_error(devio::ErrorCode::NoResponse);
            return false;
        }
        if (!ok)
            return false;
        // Four header bytes that repeat the request's index and function byte, then the payload
        // from byte 4 on.
        response = {0x11, 0xFF, request[2], request[3]};
        response.insert(response.end(), payload.begin(), payload.end());
        response.resize(20, 0);
        return true;
    }
};

const Bytes k_main = entity(0, "MPM", 0x1205, true);
const Bytes k_boot = entity(1, "BOT", 0x0102, false);
// The known text joins type, prefix, version and build with the unit id: "0", "MPM", "1205",
// "0010" and eight hex digits.
const std::string k_main_text = "0MPM12050010" + devio::firmware_info::hex8(k_unit);

// The table fills these fields by position and spells out all of them, so a field added or moved
// here means changing the rows as well.
struct check_row {
    const char* what;
    // The device.
    std::vector<Bytes> entities;
    Byte version = 3;
    bool has_feature = true;
    bool silent = false;
    // The state before.
    std::string known;
    // Given as feature index, feature version and entity number. An index of 0 means not known
    // yet, so the check asks the root first.
    devio::FirmwareInfoState::Hints hints;
    bool armed = true;
    // What must come of it.
    std::vector<std::string> sent;
    bool passes;
    // Compared just when the check is expected to fail; in passing rows it has no effect.
    devio::ErrorCode error;
    bool changed;
    std::uint32_t entity_hint_after;
};

// GoogleTest finds this through the argument's namespace and prints the row's name in place of its
// raw bytes.
void PrintTo(const check_row& r, std::ostream* os) {
    *os << r.what;
}

class FirmwareCheckTable : public ::testing::TestWithParam<check_row> {};

// The simulated device and the remembered state are set up apart, so a row can make them disagree;
// that is how changed firmware and outdated hints are produced.
TEST_P(FirmwareCheckTable, ReadsComparesAndReports) {
    const check_row& r = GetParam();
    fake_device device;
    device.entities = r.entities;
    device.version = r.version;
    device.has_feature = r.has_feature;
    device.silent = r.silent;

    devio::FirmwareInfoState state;
    state.setText(r.known);
    state.setIndexHint(r.hints.index, r.hints.version);
    state.setEntityHint(r.hints.entity);
    state.setNeedCheck(r.armed);
    int changes = 0;
    devio::FirmwareCheck::Hooks hooks;
    // The hooks hold references to the device and the counter, which are declared before the check
    // and so outlive it.
    hooks.sendOnce = [&](const Bytes& q, Bytes& a) { return device.send(q, a); };
    hooks.swid = [] { return k_swid; };
    hooks.onChanged = [&] { ++changes; };
    hooks.pid = [] { return k_pid; };
    devio::FirmwareCheck check(state, hooks);

    devio::testing::xlog_line_capture log;
    // Cleared first, so that an error left by an earlier test cannot satisfy the comparison below.
    devio::set_last_error(devio::ErrorCode::Success);
    EXPECT_EQ(check.wt_do_fwcheck(), r.passes);
    if (!r.passes) {
        EXPECT_EQ(devio::get_last_error().code(), r.error);
    }
    // The whole sequence is compared, so an extra, missing or reordered request fails the row even
    // if the result is right.
    EXPECT_EQ(device.sent, r.sent);
    EXPECT_EQ(changes, r.changed ? 1 : 0);
    // A detected change empties the remembered text and calls the hook once; otherwise the text
    // stays as it was, also after a failed reading.
    EXPECT_EQ(state.text(), r.changed ? "" : r.known);
    // A failed reading leaves the check armed for the next attempt.
    const bool still_armed = r.armed && !r.passes && !r.changed;
    // A detected change disarms the check although it returns false. The rows left armed are the
    // one without entities and the silent one.
    EXPECT_EQ(state.needCheck(), still_armed);
    // The hint follows the entity that was used: it goes from 0 to 1 when the active one moved,
    // and from 4 back to 0 when the count is just 1.
    EXPECT_EQ(state.hints().entity, r.entity_hint_after);
    // The unit id identifies a single device, so it must not show up in the important log lines.
    EXPECT_TRUE(log.important_lines_containing(devio::firmware_info::hex8(k_unit)).empty());

    // Once done, the next check sends nothing.
    if (!still_armed) {
        // Emptied so that requests from the first run are not counted against the second.
        device.sent.clear();
        EXPECT_TRUE(check.wt_do_fwcheck());
        EXPECT_TRUE(device.sent.empty());
    }
}

// The less obvious sequences: with no active entity the check tries them in turn and then reads
// entity 0 again. With none at all, entity 0 is refused, the index is looked up afresh and the
// reading repeated once before it fails. Feature version 0 skips the count request, so its text
// has no unit id. A vanished feature counts as changed firmware, while silence is a failed reading
// that keeps the known text. Unarmed, or with no known text, the check passes without sending.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareCheckTable,
    ::testing::Values(check_row{"hints right",
                                {k_main, k_boot},
                                3,
                                true,
                                false,
                                k_main_text,
                                {2, 3, 0},
                                true,
                                {"count", "entity0"},
                                true,
                                devio::ErrorCode::Success,
                                false,
                                0},
                      check_row{"index not known yet",
                                {k_main, k_boot},
                                3,
                                true,
                                false,
                                k_main_text,
                                {0, 0, 0},
                                true,
                                {"index", "count", "entity0"},
                                true,
                                devio::ErrorCode::Success,
                                false,
                                0},
                      check_row{"wrong index hint",
                                {k_main},
                                3,
                                true,
                                false,
                                k_main_text,
                                {5, 3, 0},
                                true,
                                {"other", "index", "count", "entity0"},
                                true,
                                devio::ErrorCode::Success,
                                false,
                                0},
                      check_row{"active entity moved",
                                {k_boot, k_main},
                                3,
                                true,
                                false,
                                k_main_text,
                                {2, 3, 0},
                                true,
                                {"count", "entity0", "entity1"},
                                true,
                                devio::ErrorCode::Success,
                                false,
                                1},
                      check_row{"entity hint past the count",
                                {k_main},
                                3,
                                true,
                                false,
                                k_main_text,
                                {2, 3, 4},
                                true,
                                {"count", "entity0"},
                                true,
                                devio::ErrorCode::Success,
                                false,
                                0},
                      check_row{"none active",
                                {k_boot, k_boot},
                                3,
                                true,
                                false,
                                "1BOT01020010" + devio::firmware_info::hex8(k_unit),
                                {2, 3, 0},
                                true,
                                {"count", "entity0", "entity1", "entity0"},
                                true,
                                devio::ErrorCode::Success,
                                false,
                                0},
                      check_row{"no entities",
                                {},
                                3,
                                true,
                                false,
                                "0   00000000" + devio::firmware_info::hex8(k_unit),
                                {2, 3, 0},
                                true,
                                {"count", "entity0", "index", "count", "entity0"},
                                false,
                                devio::ErrorCode::Vxl20InvalidArgument,
                                false,
                                0},
                      check_row{"feature version 0",
                                {k_main},
                                0,
                                true,
                                false,
                                "0MPM12050010",
                                {0, 0, 0},
                                true,
                                {"index", "entity0"},
                                true,
                                devio::ErrorCode::Success,
                                false,
                                0},
                      check_row{"firmware changed",
                                {entity(0, "MPM", 0x1300, true)},
                                3,
                                true,
                                false,
                                k_main_text,
                                {2, 3, 0},
                                true,
                                {"count", "entity0"},
                                false,
                                devio::ErrorCode::FwVersionChanged,
                                true,
                                0},
                      check_row{"feature gone with the new firmware",
                                {},
                                3,
                                false,
                                false,
                                k_main_text,
                                {0, 0, 0},
                                true,
                                {"index"},
                                false,
                                devio::ErrorCode::FwVersionChanged,
                                true,
                                0},
                      check_row{"device silent",
                                {k_main},
                                3,
                                true,
                                true,
                                k_main_text,
                                {2, 3, 0},
                                true,
                                {"count", "index"},
                                false,
                                devio::ErrorCode::NoResponse,
                                false,
                                0},
                      check_row{"not armed",
                                {k_main},
                                3,
                                true,
                                false,
                                k_main_text,
                                {2, 3, 0},
                                false,
                                {},
                                true,
                                devio::ErrorCode::Success,
                                false,
                                0},
                      check_row{"nothing known yet",
                                {k_main},
                                3,
                                true,
                                false,
                                "",
                                {2, 3, 0},
                                true,
                                {},
                                true,
                                devio::ErrorCode::Success,
                                false,
                                0}),
    [](const ::testing::TestParamInfo<check_row>& info) {
        // Test names may hold just letters, digits and underscores, so "hints right" becomes
        // "hints_right". Descriptions must still differ after that replacement, since GoogleTest
        // rejects duplicate names.
        std::string name;
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        for (const char* c = info.param.what; *c; ++c)
            name.push_back(std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
        return name;
    });

// Reads the text directly through wt_read_fwinfo, which works with an empty state, whereas
// wt_do_fwcheck sends nothing while no text is known.
TEST(FirmwareCheckUnitId, ListedProductIdsReadAsZero) {
    devio::firmware_info::setProductIdsWithoutUnitId({k_pid});
    fake_device device;
    device.entities = {k_main};
    devio::FirmwareInfoState state;
    devio::FirmwareCheck::Hooks hooks;
    hooks.sendOnce = [&](const Bytes& q, Bytes& a) { return device.send(q, a); };
    hooks.swid = [] { return k_swid; };
    hooks.pid = [] { return k_pid; };
    devio::FirmwareCheck check(state, hooks);
    // The device still reports its unit id; the listed product id is what turns the last eight
    // digits into zeros.
    EXPECT_EQ(check.wt_read_fwinfo(), "0MPM1205001000000000");
    // The list is shared by the whole process, so it must be emptied again or later tests with the
    // same product id would read zeros. The second reading also shows that the list is consulted
    // anew each time.
    devio::firmware_info::setProductIdsWithoutUnitId({});
    EXPECT_EQ(check.wt_read_fwinfo(), k_main_text);
}

} // namespace
