#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QThread>

#include "device_base.h"
#include "devio_helper.h"
#include "devio_interface.h"
#include "ombi/router/router.h"
#include "qt_locks.h"
#include "support/link_coming_up_device.h"
#include "support/qt_loop.h"

namespace ombi::devices {
namespace {

using testing::pump;
using testing::pump_until;
using Status = pd::Device::Interface::Status;

// An interface whose data and status the test writes.
class scripted : public device_interface {
public:
    scripted(const std::string& data_id, bool secondary, const std::string& serial = "",
             const std::string& container = "", const std::string& name = "")
        : device_interface("scripted " + data_id, secondary) {
        auto& s = mutable_state();
        s.mutable_data()->set_type(pd::Device::Interface::DEVIO);
        s.mutable_data()->set_id(data_id);
        s.mutable_data()->set_serial_number(serial);
        s.mutable_data()->set_container_id(container);
        s.mutable_data()->set_device_name(name);
    }
    void set_serial(const std::string& serial) {
        write_locker locker(&lock());
        mutable_state().mutable_data()->set_serial_number(serial);
        _set_state_dirty();
    }
    // ready+active, ready, features only, connected only, nothing.
    void set_status(bool connected, bool features, bool ready, bool active) {
        write_locker locker(&lock());
        auto* s = mutable_state().mutable_status();
        s->set_connected(connected);
        s->set_has_features(features);
        s->set_ready(ready);
        s->set_active(active);
        _set_state_dirty();
    }
};

ds::Device::Support support_of(const std::vector<std::vector<std::string>>& modes) {
    ds::Device::Support s;
    for (const auto& mode : modes) {
        auto* m = s.add_modes();
        for (const auto& id : mode) {
            auto* i = m->add_interfaces();
            i->set_type(pd::Device::Interface::DEVIO);
            i->set_id(id);
        }
    }
    return s;
}

class DeviceObject : public ::testing::Test {
protected:
    void SetUp() override { ombi::router::router::create("OmbiQuen"); }
    void TearDown() override {
        devices.clear();
        pump();
        ombi::router::router::destroy();
    }
    std::shared_ptr<device_base> make(const ds::Device::Support& support) {
        auto d = std::make_shared<device_base>("d" + std::to_string(devices.size()), support);
        // Queued from the device's thread: the record was written there.
        QObject::connect(d.get(), &device_base::state_changed, &context,
                         [this, from = d.get()](const Device_Info_Ptr& info) {
                             delivered(from, nullptr);
                             emitted.push_back(*info);
                         });
        devices.push_back(d);
        return d;
    }
    bool settled_at(pd::Device::State state) {
        return pump_until([&] { return !emitted.empty() && emitted.back().state() == state; },
                          std::chrono::seconds(10));
    }

