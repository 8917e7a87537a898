// Brightness 0x8040, report rate 0x8060, mode status 0x8090, combined pedals 0x80D0, the
// button spy 0x8110, latency monitoring 0x8111 and gaming attachments 0x8120 on the feature
// rig: calls, reports and refusals as rows from the written examples, with the refusals of
// lists and thresholds the wire cannot carry.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/ifeature_8040_brightness_control.h"
#include "devio/features/ifeature_8060_report_rate.h"
#include "devio/features/ifeature_8090_mode_status.h"
#include "devio/features/ifeature_80d0_combined_pedals.h"
#include "devio/features/ifeature_8110_mouse_button_spy.h"
#include "devio/features/ifeature_8111_latency_monitoring.h"
#include "devio/features/ifeature_8120_gaming_attachments.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/feature_rig.h"

namespace {

using devio::Byte;
using devio::IIFeature8040BrightnessControl;
using devio::IIFeature8090ModeStatus;
using devio::IIFeature80D0CombinedPedals;
using devio::IIFeature8110MouseButtonSpy;
using devio::IIFeature8111LatencyMonitoring;
using devio::IIFeature8120GamingAttachments;
using devio::testing::feature_rig;
using devio::testing::rig_hex;
using devio::testing::sync_text;
using attachment_list = std::vector<IIFeature8120GamingAttachments::AttachmentId>;

// Joins the ids as decimal numbers with commas, so ids 1 and 3 give "1,3". An empty list gives an
// empty string, which is why some expected texts end right after "list=" or "attachments ".
std::string settings_list_text(const attachment_list& list) {
    std::string text;
    // An empty text marks the first id, which gets no comma. This works because each id adds at
    // least one digit.
    for (auto id : list)
        text += (text.empty() ? "" : ",") + std::to_string(static_cast<unsigned>(id));
    return text;
}

// Turns each callback into a line of text that carries the decoded values, so an event row can
// state its whole expectation as one string. An event that is ignored leaves no text, and its row
// expects an empty string.
class settings_listener : public devio::Subscriber<IIFeature8040BrightnessControl::Report>,
                          public devio::Subscriber<IIFeature8090ModeStatus::Report>,
                          public devio::Subscriber<IIFeature80D0CombinedPedals::Event>,
                          public devio::Subscriber<IIFeature8110MouseButtonSpy::Report>,
                          public devio::Subscriber<IIFeature8111LatencyMonitoring::Report>,
                          public devio::Subscriber<IIFeature8120GamingAttachments::Report> {
public:
    void onBrightnessChanged(std::uint16_t level) override {
        heard_.add("brightness " + std::to_string(level));
    }
    void onStatusReport(Byte a, Byte b, Byte c, Byte d) override {
        // Keeps the four bytes in the order of the callback's arguments, so a swapped pair would
        // show in the text.
        heard_.add("status " + rig_hex({a, b, c, d}));
    }
    void onCombinedPedalsChanged(bool combined) override {
        heard_.add(std::string("combined ") + (combined ? "true" : "false"));
    }
    void onButtonReport(std::uint16_t buttons) override {
        heard_.add("buttons " + std::to_string(buttons));
    }
    void onLatencyEvent(const IIFeature8111LatencyMonitoring::LatencyEventInfo& info) override {
        std::string text = "latency";
        for (std::uint16_t v : info.values)
            text += " " + std::to_string(v);
        heard_.add(text);
    }
    // With an empty list the text is "attachments " with its trailing space, which still differs
    // from the empty string of no delivery.
    void onAttachmentChanged(const attachment_list& list) override {
        heard_.add("attachments " + settings_list_text(list));
    }
    // Event rows read the listener through this. A row that expects silence after one that heard
    // something passes only if the earlier text is gone by then.
    std::string take() { return heard_.take(); }

private:
    devio::testing::rig_heard heard_;
};

// The rig comes first because the initializers of the feature pointers below call it, and members
// are built in declaration order. The listener comes last and so is destroyed before the features
// it listens to.
struct GamingSettingsRig : ::testing::Test {
    feature_rig rig{{0x8040, 0x8060, 0x8090, 0x80D0, 0x8110, 0x8111, 0x8120}};
    std::shared_ptr<devio::IFeature8040BrightnessControl> light =
        rig.get<devio::IFeature8040BrightnessControl>();
    std::shared_ptr<devio::IFeature8060ReportRate> rate = rig.get<devio::IFeature8060ReportRate>();
    std::shared_ptr<devio::IFeature8090ModeStatus> mode = rig.get<devio::IFeature8090ModeStatus>();
    std::shared_ptr<devio::IFeature80D0CombinedPedals> pedals =
        rig.get<devio::IFeature80D0CombinedPedals>();
    std::shared_ptr<devio::IFeature8110MouseButtonSpy> spy =
        rig.get<devio::IFeature8110MouseButtonSpy>();
    std::shared_ptr<devio::IFeature8111LatencyMonitoring> latency =
        rig.get<devio::IFeature8111LatencyMonitoring>();
    std::shared_ptr<devio::IFeature8120GamingAttachments> attachments =
        rig.get<devio::IFeature8120GamingAttachments>();
    settings_listener listener;

