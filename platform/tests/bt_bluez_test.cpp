// What only the BlueZ backend meets, over the mock daemon on a private bus: objects, replies and
// signals that are malformed or too large, signals from a sender that is not the daemon, the
// daemon leaving and coming back, and calls that go unanswered.

#include <gtest/gtest.h>

#include "bt_bluez_harness.h"

#if defined(OMBI_HAVE_SDBUS)

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hid_test_descriptors.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/hid_hidraw.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/shared_promise.h"

namespace {

namespace pbt = ombi::platform::bt;
using namespace ombi::testing::bt;
using ombi::testing::eventually;

// Interface on the mocked objects whose AddMethod lets a test replace a method's answer while the
// mock daemon runs.
constexpr const char* mock_iface = "org.freedesktop.DBus.Mock";

// Works out the path a device of this address gets under `radio`, also for one that was never
// added or that the backend must refuse. D-Bus paths allow no colon, so the text 7A:50:00:05:00:01
// becomes the ending /dev_7A_50_00_05_00_01.
std::string device_path_of(const std::string& radio, pbt::address addr) {
    std::string path = radio + "/dev_" + pbt::address_text(addr);
    for (char& c : path)
        if (c == ':')
            c = '_';
    return path;
}

// Takes a fresh list from the backend on each call, so it can be polled inside eventually(). It
// returns a copy, because the list is gone when the loop ends.
std::optional<pbt::device_info> find_device(pbt::backend& b, const std::string& path) {
    for (const auto& d : b.devices())
        if (d.path == path)
            return d;
    return std::nullopt;
}

// The index fills the first eight hex digits, so all entries are well formed and distinct: entry
// 299 starts with 0000012b. A list of them can then be refused for its length alone.
std::vector<std::string> many_uuids(std::size_t n) {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < n; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "%08zx-0000-1000-8000-00805f9b34fb", i);
        list.emplace_back(text);
    }
    return list;
}

// Each test gets its own harness, with a mock daemon, a backend and one radio. The tests change
// objects on the mock, wait until the backend has caught up, then compare what the backend lists.
// Subclasses change the backend through options().
class BluezBackend : public ::testing::Test {
protected:
    void SetUp() override {
        // options() is virtual and called here, not in a constructor, so an override runs and
        // finds the members of its own class already built.
        h_ = std::make_unique<bluez_harness>(options());
        const std::string why = h_->unavailable_reason();
        // The skip leaves SetUp at once and gtest then does not run the test body, so no test
        // meets a harness without its bus or daemon.
        if (!why.empty())
            GTEST_SKIP() << why;
        radio_ = h_->add_radio(0x0A1B2C3D4E5FULL, "desk radio");
        ASSERT_FALSE(radio_.empty());
    }
    virtual pbt::bluez_options options() { return {}; }
    pbt::backend& b() { return h_->backend(); }

    // A well-formed device, announced after whatever the test sent before: once the backend
    // lists it, it has read everything before it.
    void sentinel() {
        // Sentinels have an address range of their own, away from those of the tests. The address
        // must be new each time: a device already listed would end the wait at once and prove
        // nothing about what was sent before it.
        const pbt::address addr = 0x7A5000FF0000ULL + next_sentinel_++;
        const std::string path = h_->add_bare_le_device(radio_, addr, "sentinel");
        // A fatal assertion in a helper leaves only the helper. The test goes on after a failed
        // wait, but is marked as failed.
        ASSERT_TRUE(eventually([&] { return find_device(b(), path).has_value(); }));
    }

    // A characteristic's ReadValue answers with `code` (Python) of out-signature `sig`.
    void answer_reads(const std::string& ch, const char* sig, const std::string& code) {
        // The five strings are the interface, the method name, its input signature, its output
        // signature and the Python body. Calling this again for the same characteristic puts the
        // new answer in place of the last.
        EXPECT_EQ(h_->mock().call(ch, mock_iface, "AddMethod",
                                  [&](sd_bus_message* m) {
                                      return sd_bus_message_append(
                                          m, "sssss", bluez_harness::characteristic_iface,
                                          "ReadValue", "a{sv}", sig, code.c_str());
                                  }),
                  "");
    }

    std::unique_ptr<bluez_harness> h_;
    std::string radio_;
    int next_sentinel_ = 0;
};

