// The process-wide front-end values: start values, copies, round trips.
#include "frontend_values.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the values held when the test program was loaded, before any test or window touched them.
struct frontend_values_at_load {
    // The member initialisers call the getters, so constructing the object takes the whole
    // snapshot. A new front-end value needs a field here and a check in the first test.
    bool share_analytics = ombi::frontend::get_share_analytics();
    bool use_system_language = ombi::frontend::get_use_system_language();
    // Held as a string of its own, so later calls of set_language cannot change it.
    std::string language = ombi::frontend::get_language();
    bool auto_update = ombi::frontend::get_auto_update_enabled();
    std::int64_t check_interval = ombi::frontend::get_auto_update_check_interval();
    std::int64_t initial_interval = ombi::frontend::get_auto_update_initial_check_interval();
    bool quen_banner = ombi::frontend::get_multi_quen_receivers_banner_closed();
    bool varrow_banner = ombi::frontend::get_multi_varrow_receivers_banner_closed();
    bool bluetooth = ombi::frontend::get_bluetooth_enabled();
    bool input_monitoring = ombi::frontend::get_input_monitoring_allowed();
};
// At namespace scope, so it is built during static initialisation, ahead of main. As a local of
// the test it would read whatever an earlier test had written.
const frontend_values_at_load frontend_values_loaded;

// Reads the snapshot and not the getters, so the result does not depend on the order in which the
// tests run.
TEST(FrontendValues, before_the_window_reads_its_configuration_everything_is_empty_or_false) {
    const auto& v = frontend_values_loaded;
    EXPECT_FALSE(v.share_analytics);
    EXPECT_FALSE(v.use_system_language);
    EXPECT_EQ(v.language, "");
    EXPECT_FALSE(v.auto_update);
    EXPECT_EQ(v.check_interval, 0);
    EXPECT_EQ(v.initial_interval, 0);
    EXPECT_FALSE(v.quen_banner);
    EXPECT_FALSE(v.varrow_banner);
    EXPECT_FALSE(v.bluetooth);
    EXPECT_FALSE(v.input_monitoring);
}

TEST(FrontendValues, the_language_is_handed_out_as_a_copy) {
    // The values are shared by the whole process, so the old language is put back at the end. The
    // check is an EXPECT, which lets the restoring run even after a failure.
    const std::string saved = ombi::frontend::get_language();
    ombi::frontend::set_language("de_DE");
    std::string copy = ombi::frontend::get_language();
    copy += "-changed";
    EXPECT_EQ(ombi::frontend::get_language(), "de_DE");
    ombi::frontend::set_language(saved);
}

TEST(FrontendValues, each_value_keeps_what_was_last_written) {
    using namespace ombi::frontend;
    const bool share = get_share_analytics();
    const bool system_language = get_use_system_language();
    const bool auto_update = get_auto_update_enabled();
    const auto check = get_auto_update_check_interval();
    const auto initial = get_auto_update_initial_check_interval();
    const bool bluetooth = get_bluetooth_enabled();

    // Writing the opposite of what was read makes a setter that does nothing fail, whatever the
    // start value was.
    set_share_analytics(!share);
    set_use_system_language(!system_language);
    set_auto_update_enabled(!auto_update);
    // Past 32 bits: an interval of days in milliseconds must not be cut.
    set_auto_update_check_interval(std::int64_t{1} << 40);
    // A negative interval is stored as it is, neither refused nor raised to zero.
    set_auto_update_initial_check_interval(-5);
    set_bluetooth_enabled(!bluetooth);
    // Comes after the Bluetooth switch is written, and the switch is still expected to read
    // !bluetooth: the permission must not overwrite it.
    set_bluetooth_permission_granted(true);
    EXPECT_EQ(get_share_analytics(), !share);
    EXPECT_EQ(get_use_system_language(), !system_language);
    EXPECT_EQ(get_auto_update_enabled(), !auto_update);
    // 1 << 40 is 1099511627776, whose low 32 bits are all zero, so a value cut to 32 bits would
    // read back as 0.
    EXPECT_EQ(get_auto_update_check_interval(), std::int64_t{1} << 40);
    EXPECT_EQ(get_auto_update_initial_check_interval(), -5);
    EXPECT_EQ(get_bluetooth_enabled(), !bluetooth);
    // Nothing grants input monitoring here.
    EXPECT_FALSE(get_input_monitoring_allowed());

    // Puts back the saved values for the tests that follow in the same process.
    set_share_analytics(share);
    set_use_system_language(system_language);
    set_auto_update_enabled(auto_update);
    set_auto_update_check_interval(check);
    set_auto_update_initial_check_interval(initial);
    set_bluetooth_enabled(bluetooth);
}

} // namespace
