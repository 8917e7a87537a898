// A battery that changes while the window is open: the simulator's battery steps (on a clock
// the test steps) reach the card of the paired device through the device library, the provider
// and the UI endpoint, and its icon, colour and level follow each change.
#include <string>

#include <gtest/gtest.h>

#include <QLabel>

#include <ombi/platform/clock.h>

#include "controls/ombi_controls.h"
#include "main_widget.h"
#include "support/window_sim.h"

namespace ombi::frontend {
namespace {

using namespace std::chrono_literals;

class WindowBattery : public testing::window_sim_fixture {
protected:
    void SetUp() override {
        window_sim_fixture::SetUp();
        sim_clock = &clock;
        // The Halcyn receiver's Home Mouse, whose battery steps come a minute apart.
        start("window_battery.json", 1);
    }

    // The card's battery icon and level, as drawn now.
    std::string icon() {
        QWidget* card = paired_card("Home Mouse");
        auto* image = card ? card->findChild<scalable_image*>("battery_icon") : nullptr;
        return image ? image->image_path().toStdString() : std::string("no icon");
    }
    std::string level() {
        QWidget* card = paired_card("Home Mouse");
        if (!card)
            return "no card";
        for (auto* label : card->findChildren<QLabel*>())
            if (label->text().endsWith('%'))
                return label->text().toStdString() + " " + label->objectName().toStdString();
        return "no level";
    }

    ombi::platform::manual_clock clock;
};

TEST_F(WindowBattery, EachStepOfTheBatteryShowsOnTheDevicesCard) {
    ASSERT_TRUE(wait_for([&] { return level() == "80% green_state"; })) << level();
    EXPECT_EQ(icon(), ":/img/battery_almost_full_2x.png");
    struct row {
        const char* what;
        std::string icon;
        std::string level;
    };
    const row rows[] = {
        {"drained to 25", ":/img/battery_almost_empty_2x.png", "25% orange_state"},
        {"drained to 5", ":/img/battery_empty_2x.png", "5% red_state"},
        {"charging at 20", ":/img/battery_charging_2x.png", "20% orange_state"},
        {"charged", ":/img/battery_charge_complete_2x.png", "100% green_state"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The mouse's next step was timed when it was made; a minute later it is due.
        clock.advance(60s);
        EXPECT_TRUE(wait_for([&] { return icon() == r.icon && level() == r.level; }))
            << icon() << ", " << level();
        EXPECT_EQ(page(), page_names::HOME);
    }
}

} // namespace
} // namespace ombi::frontend