// Two outcomes are told apart. A device whose address or radio can't be read, or that breaks a
// size limit, is not listed at all; one with a wrong type in a lesser property is listed as if
// that property had not been sent.
TEST_F(BluezBackend, MalformedDevicesAreDroppedOrTheirBadPropertiesIgnored) {
    struct row {
        const char* what;
        std::function<void(dict_writer&)> props;
        bool kept;
        // Runs only for a device that was found, and may be null where being listed or not is all
        // that counts.
        std::function<void(const pbt::device_info&)> check;
    };
    const std::string big(2000, 'n');
    const std::vector<row> rows = {
        {"well formed", nullptr, true,
         [](const pbt::device_info& d) {
             EXPECT_EQ(d.name, "mouse");
             // The bare device starts out paired and connected. That gives the later rows their
             // meaning: false there can only come from the badly typed value having been passed
             // over.
             EXPECT_TRUE(d.paired);
             EXPECT_TRUE(d.connected);
             EXPECT_EQ(d.service_uuids, std::vector<std::string>{test_service_uuid});
         }},
        {"address is a number", [](dict_writer& d) { d.u32("Address", 7); }, false, nullptr},
        {"address is no address", [](dict_writer& d) { d.text("Address", "7A:50:zz"); }, false,
         nullptr},
        {"radio named by text, not by path",
         [this](dict_writer& d) { d.text("Adapter", radio_, "s"); }, false, nullptr},
        {"name over the text limit", [&](dict_writer& d) { d.text("Name", big); }, false, nullptr},
        {"more UUIDs than a list holds", [](dict_writer& d) { d.list("UUIDs", many_uuids(300)); },
         false, nullptr},
        {"a UUID that is none",
         [](dict_writer& d) {
             // Only the bad entry is to go: two strings are sent and the one valid UUID remains,
             // with the device kept.
             d.list("UUIDs", {"not-a-uuid", test_service_uuid});
         },
         true,
         [](const pbt::device_info& d) {
             EXPECT_EQ(d.service_uuids, std::vector<std::string>{test_service_uuid});
         }},
        {"paired as text", [](dict_writer& d) { d.text("Paired", "yes"); }, true,
         [](const pbt::device_info& d) { EXPECT_FALSE(d.paired); }},
        {"connected as a number", [](dict_writer& d) { d.u32("Connected", 1); }, true,
         [](const pbt::device_info& d) { EXPECT_FALSE(d.connected); }},
        {"appearance as text", [](dict_writer& d) { d.text("Appearance", "mouse"); }, true,
         [](const pbt::device_info& d) { EXPECT_EQ(d.appearance, 0); }},
    };
    // Each row takes the next address, so it has a path of its own and can't be mistaken for the
    // device of an earlier row.
    pbt::address addr = 0x7A5000010000ULL;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = device_path_of(radio_, addr);
        h_->add_bare_le_device(radio_, addr++, "mouse", r.props);
        // That a device is absent can't be waited for. Without the sentinel the lookup below could
        // run before the backend had read the device, and a row that expects a refusal would pass
        // for the wrong reason.
        sentinel();
        const auto found = find_device(b(), path);
        EXPECT_EQ(found.has_value(), r.kept);
        if (found && r.check)
            r.check(*found);
    }
    EXPECT_TRUE(b().available()) << "nothing malformed takes the backend down";
}