    QObject context;
    std::vector<std::shared_ptr<device_base>> devices;
    std::vector<pd::Device::Info> emitted;
};

TEST_F(DeviceObject, ItTakesOnlyInterfacesItsSupportNamesAndThatAreNotAnotherDevice) {
    struct row {
        const char* what;
        std::shared_ptr<scripted> present; // null: the device has none yet
        std::shared_ptr<scripted> newcomer;
        bool taken;
        bool present_kept;
    };
    auto p = [](auto... a) { return std::make_shared<scripted>(a...); };
    const row rows[] = {
        {"not named by the support record", nullptr, p("x", false), false, true},
        {"a primary interface to an empty device", nullptr, p("a", false), true, true},
        {"a secondary interface to an empty device", nullptr, p("a", true), false, true},
        {"the same id again", p("a", false, "1"), p("a", false, "1"), false, true},
        {"the same serial number", p("a", false, "1"), p("b", false, "1"), true, true},
        {"another serial number than a primary", p("a", false, "1"), p("b", false, "2"), false,
         true},
        {"another serial number than a secondary", p("a", true, "1"), p("b", false, "2"), true,
         false},
        {"the same container, no serials", p("a", false, "", "c"), p("b", false, "", "c"), true,
         true},
        {"another container", p("a", false, "", "c"), p("b", false, "", "d"), false, true},
        {"the same name at last", p("a", false, "", "", "n"), p("b", false, "", "", "n"), true,
         true},
        {"no evidence, but an id", p("a", false), p("b", false), true, true},
        {"a secondary that conflicts never displaces", p("a", true, "1"), p("b", true, "2"), false,
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        auto device = make(support_of({{"a", "b", "c"}}));
        if (r.present) {
            // A secondary interface is taken only beside a primary one.
            if (r.present->is_secondary()) {
                ASSERT_TRUE(device->add_interface(std::make_shared<scripted>("c", false)));
            }
            ASSERT_TRUE(device->add_interface(r.present));
        }
        EXPECT_EQ(device->add_interface(r.newcomer), r.taken);
        EXPECT_EQ(device->has_interface(r.newcomer), r.taken);
        if (r.present) {
            EXPECT_EQ(device->has_interface(r.present), r.present_kept);
        }
        pump();
    }
}

TEST_F(DeviceObject, ItsStateIsTheBestModesLowestInterfaceState) {
    struct row {
        const char* what;
        std::vector<std::vector<std::string>> modes;
        // Interfaces present, with connected, features, ready, active.
        std::vector<std::pair<std::string, Status>> present;
        pd::Device::State state;
        std::uint32_t bus_port;
    };
    auto status = [](bool c, bool f, bool r, bool a) {
        Status s;
        s.set_connected(c);
        s.set_has_features(f);
        s.set_ready(r);
        s.set_active(a);
        return s;
    };
    const Status active = status(true, true, true, true);
    const Status inactive = status(true, true, false, false);
    const Status present = status(true, false, false, false);
    const Status gone = status(false, false, false, false);
    const row rows[] = {
        {"one interface active", {{"a"}}, {{"a", active}}, pd::Device::ACTIVE, 255},
        {"one interface with features, not ready",
         {{"a"}},
         {{"a", inactive}},
         pd::Device::INACTIVE,
         255},
        {"connected, features unknown", {{"a"}}, {{"a", present}}, pd::Device::PRESENT, 255},
        {"not connected", {{"a"}}, {{"a", gone}}, pd::Device::NOT_CONNECTED, 255},
        {"a mode missing one of two", {{"a", "b"}}, {{"a", active}}, pd::Device::PRESENT, 255},
        {"the lowest of two",
         {{"a", "b"}},
         {{"a", active}, {"b", inactive}},
         pd::Device::INACTIVE,
         255},
        {"the better of two modes",
         {{"a"}, {"b"}},
         {{"a", inactive}, {"b", active}},
         pd::Device::ACTIVE,
         255},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        emitted.clear();
        auto device = make(support_of(r.modes));
        for (const auto& [id, s] : r.present) {
            auto i = std::make_shared<scripted>(id, false);
            ASSERT_TRUE(device->add_interface(i));
            i->set_status(s.connected(), s.has_features(), s.ready(), s.active());
        }
        ASSERT_TRUE(settled_at(r.state)) << (emitted.empty() ? -1 : emitted.back().state());
        EXPECT_EQ(emitted.back().bus_port(), r.bus_port);
        EXPECT_EQ(emitted.back().active_interfaces_size() > 0, r.state == pd::Device::ACTIVE);
    }
}

TEST_F(DeviceObject, ADeviceWithoutModesIsAbsentAndAnUnchangedCheckSendsNothing) {
    auto device = make(support_of({}));
    auto i = std::make_shared<scripted>("a", false);
    EXPECT_FALSE(device->add_interface(i)) << "no mode names it";
    auto named = make(support_of({{"a"}}));
    ASSERT_TRUE(named->add_interface(i));
    i->set_status(true, true, true, true);
    ASSERT_TRUE(settled_at(pd::Device::ACTIVE));
    const std::size_t sent = emitted.size();
    i->set_status(true, true, true, true); // the same again
    pump_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(emitted.size(), sent);
}

TEST_F(DeviceObject, AnInterfaceItLetsGoComesBackToTheProvidersThread) {
    auto device = make(support_of({{"a", "b"}}));
    auto b = std::make_shared<scripted>("b", false, "1");
    auto a = std::make_shared<scripted>("a", false, "1");
    ASSERT_TRUE(device->add_interface(b));
    ASSERT_TRUE(device->add_interface(a));
    EXPECT_NE(a->thread(), QThread::currentThread()) << "a device runs its interfaces itself";
    bool revoked = false;
    QObject::connect(a.get(), &device_interface::revoked, &context,
                     [&, from = a.get()](const device_interface::s_ptr&) {
                         delivered(from, nullptr);
                         revoked = true;
                     });
    // Its serial number now names another device than its primary neighbour's: revoked.
    a->set_serial("2");
    ASSERT_TRUE(pump_until([&] { return revoked; }, std::chrono::seconds(10)));
    EXPECT_FALSE(device->has_interface(a));
    EXPECT_EQ(a->thread(), QThread::currentThread());
    // So the provider can offer it to another device, which moves it to its own thread.
    auto other = make(support_of({{"a"}}));
    EXPECT_TRUE(other->add_interface(a));

    // A device that goes hands its interfaces back as well.
    device.reset();
    other.reset();
    devices.clear();
    pump();
    EXPECT_EQ(a->thread(), QThread::currentThread());
    EXPECT_EQ(b->thread(), QThread::currentThread());
}

// An interface a device does not name is refused at once, also while the device's lock is
// held (a state check holds it while it waits for the device's answers).
TEST_F(DeviceObject, AnInterfaceItDoesNotNameIsRefusedWithoutWaitingForItsLock) {
    auto device = make(support_of({{"a"}}));
    auto foreign = std::make_shared<scripted>("x", false);
    std::future<bool> offered;
    {
        write_locker locker(&device->lock());
        offered = std::async(std::launch::async, [&] { return device->add_interface(foreign); });
        ASSERT_EQ(offered.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the offer waited for the device's lock";
    }
    EXPECT_FALSE(offered.get());
    EXPECT_FALSE(device->has_interface(foreign));
}

// A library device without a friendly-name feature: its name stands in, and every read of
// it is numbered ("name 1", "name 2", ...); the reads the test names fail.
class numbered_name_device : public testing::link_coming_up_device {
public:
    numbered_name_device() { link_up = true; }
    std::atomic<int> name_reads{0};
    std::atomic<int> failing_read{0};
    devio::future<std::string> name_async() override {
        const int n = ++name_reads;
        if (n == failing_read)
            return devio::make_exceptional_future<std::string>(
                std::make_exception_ptr(devio::DevioExceptionNotConnected()));
        return devio::make_ready_future("name " + std::to_string(n));
    }
};

// add_interface reads the friendly name (the read its interface started when it first looked
// at the device); the state check it asks for takes that name instead of reading it again,
// unless that read failed. Later checks read it afresh.
TEST_F(DeviceObject, TheCheckAddInterfaceAsksForTakesTheFriendlyNameItRead) {
    struct row {
        const char* what;
        int failing_read;
        // The first record's display and friendly names.
        std::set<std::string> first_names;
    };
    // Read 1: the friendly name, begun by the interface; 2: add_interface's display name;
    // then the check's display name and, when it needs one, its own friendly-name read (the
    // two run side by side, in either order).
    const row rows[] = {
        {"the name add_interface read", 0, {"name 3", "name 1"}},
        {"a failed read is not kept", 1, {"name 3", "name 4"}},
    };
    ombi::platform::manual_clock clock;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        emitted.clear();
        auto library_device = std::make_shared<numbered_name_device>();
        library_device->failing_read = r.failing_read;
        auto iface = std::make_shared<devio_interface>(library_device, clock);
        // The read the interface began has run: the numbers below are then fixed.
        ASSERT_TRUE(pump_until([&] { return library_device->name_reads == 1; }));
        auto device = make(support_of({{devio_helper::interface_id(*library_device)}}));
        ASSERT_TRUE(device->add_interface(iface));
        ASSERT_TRUE(pump_until([&] { return !emitted.empty(); }, std::chrono::seconds(10)));
        EXPECT_EQ(std::set<std::string>(
                      {emitted.front().display_name(), emitted.front().friendly_name()}),
                  r.first_names);
        // The interface starts, and the checks that follow read the name again.
        ASSERT_TRUE(settled_at(pd::Device::ACTIVE));
        EXPECT_GT(library_device->name_reads, 4);
        EXPECT_NE(emitted.back().friendly_name(), emitted.front().friendly_name());
        devices.clear();
        pump();
    }
}

} // namespace
} // namespace ombi::devices