    void SetUp() override {
        // A failed assertion in SetUp keeps the test body from running, so a feature that the rig
        // does not supply ends here and not in a null pointer further down.
        ASSERT_TRUE(light && rate && mode && pedals && spy && latency && attachments);
        // Events have to arrive before the rig's row asks the listener for its text, hence the
        // immediate executor. The report rate is the one feature without a subscription.
        const auto now = devio::immediate_executor();
        listener.devio::Subscriber<IIFeature8040BrightnessControl::Report>::subscribe(light, now);
        listener.devio::Subscriber<IIFeature8090ModeStatus::Report>::subscribe(mode, now);
        listener.devio::Subscriber<IIFeature80D0CombinedPedals::Event>::subscribe(pedals, now);
        listener.devio::Subscriber<IIFeature8110MouseButtonSpy::Report>::subscribe(spy, now);
        listener.devio::Subscriber<IIFeature8111LatencyMonitoring::Report>::subscribe(latency, now);
        listener.devio::Subscriber<IIFeature8120GamingAttachments::Report>::subscribe(attachments,
                                                                                      now);
    }
    // A refusal that leaves the last error as it was: the rows start from Success.
    std::string refused_or(bool ok) {
        // The error number appears only on failure, so "ok" says nothing about the last error.
        return ok ? "ok"
                  : "fail err=" + std::to_string(static_cast<int>(devio::get_last_error().code()));
    }
    // Takes a pointer to the member function so that both list getters share the same steps. They
    // return a list and no success flag, so the error is printed each time: "list= err=0" is a
    // successful read of nothing, "list= err=46" a failed one.
    std::string list(attachment_list (devio::IIFeature8120GamingAttachments::*read)()) {
        devio::set_last_error(devio::ErrorCode::Success);
        // The shared pointer is dereferenced first because std::shared_ptr offers no ->* operator.
        const attachment_list l = ((*attachments).*read)();
        return "list=" + settings_list_text(l) +
               " err=" + std::to_string(static_cast<int>(devio::get_last_error().code()));
    }
    // Takes plain numbers and casts them, so that a test can also pass ids which the feature must
    // refuse, such as 9.
    std::string set_list(const std::vector<unsigned>& ids) {
        attachment_list l;
        for (unsigned id : ids)
            l.push_back(static_cast<IIFeature8120GamingAttachments::AttachmentId>(id));
        devio::set_last_error(devio::ErrorCode::Success);
        return refused_or(attachments->SetAttachments(l));
    }
    // The second argument stays at 0x07 and shows up as the second byte of each request. Clearing
    // the last error first makes "fail err=0" mean a refusal that set no error.
    std::string set_latency(std::uint8_t enable, std::vector<std::uint32_t> thresholds) {
        devio::set_last_error(devio::ErrorCode::Success);
        return refused_or(latency->SetLatencyMonitoring(enable, 0x07, thresholds));
    }
};

TEST_F(GamingSettingsRig, BrightnessAndReportRate) {
    // Each row gives the expected exchange as function, request bytes and reply bytes, then the
    // call and its text. Two-byte values have the high byte first: 01 02 is 1 * 256 + 2 = 258, and
    // 0x1234 goes out as 12 34. Setting 0x10000 sends 00 00, as only the low sixteen bits are
    // kept.
    rig.run_calls(0x8040,
                  {
                      {"info",
                       {{0, "", "01 02 03 04 05 06"}},
                       [&] {
                           IIFeature8040BrightnessControl::Info i;
                           // The call stands in its own statement because the order in which
                           // function arguments are evaluated is not fixed; inside the sync_text
                           // call, the fields could be read before they are filled.
                           const bool ok = light->GetInfo(&i);
                           return sync_text(
                               ok, {{"first", i.first}, {"second", i.second}, {"third", i.third}});
                       },
                       "ok first=258 second=3 third=4"},
                      {"level",
                       {{1, "", "01 00"}},
                       [&] {
                           std::uint16_t l = 0;
                           const bool ok = light->GetBrightness(&l);
                           return sync_text(ok, {{"level", l}});
                       },
                       "ok level=256"},
                      {"set 0x1234",
                       {{2, "12 34", ""}},
                       [&] { return sync_text(light->SetBrightness(0x1234)); },
                       "ok"},
                      {"set 0x10000 loses its upper bits",
                       {{2, "00 00", ""}},
                       [&] { return sync_text(light->SetBrightness(0x10000)); },
                       "ok"},
                  });
    // The lambdas below share this by reference; 77 is a marker that none of the scripted replies
    // contains.
    std::uint8_t value = 77;
    // Prints the value on failure too, so "false rate=77" proves that a refused read left the
    // output alone. The value is read in the body, after the argument's call has finished, so the
    // call may be nested here.
    auto rate_text = [&](bool ok) {
        return std::string(ok ? "ok" : "false") + " rate=" + std::to_string(value);
    };
    // Rate 8 passes and 0 and 9 are refused, in reads as well as in sets. A refused set has no
    // exchange, as nothing is sent, and leaves the last error at 0. The info read has no such
    // check: its 00 comes back as a valid 0. Setting 0x101 passes because the check sees the low
    // byte, 1.
    rig.run_calls(
        0x8060,
        {
            {"info 0",
             {{0, "", "00"}},
             [&] { return rate_text(rate->GetReportRateInfo(&value)); },
             "ok rate=0"},
            {"rate 8",
             {{1, "", "08"}},
             [&] {
                 // Puts the marker back, since the row before has overwritten it with the device's
                 // answer.
                 value = 77;
                 return rate_text(rate->GetReportRate(&value));
             },
             "ok rate=8"},
            {"rate 0 is refused",
             {{1, "", "00"}},
             [&] {
                 value = 77;
                 return rate_text(rate->GetReportRate(&value));
             },
             "false rate=77"},
            {"rate 9 is refused",
             {{1, "", "09"}},
             [&] {
                 value = 77;
                 return rate_text(rate->GetReportRate(&value));
             },
             "false rate=77"},
            {"set 8", {{2, "08", ""}}, [&] { return sync_text(rate->SetReportRate(8)); }, "ok"},
            {"set 0x101 sends its low byte",
             {{2, "01", ""}},
             [&] { return sync_text(rate->SetReportRate(0x101)); },
             "ok"},
            {"set 0", {}, [&] { return sync_text(rate->SetReportRate(0)); }, "fail err=0"},
            {"set 9", {}, [&] { return sync_text(rate->SetReportRate(9)); }, "fail err=0"},
            {"null info",
             {},
             [&] { return sync_text(rate->GetReportRateInfo(nullptr)); },
             "fail err=0"},
        });
    EXPECT_FALSE(rate->SetReportRate(9));
    // An event row holds a function number, a payload and the expected text. The second row
    // repeats the bytes under function 1 and expects nothing, so the function number alone decides
    // whether it is a brightness report.
    rig.run_events(0x8040,
                   {{"level 256", 0, "01 00", "brightness 256"}, {"function 1", 1, "01 00", ""}},
                   [&] { return listener.take(); });
}

TEST_F(GamingSettingsRig, ModeStatusAndPedals) {
    Byte a = 0, b = 0;
    // Setting the status sends its four arguments in order, one byte each, while reading it back
    // yields only two bytes.
    rig.run_calls(0x8090, {
                              {"info",
                               {{0, "", "0A 0B"}},
                               [&] {
                                   const bool ok = mode->GetInfo(&a, &b);
                                   return sync_text(ok, {{"a", a}, {"b", b}});
                               },
                               "ok a=10 b=11"},
                              {"four bytes in a long report",
                               {{1, "01 02 03 04", ""}},
                               [&] { return sync_text(mode->SetModeStatus(1, 2, 3, 4)); },
                               "ok"},
                              {"status",
                               {{2, "", "05 06"}},
                               [&] {
                                   const bool ok = mode->GetModeStatus(&a, &b);
                                   return sync_text(ok, {{"a", a}, {"b", b}});
                               },
                               "ok a=5 b=6"},
                          });
    // Only bit 0 of the reply decides: FE has it clear and reads as off, 01 and FF have it set and
    // read as on. A test for a non-zero byte would get FE wrong.
    rig.run_calls(0x80D0,
                  {
                      {"FE is off",
                       {{0, "", "FE"}},
                       [&] { return std::to_string(pedals->IsCombinedPedals()); },
                       "0"},
                      {"01 is on",
                       {{0, "", "01"}},
                       [&] { return std::to_string(pedals->IsCombinedPedals()); },
                       "1"},
                      {"FF is on",
                       {{0, "", "FF"}},
                       [&] { return std::to_string(pedals->IsCombinedPedals()); },
                       "1"},
                      {"a failed read is off",
                       {{0, "", "", 5}},
                       [&] {
                           // The getter returns just a bool, so a failed read looks like separate
                           // pedals. Callers who need the difference have to look at the last
                           // error; here the device's error 5 shows up as 49.
                           const bool on = pedals->IsCombinedPedals();
                           return std::to_string(on) + " err=" +
                                  std::to_string(static_cast<int>(devio::get_last_error().code()));
                       },
                       "0 err=49"},
                      {"combine",
                       {{1, "01", ""}},
                       [&] {
                           // The text "done" carries no result, so what this row checks is the
                           // request byte: 01 to combine, 00 to separate.
                           pedals->SetCombinedPedals(true);
                           return std::string("done");
                       },
                       "done"},
                      {"separate",
                       {{1, "00", ""}},
                       [&] {
                           pedals->SetCombinedPedals(false);
                           return std::string("done");
                       },
                       "done"},
                  });
    auto heard = [&] { return listener.take(); };
    rig.run_events(
        0x8090,
        {{"status", 0, "0A 0B 0C 0D", "status 0A 0B 0C 0D"}, {"function 1", 1, "0A 0B 0C 0D", ""}},
        heard);
    // Events follow the same bit rule as the read: 03 has bit 0 set and gives true, 02 has it
    // clear and gives false. Function 2 is ignored although its payload is that of the first row.
    rig.run_events(0x80D0,
                   {{"bit 0 of 03", 0, "03", "combined true"},
                    {"bit 0 of 02", 0, "02", "combined false"},
                    {"function 2", 2, "03", ""}},
                   heard);
}

TEST_F(GamingSettingsRig, ButtonSpy) {
    // The table that maps each of the sixteen buttons to itself. Entries count from 1, so position
    // 0 holds 01 and the last position holds 10, which is sixteen in hex.
    const std::string identity = "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10";
    std::vector<Byte> table;
    // A set always sends sixteen entries. Missing ones are filled from the identity by position,
    // so {5, 6} is followed by 03, 04 and so on up to 10. The replies hold the identity even where
    // another table was sent, and the calls still succeed, so the reply's contents are not
    // compared with the request.
    rig.run_calls(0x8110,
                  {
                      {"count",
                       {{0, "", "05"}},
                       [&] {
                           int n = 0;
                           const bool ok = spy->GetButtonCount(&n);
                           return sync_text(ok, {{"count", n}});
                       },
                       "ok count=5"},
                      {"null count",
                       {},
                       [&] { return sync_text(spy->GetButtonCount(nullptr)); },
                       "fail err=0"},
                      {"start", {{1, "", "00"}}, [&] { return sync_text(spy->StartSpy()); }, "ok"},
                      {"stop", {{2, "", "00"}}, [&] { return sync_text(spy->StopSpy()); }, "ok"},
                      {"the identity for an empty table",
                       {{4, identity, identity}},
                       [&] { return sync_text(spy->SetRemapping({})); },
                       "ok"},
                      {"two entries, then the identity",
                       {{4, "05 06 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10", identity}},
                       [&] {
                           return sync_text(spy->SetRemapping({5, 6}));
                       },
                       "ok"},
                      {"twenty entries send the first sixteen",
                       {{4, "14 13 12 11 10 0F 0E 0D 0C 0B 0A 09 08 07 06 05", identity}},
                       [&] {
                           std::vector<Byte> t;
                           // Counts down from 20 to 1, so the first sixteen entries are 20 to 5,
                           // or 14 to 05 in hex. The last four, 4 to 1, must not appear in the
                           // request.
                           for (Byte v = 20; v > 0; --v)
                               t.push_back(v);
                           return sync_text(spy->SetRemapping(t));
                       },
                       "ok"},
                      {"into three bytes",
                       {{3, "", identity}},
                       [&] {
                           // Starts with fewer entries than the reply has: the read must grow the
                           // vector to sixteen and leave no EE behind.
                           table.assign(3, 0xEE);
                           const bool ok = spy->GetRemapping(&table);
                           return sync_text(ok) + " " + rig_hex(table);
                       },
                       "ok " + identity},
                      {"into forty",
                       {{3, "", identity}},
                       [&] {
                           // The opposite case: forty entries must shrink to sixteen, with no old
                           // bytes left after the table.
                           table.assign(40, 0xEE);
                           const bool ok = spy->GetRemapping(&table);
                           return sync_text(ok) + " " + rig_hex(table);
                       },
                       "ok " + identity},
                  });
    // The buttons are the first two bytes, high byte first: 01 80 is 256 + 128 = 384. The six
    // zeros are still needed, because a report of fewer than eight bytes is dropped.
    rig.run_events(0x8110,
                   {{"buttons", 0, "01 80 00 00 00 00 00 00", "buttons 384"},
                    {"function 1", 1, "01 80 00 00 00 00 00 00", ""}},
                   [&] { return listener.take(); });
}

TEST_F(GamingSettingsRig, LatencyMonitoring) {
    // The request is a block of eight bytes: the enable byte, the 07 and six threshold bytes.
    // Refused calls list no exchange, as nothing is sent for them.
    rig.run_calls(
        0x8111,
        {
            {"state",
             {{0, "", "01 02 03"}},
             [&] {
                 IIFeature8111LatencyMonitoring::LatencyMonitoringState s;
                 const bool ok = latency->GetLatencyMonitoring(&s);
                 // The three state bytes are handed over as they arrive, without any check or
                 // conversion.
                 return sync_text(ok, {{"a", s.bytes[0]}, {"b", s.bytes[1]}, {"c", s.bytes[2]}});
             },
             "ok a=1 b=2 c=3"},
            {"enabled with six",
             {{1, "01 07 0A 14 1E 28 32 3C", ""}},
             [&] {
                 // Enabling needs all six thresholds, each sent as one byte: 10 becomes 0A and 60
                 // becomes 3C.
                 return set_latency(1, {10, 20, 30, 40, 50, 60});
             },
             "ok"},
            {"enabled with five",
             {},
             [&] {
                 // One threshold short while enabled, so the call is refused, although the five
                 // values rise as they should.
                 return set_latency(1, {10, 20, 30, 40, 50});
             },
             "fail err=0"},
            {"off with two",
             {{1, "00 07 05 09 00 00 00 00", ""}},
             [&] {
                 // While off, fewer thresholds are accepted, and the unused places of the block go
                 // out as 00. These zeros are not held to the rising order, or 5, 9, 0 would fail.
                 return set_latency(0, {5, 9});
             },
             "ok"},
            {"off with none",
             {{1, "00 07 00 00 00 00 00 00", ""}},
             [&] { return set_latency(0, {}); },
             "ok"},
            {"equal",
             {},
             [&] {
                 // Thresholds have to rise strictly, also while monitoring is off, so a repeated
                 // value is refused just like a falling one.
                 return set_latency(0, {10, 10});
             },
             "fail err=0"},
            {"falling",
             {},
             [&] {
                 return set_latency(0, {20, 10});
             },
             "fail err=0"},
            // 300 would go out as 2C, below the 64 before it.
            {"a threshold beyond its byte",
             {},
             [&] {
                 return set_latency(0, {100, 300});
             },
             "fail err=46"},
            {"seven do not fit the block",
             {},
             [&] {
                 // The values rise and each fits its byte, so the only reason to refuse is that
                 // the block has six places. The error is 59, the same as for an attachment list
                 // too long for its count.
                 return set_latency(0, {1, 2, 3, 4, 5, 6, 7});
             },
             "fail err=59"},
        });
    // The sixteen bytes are read as eight values of two bytes, high byte first, so 00 01 is 1 and
    // 00 08 is 8.
    rig.run_events(0x8111,
                   {{"eight values", 0, "00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08",
                     "latency 1 2 3 4 5 6 7 8"},
                    {"function 1", 1, "00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08", ""}},
                   [&] { return listener.take(); });
}

TEST_F(GamingSettingsRig, Attachments) {
    using A = devio::IIFeature8120GamingAttachments;
    // A list on the wire is a count byte followed by that many ids; bytes after them are ignored,
    // so 01 05 FF FF is just 5. One bad id, such as 0 or 8, empties the whole result: 02 01 08
    // does not return the valid 1. Error 46 covers this and a read the device refuses. The count
    // is one byte, at most 255, so 256 entries are refused with 59.
    rig.run_calls(0x8120, {
                              {"supported",
                               {{0, "", "02 01 03"}},
                               [&] { return list(&A::GetSupportedAttachments); },
                               "list=1,3 err=0"},
                              {"none",
                               {{1, "", "00"}},
                               [&] { return list(&A::GetConnectedAttachments); },
                               "list= err=0"},
                              {"an id of 8",
                               {{1, "", "02 01 08"}},
                               [&] { return list(&A::GetConnectedAttachments); },
                               "list= err=46"},
                              {"an id of 0",
                               {{1, "", "01 00"}},
                               [&] { return list(&A::GetConnectedAttachments); },
                               "list= err=46"},
                              {"trailing bytes ignored",
                               {{1, "", "01 05 FF FF"}},
                               [&] { return list(&A::GetConnectedAttachments); },
                               "list=5 err=0"},
                              {"a read refused",
                               {{0, "", "", 2}},
                               [&] { return list(&A::GetSupportedAttachments); },
                               "list= err=46"},
                              {"set 2, 7",
                               {{2, "02 02 07", ""}},
                               [&] {
                                   // Goes out as count 2, then the ids 2 and 7 in the order given.
                                   return set_list({2, 7});
                               },
                               "ok"},
                              {"set 2, 9",
                               {},
                               [&] {
                                   // The 9 makes the call refuse the whole list, the valid 2
                                   // included, before anything is sent; the last error stays as it
                                   // was.
                                   return set_list({2, 9});
                               },
                               "fail err=0"},
                              {"set none", {{2, "00", ""}}, [&] { return set_list({}); }, "ok"},
                              {"256 entries do not fit the count",
                               {},
                               [&] { return set_list(std::vector<unsigned>(256, 1)); },
                               "fail err=59"},
                          });
    // An id that is not accepted does not silence the event: the listener is called with an empty
    // list. A subscriber therefore cannot tell this case from a device that reports no
    // attachments.
    rig.run_events(0x8120,
                   {{"changed", 0, "01 04", "attachments 4"},
                    {"an id of 9 delivers an empty list", 0, "01 09", "attachments "},
                    {"function 1", 1, "01 04", ""}},
                   [&] { return listener.take(); });
}

} // namespace