// Here the bad objects are not single signals but entries in one long reply. The backend has to
// pass over the rest of a refused entry and go on with the next, or the good devices would be lost
// with it.
TEST_F(BluezBackend, AMalformedObjectInTheFirstListingCostsOnlyItself) {
    struct row {
        const char* what;
        std::function<void(dict_writer&)> props;
    };
    const std::vector<row> rows = {
        {"a name over the text limit",
         [](dict_writer& d) { d.text("Name", std::string(2000, 'n')); }},
        {"more UUIDs than a list holds", [](dict_writer& d) { d.list("UUIDs", many_uuids(300)); }},
        {"a value over the attribute limit",
         [](dict_writer& d) { d.data("ManufacturerValue", pbt::bytes(600, 0xAB)); }},
    };
    pbt::address addr = 0x7A5000090000ULL;
    // Both run parallel to `rows`: bad[i] and good[i] come from rows[i].
    std::vector<std::string> bad, good;
    for (const row& r : rows) {
        // The path is worked out before `addr++` in the next call, so both use the same address.
        // The first row takes 0x7A5000090000 for its bad device and 0x7A5000090001 for its good
        // one.
        bad.push_back(device_path_of(radio_, addr));
        h_->add_bare_le_device(radio_, addr++, "bad", r.props);
        good.push_back(h_->add_bare_le_device(radio_, addr++, "good"));
    }
    // A backend that comes later reads them all in one listing.
    pbt::bluez_options o;
    o.start_timeout = std::chrono::seconds(20);
    auto later = bluez_harness::make_backend_on(h_->mock().address(), o);
    // Nothing below waits, so the test counts on make_backend_on returning a backend that has
    // already read its first listing. The first half of the condition guards against a null
    // pointer.
    ASSERT_TRUE(later && later->available());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_FALSE(find_device(*later, bad[i]).has_value());
        EXPECT_TRUE(find_device(*later, good[i]).has_value()) << "listed after the bad one";
    }
    // The fixture's radio is in the same listing and must come through too.
    EXPECT_EQ(later->radios().size(), 1u);
}

// A radio has to have a readable address, given as a string; an object path in its place counts as
// none.
TEST_F(BluezBackend, MalformedRadiosAreDropped) {
    struct row {
        const char* what;
        std::function<void(dict_writer&)> props;
        bool kept;
    };
    const std::vector<row> rows = {
        {"well formed", [](dict_writer& d) { d.text("Address", "0A:1B:2C:3D:4E:60"); }, true},
        {"no address", [](dict_writer& d) { d.flag("Powered", true); }, false},
        {"address is no address", [](dict_writer& d) { d.text("Address", "radio"); }, false},
        {"address as a path", [](dict_writer& d) { d.text("Address", "/a", "o"); }, false},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Every row gets its own path, /org/bluez/rig0 and up, so the search below can't find the
        // radio of an earlier row.
        const std::string path = "/org/bluez/rig" + std::to_string(n++);
        h_->add_object(path, "org.bluez.Adapter1", r.props, {});
        // The sentinel hangs under the fixture's radio, not the one just added, so it is listed
        // even when the row's radio is refused.
        sentinel();
        bool listed = false;
        for (const auto& radio : b().radios())
            listed = listed || radio.path == path;
        EXPECT_EQ(listed, r.kept);
    }
}

// All rows become characteristics of one service and the database is read once. A bad one must
// therefore neither spoil its neighbours nor the service that holds them.
TEST_F(BluezBackend, MalformedAttributesAreLeftOutOfTheDatabase) {
    const pbt::address addr = 0x7A5000020000ULL;
    const std::string device = h_->add_bare_le_device(radio_, addr, "mouse");
    const std::string service = bluez_harness::service_of(device);
    h_->add_object(
        service, "org.bluez.GattService1",
        [&](dict_writer& d) {
            d.text("UUID", test_service_uuid).text("Device", device, "o").flag("Primary", true);
        },
        {});
    struct row {
        const char* what;
        std::function<void(dict_writer&)> props;
        bool kept;
        // The expected property bits, compared only for rows that are kept. Flags of the wrong
        // type give 0, and an unknown flag adds no bit to those of its neighbours.
        std::uint32_t properties;
    };
    const std::vector<row> rows = {
        {"well formed",
         [](dict_writer& d) {
             d.list("Flags", {"read", "notify"});
         },
         true, pbt::PROPERTY_READ | pbt::PROPERTY_NOTIFY},
        {"a value over the attribute limit",
         [](dict_writer& d) { d.data("Value", pbt::bytes(600, 0xAB)); }, false, 0},
        {"a UUID that is none", [](dict_writer& d) { d.text("UUID", "0a1b"); }, false, 0},
        {"no service", [](dict_writer& d) { d.text("Service", "/elsewhere", "s"); }, false, 0},
        {"flags as text", [](dict_writer& d) { d.text("Flags", "read"); }, true, 0},
        {"an unknown flag",
         [](dict_writer& d) {
             d.list("Flags", {"read", "levitate"});
         },
         true, pbt::PROPERTY_READ},
    };
    // The pointers lead into `rows`, which is const and outlives this list. The rows are judged in
    // a second pass, since the database is read only after the last of them is up.
    std::vector<std::pair<std::string, const row*>> added;
    // Numbers the paths: the first row becomes /char0020, the sixth /char0025.
    int n = 0x20;
    for (const row& r : rows) {
        char name[16];
        std::snprintf(name, sizeof name, "/char%04x", n++);
        const std::string path = service + name;
        h_->add_object(path, bluez_harness::characteristic_iface,
                       [&](dict_writer& d) {
                           // The row's properties follow the good ones, so a row that sets UUID or
                           // Service itself has the last word.
                           d.text("UUID", test_characteristic_uuid).text("Service", service, "o");
                           r.props(d);
                       },
                       {});
        added.emplace_back(path, &r);
    }
    // This has to come after all characteristics are in place. It tells the backend that the
    // database is complete, and one added later could be missing from the answer below.
    h_->update(device, bluez_harness::device_iface,
               [](dict_writer& d) { d.flag("ServicesResolved", true); });
    auto [r, services] = wait_services(b(), device);
    ASSERT_TRUE(r.ok()) << r.text;
    // Must be fatal, since the loop below indexes services[0].
    ASSERT_EQ(services.size(), 1u);
    for (const auto& [path, row] : added) {
        SCOPED_TRACE(row->what);
        const pbt::gatt_characteristic* found = nullptr;
        // The search goes by path because the well-formed rows all share one characteristic UUID.
        for (const auto& c : services[0].characteristics)
            if (c.path == path)
                found = &c;
        EXPECT_EQ(found != nullptr, row->kept);
        if (found) {
            EXPECT_EQ(found->properties, row->properties);
        }
    }
}

