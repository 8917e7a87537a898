// The provider's deployment values (the firmware-change exemption, the microphone-defaults
// models) and the bounds of what an interface remembers of a discovery.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "devio/facade/cdevio.h"
#include "devio_enumerator.h"
#include "devio_interface.h"
#include "ombi/platform/clock.h"
#include "ombi/router/router.h"
#include "ombi/testing/log_capture.h"
#include "provider_config.h"
#include "qt_locks.h"
#include "support/link_coming_up_device.h"
#include "support/provider_rig.h"
#include "support/qt_loop.h"

namespace ombi::devices {
namespace {

using testing::pump;
using testing::pump_until;

// The product id of the fake library device these tests put under an interface.
constexpr unsigned k_values_pid = 0x6A75;

// Fills the members directly, so parse_id plays no part in these tests. With nullopt no model is
// exempt, and with an empty set no model needs the microphone fix.
provider_config values_with(std::optional<std::uint16_t> exempt, std::set<unsigned> mic) {
    provider_config c;
    c.firmware_change_exempt_pid_ = exempt;
    c.mic_defaults_fix_ = std::move(mic);
    return c;
}

TEST(ProviderConfig, IdsAreReadAsTheDeploymentFileWritesThem) {
    struct row {
        const char* text;
        std::optional<std::uint16_t> id;
        bool logged; // refused with a line that names the key and the text
    };
    // The whole text must be a number from 0 to 65535. 0xffff is the largest id accepted, and
    // 0x10000 (65536) is one past it. A bare prefix, a sign, a leading blank or trailing letters
    // are refused, and so is a number too long for 64 bits. Empty text also gives no id but is not
    // logged, since it means the value is not set.
    const row rows[] = {
        {"0x1a2b", 0x1A2B, false},       {"0X1A2B", 0x1A2B, false},
        {"6786", 6786, false},           {"0xffff", 0xFFFF, false},
        {"65535", 65535, false},         {"", std::nullopt, false},
        {"0x10000", std::nullopt, true}, {"65536", std::nullopt, true},
        {"0x", std::nullopt, true},      {"0x1g", std::nullopt, true},
        {"12abc", std::nullopt, true},   {"-1", std::nullopt, true},
        {"+5", std::nullopt, true},      {"0x-5", std::nullopt, true},
        {" 5", std::nullopt, true},      {"99999999999999999999999", std::nullopt, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        // A new capture per row keeps an earlier row's line out of this row's count.
        ombi::testing::log_capture log;
        EXPECT_EQ(provider_config::parse_id(r.text, "hardware.test_key"), r.id);
        const std::string line = std::string("The deployment value hardware.test_key is not a "
                                             "16-bit id: '") +
                                 r.text + "'\n";
        EXPECT_EQ(log.count(line), r.logged ? 1 : 0);
    }
}

TEST(ProviderConfig, AnOverrideHoldsWhileItLivesAndUncoversTheOneBelow) {
    // Kept to compare addresses at the end: once both overrides are gone, instance() must return
    // the very same object, not just equal values.
    const provider_config& file = provider_config::instance();
    {
        provider_config::scoped_override outer(values_with(0x1234, {0x0A01}));
        EXPECT_TRUE(provider_config::instance().firmware_change_exempt(0x1234));
        {
            provider_config::scoped_override inner(values_with(std::nullopt, {0x0A02}));
            // An override replaces the values below it as a whole and does not merge with them:
            // the outer exemption of 0x1234 and the outer model 0x0A01 are both out of force here.
            EXPECT_FALSE(provider_config::instance().firmware_change_exempt(0x1234));
            EXPECT_TRUE(provider_config::instance().needs_mic_defaults_fix(0x0A02));
            EXPECT_FALSE(provider_config::instance().needs_mic_defaults_fix(0x0A01));
        }
        EXPECT_TRUE(provider_config::instance().needs_mic_defaults_fix(0x0A01));
    }
    EXPECT_EQ(&provider_config::instance(), &file);
}

TEST(DeploymentValues, AFirmwareChangeRestartsTheInterfaceUnlessItsModelIsExempt) {
    struct row {
        const char* what;
        std::optional<std::uint16_t> exempt;
        int restarts;
    };
    const row rows[] = {
        {"no model exempt", std::nullopt, 1},
        {"another model exempt", 0x6A76, 1},
        {"this model exempt", k_values_pid, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Declared first so that it is destroyed last: the values stay in force until the row's
        // interface, enumerator and device are gone.
        provider_config::scoped_override values(values_with(r.exempt, {}));
        devio::CDevio facade;
        ombi::platform::manual_clock clock;
        auto enumerator = std::make_shared<devio_enumerator>(facade, clock);
        auto device = std::make_shared<testing::link_coming_up_device>();
        const auto made = enumerator->do_interface_arrival(device);
        ASSERT_TRUE(made);
        int restarts = 0;
        // A functor connected without a context object runs directly in the emitting thread, so a
        // restart emitted inside onFirmwareChanged is already counted when that call returns.
        QObject::connect(made.get(), &devio_base_interface::restart, [&restarts] { ++restarts; });
        ombi::testing::log_capture log;
        enumerator->onFirmwareChanged(device);
        EXPECT_EQ(restarts, r.restarts);
        // The change is logged for an exempt model as well; the exemption only holds back the
        // restart.
        EXPECT_EQ(log.count("onFirmwareChanged pid=6a75\n"), 1);
        pump();
    }
}

// A library device's interface whose firmware text the test writes, over a router with a
// listener of the broadcasts it may send.
class MicDefaults : public ::testing::Test {
protected:
    static constexpr const char* fix_path = "/audio/mic0/fix_moravel_mic_defaults";
    static constexpr const char* marker_path = "/test/mic_defaults_marker";

    class versioned_interface : public devio_interface {
    public:
        using devio_interface::devio_interface;
        // Writes under the interface's lock, because other threads may read the state meanwhile.
        void set_firmware_version(const std::string& version) {
            write_locker locker(&lock());
            mutable_state().mutable_data()->set_firmware_version(version);
        }
    };

    // The listener is registered before the router starts. Its ownership moves to the router, and
    // heard stays behind as a plain pointer, to be used only until TearDown destroys the router.
    void SetUp() override {
        ombi::router::router::create("OmbiQuen");
        auto l =
            std::make_unique<testing::listener>(std::vector<std::string>{fix_path, marker_path});
        heard = l.get();
        ombi::router::register_endpoint(std::move(l));
        ombi::router::router::instance()->start();
    }
    void TearDown() override {
        ombi::router::router::instance()->stop();
        pump();
        ombi::router::router::destroy();
    }

    // Starts an interface with that firmware text and says how many broadcasts of the fix
    // its start sent, once a broadcast sent after the start has arrived.
    std::size_t fixes_sent_on_start(const std::string& version) {
        auto device = std::make_shared<testing::link_coming_up_device>();
        auto i = std::make_shared<versioned_interface>(device, clock);
        i->accept();
        i->set_capabilities(std::make_shared<pd::Capabilities>());
        // The test plays the library's part by emitting the connect signal itself, then waits for
        // readiness. The firmware text has to be written before start(), which decides on the fix.
        Q_EMIT i->device_connect();
        EXPECT_TRUE(pump_until([&] { return i->state().status().ready(); }));
        i->set_firmware_version(version);
        pd::Device::Info::Basic basic;
        basic.set_id("mic0");
        i->start(basic);
        EXPECT_TRUE(i->state().status().active());
        // One queue per endpoint, filled in the order sent: the marker comes after the fix.
        ombi::router::broadcast(marker_path, nullptr);
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(pump_until([&] { return heard->count(marker_path) == 1; }));
        // Read only after the marker has arrived, so a count of 0 means that no fix was sent, not
        // that one is still on its way.
        const std::size_t sent = heard->count(fix_path);
        i->stop();
        // Without this the marker count would reach 2 on the next call, and the wait for exactly 1
        // would fail.
        heard->clear();
        return sent;
    }

    testing::listener* heard = nullptr;
    ombi::platform::manual_clock clock;
};

TEST_F(MicDefaults, AHeadsetUpToFirmware168GetsTheFixBroadcastOnStart) {
    struct row {
        const char* what;
        std::set<unsigned> models;
        std::string version;
        std::size_t fixes;
        bool unparsable;
    };
    // Only the leading number counts: "168.5.49" reads as 168 and still gets the fix, 169 does
    // not. Blanks before it and text after it are accepted, and -3 is simply below the limit.
    // 4294967296 is 2^32, which would become 0 if cut to 32 bits and so wrongly get the fix; it
    // must be reported as unparsable instead. For a model that is not listed, firmware 12 changes
    // nothing.
    const row rows[] = {
        {"listed, 168", {k_values_pid}, "168.5.49", 1, false},
        {"listed, 12", {k_values_pid}, "12.5.49", 1, false},
        {"listed, white space before", {k_values_pid}, "  100 beta", 1, false},
        {"listed, negative", {k_values_pid}, "-3", 1, false},
        {"listed, 169", {k_values_pid}, "169.0.1", 0, false},
        {"listed, past 32 bits", {k_values_pid}, "4294967296", 0, true},
        {"listed, past a long", {k_values_pid}, "99999999999999999999999", 0, true},
        {"listed, no number", {k_values_pid}, "MPM12.05", 0, true},
        {"listed, no firmware text", {k_values_pid}, "", 0, true},
        {"another model listed", {0x6A76}, "12.5.49", 0, false},
        {"nothing listed", {}, "12.5.49", 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        provider_config::scoped_override values(values_with(std::nullopt, r.models));
        ombi::testing::log_capture log;
        EXPECT_EQ(fixes_sent_on_start(r.version), r.fixes);
        EXPECT_EQ(log.count("Unable to parse firmware version from: " + r.version + "\n"),
                  r.unparsable ? 1 : 0);
    }
}

// What a Halcyn receiver's interface remembers of a discovery, to announce each advertiser
// once: at most max_remembered addresses per kind, the oldest forgotten first.
class DiscoveryMemory : public ::testing::Test {
protected:
    void SetUp() override {
        QObject::connect(
            i.get(), &device_interface::halcyn_discovery_device_advertise,
            [this](const Receiver_Advertise_Ptr& r) { advertised.push_back(r->device_address()); });
        QObject::connect(
            i.get(), &device_interface::halcyn_discovery_device_recovery,
            [this](const Receiver_Recovery_Ptr& r) { recovered.push_back(r->device_address()); });
    }
    // Puts n into the last two octets, high byte first: 258 (0x0102) gives d1:00:00:00:01:02.
    // Addresses are distinct, and well formed, for n up to 65535.
    static std::string address(std::size_t n) {
        char text[24];
        std::snprintf(text, sizeof text, "d1:00:00:00:%02x:%02x", static_cast<unsigned>(n >> 8),
                      static_cast<unsigned>(n & 0xFF));
        return text;
    }
    // Only the address varies between calls, so it alone can make an advertiser new. recover()
    // uses the same addresses, which shows that the two kinds are remembered separately.
    void advertise(std::size_t n) {
        i->onDiscoveryDeviceAdvertise(nullptr, devio::ProtocolVexil20, devio::DeviceTypeUnknown,
                                      0x6A90, address(n), 0, 0,
                                      devio::HalcynPairing::AuthenticationPassKey, "mouse");
    }
    void recover(std::size_t n) {
        i->onDiscoveryDeviceRecovery(nullptr, devio::ProtocolVexil20, 0x6A90, address(n), 0, 7,
                                     "mouse");
    }

    // Must stay above i: members are initialised in the order declared, and the initialiser of i
    // passes the clock on.
    ombi::platform::manual_clock clock;
    std::shared_ptr<devio_interface> i = std::make_shared<devio_interface>(
        std::make_shared<testing::link_coming_up_device>(), clock);
    std::vector<std::string> advertised, recovered;
};

TEST_F(DiscoveryMemory, AnAdvertiserPastTheCapPushesTheOldestOut) {
    constexpr std::size_t cap = devio_interface::max_remembered;
    struct row {
        const char* what;
        std::size_t address;
        bool announced;
    };
    // After the addresses 0 to cap (one past the cap), in order; each row in turn.
    const row rows[] = {
        {"the newest is remembered", cap, false},
        {"the second oldest is remembered", 1, false},
        {"the oldest was forgotten", 0, true},
        {"which pushed the second oldest out", 1, true},
        {"the newest is still remembered", cap, false},
    };
    // Runs cap + 1 times, so the last address pushes out address 0. With a cap of 3, 1 2 3 are
    // then remembered; 0 comes back and pushes out 1, leaving 2 3 0; 1 comes back and pushes out
    // 2, leaving 3 0 1. Address 1 goes although the row before had just seen it, so a repeat does
    // not renew an entry's age. The last row needs a cap of at least 3.
    for (std::size_t n = 0; n <= cap; ++n) {
        advertise(n);
        recover(n);
    }
    ASSERT_EQ(advertised.size(), cap + 1);
    ASSERT_EQ(recovered.size(), cap + 1);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Only the test's lists are emptied; the interface's memory carries over from row to row,
        // so the rows depend on their order.
        advertised.clear();
        recovered.clear();
        advertise(r.address);
        recover(r.address);
        EXPECT_EQ(advertised.size(), r.announced ? 1u : 0u);
        EXPECT_EQ(recovered.size(), r.announced ? 1u : 0u);
    }
}

} // namespace
} // namespace ombi::devices
