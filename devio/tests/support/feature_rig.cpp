/*
 * Plays table rows against a simulated device and compares texts. A call row scripts the answers,
 * clears the request record and the last error, makes the call, then compares the requests and the
 * result with what the row expects. Event and foreign rows make the simulator send something, wait
 * in barrier() until the device has taken it, and only then ask what the subscriber heard.
 * Expected and received requests are printed in the same format, so a mismatch shows as two
 * readable texts. Rows share one device, so their order can matter.
 */
#include "support/feature_rig.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include <gtest/gtest.h>

namespace devio::testing {

namespace {

// A tested feature's index is its place in `ids` plus 2: {0x1000, 0x2000} gives {0x0000, 0x0001,
// 0x1000, 0x2000}, with 0x2000 at index 3.
std::vector<std::uint16_t> feature_rig_table(const std::vector<std::uint16_t>& ids) {
    std::vector<std::uint16_t> table = {0x0000, 0x0001};
    table.insert(table.end(), ids.begin(), ids.end());
    return table;
}

// Replaces only the feature list of `d`. A `versions` list shorter than the features is fine: with
// {3}, the feature at index 2 gets version 3 and those after it keep the entry's default.
ombi::sim::device_description feature_rig_description(const std::vector<std::uint16_t>& table,
                                                      ombi::sim::device_description d,
                                                      const std::vector<std::uint8_t>& versions) {
    d.features.clear();
    for (std::size_t i = 0; i < table.size(); ++i) {
        ombi::sim::feature_entry e;
        e.index = static_cast<std::uint8_t>(i);
        e.id = table[i];
        // The root and the feature set come first.
        if (i >= 2 && i - 2 < versions.size())
            e.version = versions[i - 2];
        d.features.push_back(e);
    }
    return d;
}

// What the device received since the row began, one line per request: function, parameter
// bytes as far as the expected ones go (and any non-zero byte after them), report id.
std::string feature_rig_wire(const std::vector<ombi::sim::report>& requests, Byte index,
                             const std::vector<rig_exchange>& expected) {
    std::string text;
    std::size_t k = 0;
    for (const ombi::sim::report& r : requests) {
        // The rig's own pings and the discovery are not the call's.
        if (r.size() < 4 || r[2] != index)
            continue;
        // A request beyond the expected ones gets 0 here but still prints its line, so the
        // comparison fails on it.
        const std::size_t wanted = k < expected.size() ? rig_bytes(expected[k].params).size() : 0;
        std::vector<Byte> params(r.begin() + 4, r.end());
        std::size_t shown = params.size();
        // Drops the zero padding but never an expected byte. With "01 00" expected, 01 00 00
        // prints as "01 00", while 01 00 00 05 keeps all four bytes and so fails the comparison.
        while (shown > wanted && params[shown - 1] == 0)
            --shown;
        params.resize(shown);
        char head[32];
        // The function number is the upper half of byte 3; the lower half is left out of the
        // comparison.
        std::snprintf(head, sizeof head, "fn=%d id=0x%02X params=", r[3] >> 4, r[0]);
        text += head + rig_hex(params) + "\n";
        ++k;
    }
    return text;
}

// Has to print exactly as feature_rig_wire does, since run_calls compares the two as text. No
// exchanges give an empty text, which a single request to the feature already contradicts.
std::string feature_rig_expected_wire(const std::vector<rig_exchange>& expected) {
    std::string text;
    for (const rig_exchange& e : expected) {
        const std::vector<Byte> params = rig_bytes(e.params);
        char head[32];
        // The report the HID layer sends them in: short, long, or very long past 16 bytes.
        const int id = e.report_id != 0      ? e.report_id
                       : params.size() <= 3  ? 0x10
                       : params.size() <= 16 ? 0x11
                                             : 0x12;
        std::snprintf(head, sizeof head, "fn=%d id=0x%02X params=", e.function, id);
        text += head + rig_hex(params) + "\n";
    }
    return text;
}

} // namespace

std::string ok_text(const rig_fields& fields) {
    std::string text = "ok";
    for (const auto& [name, value] : fields)
        text += " " + name + "=" + std::to_string(value);
    return text;
}

// Call it on the thread that made the failed call, before another call replaces that thread's last
// error.
std::string sync_text(bool ok, const rig_fields& fields) {
    if (!ok)
        return "fail err=" + std::to_string(static_cast<int>(get_last_error().code()));
    return ok_text(fields);
}

std::string rig_hex(const std::vector<Byte>& bytes) {
    std::string text;
    for (Byte b : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", b);
        if (!text.empty())
            text += ' ';
        text += pair;
    }
    return text;
}

// Accepts either case and skips spaces wherever they stand. A character that is not hex, or an odd
// number of digits, throws std::invalid_argument, so a mistyped row does not pass as shorter data.
std::vector<Byte> rig_bytes(const std::string& hex) {
    std::vector<Byte> out;
    // The first digit of a pair while its second is awaited, -1 between pairs. For "1E", high
    // becomes 1, then 1 << 4 | 14 gives 0x1E.
    int high = -1;
    for (char c : hex) {
        if (c == ' ')
            continue;
        // The cast matters: isxdigit is undefined for a negative char.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw std::invalid_argument("not hex: " + hex);
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<Byte>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd hex: " + hex);
    return out;
}

feature_rig::feature_rig(std::vector<std::uint16_t> features, ombi::platform::clock& clock,
                         const std::vector<std::uint8_t>& versions)
    : feature_rig(std::move(features), clock, sim_description(), versions) {}

// m_table is declared before m_rig and so is filled first; the description passed to m_rig is
// built from it.
feature_rig::feature_rig(std::vector<std::uint16_t> features, ombi::platform::clock& clock,
                         ombi::sim::device_description base,
                         const std::vector<std::uint8_t>& versions)
    : m_table(feature_rig_table(features)),
      m_rig(clock, feature_rig_description(m_table, std::move(base), versions)) {}

// Throws for an id outside the table, because a made-up index such as 0 would address the root
// instead.
Byte feature_rig::index_of(std::uint16_t feature_id) const {
    for (std::size_t i = 0; i < m_table.size(); ++i) {
        if (m_table[i] == feature_id)
            return static_cast<Byte>(i);
    }
    throw std::invalid_argument("feature not in the rig's table");
}

// Marks the test failed without ending it: get() still returns null, so the caller must check
// before using the feature.
void feature_rig::report_missing(const std::string& type) {
    ADD_FAILURE() << "the device has no " << type << ": " << get_last_error().to_string();
}

void feature_rig::barrier() {
    std::vector<Byte> answer;
    // Cached::No forces a real exchange; an answer from the cache would return without waiting for
    // the reports ahead of it.
    if (!m_rig.device->send_sync(k_ping, answer, Cached::No, {2}))
        ADD_FAILURE() << "the rig's ping failed: " << get_last_error().to_string();
}

void feature_rig::run_calls(std::uint16_t feature_id, const std::vector<rig_call_row>& rows) {
    const Byte index = index_of(feature_id);
    for (const rig_call_row& row : rows) {
        SCOPED_TRACE(row.name);
        // An exchange the previous row never used must not answer this row's request.
        m_rig.model->clear_script(feature_id);
        for (const rig_exchange& e : row.exchanges) {
            ombi::sim::script_entry s;
            s.function = static_cast<std::uint8_t>(e.function);
            s.params = rig_bytes(e.params);
            s.times = 1;
            // A non-zero error wins: the row's answer text is then ignored.
            if (e.error != 0) {
                s.kind = ombi::sim::script_entry::outcome::error;
                s.error = static_cast<std::uint8_t>(e.error);
            } else {
                s.answer = rig_bytes(e.answer);
            }
            m_rig.model->script(feature_id, s);
        }
        // Done just before the call, so earlier traffic is not counted as the call's.
        m_rig.model->clear_requests();
        // "fail err=N" is the call's own error, not one an earlier row left on the thread.
        set_last_error(ErrorCode::Success);
        const std::string result = row.call();
        // Checks the recorded reports of the whole device, not only those sent to this feature.
        EXPECT_EQ(misfit_reports(m_rig.model->requests(), m_rig.model->collections()), "");
        const std::string wire = feature_rig_wire(m_rig.model->requests(), index, row.exchanges);
        EXPECT_EQ(wire, feature_rig_expected_wire(row.exchanges));
        EXPECT_EQ(result, row.expected);
    }
    m_rig.model->clear_script(feature_id);
}

void feature_rig::run_events(std::uint16_t feature_id, const std::vector<rig_event_row>& rows,
                             const std::function<std::string()>& heard) {
    // Throws away what was heard before the first row, so it is not taken for that row's event.
    heard();
    for (const rig_event_row& row : rows) {
        SCOPED_TRACE(row.name);
        // A refused notification ends the whole run, not just this row, since ASSERT_TRUE returns
        // from the function.
        ASSERT_TRUE(m_rig.model->notify(feature_id, static_cast<std::uint8_t>(row.event),
                                        rig_bytes(row.payload)));
        // Needed for rows that expect "" as well: silence proves something only once the device
        // has taken the report.
        barrier();
        EXPECT_EQ(heard(), row.expected);
    }
}

void feature_rig::run_foreign(std::uint16_t feature_id, const std::vector<rig_foreign_row>& rows,
                              const std::function<std::string()>& heard) {
    const Byte index = index_of(feature_id);
    heard();
    for (const rig_foreign_row& row : rows) {
        SCOPED_TRACE(row.name);
        m_rig.model->clear_script(feature_id);
        ombi::sim::script_entry s;
        s.function = static_cast<std::uint8_t>(row.function);
        s.answer = rig_bytes(row.payload);
        s.times = 1;
        m_rig.model->script(feature_id, s);
        // The payload travels by way of the script entry above, so that entry must be in place
        // before this call.
        m_rig.model->answer_foreign_request(static_cast<std::uint8_t>(row.swid), index,
                                            static_cast<std::uint8_t>(row.function));
        barrier();
        EXPECT_EQ(heard(), row.expected);
    }
    m_rig.model->clear_script(feature_id);
}

} // namespace devio::testing