// A reply that breaks the rules must fail that one read and leave the backend able to do the next,
// as all rows use the same characteristic in turn.
TEST_F(BluezBackend, MalformedReadRepliesFailTheRead) {
    const std::string device = h_->add_le_device(radio_, 0x7A5000030000ULL, "mouse");
    const std::string ch = bluez_harness::characteristic_of(device);
    ASSERT_TRUE(eventually([&] {
        const auto d = find_device(b(), device);
        return d && d->connected;
    }));
    // The reads below name the characteristic by its path, so the database that holds it is read
    // first.
    ASSERT_TRUE(wait_services(b(), device).first.ok());
    struct row {
        const char* what;
        // The output signature the mock method declares. It decides the D-Bus type in which the
        // `ret` of the Python code goes out, so it has to match the code.
        const char* sig;
        // Python source. Its backslashes are doubled so that Python, not C++, reads the escapes.
        std::string code;
        // Kept apart from `value` because a read of zero bytes is a success: the row "empty" and
        // the failing rows all end with an empty value, and only this tells them apart.
        bool ok;
        pbt::bytes value;
    };
    const std::vector<row> rows = {
        {"bytes", "ay", "ret = dbus.ByteArray(b'\\x01\\x02\\x03')", true, {1, 2, 3}},
        {"text instead of bytes", "s", "ret = 'abc'", false, {}},
        {"a list of words", "aq", "ret = [dbus.UInt16(1)]", false, {}},
        {"more bytes than an attribute holds",
         "ay",
         "ret = dbus.ByteArray(b'\\xaa' * 600)",
         false,
         {}},
        {"empty", "ay", "ret = dbus.ByteArray(b'')", true, {}},
        {"a daemon error",
         "ay",
         "raise dbus.exceptions.DBusException('no', "
         "name='org.bluez.Error.NotPermitted')",
         false,
         {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        answer_reads(ch, r.sig, r.code);
        auto [read, value] = wait_read(b(), ch);
        EXPECT_EQ(read.ok(), r.ok) << read.text;
        EXPECT_EQ(value, r.value);
    }
}

// Uses the order of delivery: each oversize signal is followed by a good one, and once the good
// one has had its effect the oversize one has been dealt with.
TEST_F(BluezBackend, OversizeSignalsAreDroppedWhole) {
    const std::string device = h_->add_le_device(radio_, 0x7A5000040000ULL, "mouse");
    const std::string ch = bluez_harness::characteristic_of(device);
    ASSERT_TRUE(eventually([&] {
        const auto d = find_device(b(), device);
        return d && d->connected;
    }));
    ASSERT_TRUE(wait_services(b(), device).first.ok());
    // Guards `notified`, which the backend fills from its own thread while the test reads it.
    std::mutex m;
    std::vector<pbt::bytes> notified;
    // Waits for the subscription to be confirmed, as a value sent before that might not be
    // delivered.
    ASSERT_TRUE(wait_done([&](pbt::done_callback d) {
                    b().start_notify(
                        ch,
                        [&](const pbt::bytes& v) {
                            std::lock_guard<std::mutex> lock(m);
                            notified.push_back(v);
                        },
                        d);
                }).ok());
    // A change with one property over its limit is dropped with the rest of it.
    h_->update(device, bluez_harness::device_iface, [](dict_writer& d) {
        d.text("Name", std::string(2000, 'x')).flag("Connected", false);
    });
    h_->notify(ch, pbt::bytes(600, 0xAB));
    // Shows that notifications still flow after the oversize one, and marks the point at which
    // that one has been passed.
    h_->notify(ch, {0x01});
    h_->update(device, bluez_harness::device_iface, [](dict_writer& d) { d.text("Name", "next"); });
    ASSERT_TRUE(eventually([&] {
        const auto d = find_device(b(), device);
        return d && d->name == "next";
    }));
    // The name "next" came with a later change, so the oversize change is already behind. Had it
    // been applied in part, its Connected value would show here as false.
    EXPECT_TRUE(find_device(b(), device).value_or(pbt::device_info{}).connected);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(m);
        return !notified.empty();
    }));
    std::lock_guard<std::mutex> lock(m);
    // Exactly one value may arrive: the 600 bytes must not turn up shortened or as an empty value
    // either.
    EXPECT_EQ(notified, std::vector<pbt::bytes>{{0x01}});
}

