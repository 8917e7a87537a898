// Feature 0x0020 on the feature rig: its asynchronous forms as call rows, and what another
// program's answers tell it as foreign rows.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "devio/core/ifeature_0020_config_change.h"
#include "devio/runtime/immediate_executor.h"
#include "support/feature_rig.h"

namespace {

using devio::IFeature0020ConfigChange;
using devio::IIFeature0020ConfigChange;
using devio::testing::feature_rig;
using devio::testing::future_text;
using devio::testing::rig_fields;

// Writes a callback as the text the foreign rows expect: the software id in decimal and the cookie
// as four hex digits, so leading zeros stay visible.
class cookie_rig_listener : public devio::Subscriber<IIFeature0020ConfigChange::ConfigReport> {
public:
    void onCookieSet(std::uint32_t swid, std::uint16_t cookie) override {
        char line[48];
        std::snprintf(line, sizeof line, "swid=%u cookie=0x%04X", swid, cookie);
        heard_.add(line);
    }
    std::string take() { return heard_.take(); }

private:
    devio::testing::rig_heard heard_;
};

// The rig comes first because the next member's initializer asks it for the feature.
struct ConfigChangeRig : ::testing::Test {
    feature_rig rig{{0x0020}};
    std::shared_ptr<IFeature0020ConfigChange> cookies = rig.get<IFeature0020ConfigChange>();
};

TEST_F(ConfigChangeRig, Calls) {
    ASSERT_TRUE(cookies);
    // Starts a read and turns the finished future into text. The inner lambda picks the cookie out
    // of the result, and the text shows it in decimal: bytes 12 34 are 0x1234, or 4660.
    const auto get_cookie = [&] {
        return future_text(cookies->GetCookie(), [](const auto& r) {
            return rig_fields{{"cookie", r.cookie}};
        });
    };
    // In the script of the last row, function 1 comes with the parameters AB CD, which is 0xABCD
    // high byte first. SetComplete has no value to show, so its text is a bare ok.
    rig.run_calls(
        0x0020,
        {
            {"the cookie high byte first", {{0, "", "12 34"}}, get_cookie, "ok cookie=4660"},
            {"the device refuses", {{0, "", "", 5}}, get_cookie, "fail err=49"},
            {"SetComplete sends the cookie",
             {{1, "AB CD", "AB CD"}},
             [&] { return future_text(cookies->SetComplete(0xABCD)); },
             "ok"},
        });
}

TEST_F(ConfigChangeRig, AnotherProgramsAnswers) {
    ASSERT_TRUE(cookies);
    cookie_rig_listener listener;
    listener.subscribe(cookies, devio::immediate_executor());
    // Both rows come from software id 3 with the same payload, so the function number alone
    // decides whether the listener is told.
    rig.run_foreign(
        0x0020,
        {
            {"another program wrote its cookie", 1, 0x3, "BE EF", "swid=3 cookie=0xBEEF"},
            // Reading the cookie changes nothing.
            {"another program read the cookie", 0, 0x3, "BE EF", ""},
        },
        [&] { return listener.take(); });
}

} // namespace
