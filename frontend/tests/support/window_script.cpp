/*
 * Drives the window by broadcasting device records through a real router, and reads back what it
 * asked for and which states it is in. start_window() fills the scripted answers, starts the
 * router, builds the window over the endpoint and then connects a probe that counts the endpoint's
 * signals. The helpers for devices, discovery, pairing and locking each build a record and pass it
 * to send(), which waits for that count to rise and then runs the event queue. The queries at the
 * end search the requests the scripted service recorded.
 */
#include "support/window_script.h"

#include <QCoreApplication>

#include <ombi/devices/routes.h>
#include <ombi/protocol/corvel.pb.h>
#include <ombi/protocol/devices.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/router.h>

#include "support/qt_app.h"
#include "ui_endpoint.h"

namespace ombi::frontend::testing {

namespace {

namespace pb = ombi::protocol::devices;
using ombi::protocol::Message;

// Replaces the first "%s" only: "/x/%s/y" with "h1" gives "/x/h1/y". A route without one comes
// back unchanged, whatever the id, so callers with no id pass an empty one.
std::string script_route(const char* route, const std::string& id) {
    std::string out = route;
    const auto at = out.find("%s");
    if (at != std::string::npos)
        out.replace(at, 2, id);
    return out;
}

// Ptr is deduced from the signal, so one helper serves signals that carry different record types,
// as long as each has exactly one argument.
template <typename Ptr>
void script_probe(ombi::ui_endpoint::UIEndPoint& ui,
                  void (ombi::ui_endpoint::UIEndPoint::*signal)(Ptr), QObject& probe,
                  int& counter) {
    // With the probe as context object, Qt runs the lambda in the probe's thread, so a plain int
    // is enough for the count, and the connection ends when the probe is destroyed.
    QObject::connect(&ui, signal, &probe, [&counter](Ptr) { ++counter; });
}

} // namespace

int script_window::show_overlay(const QString& title, const QString& description,
                                const QString& yes_text, const QString& no_text) {
    overlay_titles.push_back(title);
    overlays.push_back({title, description, yes_text, no_text});
    // Returns at once, so a test sets overlay_answer before the step that asks.
    return overlay_answer;
}

void script_notifications::show_notification(const notification_texts& texts) {
    shown.push_back(texts().first);
    if (toasts)
        notification_provider::show_notification(texts);
}

void script_notifications::show_update_notification(const notification_texts& texts) {
    updates_shown.push_back(texts().first);
    if (toasts)
        notification_provider::show_update_notification(texts);
}

ombi::devices::Device_Info_Ptr script_device(const std::string& id, const std::string& receiver,
                                             unsigned unit_id, const std::string& name) {
    screens_record r{id, name};
    r.connection = pb::Device_Interface_Connection_WIRELESS;
    r.receiver = receiver;
    r.pid = 0x4082;
    auto device = screens_device(r);
    device->set_unit_id(unit_id);
    device->mutable_halcyn_pairing_info()->set_authentication_method(
        pb::Receiver_Pairing_AuthenticationMethod_PASSKEY);
    return device;
}

ombi::devices::Device_Info_Ptr script_bluetooth_device(const std::string& id) {
    screens_record r{id, "Headset"};
    r.connection = pb::Device_Interface_Connection_BLE;
    r.pid = 0xb023;
    return screens_device(r);
}

void window_script_fixture::SetUp() {
    ui_endpoint_fixture::SetUp();
}

void window_script_fixture::TearDown() {
    // The window goes while the endpoint it was built on still exists; the pump then runs what its
    // destruction left in the queue, before the base class takes the router down.
    window_.reset();
    pump();
    ui_endpoint_fixture::TearDown();
}

void window_script_fixture::start_window(bool with_configuration) {
    namespace routes = ombi::devices::routes;
    // Four receivers with four routes each make 16 entries. A receiver or device with another id
    // gets no scripted answer here.
    for (const char* receiver : {"h1", "h2", "v1", "n1"}) {
        for (const char* route :
             {routes::discovery_status, routes::pair, routes::pair_cancel, routes::locking_status})
            serve(Message::SET, script_route(route, receiver));
    }
    for (const char* device : {"d1", "d2", "d3", "d4", "b1"})
        serve(Message::SET, script_route(routes::unpair, device));
    serve(Message::SET, routes::devio_start);
    serve(Message::SET, "/corvel/event");
    // A test may have scripted its own status before this call; the default, a user already
    // prompted, is added only when it has not.
    if (!serves(Message::GET, "/corvel/status")) {
        auto status = std::make_shared<ombi::protocol::corvel::Status>();
        status->set_user_prompted(true);
        serve(Message::GET, "/corvel/status", {ombi::protocol::Result::SUCCESS, status});
    }
    if (with_configuration)
        with_configuration_endpoint();
    start();
    // Must follow start(), because ui() dereferences a pointer that is set there.
    window_ = std::make_unique<script_window>(&ui(), start_options{}, &notifications_);
    using U = ombi::ui_endpoint::UIEndPoint;
    // send() waits on this count, so the signal for a route it is told to reach has to be among
    // these; without its probe the wait would run out. Signals emitted while the window was being
    // built are not counted.
    script_probe(ui(), &U::device_state_changed, probe_, emitted_);
    script_probe(ui(), &U::device_arrival, probe_, emitted_);
    script_probe(ui(), &U::device_removal, probe_, emitted_);
    script_probe(ui(), &U::device_discovery_state_changed, probe_, emitted_);
    script_probe(ui(), &U::device_discovery_advertise, probe_, emitted_);
    script_probe(ui(), &U::device_discovery_recovery, probe_, emitted_);
    script_probe(ui(), &U::device_pairing_state_changed, probe_, emitted_);
    script_probe(ui(), &U::device_pairing_passkey_displayed, probe_, emitted_);
    script_probe(ui(), &U::device_pairing_passkey_entry, probe_, emitted_);
    script_probe(ui(), &U::device_locking_state_changed, probe_, emitted_);
    script_probe(ui(), &U::update_status_changed, probe_, emitted_);
    pump();
    // Called only to move requests_read_ past the device requests made at startup, so that a
    // test's first call returns just its own.
    new_device_requests();
}

void window_script_fixture::send(const char* route, const std::string& id,
                                 const google::protobuf::Message& record, bool reaches) {
    // Taken before the broadcast, so that an emission caused by it cannot be missed.
    const int before = emitted_;
    ombi::router::broadcast(script_route(route, id), &record);
    // A failed assertion leaves send() only; the calling test goes on unless it checks for the
    // failure.
    if (reaches)
        ASSERT_TRUE(pump_until([&] { return emitted_ > before; })) << route << " " << id;
    // Runs what the signal put in the queue. It also keeps a late emission from being counted for
    // the next send().
    pump();
}

void window_script_fixture::arrive(const ombi::devices::Device_Info_Ptr& device) {
    send(ombi::devices::routes::arrival, "", *device);
}
void window_script_fixture::leave(const ombi::devices::Device_Info_Ptr& device) {
    send(ombi::devices::routes::removal, "", *device);
}
void window_script_fixture::change(const ombi::devices::Device_Info_Ptr& device) {
    send(ombi::devices::routes::state_changed, "", *device);
}

void window_script_fixture::advertise(const std::string& receiver, const std::string& address,
                                      int method) {
    pb::Receiver_Advertise record;
    // Each address gives a name of its own: "a1" is advertised as "Keys a1".
    record.set_name("Keys " + address);
    record.set_device_address(address);
    record.set_receiver_id(receiver);
    record.set_authentication_method(
        static_cast<pb::Receiver_Pairing_AuthenticationMethod>(method));
    send(ombi::devices::routes::discovery_advertised, receiver, record);
}

void window_script_fixture::discovery_state(const std::string& receiver, int state) {
    pb::Receiver_Discovery record;
    record.set_state(static_cast<pb::Receiver_Discovery_State>(state));
    record.set_error(pb::Receiver_Discovery_Error_NO_DISCOVERY_ERROR);
    record.set_receiver_id(receiver);
    send(ombi::devices::routes::discovery_changed, receiver, record);
}

void window_script_fixture::pairing_state(const std::string& receiver, int state, int error) {
    pb::Receiver_PairingState record;
    record.set_state(static_cast<pb::Receiver_PairingState_State>(state));
    record.set_error(static_cast<pb::Receiver_PairingState_Error>(error));
    record.set_receiver_id(receiver);
    send(ombi::devices::routes::pair_changed, receiver, record);
}

void window_script_fixture::locking_state(const std::string& receiver, int state, int error) {
    pb::Receiver_Locking record;
    record.set_state(static_cast<pb::Receiver_Locking_State>(state));
    record.set_error(static_cast<pb::Receiver_Locking_Error>(error));
    record.set_receiver_id(receiver);
    send(ombi::devices::routes::locking_changed, receiver, record);
}

std::vector<std::string> window_script_fixture::stack() const {
    std::vector<std::string> out;
    auto& machine = window_->state_machine();
    for (std::size_t i = 0; i < machine.StackSize(); ++i) {
        // Type names come with their namespaces, and only the part after the last "::" is kept:
        // "a::b::Home" becomes "Home".
        const std::string name = hsm::StateTypeName(machine.StateAt(i)->m_state_type);
        const auto cut = name.rfind("::");
        out.push_back(cut == std::string::npos ? name : name.substr(cut + 2));
    }
    return out;
}

std::string window_script_fixture::top() const {
    const auto s = stack();
    return s.empty() ? std::string() : s.back();
}

std::vector<std::string> window_script_fixture::new_device_requests() {
    const auto all = seen();
    std::vector<std::string> out;
    for (std::size_t i = requests_read_; i < all.size(); ++i)
        if (all[i].path.rfind("/devices/", 0) == 0)
            out.push_back(all[i].path + " " + all[i].payload);
    // Requests outside "/devices/" are left out of the result but still count as read. With
    // requests_read_ at 3 and five requests seen, entries 3 and 4 are looked at and the next call
    // starts at 5.
    requests_read_ = all.size();
    return out;
}

std::size_t window_script_fixture::analytics_events(const std::string& id) const {
    std::size_t n = 0;
    // Searches the payload's text form. The quotes belong to the pattern, so the id "pg" does not
    // match "pg_enter".
    for (const auto& r : seen())
        if (r.path == "/corvel/event" && r.payload.find("id: \"" + id + "\"") != std::string::npos)
            ++n;
    return n;
}

std::size_t window_script_fixture::page_entries(const std::string& page) const {
    std::size_t n = 0;
    // The page may stand anywhere in the payload, so a name that is part of a longer one also
    // counts the longer one's events.
    for (const auto& r : seen())
        if (r.path == "/corvel/event" && r.payload.find("id: \"pg_enter\"") != std::string::npos &&
            r.payload.find(page) != std::string::npos)
            ++n;
    return n;
}

} // namespace ombi::frontend::testing