// Another client of the bus, which may send what it likes.
class forger {
public:
    // Each step runs only if the one before succeeded, and the outcome is left in ok(). Being set
    // as a bus client gives the connection a unique name of its own, which is how a receiver can
    // tell it from the daemon.
    explicit forger(const std::string& address) {
        int r = sd_bus_new(&bus_);
        if (r >= 0)
            r = sd_bus_set_address(bus_, address.c_str());
        if (r >= 0)
            r = sd_bus_set_bus_client(bus_, 1);
        if (r >= 0)
            r = sd_bus_start(bus_);
        ok_ = r >= 0;
    }
    ~forger() {
        if (bus_)
            sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return ok_; }

    // Sends a signal, then waits for an answer of the bus daemon: once it has answered, it has
    // routed the signal.
    bool send(const char* path, const char* iface, const char* member,
              const std::function<int(sd_bus_message*)>& append) {
        // Stays null if the message can't be created; sd-bus accepts null in the unref below, so
        // success and failure share one way out.
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_signal(bus_, &m, path, iface, member);
        if (r >= 0)
            r = append(m);
        if (r >= 0)
            r = sd_bus_send(bus_, m, nullptr);
        sd_bus_message_unref(m);
        if (r < 0)
            return false;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // The method itself does not matter, only that it has a reply. The bus daemon takes the
        // messages of one connection in order, so the reply comes after the signal was handled.
        r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetId", &error, &reply, "");
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return r >= 0;
    }

private:
    sd_bus* bus_ = nullptr;
    bool ok_ = false;
};

// Every row forges a signal that would change the backend's state if believed, and one set of
// checks after each row covers all four effects.
TEST_F(BluezBackend, SignalsFromAnotherSenderAreIgnored) {
    const std::string device = h_->add_le_device(radio_, 0x7A5000050000ULL, "mouse");
    ASSERT_TRUE(eventually([&] {
        const auto d = find_device(b(), device);
        return d && d->connected;
    }));
    forger f(h_->mock().address());
    ASSERT_TRUE(f.ok());
    // The path of a device that exists only in the forged signal; its address is the one the body
    // below spells out as 7A:50:00:05:00:01.
    const std::string fake = device_path_of(radio_, 0x7A5000050001ULL);
    struct row {
        const char* what;
        // Borrowed text. Where it comes from device.c_str(), `device` outlives the rows.
        const char* path;
        const char* iface;
        const char* member;
        std::function<int(sd_bus_message*)> append;
    };
    const std::vector<row> rows = {
        {"a device added", "/", "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
         [&](sd_bus_message* m) {
             // The body is an object path, then a map from interface name to properties. The outer
             // array and its entry are opened by hand, and dict_writer writes the inner property
             // map.
             int r = sd_bus_message_append(m, "o", fake.c_str());
             if (r >= 0)
                 r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
             if (r >= 0)
                 r = sd_bus_message_open_container(m, 'e', "sa{sv}");
             if (r >= 0)
                 r = sd_bus_message_append(m, "s", bluez_harness::device_iface);
             if (r < 0)
                 return r;
             dict_writer d(m);
             d.text("Address", "7A:50:00:05:00:01").text("Adapter", radio_, "o");
             // Ends the inner map, which must happen before the entry and then the array around it
             // are closed, innermost first.
             r = d.done();
             if (r >= 0)
                 r = sd_bus_message_close_container(m);
             if (r >= 0)
                 r = sd_bus_message_close_container(m);
             return r;
         }},
        {"the device's link going", device.c_str(), "org.freedesktop.DBus.Properties",
         "PropertiesChanged",
         [&](sd_bus_message* m) {
             int r = sd_bus_message_append(m, "s", bluez_harness::device_iface);
             if (r < 0)
                 return r;
             dict_writer d(m);
             d.flag("Connected", false).text("Name", "forged");
             r = d.done();
             // The 0 is the element count of the string array: no property is named as
             // invalidated, but the signature still needs the array.
             if (r >= 0)
                 r = sd_bus_message_append(m, "as", 0);
             return r;
         }},
        {"the device removed", "/", "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved",
         [&](sd_bus_message* m) {
             // The 1 is the length of the array, followed by its single interface name.
             return sd_bus_message_append(m, "oas", device.c_str(), 1, bluez_harness::device_iface);
         }},
        {"the daemon leaving", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
         [](sd_bus_message* m) {
             return sd_bus_message_append(m, "sss", "org.bluez", ":1.999", "");
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Both waits are needed. The forger and the mock daemon are separate connections with no
        // order between them; send() returns once the forged signal is routed, so the sentinel
        // announced next can't overtake it.
        ASSERT_TRUE(f.send(r.path, r.iface, r.member, r.append));
        sentinel();
        EXPECT_TRUE(b().available());
        EXPECT_FALSE(find_device(b(), fake).has_value());
        const auto d = find_device(b(), device);
        ASSERT_TRUE(d.has_value());
        EXPECT_TRUE(d->connected);
        EXPECT_EQ(d->name, "mouse");
    }
}

TEST_F(BluezBackend, TheDaemonLeavesAndComesBack) {
    // Subscribed before anything is added, so that no event of this test is missed.
    event_log log(b());
    const std::string device = h_->add_le_device(radio_, 0x7A5000060000ULL, "mouse");
    ASSERT_TRUE(eventually([&] { return find_device(b(), device).has_value(); }));

    h_->mock().stop_mock();
    ASSERT_TRUE(eventually([&] { return !b().available(); }));
    // No wait here: once available() is false, the lists must already be empty.
    EXPECT_TRUE(b().radios().empty());
    EXPECT_TRUE(b().devices().empty());
    EXPECT_TRUE(eventually([&] {
        return log.has(pbt::event::kind::device_removed, device) &&
               log.has(pbt::event::kind::radio_removed, radio_);
    }));
    // A call made while the daemon is away must still be answered, with a code that says so, and
    // not be left pending.
    const auto r = wait_done([&](pbt::done_callback d) { b().connect(device, d); });
    EXPECT_EQ(r.code, pbt::status::not_available) << r.text;
    auto [services, list] = wait_services(b(), device);
    EXPECT_EQ(services.code, pbt::status::not_available);

    // Brings the mock daemon up again on the same bus; the backend has to notice by itself, as
    // nothing on it is called to reconnect.
    ASSERT_EQ(h_->mock().ready(), "");
    ASSERT_TRUE(eventually([&] { return b().available(); }));
    // Radio and device get addresses unlike the earlier ones, so finding them can't be explained
    // by state left from before the daemon went.
    const std::string again = h_->add_radio(0x0A1B2C3D4E61ULL, "radio again");
    const std::string back = h_->add_le_device(again, 0x7A5000060001ULL, "mouse again");
    EXPECT_TRUE(eventually([&] { return find_device(b(), back).has_value(); }));
    // Events reach subscribers on the backend's callback thread, after the state they tell
    // of is visible: the one for the new radio may still be on its way.
    EXPECT_TRUE(eventually([&] { return log.has(pbt::event::kind::radio_added, again); }));
}

class BluezBackendTimeouts : public BluezBackend {
protected:
    pbt::bluez_options options() override {
        pbt::bluez_options o;
        // Well below the 2.5 seconds the mock sleeps in the test of unanswered calls, so the
        // backend gives up about two seconds before the answer comes.
        o.call_timeout = std::chrono::milliseconds(500);
        return o;
    }
};

TEST_F(BluezBackendTimeouts, ACallLeftUnansweredFailsOnceAndTheBackendGoesOn) {
    const pbt::address addr = 0x7A5000070000ULL;
    const std::string device = h_->add_bare_le_device(radio_, addr, "mouse");
    ASSERT_TRUE(eventually([&] { return find_device(b(), device).has_value(); }));
    // The mock daemon answers the next Disconnect only after the backend stopped waiting.
    ASSERT_EQ(h_->mock().call(device, mock_iface, "AddMethod",
                              [&](sd_bus_message* m) {
                                  return sd_bus_message_append(
                                      m, "sssss", bluez_harness::device_iface, "Disconnect", "", "",
                                      "import time; time.sleep(2.5)");
                              }),
              "");
    // Counts every call of the callback, including a late one; atomic because the callback and the
    // test run on different threads.
    std::atomic<int> answers{0};
    ombi::testing::shared_promise<pbt::result> first;
    b().disconnect(device, [&](const pbt::result& r) {
        // The old value is compared, so only the first answer reaches the promise, while later
        // ones are still counted.
        if (answers++ == 0)
            first.set_value(r);
    });
    auto f = first.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const pbt::result r = f.get();
    EXPECT_FALSE(r.ok());
    // The daemon is still on the bus, so a slow answer must not be reported like the daemon's
    // absence.
    EXPECT_NE(r.code, pbt::status::not_available) << r.text;

    // The mock daemon sends its late answer before it takes the next change: once the backend
    // has that change, the late answer has come and gone without a second call of `done`.
    h_->update(device, bluez_harness::device_iface,
               [](dict_writer& d) { d.text("Name", "later"); });
    EXPECT_TRUE(eventually([&] {
        const auto d = find_device(b(), device);
        return d && d->name == "later";
    }));
    EXPECT_EQ(answers.load(), 1);
}

TEST_F(BluezBackendTimeouts, ADatabaseNeverResolvedIsGivenUpOnTime) {
    // Declared before the backend, which keeps a pointer to it, so that it is destroyed after it.
    ombi::platform::manual_clock clock;
    pbt::bluez_options o;
    o.time = &clock;
    // Measured on the manual clock, so these 30 seconds cost the test no real time.
    o.services_timeout = std::chrono::seconds(30);
    o.start_timeout = std::chrono::seconds(20);
    auto backend = bluez_harness::make_backend_on(h_->mock().address(), o);
    ASSERT_TRUE(backend && backend->available());
    // Nothing in this test sets ServicesResolved on the device, so only the deadline can end the
    // request below.
    const std::string device = h_->add_bare_le_device(radio_, 0x7A5000080000ULL, "mouse");
    ASSERT_TRUE(eventually([&] { return find_device(*backend, device).has_value(); }));

    ombi::testing::shared_promise<pbt::result> answered;
    backend->gatt_services(device,
                           [&](const pbt::result& r, const std::vector<pbt::gatt_service>&) {
                               answered.set_value(r);
                           });
    auto f = answered.get_future();
    // Steps of the wait's own clock until the backend, which took its deadline at some step,
    // sees it passed.
    ASSERT_TRUE(eventually([&] {
        // One step is longer than the whole timeout, so any step after the deadline was taken is
        // enough. If the backend takes it at 31 s, it falls at 61 s and the next step, to 62 s,
        // passes it.
        clock.advance(std::chrono::seconds(31));
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    const pbt::result r = f.get();
    EXPECT_EQ(r.code, pbt::status::failed);
    EXPECT_NE(r.text.find("not resolved in time"), std::string::npos) << r.text;
    // Ends the backend while `answered` still exists. The callback refers to it, and it was
    // declared after `backend`, so it would otherwise be destroyed first.
    backend.reset();
}

// The HID node of a Bluetooth link: its HID device's unique id is the peer's address, which the
// daemon knows a device by. The machine's udev is a fake record tree here.
class BluezBackendHidNodes : public BluezBackend {
protected:
    pbt::bluez_options options() override {
        pbt::bluez_options o;
        o.udev = udev_;
        return o;
    }
    // A node on the fake tree, and its path as the hidraw backend names it.
    std::string node(const std::string& uniq, std::uint32_t bus) {
        ombi::platform::hid::fake_hidraw_system::node_spec spec;
        spec.port = uniq;
        spec.bus_type = bus;
        spec.vendor_id = 0x7A50;
        spec.product_id = 0x6B01;
        // Unique for each node, as this is how the loop below picks its own node out of everything
        // on the tree.
        spec.product = "node " + std::to_string(next_node_++);
        spec.descriptor = ombi::platform::hid::test::vendor_collection(0xFF43, 0x0202, 0x11, 19);
        udev_->add_node(spec);
        // The path comes from the real hidraw backend and is not put together here, so the test
        // follows the form of path that callers really pass in.
        auto hidraw = ombi::platform::hid::make_hidraw_backend(udev_);
        for (const auto& i : hidraw->enumerate().interfaces)
            if (i.product == spec.product)
                return i.path;
        ADD_FAILURE() << "the hidraw backend does not list " << spec.product;
        // The empty path is caught by the test's own check before it is looked up.
        return {};
    }

    // One tree shared by the Bluetooth backend and the hidraw backends made in node(), so nodes
    // added after the Bluetooth backend started are visible to it.
    std::shared_ptr<ombi::platform::hid::fake_hidraw_system> udev_ =
        std::make_shared<ombi::platform::hid::fake_hidraw_system>();
    int next_node_ = 0;
};

TEST_F(BluezBackendHidNodes, ALinksHidNodeLeadsToItsDevice) {
    using ombi::platform::hid::BUS_TYPE_BLUETOOTH;
    using ombi::platform::hid::BUS_TYPE_USB;
    // The same address as the unique id of the node below, which is written in lower case with
    // colons. This match is the only link between the two.
    const std::string keyboard = h_->add_le_device(radio_, 0x7A50000A0001ULL, "keyboard");
    ASSERT_TRUE(eventually([&] { return find_device(b(), keyboard).has_value(); }));
    const std::string linked = node("7a:50:00:0a:00:01", BUS_TYPE_BLUETOOTH);
    std::string shouting = linked + "#COL01";
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char may hold.
    for (char& c : shouting)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Puts back the seven characters of the prefix, which the loop had turned into HIDRAW:. Only
    // the rest of the path is tested for ignoring case.
    shouting.replace(0, 7, "hidraw:");
    struct row {
        const char* what;
        std::string path;
        std::string device; // empty: none
    };
    const std::vector<row> rows = {
        {"the link's node", linked, keyboard},
        {"another collection of it, in upper case", shouting, keyboard},
        {"a peer the daemon does not know", node("7a:50:00:0a:00:99", BUS_TYPE_BLUETOOTH), ""},
        {"a unique id that is no address", node("keyboard-1", BUS_TYPE_BLUETOOTH), ""},
        {"a USB node", node("1-4", BUS_TYPE_USB), ""},
        {"a node that is not there",
         "hidraw:/devices/virtual/misc/uhid/0005:7a50:6b01@7a:50:00:0a:00:02#col01", ""},
        {"not a hidraw path", "sim/bt/7a:50:00:0a:00:01", ""},
        {"longer than a path", linked + std::string(pbt::max_hid_path_length, 'x'), ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // An empty path would find no device and so pass the rows that expect none, hiding a
        // failure in node().
        ASSERT_FALSE(r.path.empty());
        const auto found = b().device_for_hid_path(r.path);
        // No device is turned into an empty string, so one comparison serves the rows with a
        // device and those without.
        EXPECT_EQ(found ? found->path : std::string(), r.device);
    }
}

} // namespace

#endif
